/* Test-only fixture of /proc and /sys files: a temporary directory that the platform
 * stand-ins read instead of the real root while it exists, removed with everything
 * in it when the fixture goes. */
#ifndef MVK_TESTS_SUPPORT_PROC_FIXTURE_H
#define MVK_TESTS_SUPPORT_PROC_FIXTURE_H

#include "metrics/platform/root.h"

#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace mvk_test
{
class proc_fixture
{
      public:
	proc_fixture()
	{
		char tmpl[] = "/tmp/movrik-proc-XXXXXX";

		if (NULL != mkdtemp(tmpl))
			root_ = tmpl;

		mvk_platform_set_root(root_.c_str());
	}

	~proc_fixture()
	{
		mvk_platform_set_root(NULL);

		if (!root_.empty())
			(void) !system(("rm -rf '" + root_ + "'").c_str());
	}

	proc_fixture(const proc_fixture &) = delete;
	proc_fixture &operator=(const proc_fixture &) = delete;

	/* writes a file (path relative to the root, such as "proc/stat"), making its folders */
	void write(const std::string &path, const std::string &contents)
	{
		make_parent(path);

		FILE *f = fopen((root_ + "/" + path).c_str(), "w");

		if (NULL != f)
		{
			fputs(contents.c_str(), f);
			fclose(f);
		}
	}

	void mkdir(const std::string &path)
	{
		make_parent(path + "/x");
	}

	void remove(const std::string &path)
	{
		unlink((root_ + "/" + path).c_str());
	}

	const std::string &root() const
	{
		return root_;
	}

      private:
	void make_parent(const std::string &path)
	{
		for (size_t pos = path.find('/'); std::string::npos != pos; pos = path.find('/', pos + 1))
			::mkdir((root_ + "/" + path.substr(0, pos)).c_str(), 0755);
	}

	std::string root_;
};
} // namespace mvk_test

#endif
