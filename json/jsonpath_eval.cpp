#include "json/jsonpath_eval.h"

#include "common/common.h"
#include "common/numbers.h"
#include "common/str.h"
#include "common/variant.h"
#include "json/jsonpath_index.h"
#include "json/parser.h"
#include "regexp/regexp.h"

#include <stdlib.h>
#include <string.h>

/* enough for the decimal text of any int */
static constexpr size_t index_name_len = 16;
static constexpr size_t function_result_len = 64;

static int query_node(mvk_jsonpath_context_t *ctx, mvk_jsonobj_t *node, int path_depth)
{
	switch (node->type)
	{
	case MVK_JSON_TYPE_ARRAY:
		return jsonpath_query_array(ctx, node, path_depth);
	case MVK_JSON_TYPE_OBJECT:
		return jsonpath_query_object(ctx, node, path_depth);
	default:
		return SUCCEED;
	}
}

static void context_init(mvk_jsonpath_context_t *ctx, mvk_jsonobj_t *root, const mvk_jsonpath_t *path,
                         mvk_jsonpath_index_t *index)
{
	ctx->root = root;
	ctx->path = path;
	ctx->found = 0;
	ctx->index = index;
	mvk_vector_jsonobj_ref_create(&ctx->objects);
}

static void context_clear(mvk_jsonpath_context_t *ctx)
{
	jsonobj_clear_ref_vector(&ctx->objects);
	mvk_vector_jsonobj_ref_destroy(&ctx->objects);
}

char *jsonpath_node_text_dyn(const mvk_jsonobj_t *node)
{
	if (MVK_JSON_TYPE_STRING == node->type)
		return mvk_strdup(NULL, node->data.string);

	char *text = NULL;
	size_t alloc = 0, offset = 0;

	if (SUCCEED != mvk_jsonobj_to_string(&text, &alloc, &offset, node))
	{
		mvk_free(text);
		return NULL;
	}

	return text;
}

/* A node matched segment path_depth: it is a result when nothing but functions follow,
 * else the walk goes on below it. */
static int query_next_segment(mvk_jsonpath_context_t *ctx, const char *name, mvk_jsonobj_t *node,
                              int path_depth)
{
	const mvk_jsonpath_t *path = ctx->path;

	if (path->segments_num - 1 == path_depth ||
	    MVK_JSONPATH_SEGMENT_FUNCTION == path->segments[path_depth + 1].type)
	{
		mvk_vector_jsonobj_ref_add_object(&ctx->objects, name, node);

		if (1 == path->first_match)
			ctx->found = 1;

		return SUCCEED;
	}

	return query_node(ctx, node, path_depth + 1);
}

static void variant_to_boolean(mvk_variant_t *value)
{
	double result;

	switch (value->type)
	{
	case MVK_VARIANT_STR:
		result = '\0' != *value->data.str ? 1 : 0;
		break;
	case MVK_VARIANT_DBL:
		result = SUCCEED == mvk_double_compare(value->data.dbl, 0) ? 0 : 1;
		break;
	default:
		result = 0;
	}

	mvk_variant_clear(value);
	mvk_variant_set_dbl(value, result);
}

/* the value of a path operand: the first node it names, none when it names nothing or a null */
static int extract_value(mvk_jsonobj_t *node, const mvk_jsonpath_t *path, mvk_variant_t *value)
{
	mvk_jsonpath_context_t ctx;
	int ret;

	context_init(&ctx, node, path, NULL);
	mvk_variant_set_none(value);

	if (SUCCEED == (ret = query_node(&ctx, node, 0)) && 0 != ctx.objects.values_num)
	{
		const mvk_jsonobj_t *found = ctx.objects.values[0].value;
		char *text;

		if (MVK_JSON_TYPE_NULL != found->type)
		{
			if (NULL != (text = jsonpath_node_text_dyn(found)))
				mvk_variant_set_str(value, text);
			else
				ret = FAIL;
		}
	}

	context_clear(&ctx);

	return ret;
}

