#include "comms/tls_psk.h"

#include "common/common.h"
#include "tests/support/tls_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using mvk_test::child_outcome;

class tls_psk_file : public ::testing::Test
{
      protected:
	std::string dir;

	void SetUp() override
	{
		dir = mvk_test::make_temp_dir("movrik-psk");
		ASSERT_FALSE(dir.empty());
	}

	void TearDown() override
	{
		mvk_test::remove_dir(dir);
	}

	/* the key as hex text, or the critical line when the read ends the process */
	child_outcome read_key(const std::string &path)
	{
		return mvk_test::run_forked(
		    [&]()
		    {
			    unsigned char *psk = NULL;
			    size_t psk_len = 0;
			    char hex[1024];

			    mvk_read_psk_file(path.c_str(), &psk, &psk_len);

			    for (size_t i = 0; i < psk_len; i++)
				    snprintf(hex + i * 2, 3, "%02x", psk[i]);

			    hex[psk_len * 2] = '\0';
			    mvk_test::child_result(hex);
			    mvk_free(psk);
		    });
	}
};

TEST_F(tls_psk_file, accepted_keys)
{
	const std::string digits32 = "00112233445566778899aabbccddeeff";
	const struct
	{
		const char *name;
		std::string content;
		std::string key;
	} cases[] = {
	    {"32 digits with CR LF", digits32 + "\r\n", digits32},
	    {"32 digits with LF", digits32 + "\n", digits32},
	    {"no line end", digits32, digits32},
	    {"upper case digits", "00112233445566778899AABBCCDDEEFF\n", digits32},
	    {"later lines ignored", digits32 + "\nnot a key\n", digits32},
	    {"512 digits", std::string(512, 'a') + "\n", std::string(512, 'a')},
	};

	for (const auto &c : cases)
	{
		std::string path = dir + "/key";

		mvk_test::write_file(path, c.content);

		child_outcome outcome = read_key(path);

		EXPECT_EQ(0, outcome.exit_code) << c.name;
		EXPECT_EQ(c.key, outcome.result) << c.name;
	}
}

TEST_F(tls_psk_file, refused_keys_end_the_process)
{
	std::string path = dir + "/key";
	const struct
	{
		const char *name;
		std::string content;
		std::string message;
	} cases[] = {
	    {"empty file", "", "cannot read from file \"" + path + "\" or file empty"},
	    {"empty first line", "\n0011\n", "file \"" + path + "\" is empty"},
	    {"31 digits", std::string(31, '1') + "\n",
	     "PSK in file \"" + path + "\" is too short. Minimum is 32 hex-digits"},
	    {"513 digits", std::string(513, '1') + "\n",
	     "PSK in file \"" + path + "\" is too long. Maximum is 512 hex-digits"},
	    {"line longer than the buffer", std::string(600, '1') + "\n",
	     "PSK in file \"" + path + "\" is too long. Maximum is 512 hex-digits"},
	    {"33 digits", std::string(33, '1') + "\n", "invalid PSK in file \"" + path + "\""},
	    {"not a digit", std::string(31, '1') + "g\n", "invalid PSK in file \"" + path + "\""},
	    {"inner space", std::string(16, '1') + " " + std::string(16, '1') + "\n",
	     "invalid PSK in file \"" + path + "\""},
	    {"trailing space", std::string(32, '1') + " \n", "invalid PSK in file \"" + path + "\""},
	};

	for (const auto &c : cases)
	{
		mvk_test::write_file(path, c.content);

		child_outcome outcome = read_key(path);

		EXPECT_EQ(1, outcome.exit_code) << c.name;
		EXPECT_FALSE(outcome.has_result) << c.name;
		ASSERT_EQ(1u, outcome.crit.size()) << c.name;
		EXPECT_EQ(c.message, outcome.crit[0]) << c.name;
	}
}

TEST_F(tls_psk_file, missing_file_names_the_system_error)
{
	std::string path = dir + "/absent";
	child_outcome outcome = read_key(path);

	EXPECT_EQ(1, outcome.exit_code);
	ASSERT_EQ(1u, outcome.crit.size());
	EXPECT_EQ("cannot open file \"" + path + "\": [2] No such file or directory", outcome.crit[0]);
}

TEST(tls_free_on_signal, zeroes_the_key_and_keeps_the_block)
{
	unsigned char key[4] = {1, 2, 3, 4};

	my_psk = key;
	my_psk_len = sizeof(key);
	mvk_tls_free_on_signal();

	EXPECT_EQ(key, my_psk);
	EXPECT_EQ(sizeof(key), my_psk_len);

	for (unsigned char byte : key)
		EXPECT_EQ(0, byte);

	my_psk = NULL;
	my_psk_len = 0;
	mvk_tls_free_on_signal();
}
} // namespace
