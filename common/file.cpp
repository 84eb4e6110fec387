/* Line ends by encoding, the in-place line-end search, the buffered line reader and the
 * small file utilities. Lines are never copied: they are returned inside the caller's
 * buffer, and the search only writes to mask NUL characters. */
#include "common/file.h"

#include "common/common.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace
{
constexpr char cr_1[] = {'\r'};
constexpr char lf_1[] = {'\n'};
constexpr char cr_2le[] = {'\r', '\0'};
constexpr char lf_2le[] = {'\n', '\0'};
constexpr char cr_2be[] = {'\0', '\r'};
constexpr char lf_2be[] = {'\0', '\n'};
constexpr char cr_4le[] = {'\r', '\0', '\0', '\0'};
constexpr char lf_4le[] = {'\n', '\0', '\0', '\0'};
constexpr char cr_4be[] = {'\0', '\0', '\0', '\r'};
constexpr char lf_4be[] = {'\0', '\0', '\0', '\n'};

struct encoding_row
{
	const char *name;
	const char *cr;
	const char *lf;
	size_t szbyte;
};

constexpr encoding_row encodings[] = {
    {"UNICODE", cr_2le, lf_2le, 2},    {"UNICODELITTLE", cr_2le, lf_2le, 2},
    {"UTF-16", cr_2le, lf_2le, 2},     {"UTF-16LE", cr_2le, lf_2le, 2},
    {"UTF16", cr_2le, lf_2le, 2},      {"UTF16LE", cr_2le, lf_2le, 2},
    {"UCS-2", cr_2le, lf_2le, 2},      {"UCS-2LE", cr_2le, lf_2le, 2},
    {"UNICODEBIG", cr_2be, lf_2be, 2}, {"UNICODEFFFE", cr_2be, lf_2be, 2},
    {"UTF-16BE", cr_2be, lf_2be, 2},   {"UTF16BE", cr_2be, lf_2be, 2},
    {"UCS-2BE", cr_2be, lf_2be, 2},    {"UTF-32", cr_4le, lf_4le, 4},
    {"UTF-32LE", cr_4le, lf_4le, 4},   {"UTF32", cr_4le, lf_4le, 4},
    {"UTF32LE", cr_4le, lf_4le, 4},    {"UTF-32BE", cr_4be, lf_4be, 4},
    {"UTF32BE", cr_4be, lf_4be, 4},
};
} // namespace

void mvk_find_cr_lf_szbyte(const char *encoding, const char **cr, const char **lf, size_t *szbyte)
{
	*cr = cr_1;
	*lf = lf_1;
	*szbyte = 1;

	if (NULL == encoding)
		return;

	for (const encoding_row &row : encodings)
	{
		if (0 == strcasecmp(encoding, row.name))
		{
			*cr = row.cr;
			*lf = row.lf;
			*szbyte = row.szbyte;
			return;
		}
	}
}

/* Offset of the first NUL, CR or LF in [p, p + n), or n when there is none. Log scans
 * spend most of their time here, so whole blocks are tested at once where the processor
 * allows it: 32 bytes, then 16, then single bytes for the tail, each width handing the
 * rest to the next narrower one. */
static size_t scan_line_end_sse2(const char *p, size_t n)
{
	size_t i = 0;

#if defined(__SSE2__)
	const __m128i lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r'), nul = _mm_setzero_si128();

	for (; i + 16 <= n; i += 16)
	{
		__m128i v = _mm_loadu_si128((const __m128i *) (p + i));
		__m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr)),
		                           _mm_cmpeq_epi8(v, nul));
		int mask = _mm_movemask_epi8(hit);

		if (0 != mask)
			return i + (size_t) __builtin_ctz((unsigned int) mask);
	}
