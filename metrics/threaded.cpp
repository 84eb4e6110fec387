/* The fork, pipe and wait protocol of metrics run in a child, and the record the child
 * writes: a 4-byte return code in host order, a kind byte and the value text with its
 * terminating zero. */
#include "metrics/threaded.h"
#include "common/codes.h"
#include "common/common.h"
#include "common/file.h"
#include "common/numbers.h"
#include "runtime/sighandler.h"
#include "runtime/threads.h"

#include <errno.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
constexpr size_t chunk_size = 2048;

/* grows by half until the wanted size fits */
void grow(char **data, size_t *alloc, size_t need)
{
	size_t size = *alloc;

	if (need <= size)
		return;

	while (size < need)
		size = size * 3 / 2;

	*data = (char *) mvk_realloc(*data, size);
	*alloc = size;
}

[[noreturn]] void run_child(mvk_metric_func_t metric_func, mvk_agent_request_t *request,
                            mvk_agent_result_t *result, int fd)
{
	char *data;
	size_t data_alloc = chunk_size, data_offset = 0;
	int ret, status;

	ret = metric_func(request, result);

	data = (char *) mvk_malloc(NULL, data_alloc);
	serialize_agent_result(&data, &data_alloc, &data_offset, ret, result);
	status = (SUCCEED == mvk_write_all(fd, data, data_offset) ? 0 : 1);

	mvk_free(data);
	mvk_free_agent_result(result);
	close(fd);

	/* the child's copy of the agent must not run exit handlers or flush inherited output */
	mvk_metric_child_exit(status);
}

int read_data(int fd, pid_t pid, char **data, size_t *data_alloc, size_t *data_offset,
              mvk_agent_result_t *result)
{
	char chunk[chunk_size];

	for (;;)
	{
		/* an alarm that went off between two reads would not interrupt the next one */
		ssize_t n = (SUCCEED == mvk_alarm_timed_out() ? -1 : read(fd, chunk, sizeof(chunk)));

		if (0 == n)
			return SUCCEED;

		if (SUCCEED == mvk_alarm_timed_out())
		{
			SET_MSG_RESULT(result, mvk_strdup(NULL, "Timeout while waiting for data."));
			kill(pid, SIGKILL);
			return FAIL;
		}

		if (0 > n)
		{
			/* only the time-out alarm may end the wait; other signals do not */
			if (EINTR == errno)
				continue;

			SET_MSG_RESULT(
			    result, mvk_dsprintf(NULL, "Error while reading data: %s", mvk_strerror(errno)));
			kill(pid, SIGKILL);
			return FAIL;
		}

		grow(data, data_alloc, *data_offset + (size_t) n + 1);
		memcpy(*data + *data_offset, chunk, (size_t) n);
		*data_offset += (size_t) n;
		(*data)[*data_offset] = '\0';
	}
}
} // namespace

