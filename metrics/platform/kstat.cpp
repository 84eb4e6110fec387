/* The kernel statistics records this host can offer, each filled from /proc or /sys
 * when it is read: the boot time and the process limit, the free-page counter, one
 * cpu_stat record per online processor, one I/O record per block device and one
 * named "net" record per network interface. The chain follows processors, devices
 * and interfaces as they come and go. */
#include "metrics/platform/kstat.h"
#include "common/common.h"
#include "metrics/platform/root.h"

#include <ctype.h>
#include <errno.h>
#include <stdio.h>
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

FILE *open_file(const char *path)
{
	char buf[PATH_LEN];

	return fopen(mvk_platform_path(buf, sizeof(buf), path), "r");
}

bool path_exists(const char *format, const char *name)
{
	char rel[PATH_LEN], buf[PATH_LEN];
	struct stat st;

	mvk_snprintf(rel, sizeof(rel), format, name);

	return 0 == stat(mvk_platform_path(buf, sizeof(buf), rel), &st);
}

/* Reads a file line by line, handing only the starts of lines to the callback: the
 * interrupt line of /proc/stat runs to thousands of columns and is read in pieces. */
template <typename F>
int for_each_line(const char *path, F &&callback)
{
	char line[1024];
	bool line_start = true;
	FILE *f;

	if (NULL == (f = open_file(path)))
		return -1;

	while (NULL != fgets(line, sizeof(line), f))
	{
		bool starts = line_start;
		size_t len = strlen(line);

		line_start = (0 < len && '\n' == line[len - 1]);

		if (starts && !callback(line))
			break;
	}

	fclose(f);

	return 0;
}

/* the first line of a /proc file that starts with the prefix, as a number */
int read_proc_number(const char *path, const char *prefix, long long *value)
{
	size_t prefix_len = strlen(prefix);
	int ret = -1;

	errno = 0;

	if (0 != for_each_line(path,
	                       [&](const char *line)
	                       {
		                       if (0 != strncmp(line, prefix, prefix_len))
			                       return true;

		                       char *end;

		                       errno = 0;
		                       *value = strtoll(line + prefix_len, &end, 10);

		                       if (0 == errno && end != line + prefix_len)
			                       ret = 0;
		                       return false;
	                       }))
	{
		return -1;
	}

	if (0 != ret && 0 == errno)
		errno = ENODATA;

	return ret;
}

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

/* an even share of a host-wide counter for the k-th of n processors, so the shares add
 * up to the total exactly */
uint32_t share_of(uint64_t total, int n, int k)
{
	uint64_t share = total / (uint64_t) n + ((uint64_t) k < total % (uint64_t) n ? 1 : 0);

	return (uint32_t) share;
}

int read_system_misc(kstat_t *ksp)
{
	kstat_named_t *boot_time = (kstat_named_t *) ksp->data;
	long long value;

	if (0 != read_proc_number("/proc/stat", "btime ", &value))
		return -1;

	memset(boot_time, 0, sizeof(*boot_time));
	mvk_strlcpy(boot_time->name, "boot_time", sizeof(boot_time->name));
	boot_time->data_type = KSTAT_DATA_UINT32;
	boot_time->value.ui32 = (uint32_t) value;

	return 0;
}

int read_var(kstat_t *ksp)
{
	kstat_var_t *var = (kstat_var_t *) ksp->data;
	long long value;

	if (0 != read_proc_number("/proc/sys/kernel/pid_max", "", &value))
		return -1;

	memset(var, 0, sizeof(*var));
	var->proc = (int32_t) value;

	return 0;
}

/* The kernel adds the free page count to freemem once a second. Here the count is
 * added for every second since the previous read, and the first read starts the sum
 * as if the count had held since boot. Memory the kernel can hand out without
 * swapping (MemAvailable) is what this platform calls free. */