#endif

	for (; i < n; i++)
	{
		if ('\n' == p[i] || '\r' == p[i] || '\0' == p[i])
			return i;
	}

	return n;
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) static size_t scan_line_end_avx2(const char *p, size_t n)
{
	const __m256i lf = _mm256_set1_epi8('\n'), cr = _mm256_set1_epi8('\r'), nul = _mm256_setzero_si256();
	size_t i = 0;

	for (; i + 32 <= n; i += 32)
	{
		__m256i v = _mm256_loadu_si256((const __m256i *) (p + i));
		__m256i hit = _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(v, lf), _mm256_cmpeq_epi8(v, cr)),
		                              _mm256_cmpeq_epi8(v, nul));
		unsigned int mask = (unsigned int) _mm256_movemask_epi8(hit);

		if (0 != mask)
			return i + (size_t) __builtin_ctz(mask);
	}

	return i + scan_line_end_sse2(p + i, n - i);
}

static bool have_avx2(void)
{
	__builtin_cpu_init();
	return 0 != __builtin_cpu_supports("avx2");
}
#endif

static size_t scan_line_end_single(const char *p, const char *end)
{
#if defined(__x86_64__)
	static const bool avx2 = have_avx2();

	if (avx2)
		return scan_line_end_avx2(p, (size_t) (end - p));
#endif

	return scan_line_end_sse2(p, (size_t) (end - p));
}

static char *find_newline_single(char *p_start, char **p_next, const char *p_end)
{
	for (char *p = p_start; p < p_end; p++)
	{
		p += scan_line_end_single(p, p_end);

		if (p == p_end)
			break;

		switch (*p)
		{
		case '\0':
			/* later string handling must not stop at a NUL inside the line */
			*p = '?';
			break;
		case '\n':
			*p_next = p + 1;
			return p;
		default:
			*p_next = (p + 1 < p_end && '\n' == p[1]) ? p + 2 : p + 1;
			return p;
		}
	}

	return NULL;
}

/* The common widths are template arguments so that every character comparison is a
 * fixed-size compare the compiler inlines, not a library call; 0 takes the width given. */
template <size_t width>
static char *find_newline_wide(char *p_start, char **p_next, const char *p_end, const char *cr,
                               const char *lf, size_t szbyte_arg)
{
	const size_t szbyte = 0 != width ? width : szbyte_arg;

	for (char *p = p_start; (size_t) (p_end - p) >= szbyte; p += szbyte)
	{
		if (2 == szbyte && '\0' == p[0] && '\0' == p[1])
		{
			/* the low half of the character is the second byte in big-endian order */
			p['\0' == cr[0] ? 1 : 0] = '?';
			continue;
		}

		if (0 == memcmp(p, lf, szbyte))
		{
			*p_next = p + szbyte;
			return p;
		}

		if (0 == memcmp(p, cr, szbyte))
		{
			if ((size_t) (p_end - p) >= 2 * szbyte && 0 == memcmp(p + szbyte, lf, szbyte))
				*p_next = p + 2 * szbyte;
			else
				*p_next = p + szbyte;

			return p;
		}
	}

	return NULL;
}

char *mvk_find_buf_newline(char *p_start, char **p_next, const char *p_end, const char *cr, const char *lf,
                           size_t szbyte)
{
	if (1 == szbyte)
		return find_newline_single(p_start, p_next, p_end);

	if (0 == szbyte)
		return NULL;

	if (2 == szbyte)
		return find_newline_wide<2>(p_start, p_next, p_end, cr, lf, szbyte);

	if (4 == szbyte)
		return find_newline_wide<4>(p_start, p_next, p_end, cr, lf, szbyte);

	return find_newline_wide<0>(p_start, p_next, p_end, cr, lf, szbyte);
}

/* Reads the buffer again from the reader's file offset. Returns the byte count, 0 at
 * the end of the file, -1 on a seek or read error, -2 for a partial character. */