static void expression_error(const mvk_jsonpath_expression_t *expression)
{
	char *text = NULL;
	size_t alloc = 0, offset = 0;

	mvk_strcpy_alloc(&text, &alloc, &offset, "");

	for (int i = 0; i < expression->tokens.values_num; i++)
	{
		const mvk_jsonpath_token_t *token = expression->tokens.values[i];

		if (0 != i)
			mvk_chrcpy_alloc(&text, &alloc, &offset, ',');

		if (MVK_JSONPATH_TOKEN_GROUP_OPERAND == jsonpath_token_group(token->type))
			mvk_strcpy_alloc(&text, &alloc, &offset, token->text);
		else
			mvk_strcpy_alloc(&text, &alloc, &offset, jsonpath_token_symbol(token->type));
	}

	mvk_set_json_strerror("invalid compiled expression: %s", text);
	mvk_free(text);
}

static int to_double(mvk_variant_t *value)
{
	if (SUCCEED == mvk_variant_convert(value, MVK_VARIANT_DBL))
		return SUCCEED;

	mvk_set_json_strerror("invalid operand '%s' of type '%s'", mvk_variant_value_desc(value),
	                      mvk_variant_type_desc(value));

	return FAIL;
}

static int regexp_result(mvk_variant_t *left, mvk_variant_t *right, double *result)
{
	mvk_regexp_t *regexp = NULL;
	char *error = NULL;

	if (SUCCEED != mvk_variant_convert(left, MVK_VARIANT_STR) ||
	    SUCCEED != mvk_variant_convert(right, MVK_VARIANT_STR))
	{
		*result = 0;
		return SUCCEED;
	}

	if (SUCCEED != mvk_regexp_compile(right->data.str, &regexp, &error))
	{
		mvk_set_json_strerror("invalid regular expression in JSON path: %s", error);
		mvk_free(error);
		return FAIL;
	}

	*result = SUCCEED == mvk_regexp_match_precompiled(left->data.str, regexp) ? 1 : 0;
	mvk_regexp_free(regexp);

	return SUCCEED;
}

/* replaces the two top values of the stack by the operator's result */
static int apply_binary(int op, mvk_vector_var_t *stack)
{
	mvk_variant_t *left = &stack->values[stack->values_num - 2],
	              *right = &stack->values[stack->values_num - 1];
	double result;
	int c;

	switch (op)
	{
	case MVK_JSONPATH_TOKEN_OP_PLUS:
	case MVK_JSONPATH_TOKEN_OP_MINUS:
	case MVK_JSONPATH_TOKEN_OP_MULT:
	case MVK_JSONPATH_TOKEN_OP_DIV:
		if (SUCCEED != to_double(left) || SUCCEED != to_double(right))
			return FAIL;

		if (MVK_JSONPATH_TOKEN_OP_PLUS == op)
			result = left->data.dbl + right->data.dbl;
		else if (MVK_JSONPATH_TOKEN_OP_MINUS == op)
			result = left->data.dbl - right->data.dbl;
		else if (MVK_JSONPATH_TOKEN_OP_MULT == op)
			result = left->data.dbl * right->data.dbl;
		else
			result = left->data.dbl / right->data.dbl;
		break;
	case MVK_JSONPATH_TOKEN_OP_EQ:
	case MVK_JSONPATH_TOKEN_OP_NE:
	case MVK_JSONPATH_TOKEN_OP_GT:
	case MVK_JSONPATH_TOKEN_OP_GE:
	case MVK_JSONPATH_TOKEN_OP_LT:
	case MVK_JSONPATH_TOKEN_OP_LE:
		c = mvk_variant_compare(left, right);

		switch (op)
		{
		case MVK_JSONPATH_TOKEN_OP_EQ:
			result = 0 == c;
			break;
		case MVK_JSONPATH_TOKEN_OP_NE:
			result = 0 != c;
			break;
		case MVK_JSONPATH_TOKEN_OP_GT:
			result = 0 < c;
			break;
		case MVK_JSONPATH_TOKEN_OP_GE:
			result = 0 <= c;
			break;
		case MVK_JSONPATH_TOKEN_OP_LT:
			result = 0 > c;
			break;
		default:
			result = 0 >= c;
		}
		break;
	case MVK_JSONPATH_TOKEN_OP_AND:
	case MVK_JSONPATH_TOKEN_OP_OR:
		variant_to_boolean(left);
		variant_to_boolean(right);

		if (MVK_JSONPATH_TOKEN_OP_AND == op)
			result = 0 != left->data.dbl && 0 != right->data.dbl;
		else
			result = 0 != left->data.dbl || 0 != right->data.dbl;
		break;
	case MVK_JSONPATH_TOKEN_OP_REGEXP:
		if (SUCCEED != regexp_result(left, right, &result))
			return FAIL;
		break;
	default:
		THIS_SHOULD_NEVER_HAPPEN;
		return FAIL;
	}

	mvk_variant_clear(right);
	stack->values_num--;
	mvk_variant_clear(left);
	mvk_variant_set_dbl(left, result);

	return SUCCEED;
}

