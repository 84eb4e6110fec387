/* Test-only collector memory: the lock set and the collector segment as the agent's
 * main process creates them, released with the semaphores when the fixture goes, so
 * that no test leaves System V objects behind. */
#ifndef MVK_TESTS_SUPPORT_COLLECTOR_FIXTURE_H
#define MVK_TESTS_SUPPORT_COLLECTOR_FIXTURE_H

#include "common/common.h"
#include "metrics/collector.h"
#include "runtime/mutex.h"

#include <string>

namespace mvk_test
{
class collector_fixture
{
      public:
	collector_fixture()
	{
		char *error = NULL;

		if (SUCCEED != mvk_locks_create(&error))
		{
			error_ = NULL == error ? "cannot create locks" : error;
		}
		else if (SUCCEED != mvk_init_collector_data(&error))
		{
			error_ = NULL == error ? "cannot initialize collector" : error;
			mvk_locks_destroy();
		}
		else
		{
			collector_ = get_collector();
		}

		mvk_free(error);
	}

	~collector_fixture()
	{
		if (NULL != collector_)
		{
			mvk_free_collector_data();
			mvk_locks_destroy();
		}
	}

	collector_fixture(const collector_fixture &) = delete;
	collector_fixture &operator=(const collector_fixture &) = delete;

	/* null when the set-up failed; error() tells why */
	mvk_collector_data_t *collector() const
	{
		return collector_;
	}

	const std::string &error() const
	{
		return error_;
	}

      private:
	mvk_collector_data_t *collector_ = NULL;
	std::string error_;
};
} // namespace mvk_test

#endif
