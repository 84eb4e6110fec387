#include "regexp/regexp.h"

#include "common/common.h"
#include "common/codes.h"
#include "common/time.h"
#include "common/utf8.h"
#include "common/vector.h"

#include <ctype.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>

/* Bounds on the work of one match, so a pathological pattern fails with an error
 * instead of hanging a worker or overflowing its stack. */
#define MVK_REGEXP_MATCH_LIMIT 1000000
#define MVK_REGEXP_STACK_CAP 80000000
#define MVK_REGEXP_STACK_FALLBACK 8000000
#define MVK_REGEXP_STACK_PER_DEPTH 800

#define MVK_PCRE2_ERROR_LEN 120

/* global replace gives up rather than tie up a worker or build a huge text */
#define MVK_REGEXP_REPL_SECONDS 3
#define MVK_REGEXP_REPL_MAX 16777215
#define MVK_REGEXP_REPL_TEMPLATE_LIMIT 16777216

/* The compile cache: a few patterns applied to many log or file lines in turn. Every
 * entry is machine code, whose translation costs several interpreter matches, so records
 * of one global expression that take turns on each line must not push each other out.
 * The entry used last stands first. It lives until the thread ends, which frees it. */
#define MVK_REGEXP_CACHE_ENTRIES 8

struct cache_entry
{
	mvk_regexp_t *regexp;
	char *pattern;
	int flags;
	/* the entry has machine code to run */
	int jit;
	/* the pattern names an escape that the machine code gets wrong outside ASCII */
	int faulty_escape;
};

struct compile_cache
{
	cache_entry entries[MVK_REGEXP_CACHE_ENTRIES] = {};
	int used = 0;
	/* the text a scan named, unchanged while the scan lasts, and the handle it has been
	 * found equal to since; no handle while none is known */
	const char *scan_pattern = NULL;
	const mvk_regexp_t *scan_regexp = NULL;

	~compile_cache()
	{
		for (int i = 0; i < used; i++)
		{
			mvk_regexp_free(entries[i].regexp);
			mvk_free(entries[i].pattern);
		}
	}
};

static thread_local compile_cache cache;

/* One match data block reused by every match of the thread instead of one allocation per
 * subject; it grows when a caller asks for more offset pairs than it holds. The
 * interpreter keeps its backtracking frames in the block, so a block whose frames grew
 * past MVK_REGEXP_FRAMES_KEEP on a deep match is dropped after it. */
#define MVK_REGEXP_FRAMES_KEEP (1024 * 1024)

struct match_scratch
{
	pcre2_match_data *match_data = NULL;
	uint32_t pairs = 0;
	PCRE2_SIZE largest_block = 0;

	void drop()
	{
		pcre2_match_data_free(match_data);
		match_data = NULL;
		pairs = 0;
		largest_block = 0;
	}

	~match_scratch()
	{
		drop();
	}
};

static thread_local match_scratch scratch;

/* PCRE2 expects a null pointer, not an exit, when memory runs out, as with its own
 * default functions; these only note the largest block */
static void *scratch_malloc(PCRE2_SIZE size, void *data)
{
	match_scratch *owner = (match_scratch *) data;

	owner->largest_block = MAX(owner->largest_block, size);
	return malloc(size);
}

static void scratch_free(void *block, void *data)
{
	(void) data;
	free(block);
}

static pcre2_match_data *scratch_create(uint32_t pairs)
{
	pcre2_general_context *memory = pcre2_general_context_create(scratch_malloc, scratch_free, &scratch);
	pcre2_match_data *match_data;

	if (NULL == memory)
		return NULL;

	/* the block keeps its own copy of the memory functions */
	match_data = pcre2_match_data_create(pairs, memory);
	pcre2_general_context_free(memory);

	return match_data;
}

static thread_local size_t rxp_stacklimit = 0;

static char *decode_pcre2_compile_error(int error_code, PCRE2_SIZE error_offset, int flags)
{
	PCRE2_UCHAR buf[MVK_PCRE2_ERROR_LEN];
	int ret;

	if (0 > (ret = pcre2_get_error_message(error_code, buf, sizeof(buf))))
		return mvk_dsprintf(NULL, "pcre2_get_error_message(%d, ...) failed with error %d", error_code,
		                    ret);

	return mvk_dsprintf(NULL, "%s, position %zu, flags:0x%x", (const char *) buf, (size_t) error_offset,
	                    (unsigned int) flags);
}

static char *decode_pcre2_match_error(int error_code)
{
	char *buf = (char *) mvk_malloc(NULL, MVK_PCRE2_ERROR_LEN);
	int ret;

	if (0 > (ret = pcre2_get_error_message(error_code, (PCRE2_UCHAR *) buf, MVK_PCRE2_ERROR_LEN)))
	{
		mvk_snprintf(buf, MVK_PCRE2_ERROR_LEN,
		             "pcre2_get_error_message(%d, ...) failed with error %d", error_code, ret);
	}

	return buf;
}

static void set_error(char **err_msg, char *text)
{
	if (NULL == err_msg)
	{
		mvk_free(text);
		return;
	}

	mvk_free(*err_msg);
	*err_msg = text;
}

/* Capture groups cost matching time, so they are kept only when the pattern refers back
 * to one: "\1".."\9" or "\g". An escaped backslash is skipped with its pair. */
static int strip_auto_capture_unless_backreferenced(const char *pattern, int flags)
{
	for (const char *p = pattern; '\0' != *p; p++)
	{
		if ('\\' != *p)
			continue;

		if (('1' <= p[1] && p[1] <= '9') || 'g' == p[1])
			return flags & ~PCRE2_NO_AUTO_CAPTURE;

		if ('\\' == p[1])
			p++;
		else if ('\0' == p[1])
			break;
	}

	return flags;
}

