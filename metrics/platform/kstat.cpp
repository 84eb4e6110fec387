/* The kernel statistics records this host can offer: the boot time and the process
 * limit, the free-page counter, one cpu_stat record per online processor, one I/O
 * record per block device and one named "net" record per network interface. A handle
 * names the records of a file when a look-up or a walk of the chain first needs them,
 * and an update names them all anew; a read fills one record from its source, and the
 * records of one source read together share one reading of its file. The chain follows
 * processors, devices and interfaces as they come and go. */
#include "metrics/platform/kstat.h"
#include "common/common.h"
#include "metrics/platform/root.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace
{
constexpr size_t PATH_LEN = 512;
/* /proc/diskstats counts sectors of 512 bytes whatever the device's own sector size */
constexpr uint64_t DISKSTAT_SECTOR = 512;
/* Records of one source read within this time of each other, each at most once, are
 * filled from one reading: a sampling pass over every processor then reads /proc/stat
 * once, while a record read again always sees the file anew. */
constexpr int64_t READING_SHARED_NS = 100 * 1000 * 1000;
/* the wall clock moved by more than this against the time since boot means it was set */
constexpr int64_t CLOCK_SET_NS = 100 * 1000;
/* what a reading takes from the files of a source: the names of its records always,
 * their counters for a read, and for a read of processor records that wants them the
 * swap counters too */
constexpr unsigned int TAKE_NAMES = 0;
constexpr unsigned int TAKE_COUNTERS = 1;
constexpr unsigned int TAKE_SWAP = 2;

int64_t clock_ns(clockid_t id)
{
	struct timespec ts;

	clock_gettime(id, &ts);

	return (int64_t) ts.tv_sec * 1000000000 + ts.tv_nsec;
}

/* the process's buffer for a whole /proc file: files are read one at a time */
char *file_data = NULL;
size_t file_allocated = 0;

/* A /proc file read whole in as few reads as it takes, zero-terminated, in the process's
 * buffer; null with errno set. The kernel builds such a file on each read, so reading it
 * in pieces costs more than reading it at once. */
char *read_file(const char *path)
{
	char buf[PATH_LEN];
	size_t len = 0;
	int fd;

	if (-1 == (fd = open(mvk_platform_path(buf, sizeof(buf), path), O_RDONLY | O_CLOEXEC)))
		return NULL;

	for (;;)
	{
		ssize_t n;

		if (len + 1 >= file_allocated)
		{
			file_allocated = 0 == file_allocated ? 16384 : file_allocated * 2;
			file_data = (char *) mvk_realloc(file_data, file_allocated);
		}

		if (0 > (n = read(fd, file_data + len, file_allocated - len - 1)))
		{
			int saved = errno;

			if (EINTR == saved)
				continue;

			close(fd);
			errno = saved;

			return NULL;
		}

		if (0 == n)
			break;

		len += (size_t) n;
	}

	close(fd);
	file_data[len] = '\0';

	return file_data;
}

/* Hands each line of a file, without its line end, to the callback until it returns
 * false. The callback reads no other file: the lines live in the process's buffer. */
template <typename F>
int for_each_line(const char *path, F &&callback)
{
	char *line, *end;

	if (NULL == (line = read_file(path)))
		return -1;

	for (; '\0' != *line; line = end)
	{
		if (NULL != (end = strchr(line, '\n')))
			*end++ = '\0';
		else
			end = line + strlen(line);

		if (!callback(line))
			break;
	}

	return 0;
}

bool path_exists(const char *format, const char *name)
{
	char rel[PATH_LEN], buf[PATH_LEN];
	struct stat st;

	mvk_snprintf(rel, sizeof(rel), format, name);

	return 0 == stat(mvk_platform_path(buf, sizeof(buf), rel), &st);
}

/* 1 when the line starts with the prefix and a number follows, -1 when only the prefix
 * matches, 0 when it does not */
int parse_prefixed_number(const char *line, const char *prefix, size_t prefix_len, long long *value)
{
	char *end;

	if (0 != strncmp(line, prefix, prefix_len))
		return 0;

	errno = 0;
	*value = strtoll(line + prefix_len, &end, 10);

	return 0 == errno && end != line + prefix_len ? 1 : -1;
}

/* Up to n decimal numbers separated by blanks, as many as parse: the sampling passes read
 * these lines once a second, and the numbers are all they hold. */
int parse_numbers(const char *p, unsigned long long *out, int n)
{
	int count;

	for (count = 0; count < n; count++)
	{
		char *end;

		out[count] = strtoull(p, &end, 10);

		if (end == p)
			break;

		p = end;
	}

	return count;
}

/* the first line of a /proc file that starts with the prefix, as a number */
int read_proc_number(const char *path, const char *prefix, long long *value)
{
	size_t prefix_len = strlen(prefix);
	int found = 0;

	errno = 0;

	if (0 != for_each_line(path,
	                       [&](const char *line)
	                       {
		                       found = parse_prefixed_number(line, prefix, prefix_len, value);
		                       return 0 == found;
	                       }))
	{
		return -1;
	}

	if (1 == found)
		return 0;

	if (0 == errno)
		errno = ENODATA;

	return -1;
}

/* The kernel gives the boot time as the wall clock less the time since boot, so it
 * moves only when the wall clock is set; while that difference holds, the boot time
 * read once stays what the kernel would give. */
struct
{
	unsigned int root;
	long long btime;
	int64_t offset;
} boot_time_read;

int64_t wall_clock_offset()
{
	return clock_ns(CLOCK_REALTIME) - clock_ns(CLOCK_BOOTTIME);
}

bool same_offset(int64_t a, int64_t b)
{
	return a - b < CLOCK_SET_NS && b - a < CLOCK_SET_NS;
}

int get_boot_time(long long *btime)
{
	unsigned int root = mvk_platform_root_generation();
	int64_t offset = wall_clock_offset();

	if (root == boot_time_read.root && same_offset(offset, boot_time_read.offset))
	{
		*btime = boot_time_read.btime;
		return 0;
	}

	if (0 != read_proc_number("/proc/stat", "btime ", btime))
		return -1;

	/* a clock set while the file was read leaves the value good for this call only */
	if (same_offset(offset, wall_clock_offset()))
	{
		boot_time_read.root = root;
		boot_time_read.btime = *btime;
		boot_time_read.offset = offset;
	}

	return 0;
}

/* a growing array that keeps its storage from one reading to the next */
template <typename T>
struct rows_t
{
	T *rows;
	int count;
	int allocated;

	T *add()
	{
		if (count == allocated)
		{
			allocated = 0 == allocated ? 16 : allocated * 2;
			rows = (T *) mvk_realloc(rows, sizeof(T) * (size_t) allocated);
		}

		return &rows[count++];
	}

	void release()
	{
		mvk_free(rows);
		rows = NULL;
		count = 0;
		allocated = 0;
	}
};

/* one "cpuN" line of /proc/stat: user nice system idle iowait irq softirq steal */
struct cpu_row_t
{
	int instance;
	unsigned long long ticks[8];
};

struct cpu_reading_t
{
	rows_t<cpu_row_t> cpus;
	unsigned long long ctxt, intr, pswpin, pswpout;
};

struct disk_row_t
{
	char name[KSTAT_STRLEN];
	unsigned int major, minor;
	bool counted;
	unsigned long long reads, rsectors, writes, wsectors;
};

/* /proc/net/dev, after its two heading lines: "name: rx bytes packets errs drop fifo
 * frame compressed multicast tx bytes packets errs drop fifo colls carrier compressed" */
struct link_counters_t
{
	char name[KSTAT_STRLEN];
	unsigned long long rx_bytes, rx_packets, rx_errors, tx_bytes, tx_packets, tx_errors, collisions;
};

/* what the files of the sources of many records held at one reading */
struct reading_t
{
	cpu_reading_t cpu;
	rows_t<disk_row_t> disks;
	rows_t<link_counters_t> links;
};

/* "cpuN" lines of /proc/stat name the online processors */
bool parse_cpu_instance(const char *line, int *instance)
{
	char *end;
	long value;

	if (0 != strncmp(line, "cpu", 3) || 0 == isdigit((unsigned char) line[3]))
		return false;

	value = strtol(line + 3, &end, 10);

	if (' ' != *end || 0 > value || INT32_MAX <= value)
		return false;

	*instance = (int) value;

	return true;
}

/* Naming the processors needs only the "cpuN" lines; their counters and the host-wide
 * ones come with a read, and the swap counters, which live in a file of their own, only
 * with a read that wants them. */
int take_cpus(reading_t *reading, unsigned int parts)
{
	cpu_reading_t *r = &reading->cpu;
	bool names_only = 0 == (parts & TAKE_COUNTERS);

	r->cpus.count = 0;
	r->ctxt = r->intr = r->pswpin = r->pswpout = 0;

	if (0 != for_each_line("/proc/stat",
	                       [&](const char *line)
	                       {
		                       int instance;

		                       if (parse_cpu_instance(line, &instance))
		                       {
			                       cpu_row_t *row = r->cpus.add();

			                       row->instance = instance;

			                       if (!names_only)
			                       {
				                       memset(row->ticks, 0, sizeof(row->ticks));
				                       parse_numbers(strchr(line, ' '), row->ticks,
				                                     (int) ARRSIZE(row->ticks));
			                       }
		                       }
		                       else if (!names_only && 0 == strncmp(line, "ctxt ", 5))
			                       parse_numbers(line + 5, &r->ctxt, 1);
		                       else if (!names_only && 0 == strncmp(line, "intr ", 5))
			                       parse_numbers(line + 5, &r->intr, 1);

		                       return true;
	                       }))
	{
		return -1;
	}

	if (0 == (parts & TAKE_SWAP))
		return 0;

	/* without swap accounting the counters stay 0 */
	for_each_line("/proc/vmstat",
	              [&](const char *line)
	              {
		              if (0 == strncmp(line, "pswpin ", 7))
			              parse_numbers(line + 7, &r->pswpin, 1);
		              else if (0 == strncmp(line, "pswpout ", 8))
			              parse_numbers(line + 8, &r->pswpout, 1);
		              return true;
	              });

	return 0;
}

/* "major minor name" and, after them, reads, merged reads, sectors read, read time,
 * writes, merged writes and sectors written */
bool parse_disk_line(const char *line, disk_row_t *row, bool names_only)
{
	unsigned long long numbers[7];
	const char *name;
	char *end;
	size_t len;

	row->major = (unsigned int) strtoul(line, &end, 10);

	if (end == line)
		return false;

	row->minor = (unsigned int) strtoul(line = end, &end, 10);

	if (end == line)
		return false;

	for (name = end; 0 != isspace((unsigned char) *name); name++)
		;

	/* names longer than a record name, or holding a slash, name no record */
	for (len = 0; '\0' != name[len] && 0 == isspace((unsigned char) name[len]); len++)
	{
		if ('/' == name[len])
			return false;
	}

	if (0 == len || KSTAT_STRLEN <= len)
		return false;

	memcpy(row->name, name, len);
	row->name[len] = '\0';
	row->counted = false;

	if (!names_only && 7 == parse_numbers(name + len, numbers, 7))
	{
		row->counted = true;
		row->reads = numbers[0];
		row->rsectors = numbers[2];
		row->writes = numbers[4];
		row->wsectors = numbers[6];
	}

	return true;
}

bool parse_link_line(const char *line, link_counters_t *c)
{
	const char *colon = strchr(line, ':');
	size_t len;

	while (' ' == *line)
		line++;

	if (NULL == colon || line >= colon || KSTAT_STRLEN <= (len = (size_t) (colon - line)))
		return false;

	memcpy(c->name, line, len);
	c->name[len] = '\0';

	unsigned long long n[14];

	if (14 != parse_numbers(colon + 1, n, 14))
		return false;

	c->rx_bytes = n[0];
	c->rx_packets = n[1];
	c->rx_errors = n[2];
	c->tx_bytes = n[8];
	c->tx_packets = n[9];
	c->tx_errors = n[10];
	c->collisions = n[13];

	return true;
}

/* the rows of a file that parse, in the file's order */
template <typename T, typename P>
int take_rows(const char *path, rows_t<T> *rows, P &&parse)
{
	rows->count = 0;

	return for_each_line(path,
	                     [&](const char *line)
	                     {
		                     T row = {};

		                     if (parse(line, &row))
			                     *rows->add() = row;

		                     return true;
	                     });
}

int take_disks(reading_t *reading, unsigned int parts)
{
	return take_rows("/proc/diskstats", &reading->disks,
	                 [&](const char *line, disk_row_t *row)
	                 { return parse_disk_line(line, row, 0 == (parts & TAKE_COUNTERS)); });
}

int take_links(reading_t *reading, unsigned int parts)
{
	MVK_UNUSED(parts);

	return take_rows("/proc/net/dev", &reading->links, parse_link_line);
}

/* an even share of a host-wide counter for the k-th of n processors, so the shares add
 * up to the total exactly */
uint32_t share_of(uint64_t total, int n, int k)
{
	uint64_t share = total / (uint64_t) n + ((uint64_t) k < total % (uint64_t) n ? 1 : 0);

	return (uint32_t) share;
}

int read_system_misc(kstat_t *ksp, const reading_t *reading)
{
	kstat_named_t *boot_time = (kstat_named_t *) ksp->data;
	long long value;

	MVK_UNUSED(reading);

	if (0 != get_boot_time(&value))
		return -1;

	memset(boot_time, 0, sizeof(*boot_time));
	mvk_strlcpy(boot_time->name, "boot_time", sizeof(boot_time->name));
	boot_time->data_type = KSTAT_DATA_UINT32;
	boot_time->value.ui32 = (uint32_t) value;

	return 0;
}

int read_var(kstat_t *ksp, const reading_t *reading)
{
	kstat_var_t *var = (kstat_var_t *) ksp->data;
	long long value;

	MVK_UNUSED(reading);

	if (0 != read_proc_number("/proc/sys/kernel/pid_max", "", &value))
		return -1;

	memset(var, 0, sizeof(*var));
	var->proc = (int32_t) value;

	return 0;
}

/* Memory the kernel can hand out without swapping (MemAvailable) is what this platform
 * calls free; kernels before it was counted give MemFree. */
int read_free_kib(long long *kib)
{
	long long available = 0, free_kib = 0;
	int available_found = 0, free_found = 0;

	if (0 !=
	    for_each_line("/proc/meminfo",
	                  [&](const char *line)
	                  {
		                  if (0 == available_found)
			                  available_found =
			                      parse_prefixed_number(line, "MemAvailable:", 13, &available);

		                  if (0 == free_found)
			                  free_found = parse_prefixed_number(line, "MemFree:", 8, &free_kib);

		                  /* a MemAvailable that does not parse leaves MemFree to find */
		                  return 1 != available_found && (0 == available_found || 0 == free_found);
	                  }))
	{
		return -1;
	}

	if (1 == available_found)
		*kib = available;
	else if (1 == free_found)
		*kib = free_kib;
	else
	{
		errno = ENODATA;
		return -1;
	}

	return 0;
}

/* The kernel adds the free page count to freemem once a second. Here the count is
 * added for every second since the previous read, and the first read starts the sum
 * as if the count had held since boot. */
int read_vminfo(kstat_t *ksp, const reading_t *reading)
{
	vminfo_t *vminfo = (vminfo_t *) ksp->data;
	long long kib, btime;
	long pagesize;
	int64_t now = (int64_t) time(NULL);
	uint64_t pages;

	MVK_UNUSED(reading);

	if (0 != read_free_kib(&kib))
		return -1;

	if (0 >= (pagesize = sysconf(_SC_PAGESIZE)))
		return -1;

	if (0 > kib)
		kib = 0;

	pages = (uint64_t) kib * 1024 / (uint64_t) pagesize;

	if (0 == ksp->accumulated_at)
	{
		if (0 != get_boot_time(&btime) || btime >= now)
			btime = now - 1;

		ksp->accumulated = pages * (uint64_t) (now - btime);
		vminfo->updates = (uint64_t) (now - btime);
	}
	else if (now > ksp->accumulated_at)
	{
		ksp->accumulated += pages * (uint64_t) (now - ksp->accumulated_at);
		vminfo->updates += (uint64_t) (now - ksp->accumulated_at);
	}

	ksp->accumulated_at = now;
	vminfo->freemem = ksp->accumulated;

	return 0;
}

int read_cpu_stat(kstat_t *ksp, const reading_t *reading)
{
	const cpu_reading_t *r = &reading->cpu;
	cpu_stat_t *stat = (cpu_stat_t *) ksp->data;
	const unsigned long long *t = NULL;
	int count = r->cpus.count, position = -1;

	for (int i = 0; i < count; i++)
	{
		if (r->cpus.rows[i].instance == ksp->instance)
		{
			position = i;
			t = r->cpus.rows[i].ticks;
			break;
		}
	}

	/* the processor went offline since the chain was last updated */
	if (-1 == position)
	{
		errno = ENXIO;
		return -1;
	}

	memset(stat, 0, sizeof(*stat));

	/* user and nice, idle, system with interrupt service, I/O wait; stolen time is
	 * nobody's state here and counts nowhere */
	stat->cpu_sysinfo.cpu[CPU_USER] = (uint32_t) (t[0] + t[1]);
	stat->cpu_sysinfo.cpu[CPU_KERNEL] = (uint32_t) (t[2] + t[5] + t[6]);
	stat->cpu_sysinfo.cpu[CPU_IDLE] = (uint32_t) t[3];
	stat->cpu_sysinfo.cpu[CPU_WAIT] = (uint32_t) t[4];
	stat->cpu_sysinfo.pswitch = share_of(r->ctxt, count, position);
	stat->cpu_sysinfo.intr = share_of(r->intr, count, position);

	/* Linux counts swap traffic in pages only, so an operation is one page */
	stat->cpu_vminfo.swapin = share_of(r->pswpin, count, position);
	stat->cpu_vminfo.pgswapin = stat->cpu_vminfo.swapin;
	stat->cpu_vminfo.swapout = share_of(r->pswpout, count, position);
	stat->cpu_vminfo.pgswapout = stat->cpu_vminfo.swapout;

	return 0;
}

int read_disk(kstat_t *ksp, const reading_t *reading)
{
	kstat_io_t *io = (kstat_io_t *) ksp->data;

	for (int i = 0; i < reading->disks.count; i++)
	{
		const disk_row_t *row = &reading->disks.rows[i];

		if (!row->counted || 0 != strcmp(row->name, ksp->name))
			continue;

		io->nread = row->rsectors * DISKSTAT_SECTOR;
		io->nwritten = row->wsectors * DISKSTAT_SECTOR;
		io->reads = (uint32_t) row->reads;
		io->writes = (uint32_t) row->writes;

		return 0;
	}

	errno = ENXIO;

	return -1;
}

void set_named(kstat_named_t *kn, const char *name, unsigned char data_type, uint64_t value)
{
	memset(kn, 0, sizeof(*kn));
	mvk_strlcpy(kn->name, name, sizeof(kn->name));
	kn->data_type = data_type;

	if (KSTAT_DATA_UINT64 == data_type)
		kn->value.ui64 = value;
	else
		kn->value.ui32 = (uint32_t) value;
}

constexpr unsigned int LINK_COUNTERS = 11;

/* the 32-bit counters hold the low half of what the kernel counts, as they would wrap */
int read_link(kstat_t *ksp, const reading_t *reading)
{
	kstat_named_t *kn = (kstat_named_t *) ksp->data;
	const link_counters_t *c = NULL;

	for (int i = 0; NULL == c && i < reading->links.count; i++)
	{
		if (0 == strcmp(reading->links.rows[i].name, ksp->name))
			c = &reading->links.rows[i];
	}

	/* the interface went away since the chain was last updated */
	if (NULL == c)
	{
		errno = ENXIO;
		return -1;
	}

	set_named(&kn[0], "rbytes64", KSTAT_DATA_UINT64, c->rx_bytes);
	set_named(&kn[1], "rbytes", KSTAT_DATA_UINT32, c->rx_bytes);
	set_named(&kn[2], "ipackets64", KSTAT_DATA_UINT64, c->rx_packets);
	set_named(&kn[3], "ipackets", KSTAT_DATA_UINT32, c->rx_packets);
	set_named(&kn[4], "ierrors", KSTAT_DATA_UINT32, c->rx_errors);
	set_named(&kn[5], "obytes64", KSTAT_DATA_UINT64, c->tx_bytes);
	set_named(&kn[6], "obytes", KSTAT_DATA_UINT32, c->tx_bytes);
	set_named(&kn[7], "opackets64", KSTAT_DATA_UINT64, c->tx_packets);
	set_named(&kn[8], "opackets", KSTAT_DATA_UINT32, c->tx_packets);
	set_named(&kn[9], "oerrors", KSTAT_DATA_UINT32, c->tx_errors);
	set_named(&kn[10], "collisions", KSTAT_DATA_UINT32, c->collisions);

	return 0;
}

/* one record the chain should hold */
struct wanted_t
{
	int source;
	char module[KSTAT_STRLEN];
	int instance;
	char name[KSTAT_STRLEN];
	char class_name[KSTAT_STRLEN];
};

void want(rows_t<wanted_t> *list, int source, const char *module, int instance, const char *name,
          const char *class_name)
{
	wanted_t *row = list->add();

	row->source = source;
	mvk_strlcpy(row->module, module, sizeof(row->module));
	row->instance = instance;
	mvk_strlcpy(row->name, name, sizeof(row->name));
	mvk_strlcpy(row->class_name, class_name, sizeof(row->class_name));
}

void name_cpus(int source, const reading_t *reading, rows_t<wanted_t> *list)
{
	for (int i = 0; i < reading->cpu.cpus.count; i++)
	{
		char name[KSTAT_STRLEN];
		int instance = reading->cpu.cpus.rows[i].instance;

		mvk_snprintf(name, sizeof(name), "cpu_stat%d", instance);
		want(list, source, "cpu_stat", instance, name, "misc");
	}
}

/* The class of a device stays while the device does, so it is looked for in sysfs only
 * for a name and device number that the previous listing in this process did not hold. */
struct disk_class_t
{
	char name[KSTAT_STRLEN];
	unsigned int major, minor;
	const char *class_name;
};

struct
{
	unsigned int root;
	rows_t<disk_class_t> known, listed;
} disk_classes;

/* Whole disks are class "disk", so that summing that class counts each transfer once;
 * partitions, and devices without hardware beneath them (loop, device-mapper, RAM
 * disks), which pass their I/O on to a disk or hold none, have classes of their own. */
const char *disk_class(const disk_row_t *row)
{
	if (disk_classes.root == mvk_platform_root_generation())
	{
		for (int i = 0; i < disk_classes.known.count; i++)
		{
			const disk_class_t *known = &disk_classes.known.rows[i];

			if (known->major == row->major && known->minor == row->minor &&
			    0 == strcmp(known->name, row->name))
			{
				return known->class_name;
			}
		}
	}

	if (path_exists("/sys/block/%s/device", row->name))
		return "disk";

	if (path_exists("/sys/class/block/%s/partition", row->name))
		return "partition";

	return "virtual";
}

void name_disks(int source, const reading_t *reading, rows_t<wanted_t> *list)
{
	disk_classes.listed.count = 0;

	for (int i = 0; i < reading->disks.count; i++)
	{
		const disk_row_t *row = &reading->disks.rows[i];
		disk_class_t *listed = disk_classes.listed.add();

		mvk_strlcpy(listed->name, row->name, sizeof(listed->name));
		listed->major = row->major;
		listed->minor = row->minor;
		listed->class_name = disk_class(row);

		want(list, source, "blkdev", i, row->name, listed->class_name);
	}

	/* devices gone since are forgotten, so the list never outgrows the host's */
	rows_t<disk_class_t> swap = disk_classes.known;

	disk_classes.known = disk_classes.listed;
	disk_classes.listed = swap;
	disk_classes.root = mvk_platform_root_generation();
}

/* one "net" record per network interface, named after it */
void name_links(int source, const reading_t *reading, rows_t<wanted_t> *list)
{
	for (int i = 0; i < reading->links.count; i++)
		want(list, source, "link", 0, reading->links.rows[i].name, "net");
}

struct record_source_t
{
	/* a source of one record names it here; a source of many reads its file and names
	 * the records it finds there, all of the module given and, where name is given,
	 * with names that start with it */
	const char *module;
	int instance;
	const char *name;
	const char *class_name;
	int (*take)(reading_t *reading, unsigned int parts);
	void (*name_all)(int source, const reading_t *reading, rows_t<wanted_t> *list);
	/* a host without the file has no such records, and the other records stay available */
	bool optional;
	unsigned char type;
	size_t data_size;
	unsigned int ndata;
	int (*read)(kstat_t *ksp, const reading_t *reading);
};

constexpr record_source_t record_sources[] = {
    {"unix", 0, "system_misc", "misc", NULL, NULL, false, KSTAT_TYPE_NAMED, sizeof(kstat_named_t), 1,
     read_system_misc},
    {"unix", 0, "var", "misc", NULL, NULL, false, KSTAT_TYPE_RAW, sizeof(kstat_var_t), 1, read_var},
    {"unix", 0, "vminfo", "vm", NULL, NULL, false, KSTAT_TYPE_RAW, sizeof(vminfo_t), 1, read_vminfo},
    {"cpu_stat", -1, "cpu_stat", NULL, take_cpus, name_cpus, false, KSTAT_TYPE_RAW, sizeof(cpu_stat_t), 1,
     read_cpu_stat},
    {"blkdev", -1, NULL, NULL, take_disks, name_disks, true, KSTAT_TYPE_IO, sizeof(kstat_io_t), 1, read_disk},
    {"link", -1, NULL, NULL, take_links, name_links, true, KSTAT_TYPE_NAMED,
     sizeof(kstat_named_t) * LINK_COUNTERS, LINK_COUNTERS, read_link},
};

constexpr int SOURCES = (int) ARRSIZE(record_sources);
constexpr unsigned int ALL_LISTED = (1u << SOURCES) - 1;

static_assert(SOURCES <= 32, "one bit of the listed sources per source");

/* the process's scratch for listing: a listing fills no record */
reading_t listing;
rows_t<wanted_t> wanted, checked;

/* adds the records of one source to the list; -1 when its file cannot be read */
int name_source(int source, rows_t<wanted_t> *list)
{
	const record_source_t *src = &record_sources[source];

	if (NULL == src->take)
	{
		want(list, source, src->module, src->instance, src->name, src->class_name);
		return 0;
	}

	if (0 != src->take(&listing, TAKE_NAMES))
		return -1;

	src->name_all(source, &listing, list);

	return 0;
}

int list_records(rows_t<wanted_t> *list)
{
	list->count = 0;

	for (int i = 0; i < SOURCES; i++)
	{
		if (0 != name_source(i, list) && !record_sources[i].optional)
			return -1;
	}

	return 0;
}

/* whether a look-up of this module and name may find a record of the source */
bool may_hold(const record_source_t *src, const char *module, const char *name)
{
	if (NULL != module && 0 != strcmp(module, src->module))
		return false;

	if (NULL == name || NULL == src->name)
		return true;

	if (NULL == src->take)
		return 0 == strcmp(name, src->name);

	return 0 == strncmp(name, src->name, strlen(src->name));
}

bool same_record(const kstat_t *ksp, const wanted_t *row)
{
	return ksp->source == row->source && ksp->instance == row->instance &&
	       0 == strcmp(ksp->name, row->name) && 0 == strcmp(ksp->module, row->module) &&
	       0 == strcmp(ksp->class_name, row->class_name);
}

kstat_t *new_record(const wanted_t *row)
{
	const record_source_t *src = &record_sources[row->source];
	kstat_t *ksp = (kstat_t *) mvk_calloc(NULL, 1, sizeof(kstat_t));

	mvk_strlcpy(ksp->module, row->module, sizeof(ksp->module));
	ksp->instance = row->instance;
	mvk_strlcpy(ksp->name, row->name, sizeof(ksp->name));
	mvk_strlcpy(ksp->class_name, row->class_name, sizeof(ksp->class_name));
	ksp->type = src->type;
	ksp->data_size = src->data_size;
	ksp->ndata = src->ndata;
	ksp->source = row->source;

	return ksp;
}

void free_record(kstat_t *ksp)
{
	mvk_free(ksp->data);
	mvk_free(ksp);
}

/* Names the records of a source the chain does not hold yet, in the place the source
 * has in a chain named whole, so that the first match of a look-up stays the one a
 * whole chain gives; -1 when its file cannot be read, leaving it to the next need. */
int list_source(mvk_kstat_chain_t *chain, int source)
{
	kstat_t **at = &chain->first;

	if (0 != (chain->listed & (1u << source)))
		return 0;

	wanted.count = 0;

	if (0 != name_source(source, &wanted))
		return -1;

	while (NULL != *at && (*at)->source < source)
		at = &(*at)->next;

	for (int i = 0; i < wanted.count; i++)
	{
		kstat_t *ksp = new_record(&wanted.rows[i]);

		ksp->next = *at;
		*at = ksp;
		at = &ksp->next;
	}

	chain->listed |= 1u << source;

	return 0;
}

/* The names of a processor record all follow from its instance, so the instances alone
 * tell whether the chain still holds the processors a reading lists; the sampling
 * passes ask it every second and need not name them for that. */
bool cpus_unchanged(const kstat_ctl_t *kc, int source, const reading_t *reading)
{
	const rows_t<cpu_row_t> *cpus = &reading->cpu.cpus;
	int i = 0;

	for (const kstat_t *ksp = kc->chain.first; NULL != ksp; ksp = ksp->next)
	{
		if (ksp->source != source)
			continue;

		if (i == cpus->count || ksp->instance != cpus->rows[i].instance)
			return false;

		i++;
	}

	return i == cpus->count;
}

/* whether the chain holds, in order, the records that a reading of a source names */
bool source_unchanged(const kstat_ctl_t *kc, int source, const reading_t *reading)
{
	const kstat_t *ksp = kc->chain.first;
	bool unchanged = true;

	if (name_cpus == record_sources[source].name_all)
		return cpus_unchanged(kc, source, reading);

	checked.count = 0;
	record_sources[source].name_all(source, reading, &checked);

	for (int i = 0; unchanged && i < checked.count; i++)
	{
		while (NULL != ksp && ksp->source != source)
			ksp = ksp->next;

		if (NULL == ksp || !same_record(ksp, &checked.rows[i]))
			unchanged = false;
		else
			ksp = ksp->next;
	}

	while (unchanged && NULL != ksp)
	{
		if (ksp->source == source)
			unchanged = false;

		ksp = ksp->next;
	}

	return unchanged;
}
} // namespace