/* Runs the postfix filter of segment path_depth for one member or element; a true
 * result continues the walk from it. */
static int match_expression(mvk_jsonpath_context_t *ctx, const char *name, mvk_jsonobj_t *node,
                            int path_depth)
{
	const mvk_jsonpath_expression_t *expression = &ctx->path->segments[path_depth].data.expression;
	mvk_vector_var_t stack;
	mvk_variant_t value;
	int ret = SUCCEED;

	mvk_vector_var_create(&stack);

	for (int i = 0; i < expression->tokens.values_num; i++)
	{
		const mvk_jsonpath_token_t *token = expression->tokens.values[i];

		switch (token->type)
		{
		case MVK_JSONPATH_TOKEN_PATH_ABSOLUTE:
			if (SUCCEED != (ret = extract_value(ctx->root, token->path, &value)))
				goto out;
			mvk_vector_var_append(&stack, value);
			continue;
		case MVK_JSONPATH_TOKEN_PATH_RELATIVE:
			/* a scalar has no members: the candidate does not match */
			if (MVK_JSON_TYPE_ARRAY != node->type && MVK_JSON_TYPE_OBJECT != node->type)
				goto out;
			if (SUCCEED != (ret = extract_value(node, token->path, &value)))
				goto out;
			mvk_vector_var_append(&stack, value);
			continue;
		case MVK_JSONPATH_TOKEN_CONST_STR:
			mvk_variant_set_str(&value, mvk_strdup(NULL, token->text));
			mvk_vector_var_append(&stack, value);
			continue;
		case MVK_JSONPATH_TOKEN_CONST_NUM:
			mvk_variant_set_dbl(&value, atof(token->text));
			mvk_vector_var_append(&stack, value);
			continue;
		case MVK_JSONPATH_TOKEN_OP_NOT:
			if (0 == stack.values_num)
			{
				expression_error(expression);
				ret = FAIL;
				goto out;
			}
			variant_to_boolean(&stack.values[stack.values_num - 1]);
			stack.values[stack.values_num - 1].data.dbl =
			    1 - stack.values[stack.values_num - 1].data.dbl;
			continue;
		default:
			break;
		}

		if (2 > stack.values_num)
		{
			expression_error(expression);
			ret = FAIL;
			goto out;
		}

		if (SUCCEED != (ret = apply_binary(token->type, &stack)))
			goto out;
	}

	if (1 != stack.values_num)
	{
		expression_error(expression);
		ret = FAIL;
		goto out;
	}

	variant_to_boolean(&stack.values[0]);

	if (0 != stack.values[0].data.dbl)
		ret = query_next_segment(ctx, name, node, path_depth);
out:
	for (int i = 0; i < stack.values_num; i++)
		mvk_variant_clear(&stack.values[i]);

	mvk_vector_var_destroy(&stack);

	return ret;
}

/* The candidates the index lists under the filter's constant, each still decided by
 * the whole filter; one candidate's failure leaves its error text but ends nothing. */
static int match_indexed_expression(mvk_jsonpath_context_t *ctx, int path_depth, mvk_hashset_t *objects)
{
	const mvk_jsonpath_expression_t *expression = &ctx->path->segments[path_depth].data.expression;
	mvk_jsonobj_index_el_t key, *el;

	key.value = expression->value->text;

	if (NULL == (el = (mvk_jsonobj_index_el_t *) mvk_hashset_search(objects, &key)))
		return SUCCEED;

	for (int i = 0; i < el->objects.values_num; i++)
	{
		const mvk_jsonobj_ref_t *ref = &el->objects.values[i];

		(void) match_expression(ctx, ref->name, ref->value, path_depth);
	}

	return SUCCEED;
}