static ssize_t reader_refill(int fd, char *buf, size_t count, mvk_buf_reader_t *reader)
{
	ssize_t nbytes;

	if ((off_t) -1 == lseek(fd, (off_t) reader->file_offset, SEEK_SET))
		return FAIL;

	if (0 >= (nbytes = read(fd, buf, count)))
		return nbytes;

	if ((size_t) nbytes < reader->szbyte || 0 != (size_t) nbytes % reader->szbyte)
		return -2;

	reader->p_start = buf;
	reader->p_end = buf + nbytes;

	return nbytes;
}

/* Tells whether an LF character follows the data in the buffer. The probe reads at an
 * explicit offset, so it neither moves nor depends on the descriptor's position. */
static int reader_lf_follows(int fd, const char *buf, const mvk_buf_reader_t *reader)
{
	char next[4];
	off_t offset = (off_t) (reader->file_offset + (reader->p_end - buf));

	return (ssize_t) reader->szbyte == pread(fd, next, reader->szbyte, offset) &&
	       0 == memcmp(next, reader->lf, reader->szbyte);
}

/* Tells whether the file ends right after the data in the buffer. */
static int reader_at_eof(int fd, const char *buf, const mvk_buf_reader_t *reader)
{
	char byte;

	return 0 == pread(fd, &byte, 1, (off_t) (reader->file_offset + (reader->p_end - buf)));
}

/* Moves the unfinished line of a stream to the start of the buffer and reads on after it,
 * since a pipe cannot be read again from an offset. Returns the byte count, 0 at the end
 * of the stream (which the reader then remembers) or -1 on a read error; after EAGAIN
 * the same call may simply be made again. */
static ssize_t stream_refill(int fd, char *buf, size_t count, mvk_buf_reader_t *reader)
{
	size_t kept = (size_t) (reader->p_end - reader->p_start) + reader->partial;
	ssize_t nbytes;

	memmove(buf, reader->p_start, kept);
	reader->p_start = buf;
	reader->p_next = buf;
	reader->p_end = buf + kept - reader->partial;

	if (0 >= (nbytes = read(fd, buf + kept, count - kept)))
	{
		if (0 == nbytes)
			reader->eof = 1;

		return nbytes;
	}

	/* a writer may stop in the middle of a character: its rest comes with the next read */
	kept += (size_t) nbytes;
	reader->partial = kept % reader->szbyte;
	reader->p_end = buf + kept - reader->partial;

	/* a line ended by CR filled the buffer: the character after the CR is known only now */
	if (0 != reader->lf_to_skip && (size_t) (reader->p_end - buf) >= reader->szbyte)
	{
		if (0 == memcmp(buf, reader->lf, reader->szbyte))
			reader->p_start = reader->p_next = buf + reader->szbyte;

		reader->lf_to_skip = 0;
	}

	return nbytes;
}