/* the latest reading of each source of many records that a read of one of them took */
struct kstat_readings_s
{
	reading_t reading;
	struct
	{
		bool valid;
		bool changed;
		unsigned int parts;
		uint64_t generation;
		int64_t taken_at;
	} sources[SOURCES];
};

namespace
{
/* The reading of the record's source that the read fills it from: the handle's latest,
 * unless that already filled this record or has grown old, so that a record read twice
 * sees its file anew. */
const reading_t *reading_for(kstat_ctl_t *kc, kstat_t *ksp)
{
	const record_source_t *src = &record_sources[ksp->source];
	unsigned int parts = TAKE_COUNTERS | (0 != kc->cpu_stat_without_swap ? 0 : TAKE_SWAP);
	int64_t now;

	if (NULL == src->take)
		return NULL;

	if (NULL == kc->readings)
		kc->readings = (kstat_readings_s *) mvk_calloc(NULL, 1, sizeof(kstat_readings_s));

	auto *state = &kc->readings->sources[ksp->source];

	now = clock_ns(CLOCK_MONOTONIC);

	if (!state->valid || parts != state->parts || ksp->served == state->generation ||
	    now - state->taken_at >= READING_SHARED_NS)
	{
		state->valid = false;

		if (0 != src->take(&kc->readings->reading, parts))
			return NULL;

		state->valid = true;
		state->parts = parts;
		state->generation++;
		state->taken_at = now;
		/* processors or devices came or went: the reads tell it by the identifier the
		 * next chain update gives, as a kernel whose chain changed reports it */
		state->changed = !source_unchanged(kc, ksp->source, &kc->readings->reading);
	}

	ksp->served = state->generation;

	return &kc->readings->reading;
}

void release_readings(kstat_ctl_t *kc)
{
	if (NULL == kc->readings)
		return;

	reading_t *r = &kc->readings->reading;

	r->cpu.cpus.release();
	r->disks.release();
	r->links.release();
	mvk_free(kc->readings);
	kc->readings = NULL;
}
} // namespace

