#include "metrics/diskdevices.h"
#include "common/common.h"
#include "metrics/collector.h"

#include "tests/support/collector_fixture.h"
#include "tests/support/log_capture.h"

#define GTEST_DONT_DEFINE_SUCCEED 1
#define GTEST_DONT_DEFINE_FAIL 1
#include <gtest/gtest.h>

#include <string>

namespace
{
class disk_devices : public testing::Test
{
      protected:
	mvk_test::collector_fixture fx;

	void SetUp() override
	{
		mvk_test::capture_log_start(LOG_LEVEL_WARNING);
		ASSERT_NE(nullptr, fx.collector()) << fx.error();
	}
};

TEST_F(disk_devices, registered_device_is_found_and_never_sampled_here)
{
	mvk_single_diskdevice_data_t *device;

	EXPECT_EQ(0, diskdevice_collector_started());
	ASSERT_NE(nullptr, device = collector_diskdevice_add("sd0"));
	EXPECT_EQ(1, diskdevice_collector_started());
	EXPECT_STREQ("sd0", device->name);
	EXPECT_EQ(-1, device->index);

	for (int i = 0; i < 3; i++)
		collect_stats_diskdevices();

	ASSERT_NE(nullptr, device = collector_diskdevice_get("sd0"));
	EXPECT_EQ(-1, device->index);
	EXPECT_EQ(0, device->ticks_since_polled);
	EXPECT_EQ(0, device->clock[0]);
	EXPECT_DOUBLE_EQ(0.0, device->rates[0][0]);
	EXPECT_EQ(nullptr, collector_diskdevice_get("sd1"));

	uint64_t values[MVK_DISKDEVICE_VALUE_COUNT];

	EXPECT_EQ(-1, mvk_get_diskstat("sd0", values));
}

TEST_F(disk_devices, long_names_are_cut)
{
	std::string name(40, 'd');

	ASSERT_NE(nullptr, collector_diskdevice_add(name.c_str()));
	EXPECT_EQ(nullptr, collector_diskdevice_get(name.c_str()));
	EXPECT_NE(nullptr, collector_diskdevice_get(name.substr(0, 31).c_str()));
}

TEST_F(disk_devices, lookup_without_devices_creates_the_segment)
{
	EXPECT_EQ(nullptr, collector_diskdevice_get("sd0"));
	EXPECT_EQ(1, diskdevice_collector_started());
	EXPECT_EQ(0, get_diskdevices()->count);
}

TEST_F(disk_devices, rates_over_the_three_windows)
{
	mvk_single_diskdevice_data_t *device;
	uint64_t values[MVK_DISKDEVICE_VALUE_COUNT] = {0};
	const time_t start = 1700000000;

	ASSERT_NE(nullptr, device = collector_diskdevice_add("sd0"));

	/* the first counter grows by 2 a second for 400 seconds, the second by 1 */
	for (int t = 0; t <= 400; t++)
	{
		values[0] = 1000 + 2 * (uint64_t) t;
		values[1] = (uint64_t) t;
		apply_diskstat(device, start + t, values);

		if (0 == t)
		{
			/* one sample: nothing to measure from */
			EXPECT_DOUBLE_EQ(0.0, device->rates[0][0]);
		}
	}

	EXPECT_EQ(400, device->index);
	EXPECT_DOUBLE_EQ(2.0, device->rates[0][0]);
	EXPECT_DOUBLE_EQ(2.0, device->rates[0][1]);
	/* the longest window reaches back to the first sample */
	EXPECT_DOUBLE_EQ(2.0, device->rates[0][2]);
	EXPECT_DOUBLE_EQ(1.0, device->rates[1][2]);
	EXPECT_DOUBLE_EQ(0.0, device->rates[2][1]);

	/* after a minute without samples each window starts at its oldest sample inside it */
	values[0] += 600;
	apply_diskstat(device, start + 460, values);
	EXPECT_DOUBLE_EQ(600.0 / 60, device->rates[0][0]);
	EXPECT_DOUBLE_EQ((2400.0 - 1320) / 300, device->rates[0][1]);
}

TEST_F(disk_devices, growth_keeps_every_record_and_stops_at_1024)
{
	uint64_t values[MVK_DISKDEVICE_VALUE_COUNT] = {5, 6, 7, 8, 9, 10};
	int sizes[] = {1, 2, 3, 4, 8, 16, 32, 64, 128, 256, 512, 768, 1024};
	size_t next_size = 0;

	for (int i = 0; i < MVK_MAX_DISKDEVICES; i++)
	{
		mvk_single_diskdevice_data_t *device =
		    collector_diskdevice_add(("dev" + std::to_string(i)).c_str());

		ASSERT_NE(nullptr, device) << i;

		if (0 == i)
			apply_diskstat(device, 1700000000, values);

		while (next_size < sizeof(sizes) / sizeof(sizes[0]) && sizes[next_size] < i + 1)
			next_size++;

		ASSERT_EQ(sizes[next_size], get_diskdevices()->max_diskdev) << i;
	}

	EXPECT_EQ(nullptr, collector_diskdevice_add("one too many"));
	EXPECT_EQ(MVK_MAX_DISKDEVICES, get_diskdevices()->count);
	EXPECT_EQ(MVK_MAX_DISKDEVICES, get_diskdevices()->max_diskdev);

	mvk_single_diskdevice_data_t *first = collector_diskdevice_get("dev0");

	ASSERT_NE(nullptr, first);
	EXPECT_EQ(0, first->index);
	EXPECT_EQ(1700000000, first->clock[0]);
	EXPECT_EQ(10u, first->values[5][0]);
	EXPECT_NE(nullptr, collector_diskdevice_get("dev1023"));
}

TEST(disk_devices_without_collector, add_and_lookup_find_nothing)
{
	EXPECT_EQ(nullptr, collector_diskdevice_add("sd0"));
	EXPECT_EQ(nullptr, collector_diskdevice_get("sd0"));
}
} // namespace