static int regexp_compile(const char *pattern, int flags, mvk_regexp_t **regexp, char **err_msg)
{
	int error_code;
	PCRE2_SIZE error_offset;
	pcre2_code *code;
	pcre2_match_context *match_context;

	if (0 != (flags & PCRE2_NO_AUTO_CAPTURE))
		flags = strip_auto_capture_unless_backreferenced(pattern, flags);

	code = pcre2_compile((PCRE2_SPTR) pattern, PCRE2_ZERO_TERMINATED,
	                     (uint32_t) flags | PCRE2_UTF | PCRE2_MATCH_INVALID_UTF, &error_code, &error_offset,
	                     NULL);

	/* the scan for back-references cannot see a group called by number or name ("(?1)",
	 * "(?&name)", "\k<name>"), which exists only with captures: a pattern that is valid as
	 * written must not be refused for the saving */
	if (NULL == code && 0 != (flags & PCRE2_NO_AUTO_CAPTURE))
	{
		int retry_code;
		PCRE2_SIZE retry_offset;

		/* a pattern wrong either way keeps the error it always had */
		code = pcre2_compile((PCRE2_SPTR) pattern, PCRE2_ZERO_TERMINATED,
		                     (uint32_t) (flags & ~PCRE2_NO_AUTO_CAPTURE) | PCRE2_UTF | PCRE2_MATCH_INVALID_UTF,
		                     &retry_code, &retry_offset, NULL);
	}

	if (NULL == code)
	{
		set_error(err_msg, decode_pcre2_compile_error(error_code, error_offset, flags));
		return FAIL;
	}

	if (NULL == regexp)
	{
		pcre2_code_free(code);
		return SUCCEED;
	}

	if (NULL == (match_context = pcre2_match_context_create(NULL)))
	{
		pcre2_code_free(code);
		set_error(err_msg, mvk_strdup(NULL, "cannot create pcre2 match context"));
		return FAIL;
	}

	*regexp = (mvk_regexp_t *) mvk_malloc(NULL, sizeof(mvk_regexp_t));
	(*regexp)->code = code;
	(*regexp)->match_context = match_context;

	return SUCCEED;
}

/* What the library's machine code answers otherwise than its interpreter, with invalid UTF
 * allowed as every pattern here is compiled. PCRE2 10.42, as Debian 12 ships it, matches
 * \S, \W and \D on no character of more than one byte, and around invalid UTF-8 it ends the
 * subject and tries start positions elsewhere than the interpreter, which takes each run of
 * valid characters as a subject of its own; later releases mend this. On ASCII subjects the
 * two always agree, and the same escapes inside a class, or a negated class of their
 * opposites ([^\s] for \S), are matched right. So where the probe finds a fault, a pattern
 * is compiled with such escapes spelled as classes, and only what that cannot mend goes to
 * the interpreter: subjects beyond ASCII for a pattern still naming a faulty escape (one
 * this reading cannot spell, or whose class is faulty too), invalid UTF-8 for every
 * pattern. The interpreter costs ten to thirty times the machine code per subject. */
enum probe_kind
{
	/* the escape as it stands; a difference makes it faulty */
	PROBE_ESCAPE,
	/* the escape in a class and its negated opposite; a difference keeps it unspelled */
	PROBE_CLASS,
	/* invalid UTF-8 read otherwise */
	PROBE_INVALID_UTF8
};

static constexpr const struct
{
	const char *pattern;
	const char *subject;
	char escape;
	probe_kind kind;
} jit_probes[] = {
    /* a single item, then a repeat of it, on characters of two, three and four bytes */
    {"^\\S\\S{2}$", "\xd0\xb6\xe4\xb8\xad\xf0\x9f\x98\x80", 'S', PROBE_ESCAPE},
    {"^[^\\s][\\S]{2}$", "\xd0\xb6\xe4\xb8\xad\xf0\x9f\x98\x80", 'S', PROBE_CLASS},
    {"^\\W\\W{2}$", "\xd0\xb6\xe4\xb8\xad\xf0\x9f\x98\x80", 'W', PROBE_ESCAPE},
    {"^[^\\w][\\W]{2}$", "\xd0\xb6\xe4\xb8\xad\xf0\x9f\x98\x80", 'W', PROBE_CLASS},
    {"^\\D\\D{2}$", "\xd0\xb6\xe4\xb8\xad\xf0\x9f\x98\x80", 'D', PROBE_ESCAPE},
    {"^[^\\d][\\D]{2}$", "\xd0\xb6\xe4\xb8\xad\xf0\x9f\x98\x80", 'D', PROBE_CLASS},
    /* the interpreter ends the subject at an invalid byte and starts no match inside it */
    {"x\\z", "x\x80", 0, PROBE_INVALID_UTF8},
    {"\\B", "a\x80", 0, PROBE_INVALID_UTF8},
};

#define MVK_REGEXP_PROBE_LETTERS (sizeof(jit_probes) / sizeof(jit_probes[0]) + 1)

struct jit_faults
{
	/* letters of the escapes, as written after the backslash: every faulty one, those
	 * spelled as classes, and those that stay faulty after the spelling */
	char faulty[MVK_REGEXP_PROBE_LETTERS];
	char spelled[MVK_REGEXP_PROBE_LETTERS];
	char unspelled[MVK_REGEXP_PROBE_LETTERS];
	int invalid_utf8;
};

/* 1 when the machine code answers the subject otherwise than the interpreter */
static int probe_differs(const char *pattern, const char *subject)
{
	int error_code, differs = 0;
	PCRE2_SIZE error_offset, len = strlen(subject);
	pcre2_code *code = pcre2_compile((PCRE2_SPTR) pattern, PCRE2_ZERO_TERMINATED,
	                                 PCRE2_MULTILINE | PCRE2_UTF | PCRE2_MATCH_INVALID_UTF, &error_code,
	                                 &error_offset, NULL);
	pcre2_match_data *match_data = pcre2_match_data_create(1, NULL);

	if (NULL != code && NULL != match_data && 0 == pcre2_jit_compile(code, PCRE2_JIT_COMPLETE))
	{
		const PCRE2_SIZE *ovector = pcre2_get_ovector_pointer(match_data);
		int r = pcre2_match(code, (PCRE2_SPTR) subject, len, 0, PCRE2_NO_UTF_CHECK | PCRE2_NO_JIT,
		                    match_data, NULL);
		PCRE2_SIZE start = 0 <= r ? ovector[0] : 0, end = 0 <= r ? ovector[1] : 0;
		int jit_r = pcre2_jit_match(code, (PCRE2_SPTR) subject, len, 0, PCRE2_NO_UTF_CHECK, match_data,
		                            NULL);

		differs = r != jit_r || (0 <= r && (start != ovector[0] || end != ovector[1]));
	}

	pcre2_match_data_free(match_data);
	pcre2_code_free(code);

	return differs;
}

