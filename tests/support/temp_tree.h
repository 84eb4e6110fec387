/* Test helper: a temporary directory that a test fills with files, links and
 * directories and that is removed with everything in it when the helper goes away.
 * Test-only. */
#ifndef MVK_TESTS_SUPPORT_TEMP_TREE_H
#define MVK_TESTS_SUPPORT_TEMP_TREE_H

#include <fcntl.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace mvk_test
{
struct temp_tree
{
	std::string root;

	explicit temp_tree(const char *prefix = "movrik_tree")
	{
		std::string pattern = std::string("/tmp/") + prefix + "_XXXXXX";
		char *made = mkdtemp(&pattern[0]);

		root = NULL == made ? "" : made;
	}

	~temp_tree()
	{
		if (!root.empty())
			nftw(root.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
	}

	temp_tree(const temp_tree &) = delete;
	temp_tree &operator=(const temp_tree &) = delete;

	std::string path(const std::string &name) const
	{
		return name.empty() ? root : root + "/" + name;
	}

	/* writes the bytes to a new or truncated file and returns its path */
	std::string file(const std::string &name, const std::string &data, mode_t mode = 0644) const
	{
		std::string p = path(name);
		int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);

		if (-1 != fd)
		{
			if ((ssize_t) data.size() != write(fd, data.data(), data.size()))
				p.clear();
			close(fd);
			chmod(p.c_str(), mode);
		}

		return p;
	}

	std::string dir(const std::string &name) const
	{
		std::string p = path(name);

		mkdir(p.c_str(), 0755);
		return p;
	}

	std::string symlink(const std::string &name, const std::string &target) const
	{
		std::string p = path(name);

		if (0 != ::symlink(target.c_str(), p.c_str()))
			p.clear();
		return p;
	}

	/* sets the access and modification times, of the link itself for a symbolic link */
	void times(const std::string &name, time_t access, time_t modify) const
	{
		struct timespec ts[2] = {{access, 0}, {modify, 0}};

		utimensat(AT_FDCWD, path(name).c_str(), ts, AT_SYMLINK_NOFOLLOW);
	}

      private:
	static int remove_entry(const char *p, const struct stat *, int, struct FTW *)
	{
		return remove(p);
	}
};
} // namespace mvk_test

#endif
