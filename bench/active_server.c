/* Fake active-check server for the log benchmark: on a kernel-picked port (printed on
 * standard output) it answers the agent's first item-list request with an empty list
 * and the second with one item, the key given with -k, then waits for that item's value
 * in an upload. It prints the value, the seconds from handing the item out to the value's
 * arrival and the CPU time the agent's processes (main and workers, main pid read from
 * the PID file) spent meanwhile. Skipping the first list keeps the agent's start-up out.
 *
 *   mvk_bench_active_server -k KEY -P PIDFILE [-t SECONDS] */
#include "bench_common.h"

#include <dirent.h>
#include <signal.h>

/* a delay of a day and an itemid that puts the next check half a day away: the line
 * budget of a count item grows with the seconds to its next check */
#define ITEM_DELAY 86400

static long read_pid(const char *path)
{
	long pid = 0;
	FILE *f = fopen(path, "r");

	if (NULL != f)
	{
		if (1 != fscanf(f, "%ld", &pid))
			pid = 0;
		fclose(f);
	}
	return pid;
}

static long parent_of(const char *pid)
{
	char path[300], buf[1024], *p;
	long ppid = -1;
	FILE *f;

	snprintf(path, sizeof(path), "/proc/%s/stat", pid);
	if (NULL == (f = fopen(path, "r")))
		return -1;
	/* the process name may hold spaces and parentheses: fields restart after the last ')' */
	if (NULL != fgets(buf, sizeof(buf), f) && NULL != (p = strrchr(buf, ')')))
		sscanf(p + 2, "%*c %ld", &ppid);
	fclose(f);
	return ppid;
}

static uint64_t agent_cpu_ns(long main_pid)
{
	uint64_t ns = bench_cpu_ns(main_pid);
	struct dirent *e;
	DIR *dir = opendir("/proc");

	if (NULL == dir)
		return ns;
	while (NULL != (e = readdir(dir)))
	{
		if ('1' <= e->d_name[0] && '9' >= e->d_name[0] && parent_of(e->d_name) == main_pid)
			ns += bench_cpu_ns(atol(e->d_name));
	}
	closedir(dir);
	return ns;
}

static void json_escape(const char *in, char *out, size_t size)
{
	size_t o = 0;

	for (; '\0' != *in && o + 2 < size; in++)
	{
		if ('"' == *in || '\\' == *in)
			out[o++] = '\\';
		out[o++] = *in;
	}
	out[o] = '\0';
}

int main(int argc, char **argv)
{
	const char *key = NULL, *pid_file = NULL;
	char escaped[2048], items[4096], marker[64], *value = NULL;
	int lifetime = 600, lists = 0, port, listener, opt;
	unsigned long long itemid;
	long main_pid = 0;
	uint64_t cpu_begin = 0;
	double begin = 0;

	while (-1 != (opt = getopt(argc, argv, "k:P:t:")))
	{
		switch (opt)
		{
			case 'k': key = optarg; break;
			case 'P': pid_file = optarg; break;
			case 't': lifetime = atoi(optarg); break;
			default:
				fprintf(stderr, "usage: mvk_bench_active_server -k KEY -P PIDFILE [-t SECONDS]\n");
				return 2;
		}
	}
	if (NULL == key || NULL == pid_file || 1 > lifetime)
		return 2;
	if (-1 == (listener = bench_listen_any(&port)))
	{
		perror("mvk_bench_active_server: listen");
		return 1;
	}
	signal(SIGPIPE, SIG_IGN);
	alarm((unsigned) lifetime);

	itemid = (unsigned long long) ((time(NULL) + ITEM_DELAY / 2) % ITEM_DELAY) + ITEM_DELAY;
	json_escape(key, escaped, sizeof(escaped));
	snprintf(items, sizeof(items),
	         "{\"response\":\"success\",\"config_revision\":2,\"data\":[{\"key\":\"%s\",\"itemid\":%llu,"
	         "\"delay\":\"%d\",\"lastlogsize\":0,\"mtime\":0}]}",
	         escaped, itemid, ITEM_DELAY);
	snprintf(marker, sizeof(marker), "\"itemid\":%llu,", itemid);
	printf("%d\n", port);
	fflush(stdout);

	while (NULL == value)
	{
		int fd = bench_accept(listener, NULL);
		const char *reply = NULL;
		char *data, *p;
		size_t len;

		if (-1 == fd)
		{
			perror("mvk_bench_active_server: accept");
			return 1;
		}
		if (NULL == (data = bench_recv_frame(fd, &len)))
		{
			close(fd);
			continue;
		}
		if (NULL != strstr(data, "\"request\":\"active checks\""))
		{
			if (0 == lists++)
				reply = "{\"response\":\"success\",\"config_revision\":1,\"data\":[]}";
			else if (2 == lists)
			{
				main_pid = read_pid(pid_file);
				cpu_begin = agent_cpu_ns(main_pid);
				begin = bench_now();
				reply = items;
			}
			else
				reply = "{\"response\":\"success\",\"config_revision\":2}";
		}
		else if (NULL != strstr(data, "\"request\":\"agent data\""))
		{
			reply = "{\"response\":\"success\",\"info\":\"processed: 1; failed: 0\"}";
			if (NULL != (p = strstr(data, marker)) && NULL != (p = strstr(p, "\"value\":\"")))
			{
				value = p + 9;
				if (NULL != (p = strchr(value, '"')))
					*p = '\0';
				value = strdup(value);
			}
		}
		if (NULL != reply)
			bench_send_frame(fd, reply, strlen(reply));
		close(fd);
		free(data);
	}
	printf("value=%s seconds=%.6f cpu=%.6f\n", value, bench_now() - begin,
	       (double) (agent_cpu_ns(main_pid) - cpu_begin) / 1e9);
	free(value);
	return 0;
}