static void add_letter(char *letters, char letter)
{
	if (NULL == strchr(letters, letter))
		letters[strlen(letters)] = letter;
}

static jit_faults probe_jit_faults(void)
{
	jit_faults faults = {};
	char escapes[MVK_REGEXP_PROBE_LETTERS] = "", classes[MVK_REGEXP_PROBE_LETTERS] = "";

	for (const auto &probe : jit_probes)
	{
		if (0 == probe_differs(probe.pattern, probe.subject))
			continue;

		switch (probe.kind)
		{
		case PROBE_ESCAPE:
			add_letter(escapes, probe.escape);
			break;
		case PROBE_CLASS:
			add_letter(classes, probe.escape);
			break;
		case PROBE_INVALID_UTF8:
			faults.invalid_utf8 = 1;
			break;
		}
	}

	for (const char *letter = escapes; '\0' != *letter; letter++)
	{
		add_letter(faults.faulty, *letter);
		add_letter(NULL == strchr(classes, *letter) ? faults.spelled : faults.unspelled, *letter);
	}

	/* an escape right on its own but wrong in a class is kept away wherever it stands */
	for (const char *letter = classes; '\0' != *letter; letter++)
	{
		add_letter(faults.faulty, *letter);
		add_letter(faults.unspelled, *letter);
	}

	return faults;
}

/* probed once per process, on the first pattern that goes into the cache; workers forked
 * after it inherit the answer */
static const jit_faults &jit_faults_found(void)
{
	static const jit_faults faults = probe_jit_faults();

	return faults;
}

/* Reads the pattern as the back-reference scan does: an escaped backslash is skipped with
 * its pair. A faulty letter anywhere (in a class, quoted, in a comment) counts, which can
 * only send a subject to the interpreter that did not need it. */
static int names_faulty_escape(const char *pattern, const char *escapes)
{
	if ('\0' == *escapes)
		return 0;

	for (const char *p = pattern; '\0' != *p; p++)
	{
		if ('\\' != *p)
			continue;

		if ('\0' == p[1])
			break;

		if (NULL != strchr(escapes, p[1]))
			return 1;

		if ('\\' == p[1])
			p++;
	}

	return 0;
}

/* The length of the escape at p, a backslash with something after it: a quoted run
 * "\Q...\E" (to the end of the pattern without "\E"), a control escape with its character
 * (which may be a bracket or a backslash), or a pair. */
static size_t escape_length(const char *p)
{
	if ('Q' == p[1])
	{
		const char *end = strstr(p + 2, "\\E");

		return NULL != end ? (size_t) (end + 2 - p) : strlen(p);
	}

	return 'c' == p[1] && '\0' != p[2] ? 3 : 2;
}

/* A POSIX class "[:name:]" (or "[.x.]", "[=x=]") at p inside a class, read as the library
 * reads it: the terminator before any "]", skipping "\]" and "\\". Its length, or 0. */
static size_t posix_class_length(const char *p)
{
	char terminator = p[1];

	for (const char *q = p + 2; '\0' != q[0] && '\0' != q[1]; q++)
	{
		if ('\\' == *q && (']' == q[1] || '\\' == q[1]))
			q++;
		else if (('[' == *q && terminator == q[1]) || ']' == *q)
			return 0;
		else if (terminator == *q && ']' == q[1])
			return (size_t) (q + 2 - p);
	}

	return 0;
}

/* The length of the character class opening at p, read as the library reads it: "\E" and
 * empty "\Q\E" before and after a leading "^" are passed over, a "]" then is a member,
 * escapes, quoted runs and POSIX classes are members; 0 when it never closes. */
static size_t class_length(const char *p)
{
	const char *q = p + 1;
	int negated = 0;

	for (;;)
	{
		if ('\\' == q[0] && 'E' == q[1])
			q += 2;
		else if (0 == strncmp(q, "\\Q\\E", 4))
			q += 4;
		else if (0 == negated && '^' == *q)
		{
			negated = 1;
			q++;
		}
		else
			break;
	}

	for (int first = 1;; first = 0)
	{
		size_t n;

		if ('\0' == *q)
			return 0;

		if (']' == *q && 0 == first)
			return (size_t) (q + 1 - p);

		if ('\\' == q[0] && '\0' != q[1])
			n = escape_length(q);
		else if ('[' != q[0] || '\0' == q[1] || NULL == strchr(":.=", q[1]) || 0 == (n = posix_class_length(q)))
			n = 1;

		q += n;
	}
}

/* The pattern with each of the escapes that stands outside a class spelled as the negated
 * class of its opposite (\S as [^\s]), which means the same; inside a class, quoted or as
 * the character of "\c" nothing changes. Null for a pattern whose text this reading may not
 * follow: a verb or a callout, whose text may hold a bracket that opens no class, and
 * extended mode, whose comments may. */
static char *spell_escapes_as_classes(const char *pattern, const char *escapes)
{
	char *out = NULL;
	size_t alloc = 0, offset = 0;

	for (const char *p = pattern; '\0' != *p;)
	{
		size_t n = 1;

		if ('\\' == p[0] && '\0' != p[1] && NULL != strchr(escapes, p[1]))
		{
			mvk_strcpy_alloc(&out, &alloc, &offset, "[^\\");
			mvk_chrcpy_alloc(&out, &alloc, &offset, (char) (p[1] - 'A' + 'a'));
			mvk_chrcpy_alloc(&out, &alloc, &offset, ']');
			p += 2;
			continue;
		}

		if ('\\' == p[0] && '\0' != p[1])
			n = escape_length(p);
		else if ('[' == p[0])
			n = class_length(p);
		else if ('(' == p[0] && '?' == p[1] && '#' == p[2])
		{
			const char *end = strchr(p, ')');

			n = NULL != end ? (size_t) (end + 1 - p) : 0;
		}
		else if ('(' == p[0] && ('*' == p[1] || ('?' == p[1] && 'C' == p[2])))
			n = 0;
		else if ('(' == p[0] && '?' == p[1])
		{
			/* option letters, as in "(?i)", "(?-x)", "(?^x:" */
			for (const char *q = p + 2; 0 != isalpha((unsigned char) *q) || '-' == *q || '^' == *q; q++)
			{
				if ('x' == *q)
					n = 0;
			}
		}

		if (0 == n)
		{
			mvk_free(out);
			return NULL;
		}

		mvk_strncpy_alloc(&out, &alloc, &offset, p, n);
		p += n;
	}

	return out;
}