static mvk_hashset_t *indexed_objects(mvk_jsonpath_context_t *ctx, mvk_jsonobj_t *node, int path_depth)
{
	const mvk_jsonpath_segment_t *segment = &ctx->path->segments[path_depth];

	if (MVK_JSONPATH_SEGMENT_MATCH_EXPRESSION != segment->type ||
	    NULL == segment->data.expression.relative_path || NULL == ctx->index)
		return NULL;

	return jsonpath_index_get(ctx->index, node, segment->data.expression.relative_path);
}

/* the direct step of a wildcard or filter on one member or element */
static int match_member(mvk_jsonpath_context_t *ctx, const char *name, mvk_jsonobj_t *node, int path_depth)
{
	switch (ctx->path->segments[path_depth].type)
	{
	case MVK_JSONPATH_SEGMENT_MATCH_ALL:
		return query_next_segment(ctx, name, node, path_depth);
	case MVK_JSONPATH_SEGMENT_MATCH_EXPRESSION:
		return match_expression(ctx, name, node, path_depth);
	default:
		return SUCCEED;
	}
}

int jsonpath_query_object(mvk_jsonpath_context_t *ctx, mvk_jsonobj_t *obj, int path_depth)
{
	const mvk_jsonpath_segment_t *segment = &ctx->path->segments[path_depth];
	mvk_hashset_t *objects;
	mvk_hashset_iter_t iter;
	mvk_jsonobj_el_t *el;
	int ret = SUCCEED;

	if (MVK_JSONPATH_SEGMENT_MATCH_LIST == segment->type)
	{
		if (MVK_JSONPATH_LIST_NAME == segment->data.list.type)
		{
			for (const mvk_jsonpath_list_node_t *node = segment->data.list.values; NULL != node;
			     node = node->next)
			{
				mvk_jsonobj_t *value = mvk_jsonobj_get_value(obj, jsonpath_list_name(node));

				if (NULL != value &&
				    SUCCEED !=
				        query_next_segment(ctx, jsonpath_list_name(node), value, path_depth))
					return FAIL;
			}
		}

		if (0 == segment->detached)
			return SUCCEED;
	}

	if (NULL != (objects = indexed_objects(ctx, obj, path_depth)))
		return match_indexed_expression(ctx, path_depth, objects);

	mvk_hashset_iter_reset(&obj->data.object, &iter);

	while (SUCCEED == ret && 0 == ctx->found &&
	       NULL != (el = (mvk_jsonobj_el_t *) mvk_hashset_iter_next(&iter)))
	{
		if (SUCCEED != (ret = match_member(ctx, el->name, &el->value, path_depth)))
			break;

		if (0 != segment->detached)
			ret = query_node(ctx, &el->value, path_depth);
	}

	return ret;
}

static int match_range(mvk_jsonpath_context_t *ctx, mvk_jsonobj_t *array, int path_depth)
{
	const mvk_jsonpath_range_t *range = &ctx->path->segments[path_depth].data.range;
	int count = array->data.array.values_num;
	int start = 0 != (range->flags & MVK_JSONPATH_RANGE_START) ? range->start : 0;
	int end = 0 != (range->flags & MVK_JSONPATH_RANGE_END) ? MIN(count, range->end) : count;
	char name[index_name_len];

	if (0 > start && 0 > (start += count))
		start = 0;

	if (0 > end && 0 > (end += count))
		return SUCCEED;

	for (int i = start; i < end; i++)
	{
		mvk_snprintf(name, sizeof(name), "%d", i);

		if (SUCCEED != query_next_segment(ctx, name, array->data.array.values[i], path_depth))
			return FAIL;
	}

	return SUCCEED;
}

