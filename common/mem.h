/* Allocation wrappers that never return null, bounded formatting into fixed buffers,
 * heap formatting and the growable buffer (data, alloc, offset) writers.
 * Nothing here reports memory exhaustion to a caller: the process logs and exits. */
#ifndef MVK_COMMON_MEM_H
#define MVK_COMMON_MEM_H

#include <stddef.h>
#include <stdarg.h>

#ifdef __cplusplus
extern "C" {
#endif

void *mvk_malloc2(const char *filename, int line, void *old, size_t size);
void *mvk_calloc2(const char *filename, int line, void *old, size_t nmemb, size_t size);
void *mvk_realloc2(const char *filename, int line, void *old, size_t size);
char *mvk_strdup2(const char *filename, int line, char *old, const char *str);

#define mvk_malloc(old, size) mvk_malloc2(__FILE__, __LINE__, old, size)
#define mvk_calloc(old, nmemb, size) mvk_calloc2(__FILE__, __LINE__, old, nmemb, size)
#define mvk_realloc(src, size) mvk_realloc2(__FILE__, __LINE__, src, size)
#define mvk_strdup(old, str) mvk_strdup2(__FILE__, __LINE__, old, str)

#define mvk_free(ptr)                                                                                      \
	do                                                                                                 \
	{                                                                                                  \
		if (ptr)                                                                                   \
		{                                                                                          \
			free(ptr);                                                                         \
			ptr = NULL;                                                                        \
		}                                                                                          \
	} while (0)

void mvk_malloc_trim(void);

const char *mvk_strerror(int errnum);
const char *get_program_name(const char *path);
void *mvk_guaranteed_memset(void *buf, int c, size_t n);

size_t mvk_vsnprintf(char *str, size_t count, const char *fmt, va_list args);
size_t mvk_snprintf(char *str, size_t count, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
size_t mvk_strlcpy(char *dst, const char *src, size_t siz);

size_t mvk_vsnprintf_check_len(const char *fmt, va_list args);
char *mvk_dvsprintf(char *dest, const char *f, va_list args);
char *mvk_dsprintf(char *dest, const char *f, ...) __attribute__((format(printf, 2, 3)));

void mvk_snprintf_alloc(char **str, size_t *alloc_len, size_t *offset, const char *fmt, ...)
	__attribute__((format(printf, 4, 5)));
void mvk_strncpy_alloc(char **str, size_t *alloc_len, size_t *offset, const char *src, size_t n);
void mvk_strcpy_alloc(char **str, size_t *alloc_len, size_t *offset, const char *src);
void mvk_chrcpy_alloc(char **str, size_t *alloc_len, size_t *offset, char c);
void mvk_str_memcpy_alloc(char **str, size_t *alloc_len, size_t *offset, const char *src, size_t n);

#ifdef __cplusplus
}
#endif

#include <stdlib.h>

#endif