static int pattern_info_equal(const pcre2_code *a, const pcre2_code *b, uint32_t what)
{
	uint32_t value_a = 0, value_b = 0;

	return 0 == pcre2_pattern_info(a, what, &value_a) && 0 == pcre2_pattern_info(b, what, &value_b) &&
	       value_a == value_b;
}

/* the groups and names that templates and callers see */
static int same_groups(const pcre2_code *a, const pcre2_code *b)
{
	uint32_t count = 0, size = 0;
	PCRE2_SPTR table_a = NULL, table_b = NULL;

	if (0 == pattern_info_equal(a, b, PCRE2_INFO_CAPTURECOUNT) ||
	    0 == pattern_info_equal(a, b, PCRE2_INFO_BACKREFMAX) ||
	    0 == pattern_info_equal(a, b, PCRE2_INFO_MINLENGTH) ||
	    0 == pattern_info_equal(a, b, PCRE2_INFO_NAMECOUNT) ||
	    0 == pattern_info_equal(a, b, PCRE2_INFO_NAMEENTRYSIZE))
	{
		return 0;
	}

	pcre2_pattern_info(a, PCRE2_INFO_NAMECOUNT, &count);
	pcre2_pattern_info(a, PCRE2_INFO_NAMEENTRYSIZE, &size);
	pcre2_pattern_info(a, PCRE2_INFO_NAMETABLE, &table_a);
	pcre2_pattern_info(b, PCRE2_INFO_NAMETABLE, &table_b);

	return 0 == count || 0 == memcmp(table_a, table_b, (size_t) count * size * sizeof(PCRE2_UCHAR));
}

/* Readies a compiled pattern for machine code on a library with faults: the faulty escapes
 * are spelled as classes where they can be, the code of the spelled pattern taking the
 * place of the first. 1 when the pattern still names a faulty escape, whose subjects
 * beyond ASCII must go to the interpreter. */
static int spell_for_machine_code(mvk_regexp_t *compiled, const char *pattern, int flags)
{
	const jit_faults &faults = jit_faults_found();
	mvk_regexp_t *spelled = NULL;
	char *text, *error = NULL;
	int faulty;

	if (0 == names_faulty_escape(pattern, faults.faulty))
		return 0;

	if (0 == names_faulty_escape(pattern, faults.spelled) ||
	    NULL == (text = spell_escapes_as_classes(pattern, faults.spelled)))
	{
		return 1;
	}

	if (SUCCEED == regexp_compile(text, flags, &spelled, &error) && 0 != same_groups(compiled->code, spelled->code))
	{
		pcre2_code *code = compiled->code;

		compiled->code = spelled->code;
		spelled->code = code;
		faulty = names_faulty_escape(text, faults.unspelled);
	}
	else
		faulty = 1;

	mvk_regexp_free(spelled);
	mvk_free(error);
	mvk_free(text);

	return faulty;
}

static const char *first_byte_above_ascii(const char *text, size_t len)
{
	size_t i = 0;

	for (; i + sizeof(uint64_t) <= len; i += sizeof(uint64_t))
	{
		uint64_t word;

		memcpy(&word, text + i, sizeof(word));
		if (0 != (word & UINT64_C(0x8080808080808080)))
			break;
	}

	for (; i < len; i++)
	{
		if (0 != (text[i] & 0x80))
			return text + i;
	}

	return NULL;
}

/* whether the machine code answers this subject as the interpreter would; a handle that
 * is no cache entry has an unknown pattern, taken as naming a faulty escape */
static int jit_fits_subject(int faulty_escape, const char *subject, size_t len)
{
	const jit_faults &faults = jit_faults_found();
	const char *above_ascii;

	if ('\0' == faults.faulty[0] && 0 == faults.invalid_utf8)
		return 1;

	if (NULL == (above_ascii = first_byte_above_ascii(subject, len)))
		return 1;

	if (0 != faulty_escape && '\0' != faults.faulty[0])
		return 0;

	/* the text before the first byte above ASCII is whole characters */
	return 0 == faults.invalid_utf8 ||
	       SUCCEED == mvk_is_utf8_nbytes(above_ascii, len - (size_t) (above_ascii - subject));
}

static int regexp_has_jit(const mvk_regexp_t *regexp)
{
	size_t jit_size = 0;

	return 0 == pcre2_pattern_info(regexp->code, PCRE2_INFO_JITSIZE, &jit_size) && 0 != jit_size;
}

/* Moves entry i to the front, where the match path finds it. */
static void cache_touch(int i)
{
	cache_entry hit = cache.entries[i];

	memmove(&cache.entries[1], &cache.entries[0], (size_t) i * sizeof(cache_entry));
	cache.entries[0] = hit;
}

/* Handles from the cache belong to it: valid until the thread's cached compiles of other
 * patterns push them out, never freed by the caller. */
