#include "common/vector.h"

#include "common/str.h"

MVK_VECTOR_IMPL(uint64, uint64_t);
MVK_VECTOR_IMPL(uint32, uint32_t);
MVK_VECTOR_IMPL(int32, int);
MVK_VECTOR_IMPL(dbl, double);
MVK_VECTOR_IMPL(uint64_pair, mvk_uint64_pair_t);
MVK_VECTOR_IMPL(ptr_pair, mvk_ptr_pair_t);

MVK_PTR_VECTOR_IMPL(str, char *);
MVK_PTR_VECTOR_IMPL(ptr, void *);
MVK_PTR_VECTOR_IMPL(tags_ptr, mvk_tag_t *);
MVK_PTR_VECTOR_IMPL(addr_ptr, mvk_addr_t *);
MVK_PTR_VECTOR_IMPL(expression, mvk_expression_t *);
MVK_PTR_VECTOR_IMPL(match, mvk_match_offsets_t *);
MVK_PTR_VECTOR_IMPL(func_profiles, mvk_func_profile_t *);
MVK_PTR_VECTOR_IMPL(jsonobj_ptr, mvk_jsonobj_t *);
MVK_PTR_VECTOR_IMPL(jsonpath_token_ptr, mvk_jsonpath_token_t *);
MVK_PTR_VECTOR_IMPL(jsonobj_index_ptr, mvk_jsonobj_index_t *);
MVK_PTR_VECTOR_IMPL(command_result_ptr, mvk_command_result_t *);
MVK_PTR_VECTOR_IMPL(active_command_ptr, mvk_active_command_t *);
MVK_PTR_VECTOR_IMPL(active_metrics_ptr, mvk_active_metric_t *);

void mvk_ptr_free(void *ptr)
{
	mvk_free(ptr);
}

void mvk_str_free(char *str)
{
	mvk_free(str);
}

void mvk_free_tag(mvk_tag_t *tag)
{
	mvk_free(tag->tag);
	mvk_free(tag->value);
	mvk_free(tag);
}

static const mvk_tag_t *tag_at(const void *element)
{
	return *static_cast<const mvk_tag_t *const *>(element);
}

int mvk_compare_tags(const void *d1, const void *d2)
{
	return strcmp(tag_at(d1)->tag, tag_at(d2)->tag);
}

int mvk_compare_tags_natural(const void *d1, const void *d2)
{
	const mvk_tag_t *t1 = tag_at(d1), *t2 = tag_at(d2);
	int ret = mvk_strcmp_natural(t1->tag, t2->tag);

	if (0 == ret)
		ret = mvk_strcmp_natural(t1->value, t2->value);

	return ret;
}

int mvk_compare_tags_and_values(const void *d1, const void *d2)
{
	const mvk_tag_t *t1 = tag_at(d1), *t2 = tag_at(d2);
	int ret = strcmp(t1->tag, t2->tag);

	if (0 == ret)
		ret = strcmp(t1->value, t2->value);

	return ret;
}
