/* Test-only: SIGALRM taken as the agent's processes take it, by setting the flag that
 * mvk_alarm_timed_out() reads. Code with a time-out (command execution, metrics gathered
 * in a data process) arms the alarm and reads the flag once its wait is interrupted; in a
 * test process without the handler the signal would end the whole test binary instead of
 * failing the one check that ran out of time. */
#ifndef MVK_TESTS_SUPPORT_ALARM_FLAG_H
#define MVK_TESTS_SUPPORT_ALARM_FLAG_H

#include "common/numbers.h"

#include <signal.h>
#include <string.h>

namespace mvk_test
{
inline void alarm_sets_the_flag(int)
{
	mvk_alarm_flag_set();
}

/* installs the handler and gives back the action it replaced */
inline struct sigaction take_alarms_as_the_agent()
{
	struct sigaction action, old;

	memset(&action, 0, sizeof(action));
	action.sa_handler = alarm_sets_the_flag;
	sigemptyset(&action.sa_mask);
	sigaction(SIGALRM, &action, &old);

	return old;
}
} // namespace mvk_test

#endif
