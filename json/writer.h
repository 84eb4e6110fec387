/* Compact JSON text composed in place: every call leaves a complete, zero-terminated
 * text with the insertion point on the innermost closing bracket. Also holds the
 * thread's last JSON error text. Never emits whitespace. Names and values come out as
 * valid UTF-8, each invalid sequence as '?', except raw texts and values added as bytes. */
#ifndef MVK_JSON_WRITER_H
#define MVK_JSON_WRITER_H

#include <stddef.h>
#include <stdint.h>

#define MVK_JSON_STAT_BUF_LEN 4096
#define MVK_JSON_STRERROR_LEN 255

/* value type codes shared by the writer, the reader and the tree */
typedef enum
{
	MVK_JSON_TYPE_UNKNOWN = 0,
	MVK_JSON_TYPE_STRING = 1,
	MVK_JSON_TYPE_INT = 2, /* a number as written in the text */
	MVK_JSON_TYPE_ARRAY = 3,
	MVK_JSON_TYPE_OBJECT = 4,
	MVK_JSON_TYPE_NULL = 5,
	MVK_JSON_TYPE_TRUE = 6,
	MVK_JSON_TYPE_FALSE = 7,
	MVK_JSON_TYPE_NUMBER = 8 /* a number held as a double in a tree node */
} mvk_json_type_t;

typedef struct
{
	char *buffer; /* the text, always zero-terminated */
	char inline_buffer[MVK_JSON_STAT_BUF_LEN];
	size_t buffer_allocated;
	size_t buffer_offset; /* the innermost open container's closing bracket */
	size_t buffer_size;   /* text length without the zero byte */
	int status;           /* 1 when the innermost container already has an element */
	int level;            /* open containers, 1 right after initialisation */
} mvk_json_t;

#ifdef __cplusplus
extern "C"
{
#endif

	void mvk_json_init(mvk_json_t *j, size_t allocate);
	void mvk_json_initarray(mvk_json_t *j, size_t allocate);
	int mvk_json_init_with(mvk_json_t *j, const char *src, size_t len);
	void mvk_json_clean(mvk_json_t *j);
	void mvk_json_free(mvk_json_t *j);

	void mvk_json_addobject(mvk_json_t *j, const char *name);
	void mvk_json_addarray(mvk_json_t *j, const char *name);
	void mvk_json_addstring(mvk_json_t *j, const char *name, const char *string, mvk_json_type_t type);
	size_t mvk_json_addstring_limit(mvk_json_t *j, const char *name, const char *string,
	                                mvk_json_type_t type, size_t size_limit);
	/* a quoted value whose bytes from 0x80 up are copied as they are, invalid UTF-8
	 * included: only for texts this system reads back itself that must keep their
	 * exact bytes, such as file names in state files */
	void mvk_json_addbytes(mvk_json_t *j, const char *name, const char *string);
	void mvk_json_addraw(mvk_json_t *j, const char *name, const char *data);
	void mvk_json_adduint64(mvk_json_t *j, const char *name, uint64_t value);
	void mvk_json_addint64(mvk_json_t *j, const char *name, int64_t value);
	void mvk_json_addfloat(mvk_json_t *j, const char *name, double value);
	void mvk_json_adddouble(mvk_json_t *j, const char *name, double value);
	int mvk_json_close(mvk_json_t *j);

	void mvk_json_escape(char **string);
	mvk_json_t *mvk_json_clone(const mvk_json_t *src);

	void mvk_set_json_strerror(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
	const char *mvk_json_strerror(void);

#ifdef __cplusplus
}
#endif

#endif
