/* Test-only: files of the kernel's own file systems (tracefs, debugfs, cgroup and their
 * like) for tests of code that must refuse them. A file system that is not mounted here
 * is mounted, for root, in a mount namespace of this test process alone, so that nobody
 * else sees it and it goes with the process; what cannot be had says why. Header-only. */
#ifndef MVK_TESTS_SUPPORT_PSEUDO_FS_H
#define MVK_TESTS_SUPPORT_PSEUDO_FS_H

#include <dirent.h>
#include <errno.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace mvk_test
{
/* a file, or why there is none */
struct pseudo_file
{
	std::string path;
	std::string why;
};

/* /proc/self/mounts writes blanks, tabs, new lines and backslashes of a path as octal */
inline std::string unescape_mount_field(const std::string &field)
{
	std::string out;

	for (size_t i = 0; i < field.size(); i++)
	{
		if ('\\' == field[i] && i + 3 < field.size())
		{
			out += (char) strtol(field.substr(i + 1, 3).c_str(), NULL, 8);
			i += 3;
		}
		else
			out += field[i];
	}

	return out;
}

/* where this process sees the first mount of the file system type, "" when nowhere */
inline std::string mount_point_of(const std::string &type)
{
	std::ifstream mounts("/proc/self/mounts");
	std::string line;

	while (std::getline(mounts, line))
	{
		std::istringstream fields(line);
		std::string device, point, fstype;

		if (fields >> device >> point >> fstype && fstype == type)
			return unescape_mount_field(point);
	}

	return "";
}

/* the mounts made here, taken away when the test process ends */
struct own_mounts
{
	std::vector<std::string> points;

	~own_mounts()
	{
		for (const std::string &point : points)
		{
			umount2(point.c_str(), MNT_DETACH);
			rmdir(point.c_str());
		}
	}
};

inline own_mounts &mounted_here()
{
	static own_mounts mounts;
	return mounts;
}

/* a new mount of the type on a directory of its own, or "" with the reason */
inline std::string mount_own(const std::string &type, std::string *why)
{
	static const bool private_mounts = 0 == geteuid() && 0 == unshare(CLONE_NEWNS) &&
	                                   0 == mount(NULL, "/", NULL, MS_REC | MS_PRIVATE, NULL);
	char dir[] = "/tmp/movrik_pseudo_XXXXXX";

	if (0 != geteuid())
	{
		*why = "no " + type + " is mounted here, and mounting one needs root";
		return "";
	}

	if (!private_mounts)
	{
		*why = "no " + type + " is mounted here, and this process cannot have mounts of its own";
		return "";
	}

	if (NULL == mkdtemp(dir))
	{
		*why = std::string("cannot make a mount point: ") + strerror(errno);
		return "";
	}

	if (0 != mount(type.c_str(), dir, type.c_str(), 0, NULL))
	{
		*why = "cannot mount " + type + ": " + strerror(errno);
		rmdir(dir);
		return "";
	}

	mounted_here().points.push_back(dir);

	return dir;
}

/* A regular file of a file system of the type: the one named, relative to the top of the
 * mount, or without a name the first regular file at the top. */
inline pseudo_file pseudo_fs_file(const std::string &type, const char *name = nullptr)
{
	pseudo_file found;
	std::string top = mount_point_of(type);
	struct stat st;

	if (top.empty() && (top = mount_own(type, &found.why)).empty())
		return found;

	if (nullptr != name)
	{
		std::string path = top + "/" + name;

		if (0 == stat(path.c_str(), &st) && S_ISREG(st.st_mode))
			found.path = path;
		else
			found.why = path + " is no file this user may look at";

		return found;
	}

	if (DIR *dir = opendir(top.c_str()))
	{
		while (const struct dirent *entry = readdir(dir))
		{
			std::string path = top + "/" + entry->d_name;

			if (0 == stat(path.c_str(), &st) && S_ISREG(st.st_mode) &&
			    0 == access(path.c_str(), R_OK))
			{
				found.path = path;
				break;
			}
		}

		closedir(dir);
	}

	if (found.path.empty())
		found.why = "no file at the top of " + top + " may be read by this user";

	return found;
}

/* every file of the kernel's tracing, debugging and control groups file systems that a
 * test of refusal should try; a file that cannot be had here comes with its reason */
inline std::vector<pseudo_file> tracing_and_cgroup_files()
{
	pseudo_file cgroup = pseudo_fs_file("cgroup2");

	if (cgroup.path.empty() && !mount_point_of("cgroup").empty())
		cgroup = pseudo_fs_file("cgroup");

	return {pseudo_fs_file("tracefs", "README"), pseudo_fs_file("tracefs", "trace_pipe"),
	        pseudo_fs_file("debugfs"), cgroup};
}

/* why files could not be had, each reason once; "" when every one is there */
inline std::string missing_reasons(const std::vector<pseudo_file> &files)
{
	std::string reasons;

	for (const pseudo_file &f : files)
	{
		if (f.path.empty() && std::string::npos == reasons.find(f.why))
			reasons += (reasons.empty() ? "" : "; ") + f.why;
	}

	return reasons;
}
} // namespace mvk_test

#endif