static int regexp_prepare(const char *pattern, int flags, mvk_regexp_t **regexp, char **err_msg)
{
	cache_entry *front = &cache.entries[0];
	mvk_regexp_t *compiled;

	if (0 < cache.used && pattern == cache.scan_pattern && front->regexp == cache.scan_regexp &&
	    flags == front->flags)
	{
		*regexp = front->regexp;
		return SUCCEED;
	}

	for (int i = 0; i < cache.used; i++)
	{
		if (flags == cache.entries[i].flags && 0 == strcmp(cache.entries[i].pattern, pattern))
		{
			cache_touch(i);

			if (pattern == cache.scan_pattern)
				cache.scan_regexp = front->regexp;

			*regexp = front->regexp;
			return SUCCEED;
		}
	}

	if (FAIL == regexp_compile(pattern, flags, &compiled, err_msg))
	{
		*regexp = NULL;
		return FAIL;
	}

	if (MVK_REGEXP_CACHE_ENTRIES == cache.used)
	{
		cache_entry *last = &cache.entries[MVK_REGEXP_CACHE_ENTRIES - 1];

		/* a freed handle's address may come back for another pattern */
		if (last->regexp == cache.scan_regexp)
			cache.scan_regexp = NULL;

		mvk_regexp_free(last->regexp);
		mvk_free(last->pattern);
		cache.used--;
	}

	cache.used++;
	cache_touch(cache.used - 1);
	front->regexp = compiled;
	front->pattern = mvk_strdup(NULL, pattern);
	front->flags = flags;
	/* Every entry is translated to machine code before its first match: the machine code
	 * counts the match limit its own way and keeps no depth limit, so a subject that the
	 * interpreter gives up on may match there, and an entry translated only after some
	 * uses would answer one pattern and one subject differently as it aged. Without
	 * machine code (no JIT in the library, or it refused the pattern) the interpreter
	 * matches every time. */
	front->faulty_escape = spell_for_machine_code(compiled, pattern, flags);
	front->jit = 0 == pcre2_jit_compile(compiled->code, PCRE2_JIT_COMPLETE) && 0 != regexp_has_jit(compiled);

	if (pattern == cache.scan_pattern)
		cache.scan_regexp = compiled;

	*regexp = compiled;

	return SUCCEED;
}

/* The depth limit follows the stack the process really has, read once per thread. */
static uint32_t compute_match_recursion_limit(void)
{
	if (0 == rxp_stacklimit)
	{
		struct rlimit rlim;

		if (0 == getrlimit(RLIMIT_STACK, &rlim))
			rxp_stacklimit = MIN(rlim.rlim_cur, (rlim_t) MVK_REGEXP_STACK_CAP);
	}

	if (0 == rxp_stacklimit)
		rxp_stacklimit = MVK_REGEXP_STACK_FALLBACK;

	return (uint32_t) (rxp_stacklimit / MVK_REGEXP_STACK_PER_DEPTH);
}

/* 1 when the handle's machine code is to match the subject, 0 for the interpreter */
static int machine_code_for(const mvk_regexp_t *regexp, const char *subject, size_t len)
{
	const cache_entry *entry = NULL;

	for (int i = 0; i < cache.used; i++)
	{
		if (regexp == cache.entries[i].regexp)
		{
			entry = &cache.entries[i];
			break;
		}
	}

	if (NULL != entry)
		return 0 != entry->jit && 0 != jit_fits_subject(entry->faulty_escape, subject, len);

	/* a handle of the caller's own, translated by the caller: its pattern is unknown */
	return 0 != regexp_has_jit(regexp) && 0 != jit_fits_subject(1, subject, len);
}

static int offset_to_int(PCRE2_SIZE offset)
{
	return PCRE2_UNSET == offset ? -1 : (int) offset;
}

/* The single match path: 1 match, 0 no match, -1 failure. Offsets are ints, so a subject
 * past INT_MAX bytes is refused rather than matched with offsets that would wrap. */
static int regexp_exec(const char *subject, const mvk_regexp_t *regexp, uint32_t options, int count,
                       mvk_match_offsets_t *offsets, char **err_msg, size_t start_offset)
{
	pcre2_match_data *match_data;
	size_t len = strlen(subject);
	int r, ret, jit;
	uint32_t pairs = MAX((uint32_t) count, (uint32_t) MVK_REGEXP_GROUPS_MAX);

	if ((size_t) INT_MAX < len)
	{
		set_error(err_msg, mvk_strdup(NULL, "subject string is too long"));
		return -1;
	}

	pcre2_set_match_limit(regexp->match_context, MVK_REGEXP_MATCH_LIMIT);
	pcre2_set_depth_limit(regexp->match_context, compute_match_recursion_limit());

	if (scratch.pairs < pairs)
	{
		scratch.drop();

		if (NULL == (scratch.match_data = scratch_create(pairs)))
		{
			mvk_log(LOG_LEVEL_WARNING, "%s() cannot create pcre2 match data of size %d",
			        "regexp_exec", count);
			return -1;
		}

		scratch.pairs = pairs;
	}

	match_data = scratch.match_data;

	/* the cache's own entry skips the checks of the general entry point, which would only
	 * hand over to the machine code */
	if (0 != (jit = machine_code_for(regexp, subject, len)))
	{
		r = pcre2_jit_match(regexp->code, (PCRE2_SPTR) subject, len, start_offset,
		                    options | PCRE2_NO_UTF_CHECK, match_data, regexp->match_context);
	}
	else
	{
		r = pcre2_match(regexp->code, (PCRE2_SPTR) subject, len, start_offset,
		                options | PCRE2_NO_UTF_CHECK | PCRE2_NO_JIT, match_data, regexp->match_context);
	}

	/* Where the machine code gives up (its own match limit, its stack) the interpreter
	 * judges the subject again with the match and depth limits, error codes and texts of
	 * its own. Both give up on the pattern and subject alone, never on what was matched
	 * before, so the answer stays one. */
	if (0 > r && PCRE2_ERROR_NOMATCH != r && 0 != jit)
	{
		r = pcre2_match(regexp->code, (PCRE2_SPTR) subject, len, start_offset,
		                options | PCRE2_NO_UTF_CHECK | PCRE2_NO_JIT, match_data, regexp->match_context);
	}

	if (0 <= r)
	{
		if (NULL != offsets)
		{
			const PCRE2_SIZE *ovector = pcre2_get_ovector_pointer(match_data);
			/* 0 means the vector was too small: every pair in it is filled */
			int n = (0 == r || r > count) ? count : r;

			for (int i = 0; i < n; i++)
			{
				offsets[i].start = offset_to_int(ovector[2 * i]);
				offsets[i].end = offset_to_int(ovector[2 * i + 1]);
			}
		}

		ret = 1;
	}
	else if (PCRE2_ERROR_NOMATCH == r)
		ret = 0;
	else
	{
		if (NULL != err_msg || MVK_CHECK_LOG_LEVEL(LOG_LEVEL_DEBUG))
		{
			char *msg = decode_pcre2_match_error(r);

			mvk_log(
			    LOG_LEVEL_DEBUG,
			    "%s() pcre2_match() returned error %d '%s' while matching against subject string "
			    "'%s'",
			    "regexp_exec", r, msg, subject);
			set_error(err_msg, msg);
		}

		ret = -1;
	}

	if (MVK_REGEXP_FRAMES_KEEP < scratch.largest_block)
		scratch.drop();

	return ret;
}

