#include "common/common.h"
#include "common/key.h"

/* the status codes, not the test macros of the same names */
#define GTEST_DONT_DEFINE_SUCCEED 1
#define GTEST_DONT_DEFINE_FAIL 1
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace
{
struct param_t
{
	mvk_param_type_t type;
	const char *value;
};

/* A whole key as the metric framework splits it: the name, then the text between the
 * '[' after it and the key's last character. num 0 means the list is refused. */
struct key_case_t
{
	const char *key;
	int num;
	std::vector<param_t> params;
};

const std::vector<key_case_t> key_cases = {
    {"agent.ping[]", 1, {{MVK_PARAM_TYPE_NONE, ""}}},
    {"vfs.fs.size[/,free]", 2, {{MVK_PARAM_TYPE_STRING, "/"}, {MVK_PARAM_TYPE_STRING, "free"}}},
    {"net.tcp.port[,80]", 2, {{MVK_PARAM_TYPE_NONE, ""}, {MVK_PARAM_TYPE_STRING, "80"}}},
    {"log[/var/log/app.log,\"err;fail\",,100]",
     4,
     {{MVK_PARAM_TYPE_STRING, "/var/log/app.log"},
      {MVK_PARAM_TYPE_STRING, "err;fail"},
      {MVK_PARAM_TYPE_NONE, ""},
      {MVK_PARAM_TYPE_STRING, "100"}}},
    {"k[\"a,b\", c ]", 2, {{MVK_PARAM_TYPE_STRING, "a,b"}, {MVK_PARAM_TYPE_STRING, "c "}}},
    {"k[\"say \\\"hi\\\"\"]", 1, {{MVK_PARAM_TYPE_STRING, "say \"hi\""}}},
    {"k[[a, \"b,c\" ],d]", 2, {{MVK_PARAM_TYPE_ARRAY, "a,\"b,c\""}, {MVK_PARAM_TYPE_STRING, "d"}}},
    {"k[a\"b]", 1, {{MVK_PARAM_TYPE_STRING, "a\"b"}}},
    {"k[a,]", 2, {{MVK_PARAM_TYPE_STRING, "a"}, {MVK_PARAM_TYPE_NONE, ""}}},
    {"k[  ,  x]", 2, {{MVK_PARAM_TYPE_NONE, ""}, {MVK_PARAM_TYPE_STRING, "x"}}},
    {"k[\"a\\b\"]", 1, {{MVK_PARAM_TYPE_STRING, "a\\b"}}},
    {"k[a[b]", 1, {{MVK_PARAM_TYPE_STRING, "a[b"}}},
    {"k[\tx]", 1, {{MVK_PARAM_TYPE_STRING, "\tx"}}},
    {"k[[ \"x\\\"y\" , z ],[]]", 2, {{MVK_PARAM_TYPE_ARRAY, "\"x\\\"y\",z "}, {MVK_PARAM_TYPE_ARRAY, ""}}},
    {"k[\"\" ,\"]\"]", 2, {{MVK_PARAM_TYPE_STRING, ""}, {MVK_PARAM_TYPE_STRING, "]"}}},
    {"k[\"a\"b]", 0, {}},
    {"k[[a,[b]]]", 0, {}},
    {"k[\"abc]", 0, {}},
    {"k[\"abc\\\"]", 0, {}},
    {"k[a]b]", 0, {}},
    {"k[[a]x]", 0, {}},
    {"k[[a,b]", 0, {}},
    {"k[]]", 0, {}},
    {"k[a,]b]", 0, {}},
    /* the list ends inside an array right after a quoted element */
    {"k[[\"x\"]", 0, {}},
    {"k[[a,\"b\"  ]", 0, {}},
    {"k[a,[\"b\"]", 0, {}},
};

std::string list_of(const char *key)
{
	std::string text(key);
	size_t open = text.find('[');

	return text.substr(open + 1, text.size() - open - 2);
}

TEST(KeyTest, parameters_of_keys)
{
	for (const auto &c : key_cases)
	{
		SCOPED_TRACE(c.key);
		std::string list = list_of(c.key);

		ASSERT_EQ(c.num, mvk_num_param(list.c_str()));

		for (size_t i = 0; i < c.params.size(); i++)
		{
			mvk_param_type_t type = -1;
			char *value = mvk_get_param_dyn(list.c_str(), (int) i + 1, &type);
			char buf[256];

			ASSERT_NE(nullptr, value) << "parameter " << i + 1;
			EXPECT_STREQ(c.params[i].value, value);
			EXPECT_EQ(c.params[i].type, type);
			mvk_free(value);

			type = -1;
			ASSERT_EQ(0, mvk_get_param(list.c_str(), (int) i + 1, buf, sizeof(buf), &type));
			EXPECT_STREQ(c.params[i].value, buf);
			EXPECT_EQ(c.params[i].type, type);
		}

		if (0 != c.num)
		{
			EXPECT_EQ(nullptr, mvk_get_param_dyn(list.c_str(), c.num + 1, nullptr));

			std::string whole(c.key);
			const char *cursor = whole.c_str();

			EXPECT_EQ(SUCCEED, mvk_parse_key(&cursor));
			EXPECT_EQ('\0', *cursor);
			EXPECT_EQ(c.num, mvk_num_key_param(whole.data()));
			EXPECT_EQ(c.key, whole);
		}
	}
}

struct parse_case_t
{
	const char *text;
	int ret;
	int stop; /* offset of the cursor afterwards */
};

TEST(KeyTest, locating_a_key)
{
	const parse_case_t cases[] = {
	    {"key[a]b]", SUCCEED, 6},
	    {"key[\"a\"x]", FAIL, 7},
	    {"key[a", FAIL, 5},
	    {"[a]", FAIL, 0},
	    {"", FAIL, 0},
	    {"key.name", SUCCEED, 8},
	    {"key.name:rest", SUCCEED, 8},
	    {"alias[x]:target", SUCCEED, 8},
	    {"k[[a,[b]]]", FAIL, 5},
	    {"k[[a] x]", FAIL, 6},
	    {"k[[a] ]", SUCCEED, 7},
	    {"k[\"a\" , [b,\"c\" ] ]", SUCCEED, 18},
	    {"k[\"a\\\"]", FAIL, 7},
	    {"k[a,\"b\"]]", SUCCEED, 8},
	    {"k\xc3\xa9[a]", SUCCEED, 1},
	    {"k[a,b", FAIL, 5},
	    {"k[\"a\" ", FAIL, 6},
	    {"k[[a]", FAIL, 5},
	};

	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.text);
		const char *cursor = c.text;

		EXPECT_EQ(c.ret, mvk_parse_key(&cursor));
		EXPECT_EQ(c.stop, cursor - c.text);
	}
}

