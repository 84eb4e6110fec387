/* Test-only fixture for log file monitoring: a temporary directory of log files the test
 * writes, rotates and removes, and a value callback that records what the reader sends
 * and can refuse values like a full result buffer. Header-only. */
#ifndef MVK_TESTS_SUPPORT_LOG_FIXTURE_H
#define MVK_TESTS_SUPPORT_LOG_FIXTURE_H

#include "agentd/persistent_state.h"
#include "agentd/result_buffer.h"
#include "tests/support/log_capture.h"

#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace mvk_test
{
/* the code under test logs warnings; they go to the capture sink in every test */
inline const bool log_sink_installed = (capture_log_start(LOG_LEVEL_WARNING), true);

struct sent_value
{
	uint64_t itemid;
	std::string value;
	uint64_t lastlogsize;
	int mtime;
	unsigned char flags;
};

struct value_sink
{
	std::vector<sent_value> values;
	/* values accepted before every further one is refused; -1 accepts all */
	int accept_limit = -1;
};

inline value_sink &sink()
{
	static value_sink s;
	return s;
}

inline int record_value(mvk_vector_addr_ptr_t *, uint64_t itemid, const char *, const char *,
                        const char *value, unsigned char, const uint64_t *lastlogsize, const int *mtime,
                        const uint64_t *, const char *, const uint16_t *, const uint64_t *,
                        unsigned char flags, const mvk_config_tls_t *, int, const char *, int, int)
{
	value_sink &s = sink();

	if (-1 != s.accept_limit && (int) s.values.size() >= s.accept_limit)
		return -1;

	s.values.push_back({itemid, NULL != value ? value : "", NULL != lastlogsize ? *lastlogsize : 0,
	                    NULL != mtime ? *mtime : 0, flags});
	return 0;
}

inline std::vector<std::string> sent_texts()
{
	std::vector<std::string> texts;

	for (const sent_value &v : sink().values)
		texts.push_back(v.value);

	return texts;
}

/* The result buffer uploads what it holds before it stores a value of another item;
 * a successful upload writes the state files of everything prepared so far. */
struct upload_first
{
	static inline mvk_vector_pre_persistent_t *prep_vec;
	static inline std::string state_file;
	/* the position in the state file after each upload, "" when there was none */
	static inline std::vector<std::string> written;

	static std::string upload()
	{
		mvk_write_persistent_files(prep_vec);
		mvk_clean_pre_persistent_elements(prep_vec);

		std::string text;
		char buf[2048], *error = NULL;

		/* only the position matters here */
		if (SUCCEED == mvk_read_persistent_file(state_file.c_str(), buf, sizeof(buf), &error) &&
		    NULL != strstr(buf, "\"processed_size\":"))
		{
			text = strstr(buf, "\"processed_size\":") + strlen("\"processed_size\":");
			text = text.substr(0, text.find_first_not_of("0123456789"));
		}

		mvk_free(error);
		return text;
	}

	static int store(mvk_vector_addr_ptr_t *addrs, uint64_t itemid, const char *host, const char *key,
	                 const char *value, unsigned char state, const uint64_t *lastlogsize,
	                 const int *mtime, const uint64_t *timestamp, const char *source,
	                 const uint16_t *severity, const uint64_t *eventid, unsigned char flags,
	                 const mvk_config_tls_t *tls, int timeout, const char *source_ip, int buffer_send,
	                 int buffer_size)
	{
		written.push_back(upload());
		return record_value(addrs, itemid, host, key, value, state, lastlogsize, mtime, timestamp,
		                    source, severity, eventid, flags, tls, timeout, source_ip, buffer_send,
		                    buffer_size);
	}
};

/* A directory under the system temporary directory, removed with all it holds. */
class temp_dir
{
      public:
	temp_dir()
	{
		char tmpl[] = "/tmp/movrik_logs_XXXXXX";

		if (NULL != mkdtemp(tmpl))
			path_ = tmpl;
	}

	~temp_dir()
	{
		std::error_code ec;

		if (!path_.empty())
			std::filesystem::remove_all(path_, ec);
	}

	temp_dir(const temp_dir &) = delete;
	temp_dir &operator=(const temp_dir &) = delete;

	const std::string &path() const
	{
		return path_;
	}

	std::string file(const std::string &name) const
	{
		return path_ + "/" + name;
	}

	void write(const std::string &name, const std::string &data, bool append = false) const
	{
		int fd = open(file(name).c_str(), O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC), 0644);

		if (-1 == fd)
			return;

		if ((ssize_t) data.size() != ::write(fd, data.data(), data.size()))
			data_lost_ = true;

		close(fd);
	}

	void append(const std::string &name, const std::string &data) const
	{
		write(name, data, true);
	}

	void truncate(const std::string &name, off_t size = 0) const
	{
		if (0 != ::truncate(file(name).c_str(), size))
			data_lost_ = true;
	}

	void rename(const std::string &from, const std::string &to) const
	{
		if (0 != ::rename(file(from).c_str(), file(to).c_str()))
			data_lost_ = true;
	}

	void copy(const std::string &from, const std::string &to) const
	{
		std::error_code ec;

		std::filesystem::copy_file(file(from), file(to),
		                           std::filesystem::copy_options::overwrite_existing, ec);
		if (ec)
			data_lost_ = true;
	}

	void remove(const std::string &name) const
	{
		::unlink(file(name).c_str());
	}

	/* sets the modification time, seconds since 1970 */
	void set_mtime(const std::string &name, time_t mtime) const
	{
		struct timeval times[2] = {{mtime, 0}, {mtime, 0}};

		if (0 != utimes(file(name).c_str(), times))
			data_lost_ = true;
	}

	/* true when a helper above could not do what it was asked */
	bool failed() const
	{
		return path_.empty() || data_lost_;
	}

      private:
	std::string path_;
	mutable bool data_lost_ = false;
};

/* Text in a wide encoding from ASCII text, little- or big-endian. */
inline std::string widen(const std::string &ascii, size_t width, bool big_endian = false)
{
	std::string out;

	for (char c : ascii)
	{
		std::string ch(width, '\0');

		ch[big_endian ? width - 1 : 0] = c;
		out += ch;
	}

	return out;
}
} // namespace mvk_test

#endif
