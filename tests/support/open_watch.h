/* Test-only watch of the opens of one file, by anyone, from the moment the watch is
 * made: a test can tell that a code path reads a file, or leaves it alone, without
 * changing the code under test. */
#ifndef MVK_TESTS_SUPPORT_OPEN_WATCH_H
#define MVK_TESTS_SUPPORT_OPEN_WATCH_H

#include <string>
#include <sys/inotify.h>
#include <unistd.h>

namespace mvk_test
{
class open_watch
{
      public:
	explicit open_watch(const std::string &path)
	{
		if (-1 != (fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC)))
			watching_ = -1 != inotify_add_watch(fd_, path.c_str(), IN_OPEN);
	}

	~open_watch()
	{
		if (-1 != fd_)
			close(fd_);
	}

	open_watch(const open_watch &) = delete;
	open_watch &operator=(const open_watch &) = delete;

	/* false when the file could not be watched, so a count of 0 means nothing */
	bool watching() const
	{
		return watching_;
	}

	/* How many opens were seen since the last call. The kernel queues the event before
	 * the open returns, but merges it with an unread one just like it, so several opens
	 * in a row may count as one: 0 means none, and more than 0 at least one. */
	int opens()
	{
		alignas(struct inotify_event) char buf[4096];
		ssize_t n;

		while (0 < (n = read(fd_, buf, sizeof(buf))))
		{
			for (ssize_t at = 0; at < n;)
			{
				const struct inotify_event *event = (const struct inotify_event *) (buf + at);

				if (0 != (event->mask & IN_OPEN))
					opens_++;

				at += (ssize_t) sizeof(struct inotify_event) + event->len;
			}
		}

		int seen = opens_;

		opens_ = 0;

		return seen;
	}

      private:
	int fd_ = -1;
	bool watching_ = false;
	int opens_ = 0;
};
} // namespace mvk_test

#endif