TEST(KeyTest, counting_edges)
{
	EXPECT_EQ(0, mvk_num_param(nullptr));
	EXPECT_EQ(1, mvk_num_param(""));
	EXPECT_EQ(2, mvk_num_param(","));
	EXPECT_EQ(1, mvk_num_param("[a,b,c]"));
	EXPECT_EQ(3, mvk_num_param("a , b , c"));
}

TEST(KeyTest, whole_key_parameters)
{
	char key[] = "key[a,b]", reversed[] = "x]y[z", plain[] = "key";
	char buf[16];

	EXPECT_EQ(0, mvk_get_key_param(key, 2, buf, sizeof(buf)));
	EXPECT_STREQ("b", buf);
	EXPECT_STREQ("key[a,b]", key);
	EXPECT_EQ(1, mvk_get_key_param(key, 3, buf, sizeof(buf)));
	EXPECT_EQ(0, mvk_num_key_param(reversed));
	EXPECT_EQ(1, mvk_get_key_param(reversed, 1, buf, sizeof(buf)));
	EXPECT_EQ(0, mvk_num_key_param(plain));
	EXPECT_EQ(1, mvk_get_key_param(plain, 1, buf, sizeof(buf)));
}

TEST(KeyTest, extraction_buffer_limits)
{
	char buf[8];

	EXPECT_EQ(1, mvk_get_param("a,b", 3, buf, sizeof(buf), nullptr));
	EXPECT_EQ(1, mvk_get_param("a,b", 0, buf, sizeof(buf), nullptr));
	EXPECT_EQ(1, mvk_get_param(nullptr, 1, buf, sizeof(buf), nullptr));
	EXPECT_EQ(nullptr, mvk_get_param_dyn(nullptr, 1, nullptr));

	memset(buf, 'X', sizeof(buf));
	EXPECT_EQ(1, mvk_get_param("a,b", 1, buf, 0, nullptr));
	EXPECT_EQ('X', buf[0]);

	EXPECT_EQ(1, mvk_get_param("a,b", 1, buf, 1, nullptr));
	EXPECT_EQ('\0', buf[0]);
	EXPECT_EQ(0, mvk_get_param("a,b", 1, buf, 2, nullptr));
	EXPECT_STREQ("a", buf);

	/* a value cut short still leaves a terminated buffer */
	memset(buf, 'X', sizeof(buf));
	EXPECT_EQ(1, mvk_get_param("abcdefghij", 1, buf, 4, nullptr));
	EXPECT_STREQ("abc", buf);

	/* what follows parameter n is never examined */
	EXPECT_EQ(0, mvk_get_param("a,\"b", 1, buf, sizeof(buf), nullptr));
	EXPECT_STREQ("a", buf);
	EXPECT_EQ(1, mvk_get_param("a,\"b", 2, buf, sizeof(buf), nullptr));
	EXPECT_EQ(1, mvk_get_param("\"a\"x,b", 2, buf, sizeof(buf), nullptr));
	EXPECT_EQ(1, mvk_get_param("[a]x,b", 2, buf, sizeof(buf), nullptr));
}