static int match_index(mvk_jsonpath_context_t *ctx, mvk_jsonobj_t *array, int path_depth)
{
	const mvk_jsonpath_list_t *list = &ctx->path->segments[path_depth].data.list;
	int count = array->data.array.values_num;
	char name[index_name_len];

	if (MVK_JSONPATH_LIST_INDEX != list->type)
		return SUCCEED;

	for (const mvk_jsonpath_list_node_t *node = list->values; NULL != node; node = node->next)
	{
		int index = jsonpath_list_index(node);

		if (0 > index)
			index += count;

		if (0 > index || count <= index)
			continue;

		mvk_snprintf(name, sizeof(name), "%d", index);

		if (SUCCEED != query_next_segment(ctx, name, array->data.array.values[index], path_depth))
			return FAIL;
	}

	return SUCCEED;
}

int jsonpath_query_array(mvk_jsonpath_context_t *ctx, mvk_jsonobj_t *array, int path_depth)
{
	const mvk_jsonpath_segment_t *segment = &ctx->path->segments[path_depth];
	mvk_hashset_t *objects;
	char name[index_name_len];
	int ret = SUCCEED;

	if (MVK_JSONPATH_SEGMENT_MATCH_RANGE == segment->type)
	{
		if (SUCCEED != match_range(ctx, array, path_depth))
			return FAIL;

		if (0 == segment->detached)
			return SUCCEED;
	}

	if (NULL != (objects = indexed_objects(ctx, array, path_depth)))
		return match_indexed_expression(ctx, path_depth, objects);

	if (MVK_JSONPATH_SEGMENT_MATCH_LIST == segment->type)
	{
		if (SUCCEED != match_index(ctx, array, path_depth))
			return FAIL;

		if (0 == segment->detached)
			return SUCCEED;
	}

	for (int i = 0; SUCCEED == ret && 0 == ctx->found && i < array->data.array.values_num; i++)
	{
		mvk_jsonobj_t *value = array->data.array.values[i];

		mvk_snprintf(name, sizeof(name), "%d", i);

		if (SUCCEED != (ret = match_member(ctx, name, value, path_depth)))
			break;

		if (0 != segment->detached)
			ret = query_node(ctx, value, path_depth);
	}

	return ret;
}

static int aggregate_value(const mvk_jsonobj_t *node, double *value)
{
	switch (node->type)
	{
	case MVK_JSON_TYPE_NUMBER:
		*value = node->data.number;
		return SUCCEED;
	case MVK_JSON_TYPE_STRING:
		if (SUCCEED == mvk_is_double(node->data.string, value))
			return SUCCEED;
		mvk_set_json_strerror("array value is not a number or out of range: %s", node->data.string);
		return FAIL;
	default:
		mvk_set_json_strerror("array value type is not a number or string");
		return FAIL;
	}
}

static int apply_aggregate(int type, const mvk_vector_jsonobj_ref_t *in, mvk_vector_jsonobj_ref_t *out)
{
	char buffer[function_result_len];
	double result = 0, value;

	if (0 == in->values_num)
	{
		mvk_set_json_strerror("cannot apply aggregation function to empty array");
		return FAIL;
	}

	for (int i = 0; i < in->values_num; i++)
	{
		if (SUCCEED != aggregate_value(in->values[i].value, &value))
			return FAIL;

		if (0 == i)
		{
			result = value;
			continue;
		}

		switch (type)
		{
		case MVK_JSONPATH_FUNCTION_MIN:
			if (value < result)
				result = value;
			break;
		case MVK_JSONPATH_FUNCTION_MAX:
			if (value > result)
				result = value;
			break;
		default:
			result += value;
		}
	}

	if (MVK_JSONPATH_FUNCTION_AVG == type)
		result /= in->values_num;

	mvk_print_double(buffer, sizeof(buffer), result);

	if (SUCCEED != mvk_is_double(buffer, NULL))
	{
		mvk_set_json_strerror("invalid function result: %s", buffer);
		return FAIL;
	}

	mvk_del_zeros(buffer);
	mvk_vector_jsonobj_ref_add_string(out, "", buffer);

	return SUCCEED;
}