int read_vminfo(kstat_t *ksp)
{
	vminfo_t *vminfo = (vminfo_t *) ksp->data;
	long long kib, btime;
	long pagesize;
	int64_t now = (int64_t) time(NULL);
	uint64_t pages;

	if (0 != read_proc_number("/proc/meminfo", "MemAvailable:", &kib) &&
	    0 != read_proc_number("/proc/meminfo", "MemFree:", &kib))
	{
		return -1;
	}

	if (0 >= (pagesize = sysconf(_SC_PAGESIZE)))
		return -1;

	if (0 > kib)
		kib = 0;

	pages = (uint64_t) kib * 1024 / (uint64_t) pagesize;

	if (0 == ksp->accumulated_at)
	{
		if (0 != read_proc_number("/proc/stat", "btime ", &btime) || btime >= now)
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

int read_cpu_stat(kstat_t *ksp)
{
	cpu_stat_t *stat = (cpu_stat_t *) ksp->data;
	unsigned long long t[8] = {0}, ctxt = 0, intr = 0, pswpin = 0, pswpout = 0;
	int count = 0, position = -1;

	if (0 != for_each_line("/proc/stat",
	                       [&](const char *line)
	                       {
		                       int instance;

		                       if (parse_cpu_instance(line, &instance))
		                       {
			                       if (instance == ksp->instance)
			                       {
				                       position = count;
				                       sscanf(strchr(line, ' '),
				                              "%llu %llu %llu %llu %llu %llu %llu %llu",
				                              &t[0], &t[1], &t[2], &t[3], &t[4], &t[5], &t[6],
				                              &t[7]);
			                       }
			                       count++;
		                       }
		                       else if (0 == strncmp(line, "ctxt ", 5))
			                       sscanf(line + 5, "%llu", &ctxt);
		                       else if (0 == strncmp(line, "intr ", 5))
			                       sscanf(line + 5, "%llu", &intr);

		                       return true;
	                       }))
	{
		return -1;
	}

	/* the processor went offline since the chain was last updated */
	if (-1 == position)
	{
		errno = ENXIO;
		return -1;
	}

	/* without swap accounting the counters stay 0 */
	for_each_line("/proc/vmstat",
	              [&](const char *line)
	              {
		              if (0 == strncmp(line, "pswpin ", 7))
			              sscanf(line + 7, "%llu", &pswpin);
		              else if (0 == strncmp(line, "pswpout ", 8))
			              sscanf(line + 8, "%llu", &pswpout);
		              return true;
	              });

	memset(stat, 0, sizeof(*stat));

	/* user and nice, idle, system with interrupt service, I/O wait; stolen time is
	 * nobody's state here and counts nowhere */
	stat->cpu_sysinfo.cpu[CPU_USER] = (uint32_t) (t[0] + t[1]);
	stat->cpu_sysinfo.cpu[CPU_KERNEL] = (uint32_t) (t[2] + t[5] + t[6]);
	stat->cpu_sysinfo.cpu[CPU_IDLE] = (uint32_t) t[3];
	stat->cpu_sysinfo.cpu[CPU_WAIT] = (uint32_t) t[4];
	stat->cpu_sysinfo.pswitch = share_of(ctxt, count, position);
	stat->cpu_sysinfo.intr = share_of(intr, count, position);

	/* Linux counts swap traffic in pages only, so an operation is one page */
	stat->cpu_vminfo.swapin = share_of(pswpin, count, position);
	stat->cpu_vminfo.pgswapin = stat->cpu_vminfo.swapin;
	stat->cpu_vminfo.swapout = share_of(pswpout, count, position);
	stat->cpu_vminfo.pgswapout = stat->cpu_vminfo.swapout;

	return 0;
}

int read_disk(kstat_t *ksp)
{
	kstat_io_t *io = (kstat_io_t *) ksp->data;
	bool found = false;

	if (0 !=
	    for_each_line("/proc/diskstats",
	                  [&](const char *line)
	                  {
		                  char name[64];
		                  unsigned long long reads, rmerged, rsectors, rms, writes, wmerged, wsectors;

		                  if (8 != sscanf(line, "%*u %*u %63s %llu %llu %llu %llu %llu %llu %llu",
		                                  name, &reads, &rmerged, &rsectors, &rms, &writes, &wmerged,
		                                  &wsectors) ||
		                      0 != strcmp(name, ksp->name))
		                  {
			                  return true;
		                  }

		                  io->nread = rsectors * DISKSTAT_SECTOR;
		                  io->nwritten = wsectors * DISKSTAT_SECTOR;
		                  io->reads = (uint32_t) reads;
		                  io->writes = (uint32_t) writes;
		                  found = true;

		                  return false;
	                  }))
	{
		return -1;
	}

	if (!found)
	{
		errno = ENXIO;
		return -1;
	}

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

struct wanted_list_t
{
	wanted_t *rows;
	int count;
	int allocated;
};

void want(wanted_list_t *list, int source, const char *module, int instance, const char *name,
          const char *class_name)
{
	if (list->count == list->allocated)
	{
		list->allocated = 0 == list->allocated ? 16 : list->allocated * 2;
		list->rows =
		    (wanted_t *) mvk_realloc(list->rows, sizeof(wanted_t) * (size_t) list->allocated);
	}

	wanted_t *row = &list->rows[list->count++];

	row->source = source;
	mvk_strlcpy(row->module, module, sizeof(row->module));
	row->instance = instance;
	mvk_strlcpy(row->name, name, sizeof(row->name));
	mvk_strlcpy(row->class_name, class_name, sizeof(row->class_name));
}

int list_cpus(int source, wanted_list_t *list)
{
	return for_each_line("/proc/stat",
	                     [&](const char *line)
	                     {
		                     char name[KSTAT_STRLEN];
		                     int instance;

		                     if (parse_cpu_instance(line, &instance))
		                     {
			                     mvk_snprintf(name, sizeof(name), "cpu_stat%d", instance);
			                     want(list, source, "cpu_stat", instance, name, "misc");
		                     }

		                     return true;
	                     });
}

/* Whole disks are class "disk", so that summing that class counts each transfer once;
 * partitions, and devices without hardware beneath them (loop, device-mapper, RAM
 * disks), which pass their I/O on to a disk or hold none, have classes of their own. */
int list_disks(int source, wanted_list_t *list)
{
	int instance = 0;

	/* a host without block devices has no such file: no records then */
	for_each_line("/proc/diskstats",
	              [&](const char *line)
	              {
		              char name[64];
		              const char *class_name;

		              if (1 != sscanf(line, "%*u %*u %63s", name) || KSTAT_STRLEN <= strlen(name) ||
		                  NULL != strchr(name, '/'))
		              {
			              return true;
		              }

		              if (path_exists("/sys/block/%s/device", name))
			              class_name = "disk";
		              else if (path_exists("/sys/class/block/%s/partition", name))
			              class_name = "partition";
		              else
			              class_name = "virtual";

		              want(list, source, "blkdev", instance++, name, class_name);

		              return true;
	              });

	return 0;
}

/* /proc/net/dev, after its two heading lines: "name: rx bytes packets errs drop fifo
 * frame compressed multicast tx bytes packets errs drop fifo colls carrier compressed" */
struct link_counters_t
{
	char name[KSTAT_STRLEN];
	unsigned long long rx_bytes, rx_packets, rx_errors, tx_bytes, tx_packets, tx_errors, collisions;
};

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

	return 7 == sscanf(colon + 1, "%llu %llu %llu %*u %*u %*u %*u %*u %llu %llu %llu %*u %*u %llu",
	                   &c->rx_bytes, &c->rx_packets, &c->rx_errors, &c->tx_bytes, &c->tx_packets,
	                   &c->tx_errors, &c->collisions);
}

/* one "net" record per network interface, named after it; a host without the file has
 * no such records, and the other records stay available */
int list_links(int source, wanted_list_t *list)
{
	for_each_line("/proc/net/dev",
	              [&](const char *line)
	              {
		              link_counters_t c;

		              if (parse_link_line(line, &c))
			              want(list, source, "link", 0, c.name, "net");

		              return true;
	              });

	return 0;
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
int read_link(kstat_t *ksp)
{
	kstat_named_t *kn = (kstat_named_t *) ksp->data;
	link_counters_t c;
	bool found = false;

	if (0 != for_each_line("/proc/net/dev",
	                       [&](const char *line)
	                       {
		                       found = parse_link_line(line, &c) && 0 == strcmp(c.name, ksp->name);
		                       return !found;
	                       }))
	{
		return -1;
	}

	/* the interface went away since the chain was last updated */
	if (!found)
	{
		errno = ENXIO;
		return -1;
	}

	set_named(&kn[0], "rbytes64", KSTAT_DATA_UINT64, c.rx_bytes);
	set_named(&kn[1], "rbytes", KSTAT_DATA_UINT32, c.rx_bytes);
	set_named(&kn[2], "ipackets64", KSTAT_DATA_UINT64, c.rx_packets);
	set_named(&kn[3], "ipackets", KSTAT_DATA_UINT32, c.rx_packets);
	set_named(&kn[4], "ierrors", KSTAT_DATA_UINT32, c.rx_errors);
	set_named(&kn[5], "obytes64", KSTAT_DATA_UINT64, c.tx_bytes);
	set_named(&kn[6], "obytes", KSTAT_DATA_UINT32, c.tx_bytes);
	set_named(&kn[7], "opackets64", KSTAT_DATA_UINT64, c.tx_packets);
	set_named(&kn[8], "opackets", KSTAT_DATA_UINT32, c.tx_packets);
	set_named(&kn[9], "oerrors", KSTAT_DATA_UINT32, c.tx_errors);
	set_named(&kn[10], "collisions", KSTAT_DATA_UINT32, c.collisions);

	return 0;
}

struct record_source_t
{
	/* a source of one record names it here; a source of many lists them */
	const char *module;
	int instance;
	const char *name;
	const char *class_name;
	int (*list)(int source, wanted_list_t *list);
	unsigned char type;
	size_t data_size;
	unsigned int ndata;
	int (*read)(kstat_t *ksp);
};

constexpr record_source_t record_sources[] = {
    {"unix", 0, "system_misc", "misc", NULL, KSTAT_TYPE_NAMED, sizeof(kstat_named_t), 1, read_system_misc},
    {"unix", 0, "var", "misc", NULL, KSTAT_TYPE_RAW, sizeof(kstat_var_t), 1, read_var},
    {"unix", 0, "vminfo", "vm", NULL, KSTAT_TYPE_RAW, sizeof(vminfo_t), 1, read_vminfo},
    {NULL, -1, NULL, NULL, list_cpus, KSTAT_TYPE_RAW, sizeof(cpu_stat_t), 1, read_cpu_stat},
    {NULL, -1, NULL, NULL, list_disks, KSTAT_TYPE_IO, sizeof(kstat_io_t), 1, read_disk},
    {NULL, -1, NULL, NULL, list_links, KSTAT_TYPE_NAMED, sizeof(kstat_named_t) * LINK_COUNTERS, LINK_COUNTERS,
     read_link},
};

int list_records(wanted_list_t *list)
{
	for (size_t i = 0; i < ARRSIZE(record_sources); i++)
	{
		const record_source_t *src = &record_sources[i];

		if (NULL == src->list)
			want(list, (int) i, src->module, src->instance, src->name, src->class_name);
		else if (0 != src->list((int) i, list))
			return -1;
	}

	return 0;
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

/* whether the chain still holds, in order, the records a source of many lists now */
bool source_unchanged(const kstat_ctl_t *kc, int source)
{
	wanted_list_t list = {NULL, 0, 0};
	const kstat_t *ksp = kc->chain;
	bool unchanged = true;

	if (0 != record_sources[source].list(source, &list))
		unchanged = false;

	for (int i = 0; unchanged && i < list.count; i++)
	{
		while (NULL != ksp && ksp->source != source)
			ksp = ksp->next;

		if (NULL == ksp || !same_record(ksp, &list.rows[i]))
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

	mvk_free(list.rows);

	return unchanged;
}
} // namespace

extern "C"
{
	kstat_ctl_t *kstat_open(void)
	{
		kstat_ctl_t *kc = (kstat_ctl_t *) mvk_calloc(NULL, 1, sizeof(kstat_ctl_t));

		if (-1 == kstat_chain_update(kc))
		{
			int saved = errno;

			kstat_close(kc);
			errno = saved;

			return NULL;
		}

		kc->chain_id = 1;

		return kc;
	}

	/* Records that are still wanted keep their address, so that callers holding one
	 * across an update that changed nothing about it keep a valid record. */
	kid_t kstat_chain_update(kstat_ctl_t *kc)
	{
		wanted_list_t list = {NULL, 0, 0};
		kstat_t *head = NULL, **tail = &head;
		bool changed = false;

		if (0 != list_records(&list))
		{
			int saved = errno;

			mvk_free(list.rows);
			errno = saved;

			return -1;
		}

		for (int i = 0; i < list.count; i++)
		{
			kstat_t **prev = &kc->chain, *ksp;

			while (NULL != (ksp = *prev) && !same_record(ksp, &list.rows[i]))
				prev = &ksp->next;

			if (NULL != ksp)
			{
				*prev = ksp->next;
			}
			else
			{
				ksp = new_record(&list.rows[i]);
				changed = true;
			}

			ksp->next = NULL;
			*tail = ksp;
			tail = &ksp->next;
		}

		while (NULL != kc->chain)
		{
			kstat_t *gone = kc->chain;

			kc->chain = gone->next;
			free_record(gone);
			changed = true;
		}

		kc->chain = head;
		mvk_free(list.rows);

		if (!changed)
			return 0;

		return ++kc->chain_id;
	}

	kstat_t *kstat_lookup(kstat_ctl_t *kc, const char *module, int instance, const char *name)
	{
		for (kstat_t *ksp = kc->chain; NULL != ksp; ksp = ksp->next)
		{
			if (NULL != module && 0 != strcmp(module, ksp->module))
				continue;

			if (-1 != instance && instance != ksp->instance)
				continue;

			if (NULL != name && 0 != strcmp(name, ksp->name))
				continue;

			return ksp;
		}

		errno = ENOENT;

		return NULL;
	}

	kid_t kstat_read(kstat_ctl_t *kc, kstat_t *ksp, void *buf)
	{
		if (NULL == ksp || 0 > ksp->source || (int) ARRSIZE(record_sources) <= ksp->source)
		{
			errno = EINVAL;
			return -1;
		}

		if (NULL == ksp->data)
			ksp->data = mvk_calloc(NULL, 1, ksp->data_size);

		if (0 != record_sources[ksp->source].read(ksp))
			return -1;

		if (NULL != buf)
			memcpy(buf, ksp->data, ksp->data_size);

		/* processors or devices came or went: the identifier the next chain update
		 * gives, as a kernel whose chain changed reports it */
		if (NULL != record_sources[ksp->source].list && !source_unchanged(kc, ksp->source))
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

		while (NULL != kc->chain)
		{
			kstat_t *ksp = kc->chain;

			kc->chain = ksp->next;
			free_record(ksp);
		}

		mvk_free(kc);

		return 0;
	}
}
