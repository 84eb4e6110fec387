/* Idle floor model: the processes of an idle agent with StartAgents=N and no active
 * checks, each making once a second only the calls that the agent's design asks of it,
 * so that the agent's idle CPU time can be held to what its own duties cost on this
 * machine. Nothing here does work the design leaves out; a call the design makes only
 * when something changed (a rotation, a new title, a request) is not made.
 *
 *   main process  sleep one second; read the clock; stat the log file (the
 *                 once-a-second log check); reap children without blocking
 *   collector     read the clock; stat the log file; show the title "collector
 *                 [processing data]"; CPU sampler: read /proc/stat, take the four state
 *                 counters of each "cpuN" line, widen each against the previous sample
 *                 of its processor's ring and append the ten counters of every processor
 *                 and of their sum to the rings under a semaphore lock; free-memory
 *                 sampler: read MemAvailable from /proc/meminfo (this platform's free
 *                 memory) and store it with the time under another lock; show the title
 *                 "collector [idle 1 sec]"; sleep one second
 *   listener      wait up to one second for a connection on the listening socket (a
 *                 title unchanged since the last pass is not shown again); read the
 *                 clock; stat the log file
 *
 * A title is shown as the agent shows it, by copying it into this process's own memory.
 * The rings (901 samples of ten counters for each configured processor and one for all)
 * lie in a System V segment made before the fork, laid out as the agent's, since
 * touching them after a second asleep is part of what a sample costs.
 * It prints the listening port once every process runs, then runs until SIGTERM or
 * SIGINT, when it stops its processes and removes its semaphore set.
 *
 *   mvk_bench_idle_floor -L LOG_FILE [-l LISTENERS] */
#include "bench_common.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>

#define MAX_LISTENERS 1000
#define TITLE_SIZE 2048
#define LOCK_CPU 0
#define LOCK_MEMORY 1
#define HISTORY 901
#define STATES 10

/* one processor's history, as the collector segment holds it */
typedef struct
{
	uint64_t h_counter[STATES][HISTORY];
	uint8_t h_status[HISTORY];
	int32_t h_first;
	int32_t h_count;
	int32_t cpu_num;
} cpu_block_t;

/* the four of the ten states the sampler fills: user, system, idle and I/O wait */
static const int sampled_states[4] = {0, 1, 3, 5};

static const char *log_file;
static int semid = -1;
static pid_t children[MAX_LISTENERS + 1];
static int children_num;
static volatile sig_atomic_t stopping;

/* what the process list would show; the copy is the cost of showing a title */
char shown_title[TITLE_SIZE];
/* block 0 for all processors, then one per configured processor */
static cpu_block_t *blocks;
static int cpu_count;
/* the free-memory sampler's two samples of free memory and time, and the latest's index */
static struct
{
	uint64_t free, updated;
} *memory_samples;
static int *memory_index;

static void show_title(const char *title)
{
	size_t len = strlen(title);

	memcpy(shown_title, title, len + 1);
}

static void lock(int num, int op)
{
	struct sembuf sem_op = {(unsigned short) num, (short) op, SEM_UNDO};

	while (-1 == semop(semid, &sem_op, 1) && EINTR == errno)
		;
}

static void log_check(void)
{
	struct timespec now;
	struct stat st;

	clock_gettime(CLOCK_REALTIME, &now);
	stat(log_file, &st);
}

static void sleep_second(void)
{
	struct timespec second = {1, 0};

	nanosleep(&second, NULL);
}

/* a whole /proc file, zero-terminated; 0 bytes when it cannot be read */
static size_t read_file(const char *path, char *buf, size_t size)
{
	size_t len = 0;
	ssize_t n;
	int fd;

	if (-1 == (fd = open(path, O_RDONLY | O_CLOEXEC)))
	{
		buf[0] = '\0';
		return 0;
	}
	while (len + 1 < size && 0 < (n = read(fd, buf + len, size - 1 - len)))
		len += (size_t) n;
	close(fd);
	buf[len] = '\0';
	return len;
}