ssize_t mvk_buf_readln(int fd, char *buf, size_t count, const char *encoding, char **value, void **saveptr)
{
	mvk_buf_reader_t *reader = (mvk_buf_reader_t *) *saveptr;
	ssize_t rc;

	if (NULL == reader)
	{
		struct stat st;

		/* callers release the state with free() */
		reader = (mvk_buf_reader_t *) mvk_calloc(NULL, 1, sizeof(mvk_buf_reader_t));
		*saveptr = reader;
		mvk_find_cr_lf_szbyte(encoding, &reader->cr, &reader->lf, &reader->szbyte);
		reader->file_offset = 0;

		/* an empty buffer at offset 0: the first pass of the loop fills it */
		reader->p_start = reader->p_end = reader->p_next = buf;

		if (0 != fstat(fd, &st))
			return FAIL;

		reader->stream = S_ISREG(st.st_mode) ? 0 : 1;
	}
	else
		reader->p_start = reader->p_next;

	/* a stream fills the buffer with whole characters only */
	if (0 != reader->stream)
		count -= count % reader->szbyte;

	for (;;)
	{
		char *p_start = reader->p_start;
		char *eol = mvk_find_buf_newline(p_start, &reader->p_next, reader->p_end, reader->cr,
		                                 reader->lf, reader->szbyte);

		if (NULL != eol)
		{
			/* a CR at the end of the data may be half of a CR LF split across reads,
			 * so it ends the line only once the next character is known */
			if (eol + reader->szbyte != reader->p_end ||
			    0 != memcmp(eol, reader->cr, reader->szbyte) ||
			    0 != (0 != reader->stream ? reader->eof : !reader_lf_follows(fd, buf, reader)))
			{
				*value = p_start;
				return eol - p_start + 1;
			}

			/* the line with its CR fills the buffer: the LF that belongs to it is
			 * stepped over at the next refill */
			if ((size_t) (reader->p_end - p_start) == count)
			{
				reader->lf_to_skip = reader->szbyte;
				*value = p_start;
				return eol - p_start + 1;
			}
		}
		else if (p_start < reader->p_end)
		{
			if (0 != reader->stream ? 0 != reader->eof && 0 == reader->partial
			                        : 0 != reader_at_eof(fd, buf, reader))
			{
				/* the last line of the file, without a line end */
				reader->p_next = reader->p_end;
				*value = p_start;
				return reader->p_end - p_start;
			}

			/* a line longer than the buffer comes back in buffer-sized pieces */
			if ((size_t) (reader->p_end - p_start) == count)
			{
				reader->p_next = reader->p_end;
				*value = p_start;
				return (ssize_t) count;
			}
		}

		if (0 != reader->stream)
		{
			/* the stream has ended: nothing is left but perhaps half a character */
			if (0 != reader->eof)
				return 0 == reader->partial ? 0 : -2;

			if (0 > (rc = stream_refill(fd, buf, count, reader)))
				return rc;

			continue;
		}

		/* read the unfinished line again from the start of the buffer; the buffer is
		 * empty at the new offset until the read succeeds, so that a call made again
		 * after EAGAIN (a kernel file that looks regular) does not move on twice */
		reader->file_offset += (p_start - buf) + (int64_t) reader->lf_to_skip;
		reader->lf_to_skip = 0;
		reader->p_start = reader->p_end = reader->p_next = buf;

		if (0 >= (rc = reader_refill(fd, buf, count, reader)))
			return rc;
	}
}

int mvk_read_text_line_from_file(int fd, char *buf, size_t count, const char *encoding)
{
	const char *cr, *lf;
	size_t szbyte, i;
	ssize_t nbytes;
	off_t offset;

	if ((off_t) -1 == (offset = lseek(fd, 0, SEEK_CUR)))
		return FAIL;

	if (0 >= (nbytes = read(fd, buf, count)))
		return (int) nbytes;

	mvk_find_cr_lf_szbyte(encoding, &cr, &lf, &szbyte);

	if ((size_t) nbytes < szbyte || 0 != (size_t) nbytes % szbyte)
		return -2;

	for (i = 0; i + szbyte <= (size_t) nbytes; i += szbyte)
	{
		if (0 == memcmp(buf + i, lf, szbyte))
		{
			i += szbyte;
			break;
		}

		if (0 == memcmp(buf + i, cr, szbyte))
		{
			i += szbyte;
			if (i + szbyte <= (size_t) nbytes && 0 == memcmp(buf + i, lf, szbyte))
				i += szbyte;
			break;
		}
	}

	if ((off_t) -1 == lseek(fd, offset + (off_t) i, SEEK_SET))
		return FAIL;

	return (int) i;
}

int mvk_get_file_time(const char *path, int sym, mvk_file_time_t *file_time)
{
	struct stat buf;

	if (0 != (0 != sym ? lstat(path, &buf) : stat(path, &buf)))
		return FAIL;

	file_time->modification_time = (uint64_t) buf.st_mtime;
	file_time->access_time = (uint64_t) buf.st_atime;
	file_time->change_time = (uint64_t) buf.st_ctime;

	return SUCCEED;
}

