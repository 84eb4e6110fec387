/* The result of one check: typed values with one presence bit each, the failure
 * message and log values, text storage by item value type and reads that convert once
 * and keep the converted value. It never decides what a check means. */
#ifndef MVK_METRICS_RESULT_H
#define MVK_METRICS_RESULT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

	typedef struct
	{
		char *value;
		char *source;
		int timestamp;
		int severity;
		int logeventid;
	} mvk_log_t;

#define RESULT_UI64 0x01
#define RESULT_DBL 0x02
#define RESULT_STR 0x04
#define RESULT_TEXT 0x08
#define RESULT_LOG 0x10
#define RESULT_MSG 0x20
#define RESULT_META 0x40
#define RESULT_SPARE 0x80

	typedef struct mvk_agent_result_s
	{
		uint64_t lastlogsize;
		uint64_t ui64;
		double dbl;
		char *str;
		char *text;
		char *msg;
		mvk_log_t *log;
		uint32_t type;
		int mtime;
		void *reserved;
	} mvk_agent_result_t;

/* Setters take ownership of an allocated text: SET_STR_RESULT(result, mvk_strdup(NULL, s)). */
#define SET_UI64_RESULT(res, val) ((res)->type |= RESULT_UI64, (res)->ui64 = (uint64_t) (val))
#define SET_DBL_RESULT(res, val) ((res)->type |= RESULT_DBL, (res)->dbl = (double) (val))
#define SET_STR_RESULT(res, val) ((res)->type |= RESULT_STR, (res)->str = (char *) (val))
#define SET_TEXT_RESULT(res, val) ((res)->type |= RESULT_TEXT, (res)->text = (char *) (val))
#define SET_MSG_RESULT(res, val) ((res)->type |= RESULT_MSG, (res)->msg = (char *) (val))

#define ISSET_UI64(res) (0 != ((res)->type & RESULT_UI64))
#define ISSET_DBL(res) (0 != ((res)->type & RESULT_DBL))
#define ISSET_STR(res) (0 != ((res)->type & RESULT_STR))
#define ISSET_TEXT(res) (0 != ((res)->type & RESULT_TEXT))
#define ISSET_LOG(res) (0 != ((res)->type & RESULT_LOG))
#define ISSET_MSG(res) (0 != ((res)->type & RESULT_MSG))
#define ISSET_META(res) (0 != ((res)->type & RESULT_META))
#define ISSET_VALUE(res)                                                                                     \
	(0 != ((res)->type & (RESULT_UI64 | RESULT_DBL | RESULT_STR | RESULT_TEXT | RESULT_LOG)))

	void mvk_log_init(mvk_log_t *log);
	void mvk_log_free(mvk_log_t *log);

	void mvk_init_agent_result(mvk_agent_result_t *result);
	void mvk_free_agent_result(mvk_agent_result_t *result);

	/* frees one kind of value and clears its bit; the other values stay */
	void mvk_unset_result_value(mvk_agent_result_t *result, uint32_t kind);
	/* frees every value except those of the kinds in keep */
	void mvk_unset_result_excluding(mvk_agent_result_t *result, uint32_t keep);

	int mvk_set_agent_result_type(mvk_agent_result_t *result, unsigned char value_type, char *c);
	void add_log_result(mvk_agent_result_t *result, const char *value);
	void mvk_set_agent_result_meta(mvk_agent_result_t *result, uint64_t lastlogsize, int mtime);

	uint64_t *get_result_ui64_value(mvk_agent_result_t *result);
	double *get_result_dbl_value(mvk_agent_result_t *result);
	char **get_result_str_value(mvk_agent_result_t *result);
	char **get_result_text_value(mvk_agent_result_t *result);
	mvk_log_t *get_result_log_value(mvk_agent_result_t *result);
	void *get_result_value_by_type(mvk_agent_result_t *result, int require_type);

#define GET_UI64_RESULT(res) get_result_ui64_value(res)
#define GET_DBL_RESULT(res) get_result_dbl_value(res)
#define GET_STR_RESULT(res) get_result_str_value(res)
#define GET_TEXT_RESULT(res) get_result_text_value(res)
#define GET_LOG_RESULT(res) get_result_log_value(res)
#define GET_MSG_RESULT(res) ((char **) get_result_value_by_type(res, RESULT_MSG))

#ifdef __cplusplus
}
#endif

#endif