/* Bytes that stand for themselves wherever they occur outside a character class, whatever
 * options the pattern sets later: no metacharacter, no escape, nothing extended mode or
 * UTF would read differently, and never part of a line end. */
static int is_plain_literal(char c)
{
	return ('a' <= c && 'z' >= c) || ('A' <= c && 'Z' >= c) || ('0' <= c && '9' >= c) ||
	       (NULL != strchr(" =_-/,:;'\"<>@%&!~`", c) && '\0' != c);
}

/* Both ways the same pattern is compiled for matching must agree that every match starts
 * with this byte: a second opinion on the reading of the pattern text, and a pattern that
 * either way fails to compile must reach the matcher to report it. */
static int starts_with_code_unit(const char *pattern, int flags, unsigned char unit)
{
	mvk_regexp_t *regexp = NULL;
	char *error = NULL;
	uint32_t type = 0, first = 0;
	int ret;

	if (FAIL == regexp_compile(pattern, flags, &regexp, &error))
	{
		mvk_free(error);
		return 0;
	}

	ret = 0 == pcre2_pattern_info(regexp->code, PCRE2_INFO_FIRSTCODETYPE, &type) && 1 == type &&
	      0 == pcre2_pattern_info(regexp->code, PCRE2_INFO_FIRSTCODEUNIT, &first) && unit == first;
	mvk_regexp_free(regexp);

	return ret;
}

size_t mvk_regexp_literal_prefix(const char *pattern, int flags)
{
	size_t n = 0;

	/* only case-sensitive patterns read as plain text; an alternative anywhere may do
	 * without the prefix */
	if (0 != (flags & ~(PCRE2_MULTILINE | PCRE2_NO_AUTO_CAPTURE)) || NULL != strchr(pattern, '|'))
		return 0;

	while (0 != is_plain_literal(pattern[n]))
		n++;

	/* a quantifier may repeat the last byte zero times */
	if (0 < n && NULL != strchr("?*+{", pattern[n]) && '\0' != pattern[n])
		n--;

	if (0 == n ||
	    0 == starts_with_code_unit(pattern, flags & ~PCRE2_NO_AUTO_CAPTURE, (unsigned char) *pattern) ||
	    0 == starts_with_code_unit(pattern, flags | PCRE2_NO_AUTO_CAPTURE, (unsigned char) *pattern))
	{
		return 0;
	}

	return n;
}

void mvk_regexp_scan_begin(const char *pattern)
{
	cache.scan_pattern = pattern;
	cache.scan_regexp = NULL;
}

void mvk_regexp_scan_end(void)
{
	cache.scan_pattern = NULL;
	cache.scan_regexp = NULL;
}

int mvk_regexp_compile(const char *pattern, mvk_regexp_t **regexp, char **err_msg)
{
	return mvk_regexp_compile_ext(pattern, regexp, PCRE2_MULTILINE | PCRE2_NO_AUTO_CAPTURE, err_msg);
}

int mvk_regexp_compile_ext(const char *pattern, mvk_regexp_t **regexp, int flags, char **err_msg)
{
	if (NULL != err_msg)
		*err_msg = NULL;

	return regexp_compile(pattern, flags, regexp, err_msg);
}

void mvk_regexp_free(mvk_regexp_t *regexp)
{
	if (NULL == regexp)
		return;

	pcre2_code_free(regexp->code);
	pcre2_match_context_free(regexp->match_context);
	mvk_free(regexp);
}

int mvk_regexp_match_precompiled(const char *string, const mvk_regexp_t *regexp)
{
	return 1 == regexp_exec(string, regexp, 0, 1, NULL, NULL, 0) ? SUCCEED : FAIL;
}

int mvk_regexp_match_precompiled2(const char *string, const mvk_regexp_t *regexp, char **err_msg)
{
	int ret = regexp_exec(string, regexp, 0, 1, NULL, err_msg, 0);

	/* a failure the library did not describe still owes the caller a text */
	if (-1 == ret && NULL != err_msg && NULL == *err_msg)
		*err_msg = mvk_strdup(NULL, "cannot create pcre2 match data");

	return ret;
}

int mvk_regexp2(const char *string, const char *pattern, int flags, char **match_start, int *len,
                char **err_msg)
{
	mvk_regexp_t *regexp;
	mvk_match_offsets_t match = {-1, -1};
	int ret;

	if (FAIL == regexp_prepare(pattern, flags, &regexp, err_msg))
		return -1;

	switch (ret = regexp_exec(string, regexp, 0, 1, &match, err_msg, 0))
	{
	case 1:
		if (NULL != match_start)
			*match_start = (char *) string + match.start;
		if (NULL != len)
			*len = match.end - match.start;
		return 1;
	case 0:
		if (NULL != len)
			*len = 0;
		return 0;
	default:
		return -2;
	}
}

static char *mvk_regexp(const char *string, const char *pattern, int flags, int *len)
{
	char *match_start = NULL, *err_msg = NULL;
	int match_len = 0, ret;

	if (NULL == string)
	{
		if (NULL != len)
			*len = -1;
		return NULL;
	}

	ret = mvk_regexp2(string, pattern, flags, &match_start, &match_len, &err_msg);
	mvk_free(err_msg);

	if (NULL != len)
		*len = 1 == ret ? match_len : (0 == ret ? 0 : -1);

	return 1 == ret ? match_start : NULL;
}

char *mvk_regexp_match(const char *string, const char *pattern, int *len)
{
	return mvk_regexp(string, pattern, PCRE2_MULTILINE, len);
}

char *mvk_regexp_match_full(const char *string, const char *pattern, int *len)
{
	return mvk_regexp(string, pattern, 0, len);
}