extern "C"
{
	void serialize_agent_result(char **data, size_t *data_alloc, size_t *data_offset, int agent_ret,
	                            mvk_agent_result_t *result)
	{
		const char *value = NULL;
		char kind = '-';
		int32_t code = (int32_t) agent_ret;
		size_t value_len = 0, need;

		if (SYSINFO_RET_OK != agent_ret)
		{
			kind = 'm';
			if (ISSET_MSG(result))
				value = result->msg;
		}
		else
		{
			if (ISSET_TEXT(result))
				kind = 't';
			else if (ISSET_STR(result))
				kind = 's';
			else if (ISSET_UI64(result))
				kind = 'u';
			else if (ISSET_DBL(result))
				kind = 'd';
			else if (ISSET_MSG(result))
				kind = 'm';

			if ('m' == kind)
				value = result->msg;
			else if ('-' != kind)
			{
				char **text = (char **) get_result_value_by_type(result, RESULT_TEXT);

				value = (NULL == text ? NULL : *text);
			}
		}

		if (NULL == value)
			kind = '-';
		else
			value_len = strlen(value) + 1;

		need = *data_offset + sizeof(code) + 1 + value_len;
		grow(data, data_alloc, need);

		memcpy(*data + *data_offset, &code, sizeof(code));
		*data_offset += sizeof(code);
		(*data)[(*data_offset)++] = kind;

		if (0 != value_len)
		{
			memcpy(*data + *data_offset, value, value_len);
			*data_offset += value_len;
		}
	}

	int deserialize_agent_result(char *data, size_t data_len, mvk_agent_result_t *result)
	{
		int32_t code;
		char kind, *value;
		unsigned char value_type;

		if (sizeof(code) >= data_len)
		{
			SET_MSG_RESULT(result, mvk_dsprintf(NULL, "Invalid data length:%llu",
			                                    (unsigned long long) data_len));
			return SYSINFO_RET_FAIL;
		}

		memcpy(&code, data, sizeof(code));
		kind = data[sizeof(code)];

		if ('-' == kind)
			return code;

		/* the reader keeps the data zero-terminated, so a cut record still ends in a text */
		value = data + sizeof(code) + 1;

		if ('m' == kind || 0 == strcmp(value, "MVK_NOTSUPPORTED"))
		{
			SET_MSG_RESULT(result, mvk_strdup(NULL, value));
			return code;
		}

		switch (kind)
		{
		case 'd':
			value_type = ITEM_VALUE_TYPE_FLOAT;
			break;
		case 's':
			value_type = ITEM_VALUE_TYPE_STR;
			break;
		case 't':
			value_type = ITEM_VALUE_TYPE_TEXT;
			break;
		case 'u':
			value_type = ITEM_VALUE_TYPE_UINT64;
			break;
		default:
			return code;
		}

		if (SUCCEED != mvk_set_agent_result_type(result, value_type, value))
			return SYSINFO_RET_FAIL;

		return code;
	}

	int mvk_execute_threaded_metric(mvk_metric_func_t metric_func, mvk_agent_request_t *request,
	                                mvk_agent_result_t *result)
	{
		int ret = SYSINFO_RET_FAIL, status = 0, fds[2];
		char *data = NULL;
		size_t data_alloc = chunk_size, data_offset = 0;
		pid_t pid, parent = getpid();

		mvk_log(LOG_LEVEL_DEBUG, "In %s() key:'%s'", __func__, request->key);

		if (-1 == pipe(fds))
		{
			SET_MSG_RESULT(
			    result, mvk_dsprintf(NULL, "Cannot create data pipe: %s", mvk_strerror(errno)));
			goto end;
		}

		if (-1 == (pid = mvk_fork()))
		{
			close(fds[0]);
			close(fds[1]);
			SET_MSG_RESULT(
			    result, mvk_dsprintf(NULL, "Cannot fork data process: %s", mvk_strerror(errno)));
			goto end;
		}

		if (0 == pid)
		{
			/* it holds the worker's listening socket, which a new start must be able to bind */
			mvk_child_end_with_parent(parent);
			mvk_log(LOG_LEVEL_DEBUG, "executing in data process for key:'%s'", request->key);
			mvk_set_metric_thread_signal_handler();
			close(fds[0]);
			run_child(metric_func, request, result, fds[1]);
		}

		close(fds[1]);
		data = (char *) mvk_malloc(NULL, data_alloc);
		*data = '\0';

		mvk_alarm_on((unsigned int) request->timeout);
		ret = read_data(fds[0], pid, &data, &data_alloc, &data_offset, result);
		mvk_alarm_off();
		close(fds[0]);

		while (-1 == waitpid(pid, &status, 0))
		{
			if (EINTR != errno)
			{
				mvk_log(LOG_LEVEL_ERR, "failed to wait on child processes: %s",
				        mvk_strerror(errno));
				ret = FAIL;
				break;
			}
		}

		if (SUCCEED != ret)
			ret = SYSINFO_RET_FAIL;
		else if (0 != (status & 0xff))
		{
			SET_MSG_RESULT(
			    result, mvk_dsprintf(
			                NULL, "Data gathering process terminated unexpectedly with error %d.",
			                status));
			ret = SYSINFO_RET_FAIL;
		}
		else if (0 != WEXITSTATUS(status))
		{
			SET_MSG_RESULT(
			    result,
			    mvk_dsprintf(NULL, "Data gathering process terminated with error %d.", status));
			ret = SYSINFO_RET_FAIL;
		}
		else
			ret = deserialize_agent_result(data, data_offset, result);

		mvk_free(data);
	end:
		mvk_log(LOG_LEVEL_DEBUG, "End of %s():%s '%s'", __func__, mvk_sysinfo_ret_string(ret),
		        ISSET_MSG(result) ? result->msg : "");

		return ret;
	}
}