/* A named pipe would hold an ordinary open until a writer came, and a silent writer or a
 * device would hold a read: the open never waits, and what was opened (not the path,
 * which may be swapped after any look at it) is described in *st for the caller to judge.
 * The descriptor stays non-blocking whatever it is: some kernel files look regular and
 * still make a read wait until the kernel has something to say (/proc/kmsg), while a
 * file on disk reads the same either way. */
int mvk_open_read_nonblocking(const char *path, struct stat *st)
{
	int fd;

	if (-1 == (fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC)))
		return -1;

	if (0 != fstat(fd, st))
	{
		int saved_errno = errno;

		close(fd);
		errno = saved_errno;

		return -2;
	}

	return fd;
}

namespace
{
/* The kernel's file systems that hold no ordinary file, only views of its own state and
 * interfaces to it. Three have no name in <linux/magic.h>. */
constexpr unsigned long configfs_magic = 0x62656570, fusectl_magic = 0x65735543, mqueue_magic = 0x19800202;

constexpr unsigned long pseudo_fs_magics[] = {
    PROC_SUPER_MAGIC,      SYSFS_MAGIC,       TRACEFS_MAGIC,  DEBUGFS_MAGIC, CGROUP_SUPER_MAGIC,
    CGROUP2_SUPER_MAGIC,   SECURITYFS_MAGIC,  PSTOREFS_MAGIC, BPF_FS_MAGIC,  configfs_magic,
    EFIVARFS_MAGIC,        SELINUX_MAGIC,     SMACK_MAGIC,    AAFS_MAGIC,    RDTGROUP_SUPER_MAGIC,
    BINFMTFS_MAGIC,        NSFS_MAGIC,        fusectl_magic,  mqueue_magic,  OPENPROM_SUPER_MAGIC,
    USBDEVICE_SUPER_MAGIC, XENFS_SUPER_MAGIC,
};

/* Kernel files hold no block of storage and lie on a device without a driver; of all
 * other files only an empty one on such a device (tmpfs, say) gets this far. */
bool may_be_pseudo(const struct stat *st)
{
	return 0 == st->st_blocks && 0 == major(st->st_dev);
}

int is_pseudo_fs(const struct statfs *sfs)
{
	for (unsigned long magic : pseudo_fs_magics)
	{
		if (magic == (unsigned long) sfs->f_type)
			return SUCCEED;
	}

	return FAIL;
}
} // namespace

int mvk_is_pseudo_file(int fd, const struct stat *st)
{
	struct statfs sfs;

	if (!may_be_pseudo(st) || 0 != fstatfs(fd, &sfs))
		return FAIL;

	return is_pseudo_fs(&sfs);
}

int mvk_is_pseudo_path(const char *path, const struct stat *st)
{
	struct statfs sfs;

	if (!may_be_pseudo(st) || 0 != statfs(path, &sfs))
		return FAIL;

	return is_pseudo_fs(&sfs);
}

int mvk_is_regular_file(const char *path)
{
	struct stat st;

	if (0 == stat(path, &st) && 0 != S_ISREG(st.st_mode))
		return SUCCEED;

	return FAIL;
}

int mvk_write_all(int fd, const char *buf, size_t n)
{
	while (0 < n)
	{
		ssize_t rc = write(fd, buf, n);

		if (-1 == rc)
		{
			if (EINTR == errno)
				continue;

			return FAIL;
		}

		/* a descriptor that takes nothing would make this loop spin for ever */
		if (0 == rc)
			return FAIL;

		buf += rc;
		n -= (size_t) rc;
	}

	return SUCCEED;
}

char *mvk_fgets(char *buffer, int size, FILE *fp)
{
	char *s;

	do
	{
		errno = 0;
		s = fgets(buffer, size, fp);
	} while (NULL == s && EINTR == errno);

	return s;
}