/* Appends at most n bytes, cut so that the output never grows past limit (0 = none). */
static void strncpy_alloc(char **str, size_t *alloc, size_t *offset, const char *src, size_t n, size_t limit)
{
	if (0 != limit && *offset + n > limit)
		n = limit > *offset ? limit - *offset : 0;

	mvk_strncpy_alloc(str, alloc, offset, src, n);
}

/* A cut at the limit may split a character; the split rest would read as garbage. */
static void drop_cut_utf8_tail(char *out, size_t *offset)
{
	char *p;

	if (0 == *offset || 0 == (out[*offset - 1] & 0x80))
		return;

	for (p = out + *offset - 1; p > out && 0x80 == (*p & 0xc0); p--)
		;

	if (mvk_utf8_char_len(p) != (size_t) (out + *offset - p))
	{
		*p = '\0';
		*offset = (size_t) (p - out);
	}
}

static char *regexp_sub_replace(const char *text, const char *output_template,
                                const mvk_match_offsets_t *match, int nmatch, size_t limit, int group_check)
{
	char *out = NULL;
	size_t alloc = 0, offset = 0;
	const char *pl, *pr;

	if (NULL == output_template || '\0' == *output_template)
		return mvk_strdup(NULL, text);

	for (pl = pr = output_template; '\0' != *pr;)
	{
		if ('\\' != *pr)
		{
			pr++;
			continue;
		}

		if ('\\' == pr[1])
		{
			/* the text so far and one of the two backslashes */
			strncpy_alloc(&out, &alloc, &offset, pl, (size_t) (pr - pl + 1), limit);
			pl = pr = pr + 2;
			continue;
		}

		if ('0' <= pr[1] && pr[1] <= '9')
		{
			int group = pr[1] - '0';

			strncpy_alloc(&out, &alloc, &offset, pl, (size_t) (pr - pl), limit);

			if (group < nmatch && -1 != match[group].start)
			{
				strncpy_alloc(&out, &alloc, &offset, text + match[group].start,
				              (size_t) (match[group].end - match[group].start), limit);
			}
			else if (1 == group_check)
			{
				mvk_free(out);
				return NULL;
			}

			pl = pr = pr + 2;
			continue;
		}

		/* any other escape is ordinary text */
		pr++;
	}

	/* also allocates the output when every reference was empty */
	strncpy_alloc(&out, &alloc, &offset, pl, (size_t) (pr - pl), limit);

	if (0 != limit && offset >= limit)
		drop_cut_utf8_tail(out, &offset);

	mvk_replace_invalid_utf8(out);

	return out;
}

static void reset_offsets(mvk_match_offsets_t *match, int n)
{
	for (int i = 0; i < n; i++)
		match[i].start = match[i].end = -1;
}

int regexp_sub(const char *string, const char *pattern, const char *output_template, int flags, int gcheck,
               char **out)
{
	mvk_regexp_t *regexp;
	mvk_match_offsets_t match[MVK_REGEXP_GROUPS_MAX];
	char *err_msg = NULL;

	if (NULL == string)
	{
		mvk_free(*out);
		return SUCCEED;
	}

	if (NULL == output_template || '\0' == *output_template)
		flags |= PCRE2_NO_AUTO_CAPTURE;

	if (FAIL == regexp_prepare(pattern, flags, &regexp, &err_msg))
	{
		mvk_free(err_msg);
		return FAIL;
	}

	mvk_free(*out);
	reset_offsets(match, MVK_REGEXP_GROUPS_MAX);

	if (1 == regexp_exec(string, regexp, 0, MVK_REGEXP_GROUPS_MAX, match, NULL, 0))
		*out = regexp_sub_replace(string, output_template, match, MVK_REGEXP_GROUPS_MAX, 0, gcheck);

	return SUCCEED;
}

int regexp_sub2(const char *string, const char *pattern, const char *output_template, int flags, char **out,
                char **err_msg)
{
	mvk_regexp_t *regexp;
	mvk_match_offsets_t match[MVK_REGEXP_GROUPS_MAX];

	if (NULL == output_template || '\0' == *output_template)
		flags |= PCRE2_NO_AUTO_CAPTURE;

	if (FAIL == regexp_prepare(pattern, flags, &regexp, err_msg))
		return -1;

	mvk_free(*out);
	reset_offsets(match, MVK_REGEXP_GROUPS_MAX);

	switch (regexp_exec(string, regexp, 0, MVK_REGEXP_GROUPS_MAX, match, err_msg, 0))
	{
	case 1:
		*out = regexp_sub_replace(string, output_template, match, MVK_REGEXP_GROUPS_MAX, 0, 0);
		return 1;
	case 0:
		return 0;
	default:
		return -2;
	}
}

int mvk_regexp_sub(const char *string, const char *pattern, const char *output_template, char **out)
{
	return regexp_sub(string, pattern, output_template, PCRE2_MULTILINE, 0, out);
}

int mvk_mregexp_sub(const char *string, const char *pattern, const char *output_template, int gcheck,
                    char **out)
{
	return regexp_sub(string, pattern, output_template, 0, gcheck, out);
}

int mvk_iregexp_sub(const char *string, const char *pattern, const char *output_template, char **out)
{
	return regexp_sub(string, pattern, output_template, PCRE2_CASELESS, 0, out);
}

int mvk_mregexp_sub_precompiled(const char *string, const mvk_regexp_t *regexp, const char *output_template,
                                size_t limit, char **out)
{
	mvk_match_offsets_t match[MVK_REGEXP_GROUPS_MAX];

	mvk_free(*out);
	reset_offsets(match, MVK_REGEXP_GROUPS_MAX);

	if (1 != regexp_exec(string, regexp, 0, MVK_REGEXP_GROUPS_MAX, match, NULL, 0))
		return FAIL;

	*out = regexp_sub_replace(string, output_template, match, MVK_REGEXP_GROUPS_MAX, limit, 0);

	return NULL != *out ? SUCCEED : FAIL;
}

static void mvk_match_free(mvk_match_offsets_t *m)
{
	mvk_free(m);
}

/* Collects every match first, then builds the new text in one pass: the text between
 * matches, each match's template output, the rest after the last match. */
