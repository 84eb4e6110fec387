#define GTEST_DONT_DEFINE_SUCCEED 1
#define GTEST_DONT_DEFINE_FAIL 1
#include "common/common.h"
#include "sender/input.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <string>
#include <vector>

namespace
{
/* every line the reader hands out for the given input, as the text up to its zero byte */
std::vector<std::string> read_lines(const std::string &input)
{
	std::vector<std::string> lines;
	FILE *in = fmemopen((void *) input.data(), input.size(), "r");
	char *line = NULL;
	size_t line_alloc = 0;

	EXPECT_NE(nullptr, in);

	while (NULL != mvk_fgets_alloc(&line, &line_alloc, in))
		lines.emplace_back(line);

	mvk_free(line);
	fclose(in);

	return lines;
}

TEST(SenderInputTest, line_reader_splits_whole_lines)
{
	const std::string long_value(MVK_SENDER_LINE_LEN * 2 + 17, 'v');

	static const struct
	{
		std::string input;
		std::vector<std::string> lines;
	} cases[] = {
	    {"h k v\n", {"h k v\n"}},
	    {"h k v\nh k2 v2", {"h k v\n", "h k2 v2"}},
	    {"\n\n", {"\n", "\n"}},
	    /* a line led by a zero byte is an empty line: the lines after it are still read */
	    {std::string("h k v\n\0x y z\nh k2 v2\n", 21), {"h k v\n", "", "h k2 v2\n"}},
	    {std::string("\0", 1), {""}},
	};

	for (const auto &c : cases)
		EXPECT_EQ(c.lines, read_lines(c.input));

	/* a line longer than one chunk comes back whole */
	const std::vector<std::string> lines = read_lines("h k " + long_value + "\nh k2 v\n");

	ASSERT_EQ(2u, lines.size());
	EXPECT_EQ("h k " + long_value + "\n", lines[0]);
	EXPECT_EQ("h k2 v\n", lines[1]);
}

TEST(SenderInputTest, empty_line_needs_a_host)
{
	mvk_send_buffer_t sb;
	mvk_json_t *request = NULL;
	char *error = NULL, line[] = "";

	sb_init(&sb, 0, NULL, 0, 0);
	EXPECT_EQ(FAIL, sb_parse_line(&sb, line, sizeof(line), 0, &request, &error));
	EXPECT_STREQ("'Hostname' required", error);
	EXPECT_EQ(nullptr, request);
	mvk_free(error);
	sb_destroy(&sb);
}
} // namespace