static int apply_function(int type, mvk_vector_jsonobj_ref_t *in, int *definite,
                          mvk_vector_jsonobj_ref_t *out)
{
	char buffer[index_name_len];

	if (MVK_JSONPATH_FUNCTION_NAME == type)
	{
		if (0 == in->values_num)
		{
			mvk_set_json_strerror("cannot extract name from empty result");
			return FAIL;
		}

		for (int i = 0; i < in->values_num; i++)
			mvk_vector_jsonobj_ref_add_string(out, "", in->values[i].name);

		return SUCCEED;
	}

	/* a single result is the array whose elements the function works on */
	if (1 == *definite)
	{
		if (0 == in->values_num || MVK_JSON_TYPE_ARRAY != in->values[0].value->type)
		{
			mvk_set_json_strerror("cannot apply function to non-array JSON element");
			return FAIL;
		}

		mvk_vector_jsonobj_ref_t elements;
		const mvk_jsonobj_t *array = in->values[0].value;

		mvk_vector_jsonobj_ref_create(&elements);

		for (int i = 0; i < array->data.array.values_num; i++)
		{
			mvk_snprintf(buffer, sizeof(buffer), "%d", i);
			mvk_vector_jsonobj_ref_add_object(&elements, buffer, array->data.array.values[i]);
		}

		jsonobj_clear_ref_vector(in);
		mvk_vector_jsonobj_ref_destroy(in);
		*in = elements;
		*definite = 0;
	}

	switch (type)
	{
	case MVK_JSONPATH_FUNCTION_LENGTH:
		mvk_snprintf(buffer, sizeof(buffer), "%d", in->values_num);
		mvk_vector_jsonobj_ref_add_string(out, "", buffer);
		break;
	case MVK_JSONPATH_FUNCTION_FIRST:
		if (0 != in->values_num)
			mvk_vector_jsonobj_ref_add(out, &in->values[0]);
		break;
	default:
		if (SUCCEED != apply_aggregate(type, in, out))
			return FAIL;
	}

	*definite = 1;

	return SUCCEED;
}

/* the trailing functions from position first, each working on the previous one's output */
static int apply_functions(mvk_jsonpath_context_t *ctx, int first, int *definite,
                           mvk_vector_jsonobj_ref_t *out)
{
	mvk_vector_jsonobj_ref_t in;
	int ret = SUCCEED;

	mvk_vector_jsonobj_ref_create(&in);

	if (0 == first)
		mvk_vector_jsonobj_ref_add_object(&in, "", ctx->root);
	else
		mvk_vector_jsonobj_ref_copy(&in, &ctx->objects);

	for (int i = first; i < ctx->path->segments_num; i++)
	{
		if (SUCCEED !=
		    (ret = apply_function(ctx->path->segments[i].data.function.type, &in, definite, out)))
			break;

		jsonobj_clear_ref_vector(&in);
		mvk_vector_jsonobj_ref_destroy(&in);
		in = *out;
		mvk_vector_jsonobj_ref_create(out);
	}

	if (SUCCEED == ret)
	{
		mvk_vector_jsonobj_ref_destroy(out);
		*out = in;
	}
	else
	{
		jsonobj_clear_ref_vector(&in);
		mvk_vector_jsonobj_ref_destroy(&in);
	}

	return ret;
}

static int format_result(const mvk_vector_jsonobj_ref_t *objects, int definite, char **output)
{
	char *text = NULL;
	size_t alloc = 0, offset = 0;

	if (0 == objects->values_num)
		return SUCCEED;

	if (1 == definite)
	{
		if (NULL == (text = jsonpath_node_text_dyn(objects->values[0].value)))
			return FAIL;

		*output = text;

		return SUCCEED;
	}

	alloc = (size_t) objects->values_num * 32 + 3;
	text = (char *) mvk_malloc(NULL, alloc);
	mvk_chrcpy_alloc(&text, &alloc, &offset, '[');

	for (int i = 0; i < objects->values_num; i++)
	{
		if (0 != i)
			mvk_chrcpy_alloc(&text, &alloc, &offset, ',');

		if (SUCCEED != mvk_jsonobj_to_string(&text, &alloc, &offset, objects->values[i].value))
		{
			mvk_free(text);
			return FAIL;
		}
	}

	mvk_chrcpy_alloc(&text, &alloc, &offset, ']');
	*output = text;

	return SUCCEED;
}

