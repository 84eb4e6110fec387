/* Test-only: a mount namespace of the calling process alone, in which a test may mount a
 * tmpfs that nobody else sees and that vanishes with the process. Root unshares the mount
 * namespace; an ordinary user unshares a user namespace with it, where the kernel allows
 * one, mapping its own ids to themselves: it keeps its ids, and gains the right to mount
 * only inside the new namespaces. */
#ifndef MVK_TESTS_SUPPORT_PRIVATE_MOUNTS_H
#define MVK_TESTS_SUPPORT_PRIVATE_MOUNTS_H

#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <string.h>
#include <sys/mount.h>
#include <unistd.h>

namespace mvk_test
{
inline bool write_proc_file(const char *path, const char *text)
{
	int fd = open(path, O_WRONLY | O_CLOEXEC);
	bool written = -1 != fd && (ssize_t) strlen(text) == write(fd, text, strlen(text));

	if (-1 != fd)
		close(fd);

	return written;
}

/* false when neither way is open here */
inline bool enter_private_mount_namespace()
{
	if (0 != unshare(CLONE_NEWNS))
	{
		char map[64];
		uid_t uid = geteuid();
		gid_t gid = getegid();

		if (0 != unshare(CLONE_NEWUSER | CLONE_NEWNS))
			return false;

		snprintf(map, sizeof(map), "%u %u 1\n", (unsigned int) uid, (unsigned int) uid);
		if (!write_proc_file("/proc/self/uid_map", map))
			return false;

		/* the group map may only be written once setgroups() is refused */
		snprintf(map, sizeof(map), "%u %u 1\n", (unsigned int) gid, (unsigned int) gid);
		if (!write_proc_file("/proc/self/setgroups", "deny") ||
		    !write_proc_file("/proc/self/gid_map", map))
			return false;
	}

	return 0 == mount(NULL, "/", NULL, MS_REC | MS_PRIVATE, NULL);
}
} // namespace mvk_test

#endif
