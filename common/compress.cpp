/* Compression is not part of this build; the stubs keep the framing code's calls in
 * place and make every compressed exchange fail. */
#include "common/compress.h"
#include "common/common.h"

extern "C"
{

	int mvk_compress(const char *in, size_t size_in, char **out, size_t *size_out)
	{
		MVK_UNUSED(in);
		MVK_UNUSED(size_in);
		MVK_UNUSED(out);
		MVK_UNUSED(size_out);
		return FAIL;
	}

	int mvk_uncompress(const char *in, size_t size_in, char *out, size_t *size_out)
	{
		MVK_UNUSED(in);
		MVK_UNUSED(size_in);
		MVK_UNUSED(out);
		MVK_UNUSED(size_out);
		return FAIL;
	}

	const char *mvk_compress_strerror(void)
	{
		return "";
	}
}