/* without counters the sample is unavailable: a processor without a record this cycle */
static void append(cpu_block_t *block, const uint64_t *counters)
{
	int slot;

	if (HISTORY == block->h_count)
	{
		slot = block->h_first;
		block->h_first = (block->h_first + 1) % HISTORY;
	}
	else
		slot = (block->h_first + block->h_count++) % HISTORY;
	if (NULL == counters)
	{
		block->h_status[slot] = 1;
		return;
	}
	for (int s = 0; s < STATES; s++)
		block->h_counter[s][slot] = counters[s];
	block->h_status[slot] = 0;
}

static void sample_cpus(void)
{
	static char buf[1 << 20];
	static uint64_t samples[4096][STATES];
	uint64_t total[STATES] = {0};
	int cpus = 0;

	read_file("/proc/stat", buf, sizeof(buf));
	for (char *line = buf; '\0' != *line && cpus < cpu_count;)
	{
		char *end = strchr(line, '\n');

		if (0 == strncmp(line, "cpu", 3) && '0' <= line[3] && '9' >= line[3])
		{
			cpu_block_t *block = &blocks[cpus + 1];
			uint64_t *counters = samples[cpus], current[4];
			unsigned long long t[8] = {0};
			char *p = strchr(line, ' ');

			for (int i = 0; i < 8 && NULL != p; i++)
				t[i] = strtoull(p, &p, 10);
			/* user, system, idle and iowait, each the kernel's wrapping 32-bit counter */
			current[0] = (uint32_t) (t[0] + t[1]);
			current[1] = (uint32_t) (t[2] + t[5] + t[6]);
			current[2] = (uint32_t) t[3];
			current[3] = (uint32_t) t[4];
			memset(counters, 0, sizeof(samples[0]));
			for (int i = 0; i < 4; i++)
			{
				int state = sampled_states[i];
				uint64_t previous = 0;

				if (0 < block->h_count)
					previous = block->h_counter[state][(block->h_first + block->h_count - 1) % HISTORY];
				counters[state] = previous + (uint32_t) (current[i] - (uint32_t) previous);
				total[state] += counters[state];
			}
			cpus++;
		}
		if (NULL == end)
			break;
		line = end + 1;
	}
	lock(LOCK_CPU, -1);
	for (int j = 0; j < cpu_count; j++)
		append(&blocks[j + 1], j < cpus ? samples[j] : NULL);
	append(&blocks[0], total);
	lock(LOCK_CPU, 1);
}

static void sample_memory(void)
{
	static char buf[65536];
	char *p;
	unsigned long long kib = 0;

	read_file("/proc/meminfo", buf, sizeof(buf));
	if (NULL != (p = strstr(buf, "MemAvailable:")))
		kib = strtoull(p + 13, NULL, 10);
	lock(LOCK_MEMORY, -1);
	*memory_index = 1 - *memory_index;
	memory_samples[*memory_index].free = kib;
	memory_samples[*memory_index].updated = (uint64_t) time(NULL);
	lock(LOCK_MEMORY, 1);
}

static void collector(void)
{
	for (;;)
	{
		log_check();
		show_title("collector [processing data]");
		sample_cpus();
		sample_memory();
		show_title("collector [idle 1 sec]");
		sleep_second();
	}
}

static void listener(int listen_fd, int num)
{
	char title[TITLE_SIZE];

	snprintf(title, sizeof(title), "listener #%d [waiting for connection]", num);
	show_title(title);
	for (;;)
	{
		struct pollfd pd = {listen_fd, POLLIN, 0};

		poll(&pd, 1, 1000);
		log_check();
	}
}

static void on_stop(int sig)
{
	(void) sig;
	stopping = 1;
}