struct quote_case_t
{
	const char *in;
	int forced;
	int ret;
	const char *out;
};

TEST(KeyTest, quoting)
{
	const quote_case_t cases[] = {
	    {"abc", 0, SUCCEED, "abc"},
	    {"abc", 1, SUCCEED, "\"abc\""},
	    {"abc", 2, SUCCEED, "\"abc\""},
	    {"a,b", 0, SUCCEED, "\"a,b\""},
	    {"a,b", 1, SUCCEED, "\"a,b\""},
	    {"a,b", 2, SUCCEED, "\"a,b\""},
	    {" x", 0, SUCCEED, "\" x\""},
	    {"[x", 0, SUCCEED, "\"[x\""},
	    {"x]", 0, SUCCEED, "\"x]\""},
	    {"\"x\"", 0, SUCCEED, "\"\\\"x\\\"\""},
	    {"say \"hi\"", 0, SUCCEED, "say \"hi\""},
	    {"ab\\", 0, SUCCEED, "ab\\"},
	    {"ab\\", 1, SUCCEED, "ab\\"},
	    {"ab\\", 2, FAIL, "ab\\"},
	    {"a,b\\", 0, FAIL, "a,b\\"},
	    {"a,b\\", 1, FAIL, "a,b\\"},
	    {"a,b\\", 2, FAIL, "a,b\\"},
	    {"", 0, SUCCEED, ""},
	    {"", 1, SUCCEED, "\"\""},
	    {"", 2, SUCCEED, "\"\""},
	};

	for (const auto &c : cases)
	{
		SCOPED_TRACE(std::string(c.in) + " mode " + std::to_string(c.forced));
		char *param = mvk_strdup(NULL, c.in);

		EXPECT_EQ(c.ret, mvk_quote_key_param(&param, c.forced));
		EXPECT_STREQ(c.out, param);
		mvk_free(param);
	}
}

TEST(KeyTest, unquoting)
{
	char quoted[] = "\"a\\\"b\"", plain[] = "abc", lone[] = "\"", backslash[] = "\"a\\b\"";

	mvk_unquote_key_param(quoted);
	EXPECT_STREQ("a\"b", quoted);
	mvk_unquote_key_param(plain);
	EXPECT_STREQ("abc", plain);
	mvk_unquote_key_param(lone);
	EXPECT_STREQ("", lone);
	mvk_unquote_key_param(backslash);
	EXPECT_STREQ("a\\b", backslash);
}

/* A quoted parameter placed into a key must come back as itself, as exactly one
 * parameter: a remote command can never spill into the parameters after it. */
