/* Feeds arbitrary URLs to the host conversion: a failure leaves the URL exactly as it
 * was, a success leaves no byte with the top bit set in the host. */
#include "common/common.h"
#include "common/punycode.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	const std::string text(reinterpret_cast<const char *>(data), strnlen((const char *) data, size));
	char *url = mvk_strdup(NULL, text.c_str());

	if (SUCCEED != mvk_http_punycode_encode_url(&url))
	{
		if (text != url)
			abort();
	}
	else
	{
		const char *host = strchr(url, '@'), *scheme = strstr(url, "://");

		host = NULL != host ? host + 1 : NULL != scheme ? scheme + 3 : url;

		for (; '\0' != *host && ':' != *host && '/' != *host; host++)
		{
			if (0 != (*host & 0x80))
				abort();
		}
	}

	mvk_free(url);

	return 0;
}