int mvk_jsonobj_query_ext(mvk_jsonobj_t *obj, mvk_jsonpath_index_t *index, const char *path, char **output)
{
	mvk_jsonpath_context_t ctx;
	mvk_jsonpath_t jsonpath;
	int ret;

	if (SUCCEED != mvk_jsonpath_compile(path, &jsonpath))
		return FAIL;

	context_init(&ctx, obj, &jsonpath, index);

	if (SUCCEED == (ret = query_node(&ctx, obj, 0)))
	{
		int definite = jsonpath.definite, first = jsonpath.segments_num;

		while (0 < first && MVK_JSONPATH_SEGMENT_FUNCTION == jsonpath.segments[first - 1].type)
			first--;

		if (first < jsonpath.segments_num)
		{
			mvk_vector_jsonobj_ref_t objects;

			mvk_vector_jsonobj_ref_create(&objects);

			if (SUCCEED == (ret = apply_functions(&ctx, first, &definite, &objects)))
				ret = format_result(&objects, definite, output);

			jsonobj_clear_ref_vector(&objects);
			mvk_vector_jsonobj_ref_destroy(&objects);
		}
		else
			ret = format_result(&ctx.objects, definite, output);
	}

	context_clear(&ctx);
	mvk_jsonpath_clear(&jsonpath);

	return ret;
}

int mvk_jsonobj_query(mvk_jsonobj_t *obj, const char *path, char **output)
{
	return mvk_jsonobj_query_ext(obj, NULL, path, output);
}

int mvk_jsonpath_query(const mvk_json_brackets_t *jp, const char *path, char **output)
{
	mvk_jsonobj_t obj;
	int ret;

	if (SUCCEED != mvk_jsonobj_open(jp->start, &obj))
		return FAIL;

	ret = mvk_jsonobj_query(&obj, path, output);
	mvk_jsonobj_clear(&obj);

	return ret;
}

/* the bounds of the element at p: its matching bracket, or the last byte of a scalar */
static int element_bounds(const char *p, mvk_json_brackets_t *out)
{
	if ('{' == *p || '[' == *p)
		return mvk_json_brackets_open(p, out);

	size_t len = json_parse_value(p, NULL, 0, NULL);

	if (0 == len)
		return FAIL;

	out->start = p;
	out->end = p + len - 1;

	return SUCCEED;
}

int mvk_json_open_path(const mvk_json_brackets_t *jp, const char *path, mvk_json_brackets_t *out)
{
	mvk_json_brackets_t object = *jp;
	mvk_jsonpath_t jsonpath;
	int ret = FAIL;

	if (SUCCEED != mvk_jsonpath_compile(path, &jsonpath))
		return FAIL;

	if (1 != jsonpath.definite)
	{
		mvk_set_json_strerror("cannot use indefinite path when opening sub element");
		goto out;
	}

	for (int i = 0; i < jsonpath.segments_num; i++)
	{
		const mvk_jsonpath_segment_t *segment = &jsonpath.segments[i];
		const char *p = NULL;

		if (MVK_JSONPATH_SEGMENT_MATCH_LIST != segment->type)
		{
			mvk_set_json_strerror("jsonpath segment %d is not a name or index", i + 1);
			goto out;
		}

		if (MVK_JSONPATH_LIST_INDEX == segment->data.list.type)
		{
			int index = jsonpath_list_index(segment->data.list.values);

			if ('[' != *object.start)
				goto out;

			if (0 > index)
			{
				mvk_set_json_strerror("array index out of bounds in jsonpath segment %d",
				                      i + 1);
				goto out;
			}

			for (int j = 0; j <= index; j++)
			{
				if (NULL == (p = mvk_json_next(&object, p)))
				{
					mvk_set_json_strerror(
					    "array index out of bounds in jsonpath segment %d", i + 1);
					goto out;
				}
			}
		}
		else
		{
			/* only an object has members to look up */
			if ('{' != *object.start ||
			    NULL == (p = mvk_json_pair_by_name(
			                 &object, jsonpath_list_name(segment->data.list.values))))
			{
				mvk_set_json_strerror("object not found in jsonpath segment %d", i + 1);
				goto out;
			}
		}

		if (SUCCEED != element_bounds(p, &object))
			goto out;
	}

	*out = object;
	ret = SUCCEED;
out:
	mvk_jsonpath_clear(&jsonpath);

	return ret;
}
