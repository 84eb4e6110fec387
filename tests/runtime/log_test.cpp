#include "common/common.h"

#include "tests/support/log_capture.h"

#include <gtest/gtest.h>
#include <string.h>

namespace
{
using mvk_test::captured_log;

class LogFrontTest : public ::testing::Test
{
      protected:
	void SetUp() override
	{
		mvk_test::capture_log_start(LOG_LEVEL_WARNING);
	}
};

TEST_F(LogFrontTest, two_increases_report_once)
{
	movrik_increase_log_level();
	movrik_increase_log_level();
	EXPECT_EQ(LOG_LEVEL_TRACE, mvk_get_log_level());

	movrik_report_log_level_change();
	movrik_report_log_level_change();
	ASSERT_EQ(1u, captured_log().size());
	EXPECT_EQ("log level has been increased to 5 (trace)", captured_log()[0].text);
	EXPECT_EQ(LOG_LEVEL_INFORMATION, captured_log()[0].level);
}

TEST_F(LogFrontTest, limits_are_reported)
{
	mvk_set_log_level(LOG_LEVEL_TRACE);
	movrik_increase_log_level();
	EXPECT_EQ(LOG_LEVEL_TRACE, mvk_get_log_level());
	movrik_report_log_level_change();

	mvk_set_log_level(LOG_LEVEL_EMPTY);
	movrik_decrease_log_level();
	EXPECT_EQ(LOG_LEVEL_EMPTY, mvk_get_log_level());
	movrik_report_log_level_change();

	mvk_set_log_level(LOG_LEVEL_WARNING);
	movrik_decrease_log_level();
	movrik_report_log_level_change();

	ASSERT_EQ(3u, captured_log().size());
	EXPECT_EQ("cannot increase log level: maximum level has been already set", captured_log()[0].text);
	EXPECT_EQ("cannot decrease log level: minimum level has been already set", captured_log()[1].text);
	EXPECT_EQ("log level has been decreased to 2 (error)", captured_log()[2].text);
	EXPECT_STREQ("2 (error)", movrik_get_log_level_string());
}

TEST_F(LogFrontTest, information_passes_level_zero)
{
	mvk_set_log_level(LOG_LEVEL_EMPTY);
	mvk_log(LOG_LEVEL_CRIT, "hidden");
	mvk_log(LOG_LEVEL_INFORMATION, "shown %d", 1);
	ASSERT_EQ(1u, captured_log().size());
	EXPECT_EQ("shown 1", captured_log()[0].text);
}

TEST_F(LogFrontTest, component_prefix_is_cut_to_64)
{
	struct
	{
		size_t name_len;
		const char *suffix;
	} cases[] = {{61, "] "}, {62, "]"}, {63, ""}, {70, ""}};

	for (const auto &c : cases)
	{
		std::string name(c.name_len, 'n');
		mvk_log_component_t component;

		mvk_set_log_component(name.c_str(), &component);
		std::string expected = "[" + std::string(name, 0, MIN(c.name_len, (size_t) 63)) + c.suffix;
		EXPECT_EQ(expected, mvk_get_log_component_name()) << c.name_len;
	}
}

TEST_F(LogFrontTest, component_level_changes_report_at_once)
{
	mvk_log_component_t component;

	mvk_set_log_component("mod", &component);
	EXPECT_EQ(LOG_LEVEL_WARNING, component.level);
	mvk_change_component_log_level(&component, 1);
	EXPECT_EQ(LOG_LEVEL_DEBUG, mvk_get_log_level());
	mvk_change_component_log_level(&component, 1);
	mvk_change_component_log_level(&component, 1);

	ASSERT_EQ(3u, captured_log().size());
	EXPECT_EQ("[mod] log level has been increased to 4 (debug)", captured_log()[0].text);
	EXPECT_EQ("[mod] cannot increase log level: maximum level has been already set",
	          captured_log()[2].text);
}

TEST_F(LogFrontTest, error_line_without_progname)
{
	mvk_init_library_common(mvk_test::capture_sink, NULL, NULL);
	testing::internal::CaptureStderr();
	mvk_error("boom %d", 7);
	std::string out = testing::internal::GetCapturedStderr();
	EXPECT_EQ(" [" + std::to_string(getpid()) + "]: boom 7\n", out);
}

TEST_F(LogFrontTest, unknown_level_name_is_internal_error)
{
	EXPECT_EXIT(
	    {
		    mvk_set_log_level(LOG_LEVEL_INFORMATION);
		    (void) movrik_get_log_level_string();
	    },
	    ::testing::ExitedWithCode(1),
	    "<common_log.c,movrik_get_log_level_ref_string>, revision:3505a066d90, line:90\\] Something "
	    "unexpected");
}
} // namespace
