/* Feeds arbitrary update-interval texts, as a server could send them, to the interval
 * parser and the next-check search. A reader of durations written here (digits, one unit
 * letter, the 32-bit bound) tells whether a plain delay parses, to how many seconds, and
 * whether it is a usable interval (1 second to a day), with the exact refusal text; for a
 * plain delay the next check is the item's offset inside the delay after now, computed
 * here. Every search ends with a check after now (or the never value), and ISO 8601 texts
 * and time periods parse without harm. */
#include "common/common.h"
#include "common/interval.h"
#include "common/time.h"
#include "tests/fuzz/fuzz_common.h"
#include "tests/fuzz/fuzz_reference.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <string>

// max_len: 1024 an update interval with a few flexible and scheduling parts

/* the plain delay's check: the item's offset inside the delay, the first one after now;
 * one past the 32-bit time stays at its last second */
static int plain_nextcheck(uint64_t seed, int delay, int now)
{
	int64_t next = (int64_t) delay * (now / delay) + (int64_t) (seed % (uint64_t) delay);

	while (next <= now)
		next += delay;

	return (int) std::min<int64_t>(next, INT32_MAX);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	/* a check may log on any input: the lines are formatted and dropped */
	fuzz_install_quiet_log();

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

	const size_t semicolon = text.find(';');
	const bool plain = std::string::npos == semicolon;
	const std::string simple = text.substr(0, semicolon);
	int want_delay = 0;
	const bool simple_ok = fuzz_duration(simple, &want_delay);
	const uint64_t seed = (uint64_t) size * 7919;

	if (SUCCEED == mvk_interval_preproc(text.c_str(), &simple_delay, &custom, &error))
	{
		if (NULL != error || 0 > simple_delay || MVK_MAX_SIMPLE_DELAY < simple_delay || !simple_ok ||
		    want_delay != simple_delay || (plain && 0 == want_delay))
		{
			abort();
		}

		for (int now : nows)
		{
			int nextcheck = mvk_calculate_item_nextcheck(seed, 0, simple_delay, custom, now);

			if ((nextcheck <= now && MVK_JAN_2038 != nextcheck) ||
			    (plain && plain_nextcheck(seed, simple_delay, now) != nextcheck))
			{
				abort();
			}

			mvk_calculate_item_nextcheck_unreachable(simple_delay, custom, now);
		}

		mvk_custom_interval_free(custom);
	}
	else
	{
		if (NULL == error || NULL != custom || (plain && simple_ok && 0 < want_delay && want_delay <= 86400))
			abort();

		/* a plain delay is refused by its own text */
		if ((plain || !simple_ok) && "Invalid update interval \"" + simple + "\"." != error)
			abort();
	}

	mvk_free(error);

	int value, res;
	time_t t;

	const bool want_suffix = fuzz_duration(text, &res);

	if ((SUCCEED == mvk_is_time_suffix(text.c_str(), &value, MVK_LENGTH_UNLIMITED)) != want_suffix ||
	    (want_suffix && value != res))
	{
		abort();
	}

	mvk_iso8601_utc(text.c_str(), &t);
	mvk_check_time_period(text.c_str(), 1700000000, NULL, &res);

	return 0;
}
