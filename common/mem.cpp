#include "common/mem.h"

#include "common/common.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

/* A failed allocation is usually transient pressure: a few immediate retries are
 * cheaper than failing a check, and past that the process cannot go on sanely. */
static const int alloc_attempts = 10;

static void report_already_allocated(const char *name, const char *filename, int line)
{
	if (LOG_LEVEL_CRIT <= mvk_get_log_level())
	{
		mvk_log_handle(LOG_LEVEL_CRIT,
			       "[file:%s,line:%d] %s: allocating already allocated memory. Please report this to "
			       "Movrik developers.",
			       filename, line, name);
	}
}

[[noreturn]] static void out_of_memory(const char *name, const char *filename, int line,
				       unsigned long long size)
{
	if (LOG_LEVEL_CRIT <= mvk_get_log_level())
	{
		mvk_log_handle(LOG_LEVEL_CRIT, "[file:%s,line:%d] %s: out of memory. Requested %llu bytes.", filename,
			       line, name, size);
	}
	exit(EXIT_FAILURE);
}

void *mvk_malloc2(const char *filename, int line, void *old, size_t size)
{
	if (NULL != old)
		report_already_allocated("mvk_malloc", filename, line);

	if (0 == size)
		size = 1;

	for (int i = 0; i < alloc_attempts; i++)
	{
		void *ptr = malloc(size);

		if (NULL != ptr)
			return ptr;
	}

	out_of_memory("mvk_malloc", filename, line, size);
}

void *mvk_calloc2(const char *filename, int line, void *old, size_t nmemb, size_t size)
{
	if (NULL != old)
		report_already_allocated("mvk_calloc", filename, line);

	if (0 == nmemb)
		nmemb = 1;
	if (0 == size)
		size = 1;

	for (int i = 0; i < alloc_attempts; i++)
	{
		void *ptr = calloc(nmemb, size);

		if (NULL != ptr)
			return ptr;
	}

	out_of_memory("mvk_calloc", filename, line, (unsigned long long) nmemb * size);
}

void *mvk_realloc2(const char *filename, int line, void *old, size_t size)
{
	if (0 == size)
		size = 1;

	for (int i = 0; i < alloc_attempts; i++)
	{
		void *ptr = realloc(old, size);

		if (NULL != ptr)
			return ptr;
	}

	out_of_memory("mvk_realloc", filename, line, size);
}

char *mvk_strdup2(const char *filename, int line, char *old, const char *str)
{
	mvk_free(old);

	for (int i = 0; i < alloc_attempts; i++)
	{
		char *ptr = strdup(str);

		if (NULL != ptr)
			return ptr;
	}

	out_of_memory("mvk_strdup", filename, line, (unsigned long long) strlen(str) + 1);
}

void mvk_malloc_trim(void)
{
}

const char *mvk_strerror(int errnum)
{
	static thread_local char buffer[1024];

	/* keep errno intact: callers often log and then test it */
	int saved_errno = errno;

	mvk_snprintf(buffer, sizeof(buffer), "[%d] %s", errnum, strerror(errnum));
	errno = saved_errno;

	return buffer;
}

const char *get_program_name(const char *path)
{
	if (NULL == path)
		return NULL;

	const char *name = path;

	for (const char *p = path; '\0' != *p; p++)
	{
		if ('/' == *p || '\\' == *p)
			name = p + 1;
	}

	return name;
}

void *mvk_guaranteed_memset(void *buf, int c, size_t n)
{
	volatile unsigned char *p = (volatile unsigned char *) buf;

	while (0 != n--)
		*p++ = (unsigned char) c;

	return buf;
}

size_t mvk_vsnprintf(char *str, size_t count, const char *fmt, va_list args)
{
	if (0 == count)
		return 0;

	int written = vsnprintf(str, count, fmt, args);
	size_t len;

	if (0 > written)
		len = count - 1;
	else
		len = MIN((size_t) written, count - 1);

	str[len] = '\0';

	return len;
}

size_t mvk_snprintf(char *str, size_t count, const char *fmt, ...)
{
	va_list args;

	va_start(args, fmt);
	size_t written = mvk_vsnprintf(str, count, fmt, args);
	va_end(args);

	return written;
}

size_t mvk_strlcpy(char *dst, const char *src, size_t siz)
{
	if (0 == siz)
		return 0;

	size_t i = 0;

	for (; i < siz - 1 && '\0' != src[i]; i++)
		dst[i] = src[i];

	dst[i] = '\0';

	return i;
}

size_t mvk_vsnprintf_check_len(const char *fmt, va_list args)
{
	va_list copy;

	va_copy(copy, args);
	int rv = vsnprintf(NULL, 0, fmt, copy);
	va_end(copy);

	if (0 > rv)
	{
		THIS_SHOULD_NEVER_HAPPEN;
		exit(EXIT_FAILURE);
	}

	return (size_t) rv;
}