int mvk_regexp_repl(const char *string, const char *pattern, const char *output_template, char **out)
{
	mvk_regexp_t *regexp;
	mvk_vector_match_t matches;
	char *err_msg = NULL, *text = NULL;
	size_t len = strlen(string), offset = 0, text_alloc = 0, text_len = 0;
	int prev_end = 0;
	double start_time = mvk_time_monotonic();
	int ret = FAIL;

	mvk_log(LOG_LEVEL_DEBUG, "In %s() len:%d", "mvk_regexp_repl", (int) MIN(len, (size_t) INT_MAX));

	if ((size_t) INT_MAX < len)
		return FAIL;

	if ('\0' == *pattern)
	{
		mvk_free(*out);
		*out = mvk_strdup(NULL, string);
		return SUCCEED;
	}

	if (FAIL == regexp_prepare(pattern, PCRE2_MULTILINE, &regexp, &err_msg))
	{
		mvk_free(err_msg);
		return FAIL;
	}

	mvk_vector_match_create(&matches);

	for (;;)
	{
		mvk_match_offsets_t *match = (mvk_match_offsets_t *) mvk_malloc(
		    NULL, sizeof(mvk_match_offsets_t) * MVK_REGEXP_GROUPS_MAX);

		reset_offsets(match, MVK_REGEXP_GROUPS_MAX);

		if (1 != regexp_exec(string, regexp, 0, MVK_REGEXP_GROUPS_MAX, match, NULL, offset))
		{
			mvk_free(match);
			break;
		}

		mvk_vector_match_append(&matches, match);

		if (MVK_REGEXP_REPL_SECONDS < mvk_time_monotonic() - start_time)
		{
			mvk_log(LOG_LEVEL_DEBUG, "timeout after %d matches %s()", matches.values_num,
			        "mvk_regexp_repl");
			goto out;
		}

		if ((offset = (size_t) match[0].end) >= len)
			break;

		/* an empty match would be found again at the same place */
		if (match[0].start == match[0].end)
			offset++;
	}

	mvk_log(LOG_LEVEL_DEBUG, "replacing:%d matches %s()", matches.values_num, "mvk_regexp_repl");

	for (int i = 0; i < matches.values_num; i++)
	{
		const mvk_match_offsets_t *match = matches.values[i];
		char *replacement = NULL;
		size_t replacement_len = 0;

		if (NULL != output_template && '\0' != *output_template)
		{
			replacement =
			    regexp_sub_replace(string, output_template, match, MVK_REGEXP_GROUPS_MAX,
			                       MVK_REGEXP_REPL_TEMPLATE_LIMIT, 0);
			replacement_len = strlen(replacement);
		}

		/* the text as it stands with this match replaced: what is built plus the rest */
		if (MVK_REGEXP_REPL_MAX < text_len + (size_t) (match[0].start - prev_end) + replacement_len +
		                              (len - (size_t) match[0].end) + 1)
		{
			mvk_log(LOG_LEVEL_DEBUG, "macro function output exceeded limit of %d Kb",
			        (MVK_REGEXP_REPL_MAX + 1) / 1024);
			mvk_free(replacement);
			mvk_free(text);
			goto out;
		}

		mvk_str_memcpy_alloc(&text, &text_alloc, &text_len, string + prev_end,
		                     (size_t) (match[0].start - prev_end));
		if (NULL != replacement)
			mvk_str_memcpy_alloc(&text, &text_alloc, &text_len, replacement, replacement_len);
		prev_end = match[0].end;
		mvk_free(replacement);
	}

	mvk_str_memcpy_alloc(&text, &text_alloc, &text_len, string + prev_end, len - (size_t) prev_end);

	mvk_free(*out);
	*out = text;
	ret = SUCCEED;
out:
	mvk_vector_match_clear_ext(&matches, mvk_match_free);
	mvk_vector_match_destroy(&matches);
	mvk_log(LOG_LEVEL_DEBUG, "End of %s():%s", "mvk_regexp_repl", mvk_result_string(ret));

	return ret;
}

static constexpr const char regexp_metachars[] = "!#$()*+-.:<=>?[\\]^{|}";

static size_t mvk_regexp_escape_stringsize(const char *string)
{
	size_t len = 0;

	for (const char *p = string; '\0' != *p; p++)
		len += NULL != strchr(regexp_metachars, *p) ? 2 : 1;

	return len;
}

static void mvk_regexp_escape_string(char *p, const char *string)
{
	for (; '\0' != *string; string++)
	{
		if (NULL != strchr(regexp_metachars, *string))
			*p++ = '\\';
		*p++ = *string;
	}

	*p = '\0';
}

void mvk_regexp_escape(char **string)
{
	size_t size;
	char *buffer;

	if (NULL == *string || 0 == (size = mvk_regexp_escape_stringsize(*string)))
		return;

	buffer = (char *) mvk_malloc(NULL, size + 1);
	mvk_regexp_escape_string(buffer, *string);
	mvk_free(*string);
	*string = buffer;
}

void mvk_wildcard_minimize(char *str)
{
	char *dst = str;

	for (const char *src = str; '\0' != *src; src++)
	{
		if ('*' == *src && dst > str && '*' == dst[-1])
			continue;
		*dst++ = *src;
	}

	*dst = '\0';
}

int mvk_wildcard_match(const char *value, const char *wildcard)
{
	const char *retry_wildcard = NULL, *retry_value = NULL;

	for (; '\0' != *value && '*' != *wildcard; value++, wildcard++)
	{
		if (*value != *wildcard)
			return 0;
	}

	while ('\0' != *value)
	{
		if ('*' == *wildcard)
		{
			if ('\0' == *++wildcard)
				return 1;

			retry_wildcard = wildcard;
			retry_value = value + 1;
		}
		else if (*value == *wildcard)
		{
			value++;
			wildcard++;
		}
		else
		{
			/* a "*" has been seen: the first loop stopped at one */
			wildcard = retry_wildcard;
			value = retry_value++;
		}
	}

	while ('*' == *wildcard)
		wildcard++;

	return '\0' == *wildcard ? 1 : 0;
}

void mvk_init_regexp_env(void)
{
}
