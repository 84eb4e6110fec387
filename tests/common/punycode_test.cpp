#include "common/punycode.h"

/* the status codes SUCCEED and FAIL must not be replaced by the test macros */
#define GTEST_DONT_DEFINE_SUCCEED 1
#define GTEST_DONT_DEFINE_FAIL 1
#include "common/common.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
std::string repeat(const std::string &s, size_t n)
{
	std::string out;

	while (0 < n--)
		out += s;

	return out;
}

int convert(const std::string &in, std::string &out)
{
	char *url = mvk_strdup(NULL, in.c_str());
	int ret = mvk_http_punycode_encode_url(&url);

	out = url;
	mvk_free(url);

	return ret;
}
} // namespace

TEST(punycode, hosts_become_ascii)
{
	const struct
	{
		std::string url, expected;
	} cases[] = {
	    {"http://example.com/b\xc3\xbc"
	     "cher?q=\xc3\xbc",
	     "http://example.com/b\xc3\xbc"
	     "cher?q=\xc3\xbc"},
	    {"b\xc3\xbc"
	     "cher",
	     "xn--bcher-kva"},
	    {"https://m\xc3\xbcnchen.de/", "https://xn--mnchen-3ya.de/"},
	    {"\xc3\xbc", "xn--tda"},
	    {"http://www.b\xc3\xbc"
	     "cher.m\xc3\xbcnchen.example:8080/a/b",
	     "http://www.xn--bcher-kva.xn--mnchen-3ya.example:8080/a/b"},
	    {"http://user:pw@b\xc3\xbc"
	     "cher.de/x",
	     "http://user:pw@xn--bcher-kva.de/x"},
	    {"http://example.com/mail@b\xc3\xbc"
	     "cher",
	     "http://example.com/mail@xn--bcher-kva"},
	    {"http://B\xc3\xbc"
	     "cher.de",
	     "http://xn--Bcher-kva.de"},
	    /* sample strings of RFC 3492: Arabic and simplified Chinese */
	    {"\xd9\x84\xd9\x8a\xd9\x87\xd9\x85\xd8\xa7\xd8\xa8\xd8\xaa\xd9\x83\xd9\x84\xd9\x85\xd9\x88\xd8"
	     "\xb4\xd8\xb9"
	     "\xd8\xb1\xd8\xa8\xd9\x8a\xd8\x9f",
	     "xn--egbpdaj6bu4bxfgehfvwxn"},
	    {"\xe4\xbb\x96\xe4\xbb\xac\xe4\xb8\xba\xe4\xbb\x80\xe4\xb9\x88\xe4\xb8\x8d\xe8\xaf\xb4\xe4\xb8"
	     "\xad\xe6\x96"
	     "\x87",
	     "xn--ihqwcrb4cv8a8dqg056pqjye"},
	    {"3\xe5\xb9\xb4"
	     "B\xe7\xb5\x84\xe9\x87\x91\xe5\x85\xab\xe5\x85\x88\xe7\x94\x9f",
	     "xn--3B-ww4c5e180e575a65lsy2b"},
	    {"http://a..\xc3\xbc.", "http://a..xn--tda."},
	};

	for (const auto &c : cases)
	{
		std::string out;

		EXPECT_EQ(SUCCEED, convert(c.url, out)) << c.url;
		EXPECT_EQ(c.expected, out) << c.url;
	}
}

TEST(punycode, bad_hosts_leave_the_url_unchanged)
{
	const std::string cases[] = {
	    "http://b\xff"
	    "cher.de/",
	    "http://m\xc3",
	    "http://m\xe2\x82/",
	    "http://m\xc3(x.de",
	    "http://" + repeat("\xc3\xbc", 2048) + ".de",
	    /* the label fits, its encoded form does not */
	    "http://" + repeat("\xc3\xbc", 2047),
	    /* overlong forms of '/' and ':' must not turn into URL structure inside the host */
	    "http://evil.example\xc0\xafgood.example/",
	    "\xc0\xba//\x81",
	    "http://m\xe0\x80\xaex.de/",
	    "http://m\xf0\x80\x80\xbax.de/",
	};

	for (const std::string &url : cases)
	{
		std::string out;

		EXPECT_EQ(FAIL, convert(url, out)) << url.substr(0, 20);
		EXPECT_TRUE(url == out) << url.substr(0, 20);
	}

	std::string out;
	EXPECT_EQ(SUCCEED, convert("http://" + repeat("\xc3\xbc", 2000), out));
	EXPECT_EQ("http://xn--tda" + std::string(1999, 'a'), out);
}