TEST(KeyTest, quoting_round_trips)
{
	const char alphabet[] = {'a', ' ', ',', '"', '\\', '[', ']', 'x', '\t'};
	std::mt19937 rng(20240611);

	for (int round = 0; round < 20000; round++)
	{
		std::uniform_int_distribution<int> length(0, 12), pick(0, sizeof(alphabet) - 1), mode(0, 2);
		std::string original;

		for (int n = length(rng); n > 0; n--)
			original += alphabet[pick(rng)];

		int forced = mode(rng);
		char *param = mvk_strdup(NULL, original.c_str());
		SCOPED_TRACE("param [" + original + "] mode " + std::to_string(forced));

		if (SUCCEED != mvk_quote_key_param(&param, forced))
		{
			EXPECT_EQ(original, param);
			EXPECT_EQ('\\', original.back());
			mvk_free(param);
			continue;
		}

		std::string key = std::string("system.run[") + param + ",wait]";
		std::string list = list_of(key.c_str());
		const char *cursor = key.c_str();
		mvk_param_type_t type;

		ASSERT_EQ(SUCCEED, mvk_parse_key(&cursor)) << key;
		ASSERT_EQ('\0', *cursor) << key;
		ASSERT_EQ(2, mvk_num_param(list.c_str())) << key;

		char *first = mvk_get_param_dyn(list.c_str(), 1, &type);
		char *second = mvk_get_param_dyn(list.c_str(), 2, nullptr);

		ASSERT_NE(nullptr, first);
		ASSERT_NE(nullptr, second);
		EXPECT_EQ(original, first) << key;
		EXPECT_STREQ("wait", second) << key;

		if ('"' == *param)
		{
			mvk_unquote_key_param(param);
			EXPECT_EQ(original, param);
		}

		mvk_free(first);
		mvk_free(second);
		mvk_free(param);
	}
}

TEST(KeyTest, host_and_key)
{
	struct
	{
		const char *text;
		const char *host; /* null: host left untouched */
		const char *key;
	} cases[] = {
	    {"web 1:vfs.fs.size[/,total]", "web 1", "vfs.fs.size[/,total]"},
	    {"vfs.fs.size[/:x]", nullptr, "vfs.fs.size[/:x]"},
	    {"a:b:c", "a", "b:c"},
	    {":k", "", "k"},
	    {"nokey", nullptr, "nokey"},
	};

	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.text);
		std::string text(c.text);
		char *host = nullptr, *key = nullptr;

		ASSERT_EQ(SUCCEED, mvk_parse_host_key(text.data(), &host, &key));
		EXPECT_EQ(c.text, text);
		if (nullptr == c.host)
			EXPECT_EQ(nullptr, host);
		else
			EXPECT_STREQ(c.host, host);
		EXPECT_STREQ(c.key, key);
		mvk_free(host);
		mvk_free(key);
	}

	char *host = nullptr, *key = nullptr, empty[] = "";

	EXPECT_EQ(FAIL, mvk_parse_host_key(nullptr, &host, &key));
	EXPECT_EQ(FAIL, mvk_parse_host_key(empty, &host, &key));
}

TEST(KeyTest, host_names)
{
	std::string longest(MVK_MAX_HOSTNAME_LEN, 'h');
	char *error = nullptr;

	EXPECT_EQ(SUCCEED, mvk_check_hostname(longest.c_str(), &error));
	EXPECT_EQ(SUCCEED, mvk_check_hostname("db server_1.eu-west", &error));
	EXPECT_EQ(nullptr, error);

	struct
	{
		std::string name;
		const char *message;
	} refused[] = {
	    {longest + "h", "name is too long (max 128 characters)"},
	    {"a/b", "name contains invalid character '/'"},
	    {"", "name is empty"},
	    {longest + "h/", "name contains invalid character '/'"},
	    {"tab\there", "name contains invalid character '\t'"},
	};

	for (const auto &c : refused)
	{
		EXPECT_EQ(FAIL, mvk_check_hostname(c.name.c_str(), &error));
		ASSERT_NE(nullptr, error);
		EXPECT_STREQ(c.message, error);
		mvk_free(error);
	}
	EXPECT_EQ(FAIL, mvk_check_hostname("a/b", nullptr));

	char name[] = "web/1:x y\xc3";

	mvk_make_hostname(name);
	EXPECT_STREQ("web_1_x y_", name);
	EXPECT_EXIT(mvk_make_hostname(nullptr), ::testing::ExitedWithCode(EXIT_FAILURE), "");
}

TEST(KeyTest, character_classes)
{
	for (int c = 0; c < 256; c++)
	{
		bool key = isascii(c) && (isalnum(c) || '.' == c || '-' == c || '_' == c);

		EXPECT_EQ(key ? SUCCEED : FAIL, mvk_is_key_char((unsigned char) c)) << c;
		EXPECT_EQ(key || ' ' == c ? SUCCEED : FAIL, mvk_is_hostname_char((unsigned char) c)) << c;
	}
}
} // namespace