extern "C"
{
	/* The processors are named from /proc/stat, so a host without it has no usable
	 * facility; whether it can be read is all that opening asks of the file, the records
	 * being named as look-ups need them. */
	kstat_ctl_t *kstat_open(void)
	{
		char path[PATH_LEN];
		kstat_ctl_t *kc;

		if (0 != access(mvk_platform_path(path, sizeof(path), "/proc/stat"), R_OK))
			return NULL;

		kc = (kstat_ctl_t *) mvk_calloc(NULL, 1, sizeof(kstat_ctl_t));

		/* records of their own source need no file to be named */
		for (int i = 0; i < SOURCES; i++)
		{
			if (NULL == record_sources[i].take)
				list_source(&kc->chain, i);
		}

		kc->chain_id = 1;

		return kc;
	}

	/* Records that are still wanted keep their address, so that callers holding one
	 * across an update that changed nothing about it keep a valid record. A source the
	 * handle names here for the first time is what the handle opened with: it changes
	 * nothing. */
	kid_t kstat_chain_update(kstat_ctl_t *kc)
	{
		kstat_t *head = NULL, **tail = &head;
		bool changed = false;

		if (0 != list_records(&wanted))
			return -1;

		for (int i = 0; i < wanted.count; i++)
		{
			kstat_t **prev = &kc->chain.first, *ksp;

			while (NULL != (ksp = *prev) && !same_record(ksp, &wanted.rows[i]))
				prev = &ksp->next;

			if (NULL != ksp)
			{
				*prev = ksp->next;
			}
			else
			{
				ksp = new_record(&wanted.rows[i]);

				if (0 != (kc->chain.listed & (1u << ksp->source)))
					changed = true;
			}

			ksp->next = NULL;
			*tail = ksp;
			tail = &ksp->next;
		}

		while (NULL != kc->chain.first)
		{
			kstat_t *gone = kc->chain.first;

			kc->chain.first = gone->next;
			free_record(gone);
			changed = true;
		}

		kc->chain.first = head;
		kc->chain.listed = ALL_LISTED;

		/* a reading compared with the chain before is compared anew */
		if (NULL != kc->readings)
		{
			for (auto &state : kc->readings->sources)
				state.valid = false;
		}

		if (!changed)
			return 0;

		return ++kc->chain_id;
	}

	/* The sources are searched in chain order, each named only when it may hold the
	 * record and none before it did: a device found spares the interfaces, and a system
	 * record spares every file. A source that cannot be named now holds nothing. */
	kstat_t *kstat_lookup(kstat_ctl_t *kc, const char *module, int instance, const char *name)
	{
		for (int i = 0; i < SOURCES; i++)
		{
			if (!may_hold(&record_sources[i], module, name) || 0 != list_source(&kc->chain, i))
				continue;

			for (kstat_t *ksp = kc->chain.first; NULL != ksp; ksp = ksp->next)
			{
				if (ksp->source != i)
					continue;

				if (NULL != module && 0 != strcmp(module, ksp->module))
					continue;

				if (-1 != instance && instance != ksp->instance)
					continue;

				if (NULL != name && 0 != strcmp(name, ksp->name))
					continue;

				return ksp;
			}
		}

		errno = ENOENT;

		return NULL;
	}

	kid_t kstat_read(kstat_ctl_t *kc, kstat_t *ksp, void *buf)
	{
		const reading_t *reading;

		if (NULL == ksp || 0 > ksp->source || SOURCES <= ksp->source)
		{
			errno = EINVAL;
			return -1;
		}

		if (NULL == ksp->data)
			ksp->data = mvk_calloc(NULL, 1, ksp->data_size);

		if (NULL == (reading = reading_for(kc, ksp)) && NULL != record_sources[ksp->source].take)
			return -1;

		if (0 != record_sources[ksp->source].read(ksp, reading))
			return -1;

		if (NULL != buf)
			memcpy(buf, ksp->data, ksp->data_size);

		if (NULL != reading && kc->readings->sources[ksp->source].changed)
			return kc->chain_id + 1;

		return kc->chain_id;
	}

	void *kstat_data_lookup(kstat_t *ksp, const char *name)
	{
		if (KSTAT_TYPE_NAMED == ksp->type && NULL != ksp->data)
		{
			kstat_named_t *named = (kstat_named_t *) ksp->data;

			for (unsigned int i = 0; i < ksp->ndata; i++)
			{
				if (0 == strcmp(named[i].name, name))
					return &named[i];
			}
		}

		errno = ENOENT;

		return NULL;
	}

	int kstat_close(kstat_ctl_t *kc)
	{
		if (NULL == kc)
			return 0;

		while (NULL != kc->chain.first)
		{
			kstat_t *ksp = kc->chain.first;

			kc->chain.first = ksp->next;
			free_record(ksp);
		}

		release_readings(kc);
		mvk_free(kc);

		return 0;
	}
}

/* A source that cannot be named now is left out, as it would be from a look-up. */
mvk_kstat_chain_s::operator kstat_t *()
{
	for (int i = 0; i < SOURCES; i++)
		list_source(this, i);

	return first;
}
