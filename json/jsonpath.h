/* JSONPath texts compiled into segments: names, indexes, ranges, wildcards, deep scans,
 * filters turned into postfix tokens and trailing functions. Compilation only reads
 * the text; it never looks at a document. */
#ifndef MVK_JSON_JSONPATH_H
#define MVK_JSON_JSONPATH_H

#include "common/vector.h"

/* segment types */
#define MVK_JSONPATH_SEGMENT_MATCH_ALL 1
#define MVK_JSONPATH_SEGMENT_MATCH_LIST 2
#define MVK_JSONPATH_SEGMENT_MATCH_RANGE 3
#define MVK_JSONPATH_SEGMENT_MATCH_EXPRESSION 4
#define MVK_JSONPATH_SEGMENT_FUNCTION 5

/* list types */
#define MVK_JSONPATH_LIST_NAME 1
#define MVK_JSONPATH_LIST_INDEX 2

/* range flags */
#define MVK_JSONPATH_RANGE_START 1
#define MVK_JSONPATH_RANGE_END 2

/* function types */
#define MVK_JSONPATH_FUNCTION_MIN 1
#define MVK_JSONPATH_FUNCTION_MAX 2
#define MVK_JSONPATH_FUNCTION_AVG 3
#define MVK_JSONPATH_FUNCTION_LENGTH 4
#define MVK_JSONPATH_FUNCTION_FIRST 5
#define MVK_JSONPATH_FUNCTION_SUM 6
#define MVK_JSONPATH_FUNCTION_NAME 7

/* filter token codes */
#define MVK_JSONPATH_TOKEN_PATH_ABSOLUTE 1
#define MVK_JSONPATH_TOKEN_PATH_RELATIVE 2
#define MVK_JSONPATH_TOKEN_CONST_STR 3
#define MVK_JSONPATH_TOKEN_CONST_NUM 4
#define MVK_JSONPATH_TOKEN_PAREN_LEFT 5
#define MVK_JSONPATH_TOKEN_PAREN_RIGHT 6
#define MVK_JSONPATH_TOKEN_OP_PLUS 7
#define MVK_JSONPATH_TOKEN_OP_MINUS 8
#define MVK_JSONPATH_TOKEN_OP_MULT 9
#define MVK_JSONPATH_TOKEN_OP_DIV 10
#define MVK_JSONPATH_TOKEN_OP_EQ 11
#define MVK_JSONPATH_TOKEN_OP_NE 12
#define MVK_JSONPATH_TOKEN_OP_GT 13
#define MVK_JSONPATH_TOKEN_OP_GE 14
#define MVK_JSONPATH_TOKEN_OP_LT 15
#define MVK_JSONPATH_TOKEN_OP_LE 16
#define MVK_JSONPATH_TOKEN_OP_NOT 17
#define MVK_JSONPATH_TOKEN_OP_AND 18
#define MVK_JSONPATH_TOKEN_OP_OR 19
#define MVK_JSONPATH_TOKEN_OP_REGEXP 20

/* token groups */
#define MVK_JSONPATH_TOKEN_GROUP_NONE 0
#define MVK_JSONPATH_TOKEN_GROUP_OPERAND 1
#define MVK_JSONPATH_TOKEN_GROUP_OPERATOR2 2
#define MVK_JSONPATH_TOKEN_GROUP_OPERATOR1 3

/* kinds of the index preparation's symbolic values */
#define MVK_JSONPATH_JPI_CONST 1
#define MVK_JSONPATH_JPI_OTHER 2
#define MVK_JSONPATH_JPI_RELATIVE_PATH 3
#define MVK_JSONPATH_JPI_INDEXABLE 4

#ifdef __cplusplus
extern "C"
{
#endif

	typedef struct mvk_jsonpath_s mvk_jsonpath_t;

	/* one name or index of a list segment, the data in the same allocation */
	typedef struct mvk_jsonpath_list_node_s
	{
		struct mvk_jsonpath_list_node_s *next;
		char data[]; /* an int index, or a NUL-terminated name */
	} mvk_jsonpath_list_node_t;

	struct mvk_jsonpath_token_s
	{
		unsigned char type;
		char *text;           /* operand text, owned; null for operators */
		mvk_jsonpath_t *path; /* compiled path operand, owned */
	};

	struct mvk_jpi_value_s
	{
		int type;
		mvk_jsonpath_token_t *path;
		mvk_jsonpath_token_t *value;
	};

	typedef struct
	{
		mvk_jsonpath_list_node_t *values; /* in the reverse order of the text */
		int type;
	} mvk_jsonpath_list_t;

	typedef struct
	{
		int start;
		int end;
		unsigned int flags;
	} mvk_jsonpath_range_t;

	typedef struct
	{
		mvk_vector_jsonpath_token_ptr_t tokens; /* postfix order */
		/* the filter index key, both null when the filter cannot use an index */
		mvk_jsonpath_token_t *relative_path;
		mvk_jsonpath_token_t *value;
	} mvk_jsonpath_expression_t;

	typedef struct
	{
		int type;
	} mvk_jsonpath_function_t;

	typedef union
	{
		mvk_jsonpath_list_t list;
		mvk_jsonpath_range_t range;
		mvk_jsonpath_expression_t expression;
		mvk_jsonpath_function_t function;
	} mvk_jsonpath_data_t;

	typedef struct
	{
		int type;
		mvk_jsonpath_data_t data;
		unsigned char detached; /* written after "..": applies at every depth */
	} mvk_jsonpath_segment_t;

	struct mvk_jsonpath_s
	{
		mvk_jsonpath_segment_t *segments;
		int segments_num;
		int segments_alloc;
		unsigned char definite;
		unsigned char first_match;
	};

	int mvk_jsonpath_compile(const char *path, mvk_jsonpath_t *jsonpath);
	void mvk_jsonpath_clear(mvk_jsonpath_t *jsonpath);
	int mvk_jsonpath_error(const char *path);

	int jsonpath_token_group(int type);
	int jsonpath_token_precedence(int type);
	/* the symbol of an operator or bracket, "?" for operands and unknown codes */
	const char *jsonpath_token_symbol(int type);

	int jsonpath_list_index(const mvk_jsonpath_list_node_t *node);
	const char *jsonpath_list_name(const mvk_jsonpath_list_node_t *node);

#ifdef __cplusplus
}
#endif

#endif
