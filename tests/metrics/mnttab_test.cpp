#include "metrics/platform/mnttab.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>
#include <string>

namespace
{
TEST(mnttab, entries_come_back_with_escapes_decoded)
{
	static const char table[] = "/dev/vda / ext4 rw,relatime 0 0\n"
	                            "\n"
	                            "short line\n"
	                            "tmpfs /mnt/with\\040blank\\011tab tmpfs rw,size=4k 0 0\n"
	                            "back\\134slash /x\\134y fuse.sshfs ro 0 0\n"
	                            "last /end nfs4 rw";
	FILE *f = fmemopen((void *) table, strlen(table), "r");
	struct mnttab mt;

	ASSERT_NE(nullptr, f);

	ASSERT_EQ(0, mvk_getmntent(f, &mt));
	EXPECT_STREQ("/dev/vda", mt.mnt_special);
	EXPECT_STREQ("/", mt.mnt_mountp);
	EXPECT_STREQ("ext4", mt.mnt_fstype);
	EXPECT_STREQ("rw,relatime", mt.mnt_mntopts);

	/* the blank line is passed over, the short one is reported */
	EXPECT_EQ(MNT_TOOFEW, mvk_getmntent(f, &mt));

	ASSERT_EQ(0, mvk_getmntent(f, &mt));
	EXPECT_STREQ("/mnt/with blank\ttab", mt.mnt_mountp);
	EXPECT_STREQ("rw,size=4k", mt.mnt_mntopts);

	ASSERT_EQ(0, mvk_getmntent(f, &mt));
	EXPECT_STREQ("back\\slash", mt.mnt_special);
	EXPECT_STREQ("/x\\y", mt.mnt_mountp);
	EXPECT_STREQ("fuse.sshfs", mt.mnt_fstype);

	/* a last line without its line feed and dump fields is still an entry */
	ASSERT_EQ(0, mvk_getmntent(f, &mt));
	EXPECT_STREQ("/end", mt.mnt_mountp);
	EXPECT_STREQ("rw", mt.mnt_mntopts);

	EXPECT_EQ(-1, mvk_getmntent(f, &mt));
	fclose(f);
}

TEST(mnttab, long_option_lists_are_kept_whole)
{
	std::string options = "rw";

	while (options.size() < 10000)
		options += ",lowerdir=/layer" + std::to_string(options.size());

	std::string table = "overlay /merged overlay " + options + " 0 0\n";
	FILE *f = fmemopen((void *) table.data(), table.size(), "r");
	struct mnttab mt;

	ASSERT_NE(nullptr, f);
	ASSERT_EQ(0, mvk_getmntent(f, &mt));
	EXPECT_EQ(options, mt.mnt_mntopts);
	EXPECT_EQ(-1, mvk_getmntent(f, &mt));
	fclose(f);
}

TEST(mnttab, the_process_table_opens_and_lists_the_root)
{
	FILE *f = fopen(MNTTAB, "r");
	struct mnttab mt;
	bool root = false;
	int rc;

	ASSERT_NE(nullptr, f);

	while (-1 != (rc = mvk_getmntent(f, &mt)))
	{
		if (0 == rc && 0 == strcmp("/", mt.mnt_mountp))
			root = true;
	}

	fclose(f);
	EXPECT_TRUE(root);
}
} // namespace