char *mvk_dvsprintf(char *dest, const char *f, va_list args)
{
	size_t size = 1024;
	char *string;

	for (;;)
	{
		string = (char *) mvk_malloc(NULL, size);

		va_list copy;

		va_copy(copy, args);
		int n = vsnprintf(string, size, f, copy);
		va_end(copy);

		if (0 <= n && (size_t) n < size)
			break;

		mvk_free(string);

		if (-1 == n)
			size = size * 3 / 2 + 1;
		else
			size = (size_t) n + 1;
	}

	mvk_free(dest);

	return string;
}

char *mvk_dsprintf(char *dest, const char *f, ...)
{
	va_list args;

	va_start(args, f);
	char *string = mvk_dvsprintf(dest, f, args);
	va_end(args);

	return string;
}

/* Sizes of growable buffers come from outside data (received texts, file contents):
 * a sum or doubling that cannot be represented must end like an allocation failure,
 * never wrap into a short block. */
[[noreturn]] static void size_overflow(const char *filename, int line)
{
	out_of_memory("mvk_realloc", filename, line, (unsigned long long) MVK_MAX_UINT64);
}

static size_t checked_add(size_t a, size_t b)
{
	size_t sum;

	if (__builtin_add_overflow(a, b, &sum))
		size_overflow(__FILE__, __LINE__);

	return sum;
}

static size_t checked_double(size_t a)
{
	size_t twice;

	if (__builtin_mul_overflow(a, (size_t) 2, &twice))
		size_overflow(__FILE__, __LINE__);

	return twice;
}

void mvk_snprintf_alloc(char **str, size_t *alloc_len, size_t *offset, const char *fmt, ...)
{
	va_list args;

	va_start(args, fmt);

	if (NULL == *str)
	{
		*alloc_len = checked_add(mvk_vsnprintf_check_len(fmt, args), 2);
		*offset = 0;
		*str = (char *) mvk_malloc(NULL, *alloc_len);
	}

	for (;;)
	{
		if (0 == *alloc_len || *offset >= *alloc_len)
		{
			THIS_SHOULD_NEVER_HAPPEN;
			exit(EXIT_FAILURE);
		}

		size_t room = *alloc_len - *offset;
		va_list copy;

		va_copy(copy, args);
		int rv = vsnprintf(*str + *offset, room, fmt, copy);
		va_end(copy);

		/* an output error would repeat on every attempt: growing cannot cure it */
		if (0 > rv)
		{
			THIS_SHOULD_NEVER_HAPPEN;
			exit(EXIT_FAILURE);
		}

		size_t written = MIN((size_t) rv, room - 1);

		(*str)[*offset + written] = '\0';

		if (written == room - 1)
		{
			*alloc_len = checked_double(*alloc_len);
			*str = (char *) mvk_realloc(*str, *alloc_len);
			/* the cut text is formatted again from the start */
			(*str)[*offset] = '\0';
			continue;
		}

		*offset += written;
		break;
	}

	va_end(args);
}

/* Makes room for n more bytes after offset, with the growth rules shared by the byte
 * writers: an exact fit for a new block, doubling for an existing one. */
static void reserve_bytes(char **str, size_t *alloc_len, size_t *offset, size_t n)
{
	if (NULL == *str)
	{
		*alloc_len = checked_add(n, 1);
		*offset = 0;
		*str = (char *) mvk_malloc(NULL, *alloc_len);
		return;
	}

	size_t need = checked_add(n, *offset);

	if (need < *alloc_len)
		return;

	if (0 == *alloc_len)
	{
		THIS_SHOULD_NEVER_HAPPEN;
		exit(EXIT_FAILURE);
	}

	while (need >= *alloc_len)
		*alloc_len = checked_double(*alloc_len);

	*str = (char *) mvk_realloc(*str, *alloc_len);
}

void mvk_strncpy_alloc(char **str, size_t *alloc_len, size_t *offset, const char *src, size_t n)
{
	reserve_bytes(str, alloc_len, offset, n);

	for (size_t copied = 0; copied < n && '\0' != *src; copied++)
		(*str)[(*offset)++] = *src++;

	(*str)[*offset] = '\0';
}

void mvk_strcpy_alloc(char **str, size_t *alloc_len, size_t *offset, const char *src)
{
	mvk_strncpy_alloc(str, alloc_len, offset, src, strlen(src));
}

void mvk_chrcpy_alloc(char **str, size_t *alloc_len, size_t *offset, char c)
{
	mvk_strncpy_alloc(str, alloc_len, offset, &c, 1);
}

void mvk_str_memcpy_alloc(char **str, size_t *alloc_len, size_t *offset, const char *src, size_t n)
{
	reserve_bytes(str, alloc_len, offset, n);
	memcpy(*str + *offset, src, n);
	*offset += n;
	(*str)[*offset] = '\0';
}