static void stop_all(void)
{
	for (int i = 0; i < children_num; i++)
		kill(children[i], SIGTERM);
	while (0 < wait(NULL) || EINTR == errno)
		;
	if (-1 != semid)
		semctl(semid, 0, IPC_RMID);
}

static pid_t start(void (*body)(int, int), int listen_fd, int num)
{
	pid_t pid = fork();

	if (0 == pid)
	{
		/* a model outliving a killed parent would be counted nowhere and never end */
		prctl(PR_SET_PDEATHSIG, SIGKILL);
		signal(SIGTERM, SIG_DFL);
		signal(SIGINT, SIG_DFL);
		body(listen_fd, num);
		_exit(0);
	}
	if (0 < pid)
		children[children_num++] = pid;
	return pid;
}

static void collector_body(int listen_fd, int num)
{
	(void) listen_fd;
	(void) num;
	collector();
}

int main(int argc, char **argv)
{
	struct sigaction sa;
	unsigned short values[2] = {1, 1};
	int listeners = 10, listen_fd, port, shmid, opt;
	size_t size;
	char *segment;

	while (-1 != (opt = getopt(argc, argv, "L:l:")))
	{
		switch (opt)
		{
			case 'L': log_file = optarg; break;
			case 'l': listeners = atoi(optarg); break;
			default:
				fprintf(stderr, "usage: mvk_bench_idle_floor -L LOG_FILE [-l LISTENERS]\n");
				return 2;
		}
	}
	if (NULL == log_file || 0 > listeners || MAX_LISTENERS < listeners)
	{
		fprintf(stderr, "usage: mvk_bench_idle_floor -L LOG_FILE [-l LISTENERS]\n");
		return 2;
	}
	if (-1 == (listen_fd = bench_listen_any(&port)))
	{
		perror("mvk_bench_idle_floor: listen");
		return 1;
	}
	if (-1 == (semid = semget(IPC_PRIVATE, 2, 0600)) || -1 == semctl(semid, 0, SETALL, values))
	{
		perror("mvk_bench_idle_floor: semaphores");
		if (-1 != semid)
			semctl(semid, 0, IPC_RMID);
		return 1;
	}

	/* marked for removal at once, it goes with the last process attached */
	cpu_count = 0 < sysconf(_SC_NPROCESSORS_CONF) ? (int) sysconf(_SC_NPROCESSORS_CONF) : 1;
	if (4096 < cpu_count)
		cpu_count = 4096;
	size = sizeof(cpu_block_t) * (size_t) (cpu_count + 1) + 64;
	if (-1 == (shmid = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600)) ||
	    (void *) -1 == (segment = (char *) shmat(shmid, NULL, 0)) || -1 == shmctl(shmid, IPC_RMID, NULL))
	{
		perror("mvk_bench_idle_floor: shared memory");
		if (-1 != shmid)
			shmctl(shmid, IPC_RMID, NULL);
		semctl(semid, 0, IPC_RMID);
		return 1;
	}
	memory_samples = (void *) segment;
	memory_index = (int *) (segment + 32);
	blocks = (cpu_block_t *) (segment + 64);

	memset(&sa, 0, sizeof(sa));
	sa.sa_handler = on_stop;
	sigaction(SIGTERM, &sa, NULL);
	sigaction(SIGINT, &sa, NULL);

	if (0 > start(collector_body, listen_fd, 0))
		stopping = 1;
	for (int i = 1; i <= listeners && 0 == stopping; i++)
	{
		if (0 > start(listener, listen_fd, i))
			stopping = 1;
	}
	if (0 != stopping)
	{
		perror("mvk_bench_idle_floor: fork");
		stop_all();
		return 1;
	}

	printf("%d\n", port);
	fflush(stdout);

	while (0 == stopping)
	{
		sleep_second();
		log_check();
		if (0 < waitpid(-1, NULL, WNOHANG))
		{
			fprintf(stderr, "mvk_bench_idle_floor: a process of the model ended\n");
			break;
		}
	}
	stop_all();
	return 0;
}
