/* The macro syntax around item keys: built-in, user, discovery, expression, function and
 * simple macros, references, and the token finder over them. Plain parsers over
 * NUL-terminated texts: they keep no state and never change the text they read. */
#ifndef MVK_COMMON_MACRO_H
#define MVK_COMMON_MACRO_H

#include <stddef.h>

/* token kinds */
#define MVK_TK_OBJECT_ID 0x0001
#define MVK_TK_MACRO 0x0002
#define MVK_TK_LLD_MACRO 0x0004
#define MVK_TK_USER_MACRO 0x0008
#define MVK_TK_FUNC_MACRO 0x0010
#define MVK_TK_SIMPLE_MACRO 0x0020
#define MVK_TK_REFERENCE 0x0040
#define MVK_TK_LLD_FUNC_MACRO 0x0080
#define MVK_TK_EXPR_MACRO 0x0100
#define MVK_TK_USER_FUNC_MACRO 0x0200
#define MVK_TK_VAR_MACRO 0x0400
#define MVK_TK_VAR_FUNC_MACRO 0x0800

/* search flags of the token finder */
#define MVK_TK_FIND_REFERENCES 0x0001
#define MVK_TK_FIND_EXPR_MACRO 0x0002
#define MVK_TK_FIND_SKIP_QUOTED 0x0004
#define MVK_TK_FIND_SIMPLE_MACRO 0x0008
#define MVK_TK_FIND_VAR_MACRO 0x0010

/* condition operators; MVK_OP_REGEXP is the context operator of user macros */
#define MVK_OP_EQUAL 0
#define MVK_OP_NOT_EQUAL 1
#define MVK_OP_CONTAINS 2
#define MVK_OP_NOT_CONTAINS 3
#define MVK_OP_REGEXP 8

#ifdef __cplusplus
extern "C"
{
#endif

	/* a substring as the offsets of its first and last characters */
	typedef struct
	{
		size_t l;
		size_t r;
	} mvk_strloc_t;

	typedef struct
	{
		mvk_strloc_t name;
	} mvk_token_macro_t;

	typedef struct
	{
		mvk_strloc_t name;
		mvk_strloc_t context; /* 0, 0 without context */
	} mvk_token_user_macro_t;

	typedef struct
	{
		mvk_strloc_t macro;
		mvk_strloc_t func;       /* from the name to the closing parenthesis */
		mvk_strloc_t func_param; /* from the opening to the closing parenthesis */
	} mvk_token_func_macro_t;

	typedef struct
	{
		mvk_strloc_t host;
		mvk_strloc_t key;
		mvk_strloc_t func;
		mvk_strloc_t func_param;
	} mvk_token_simple_macro_t;

	typedef struct
	{
		int index;
	} mvk_token_reference_t;

	typedef struct
	{
		mvk_strloc_t expression;
	} mvk_token_expression_macro_t;

	typedef union
	{
		mvk_token_macro_t objectid;
		mvk_token_macro_t macro;
		mvk_token_macro_t lld_macro;
		mvk_token_macro_t var_macro;
		mvk_token_user_macro_t user_macro;
		mvk_token_func_macro_t func_macro;
		mvk_token_func_macro_t lld_func_macro;
		mvk_token_func_macro_t user_func_macro;
		mvk_token_func_macro_t var_func_macro;
		mvk_token_simple_macro_t simple_macro;
		mvk_token_reference_t reference;
		mvk_token_expression_macro_t expression_macro;
	} mvk_token_data_t;

	typedef struct
	{
		int type;
		mvk_strloc_t loc;
		mvk_token_data_t data;
	} mvk_token_t;

	int mvk_is_macro_char(unsigned char c);
	int mvk_is_function_char(unsigned char c);
	int mvk_is_strict_macro(const char *macro);
	int mvk_is_discovery_macro(const char *text);
	int mvk_is_user_macro(const char *text);

	int mvk_user_macro_parse(const char *macro, int *macro_end, int *context_start, int *context_end,
	                         unsigned char *ctx_op);
	int mvk_user_macro_parse_dyn(const char *macro, char **name, char **context, int *length,
	                             unsigned char *ctx_op);
	char *mvk_user_macro_unquote_context_dyn(const char *context, int len);
	char *mvk_user_macro_quote_context_dyn(const char *context, int force_quotes, char **error);

	int mvk_is_indexed_macro(const char *text, const mvk_token_t *token);
	const char *mvk_macro_in_list(const char *text, mvk_strloc_t loc, const char **list, int *N);
	char *mvk_get_macro_from_func(const char *text, const mvk_strloc_t *macro, int *N);

	int mvk_token_find(const char *expression, int pos, mvk_token_t *token, int search);
	int mvk_token_parse_user_macro(const char *expression, const char *macro, mvk_token_t *token);
	int mvk_token_parse_macro(const char *expression, const char *macro, mvk_token_t *token);
	int mvk_token_parse_objectid(const char *expression, const char *macro, mvk_token_t *token);
	int mvk_token_parse_lld_macro(const char *expression, const char *macro, mvk_token_t *token);
	int mvk_token_parse_nested_macro(const char *expression, const char *macro, int search,
	                                 mvk_token_t *token);

	int mvk_strloc_cmp(const char *src, const mvk_strloc_t *loc, const char *text, size_t len);

#ifdef __cplusplus
}
#endif

#endif
