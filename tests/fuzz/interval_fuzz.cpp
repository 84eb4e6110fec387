/* Feeds arbitrary update-interval texts, as a server could send them, to the interval
 * parser and the next-check search, checking that every search ends with a check after
 * now (or the never value), and that durations and ISO 8601 texts parse without harm. */
#include "common/common.h"
#include "common/interval.h"
#include "common/time.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static bool zone_set = false;

	if (!zone_set)
	{
		/* a zone with daylight-saving changes exercises the most paths */
		setenv("TZ", "Europe/Berlin", 1);
		tzset();
		zone_set = true;
	}

	const std::string text(reinterpret_cast<const char *>(data), strnlen((const char *) data, size));
	static constexpr int nows[] = {1700000000, 1711846800, 2145000000, 2147483000};
	int simple_delay;
	mvk_custom_interval_t *custom = NULL;
	char *error = NULL;

	if (SUCCEED == mvk_interval_preproc(text.c_str(), &simple_delay, &custom, &error))
	{
		if (NULL != error || 0 > simple_delay || MVK_MAX_SIMPLE_DELAY < simple_delay)
			abort();

		for (int now : nows)
		{
			int nextcheck = mvk_calculate_item_nextcheck((uint64_t) size * 7919, 0, simple_delay,
			                                             custom, now);

			if (nextcheck <= now && MVK_JAN_2038 != nextcheck)
				abort();

			mvk_calculate_item_nextcheck_unreachable(simple_delay, custom, now);
		}

		mvk_custom_interval_free(custom);
	}
	else if (NULL == error || NULL != custom)
		abort();

	mvk_free(error);

	int value, res;
	time_t t;

	if (SUCCEED == mvk_is_time_suffix(text.c_str(), &value, MVK_LENGTH_UNLIMITED) && 0 > value)
		abort();

	mvk_iso8601_utc(text.c_str(), &t);
	mvk_check_time_period(text.c_str(), 1700000000, NULL, &res);

	return 0;
}
