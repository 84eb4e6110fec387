/* The vector family: one growable-array layout and one set of operations, generated per
 * element type. A vector owns only its element block, never what a pointer element
 * points to nor anything a value element owns. */
#ifndef MVK_COMMON_VECTOR_H
#define MVK_COMMON_VECTOR_H

#include "common/hash.h"

#ifdef __cplusplus
extern "C"
{
#endif

	typedef struct
	{
		uint64_t first; /* the sort key */
		uint64_t second;
	} mvk_uint64_pair_t;

	typedef struct
	{
		void *first;
		void *second;
	} mvk_ptr_pair_t;

	typedef struct mvk_tag_s
	{
		char *tag;
		char *value;
	} mvk_tag_t;

	/* Element types that later subsystems define. Each owner defines its record with the
	 * tag named here, e.g. "typedef struct mvk_addr_s { ... } mvk_addr_t;". */
	typedef struct mvk_variant_s mvk_variant_t;
	typedef struct mvk_addr_s mvk_addr_t;
	typedef struct mvk_expression_s mvk_expression_t;
	typedef struct mvk_match_offsets_s mvk_match_offsets_t;
	typedef struct mvk_func_profile_s mvk_func_profile_t;
	typedef struct mvk_jsonobj_s mvk_jsonobj_t;
	typedef struct mvk_jsonobj_ref_s mvk_jsonobj_ref_t;
	typedef struct mvk_jsonpath_token_s mvk_jsonpath_token_t;
	typedef struct mvk_jpi_value_s mvk_jpi_value_t;
	typedef struct mvk_jsonobj_index_s mvk_jsonobj_index_t;
	typedef struct mvk_command_result_s mvk_command_result_t;
	typedef struct mvk_active_command_s mvk_active_command_t;
	typedef struct mvk_active_metric_s mvk_active_metric_t;
	typedef struct mvk_pre_persistent_s mvk_pre_persistent_t;
	typedef struct mvk_persistent_inactive_s mvk_persistent_inactive_t;

/* Declares the vector type mvk_vector_<id>_t of elements of __type and its operations.
 * Searches and setdiff take comparators that receive pointers to elements. */
#define MVK_VECTOR_DECL(__id, __type)                                                                        \
	typedef struct                                                                                       \
	{                                                                                                    \
		__type *values;                                                                              \
		int values_num;                                                                              \
		int values_alloc;                                                                            \
		mvk_mem_malloc_func_t mem_malloc;                                                            \
		mvk_mem_realloc_func_t mem_realloc;                                                          \
		mvk_mem_free_func_t mem_free;                                                                \
	} mvk_vector_##__id##_t;                                                                             \
                                                                                                             \
	void mvk_vector_##__id##_create(mvk_vector_##__id##_t *vector);                                      \
	void mvk_vector_##__id##_create_ext(mvk_vector_##__id##_t *vector, mvk_mem_malloc_func_t mem_malloc, \
	                                    mvk_mem_realloc_func_t mem_realloc,                              \
	                                    mvk_mem_free_func_t mem_free);                                   \
	void mvk_vector_##__id##_destroy(mvk_vector_##__id##_t *vector);                                     \
	void mvk_vector_##__id##_append(mvk_vector_##__id##_t *vector, __type value);                        \
	void mvk_vector_##__id##_append_ptr(mvk_vector_##__id##_t *vector, __type const *value);             \
	void mvk_vector_##__id##_append_array(mvk_vector_##__id##_t *vector, __type const *values,           \
	                                      int count);                                                    \
	void mvk_vector_##__id##_insert(mvk_vector_##__id##_t *vector, __type value, int index);             \
	void mvk_vector_##__id##_remove_noorder(mvk_vector_##__id##_t *vector, int index);                   \
	void mvk_vector_##__id##_remove(mvk_vector_##__id##_t *vector, int index);                           \
	void mvk_vector_##__id##_sort(mvk_vector_##__id##_t *vector, mvk_compare_func_t compare_func);       \
	void mvk_vector_##__id##_uniq(mvk_vector_##__id##_t *vector, mvk_compare_func_t compare_func);       \
	int mvk_vector_##__id##_nearestindex(const mvk_vector_##__id##_t *vector, __type value,              \
	                                     mvk_compare_func_t compare_func);                               \
	int mvk_vector_##__id##_bsearch(const mvk_vector_##__id##_t *vector, __type value,                   \
	                                mvk_compare_func_t compare_func);                                    \
	int mvk_vector_##__id##_lsearch(const mvk_vector_##__id##_t *vector, __type value, int *index,       \
	                                mvk_compare_func_t compare_func);                                    \
	int mvk_vector_##__id##_search(const mvk_vector_##__id##_t *vector, __type value,                    \
	                               mvk_compare_func_t compare_func);                                     \
	void mvk_vector_##__id##_setdiff(mvk_vector_##__id##_t *left, const mvk_vector_##__id##_t *right,    \
	                                 mvk_compare_func_t compare_func);                                   \
	void mvk_vector_##__id##_reserve(mvk_vector_##__id##_t *vector, size_t size);                        \
	void mvk_vector_##__id##_clear(mvk_vector_##__id##_t *vector)

/* Vectors of pointers also get clear_ext, which hands every element to a free
 * function taking that element type (mvk_str_free for texts, mvk_ptr_free for void *). */
#define MVK_PTR_VECTOR_DECL(__id, __type)                                                                    \
	MVK_VECTOR_DECL(__id, __type);                                                                       \
	void mvk_vector_##__id##_clear_ext(mvk_vector_##__id##_t *vector, void (*free_func)(__type))

	MVK_VECTOR_DECL(uint64, uint64_t);
	MVK_VECTOR_DECL(uint32, uint32_t);
	MVK_VECTOR_DECL(int32, int);
	MVK_VECTOR_DECL(dbl, double);
	MVK_VECTOR_DECL(uint64_pair, mvk_uint64_pair_t);
	MVK_VECTOR_DECL(ptr_pair, mvk_ptr_pair_t);

	/* Value vectors of records defined elsewhere: the file that defines the record
	 * instantiates the operations with MVK_VECTOR_IMPL (variants also define their own
	 * mvk_vector_var_clear_ext). */
	MVK_VECTOR_DECL(var, mvk_variant_t);
	MVK_VECTOR_DECL(jsonobj_ref, mvk_jsonobj_ref_t);
	MVK_VECTOR_DECL(jpi_value, mvk_jpi_value_t);
	MVK_VECTOR_DECL(pre_persistent, mvk_pre_persistent_t);
	MVK_VECTOR_DECL(persistent_inactive, mvk_persistent_inactive_t);

	MVK_PTR_VECTOR_DECL(str, char *);
	MVK_PTR_VECTOR_DECL(ptr, void *);
	MVK_PTR_VECTOR_DECL(tags_ptr, mvk_tag_t *);
	MVK_PTR_VECTOR_DECL(addr_ptr, mvk_addr_t *);
	MVK_PTR_VECTOR_DECL(expression, mvk_expression_t *);
	MVK_PTR_VECTOR_DECL(match, mvk_match_offsets_t *);
	MVK_PTR_VECTOR_DECL(func_profiles, mvk_func_profile_t *);
	MVK_PTR_VECTOR_DECL(jsonobj_ptr, mvk_jsonobj_t *);
	MVK_PTR_VECTOR_DECL(jsonpath_token_ptr, mvk_jsonpath_token_t *);
	MVK_PTR_VECTOR_DECL(jsonobj_index_ptr, mvk_jsonobj_index_t *);
	MVK_PTR_VECTOR_DECL(command_result_ptr, mvk_command_result_t *);
	MVK_PTR_VECTOR_DECL(active_command_ptr, mvk_active_command_t *);
	MVK_PTR_VECTOR_DECL(active_metrics_ptr, mvk_active_metric_t *);

	void mvk_ptr_free(void *ptr);
	void mvk_str_free(char *str);
	void mvk_free_tag(mvk_tag_t *tag);
	int mvk_compare_tags(const void *d1, const void *d2);
	int mvk_compare_tags_natural(const void *d1, const void *d2);
	int mvk_compare_tags_and_values(const void *d1, const void *d2);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
/* One definition of every operation, instantiated per element type by the macros below.
 * Counts are kept in int as the layout requires; every size computation is checked so
 * that growth past what an int or the address space holds fails as an allocation failure
 * instead of wrapping. */
#include "common/common.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <type_traits>

namespace mvk_vector_detail
{
template <typename V>
using elem_t = std::remove_pointer_t<decltype(V::values)>;

/* The first block is this big: small vectors never reallocate. */
constexpr int initial_alloc = 32;

[[noreturn]] inline void out_of_memory(long long elements, size_t elem_size)
{
	mvk_log(LOG_LEVEL_CRIT, "cannot allocate a vector of %lld elements of %llu bytes: out of memory",
	        elements, (unsigned long long) elem_size);
	exit(EXIT_FAILURE);
}

[[noreturn]] inline void bad_index(int index)
{
	mvk_log(LOG_LEVEL_CRIT, "removing a non-existent element at index %d", index);
	exit(EXIT_FAILURE);
}

template <typename V>
size_t block_size(long long elements)
{
	size_t bytes;

	if (elements > INT_MAX || elements < 0 ||
	    __builtin_mul_overflow((size_t) elements, sizeof(elem_t<V>), &bytes))
	{
		out_of_memory(elements, sizeof(elem_t<V>));
	}

	return bytes;
}

/* Moves the block to exactly n elements; n is above the current capacity. */
template <typename V>
void grow_to(V *v, long long n)
{
	void *block = v->mem_realloc(v->values, block_size<V>(n));

	if (NULL == block)
		out_of_memory(n, sizeof(elem_t<V>));

	v->values = static_cast<elem_t<V> *>(block);
	v->values_alloc = (int) n;
}

template <typename V>
void ensure_free_space(V *v)
{
	if (NULL == v->values)
	{
		void *block = v->mem_malloc(NULL, block_size<V>(initial_alloc));

		if (NULL == block)
			out_of_memory(initial_alloc, sizeof(elem_t<V>));

		v->values = static_cast<elem_t<V> *>(block);
		v->values_num = 0;
		v->values_alloc = initial_alloc;
	}
	else if (v->values_num == v->values_alloc)
	{
		long long current = v->values_alloc;
		long long next = MAX(current + 1, current * 3 / 2);

		if (INT_MAX <= current)
			out_of_memory(current + 1, sizeof(elem_t<V>));

		grow_to(v, MIN(next, (long long) INT_MAX));
	}
}

template <typename V>
void create_ext(V *v, mvk_mem_malloc_func_t mem_malloc, mvk_mem_realloc_func_t mem_realloc,
                mvk_mem_free_func_t mem_free)
{
	v->values = NULL;
	v->values_num = 0;
	v->values_alloc = 0;
	v->mem_malloc = mem_malloc;
	v->mem_realloc = mem_realloc;
	v->mem_free = mem_free;
}

template <typename V>
void destroy(V *v)
{
	if (NULL != v->values)
	{
		v->mem_free(v->values);
		v->values = NULL;
		v->values_num = 0;
		v->values_alloc = 0;
	}

	v->mem_malloc = NULL;
	v->mem_realloc = NULL;
	v->mem_free = NULL;
}

template <typename V>
void reserve(V *v, size_t size)
{
	if (size > (size_t) v->values_alloc)
		grow_to(v, size > (size_t) INT_MAX ? (long long) INT_MAX + 1 : (long long) size);
}

template <typename V>
void append(V *v, elem_t<V> value) /* a copy: value may live inside the block that growth moves */
{
	ensure_free_space(v);
	v->values[v->values_num++] = value;
}

template <typename V>
void append_array(V *v, const elem_t<V> *values, int count)
{
	if (0 >= count)
		return;

	reserve(v, (size_t) ((long long) v->values_num + count));
	memcpy(v->values + v->values_num, values, (size_t) count * sizeof(elem_t<V>));
	v->values_num += count;
}

template <typename V>
void insert(V *v, const elem_t<V> &value, int index)
{
	ensure_free_space(v);

	if (0 < v->values_num - index)
	{
		memmove(v->values + index + 1, v->values + index,
		        sizeof(elem_t<V>) * (size_t) (v->values_num - index));
	}

	v->values[index] = value;
	v->values_num++;
}

template <typename V>
void remove_noorder(V *v, int index)
{
	if (0 > index || index >= v->values_num)
		bad_index(index);

	v->values[index] = v->values[--v->values_num];
}

template <typename V>
void remove(V *v, int index)
{
	if (0 > index || index >= v->values_num)
		bad_index(index);

	v->values_num--;
	memmove(v->values + index, v->values + index + 1,
	        sizeof(elem_t<V>) * (size_t) (v->values_num - index));
}

template <typename V>
void sort(V *v, mvk_compare_func_t compare_func)
{
	if (1 < v->values_num)
		qsort(v->values, (size_t) v->values_num, sizeof(elem_t<V>), compare_func);
}

template <typename V>
void uniq(V *v, mvk_compare_func_t compare_func)
{
	if (1 >= v->values_num)
		return;

	int w = 1;

	/* element j - 1 is read before anything is written to it, so the comparison is
	 * always between neighbours of the original sequence */
	for (int j = 1; j < v->values_num; j++)
	{
		if (0 != compare_func(&v->values[j - 1], &v->values[j]))
			v->values[w++] = v->values[j];
	}

	v->values_num = w;
}

template <typename V>
int nearestindex(const V *v, const elem_t<V> &value, mvk_compare_func_t compare_func)
{
	int lo = 0, hi = v->values_num;

	while (0 < hi - lo)
	{
		int mid = lo + (hi - lo) / 2;
		int c = compare_func(&v->values[mid], &value);

		if (0 > c)
			lo = mid + 1;
		else if (0 == c)
			return mid;
		else
			hi = mid;
	}

	return hi;
}

template <typename V>
int bsearch(const V *v, const elem_t<V> &value, mvk_compare_func_t compare_func)
{
	if (0 >= v->values_num)
		return FAIL;

	const void *found =
	    ::bsearch(&value, v->values, (size_t) v->values_num, sizeof(elem_t<V>), compare_func);

	if (NULL == found)
		return FAIL;

	return (int) (static_cast<const elem_t<V> *>(found) - v->values);
}

template <typename V>
int lsearch(const V *v, const elem_t<V> &value, int *index, mvk_compare_func_t compare_func)
{
	while (*index < v->values_num)
	{
		int c = compare_func(&v->values[*index], &value);

		if (0 < c)
			break;

		if (0 == c)
			return SUCCEED;

		(*index)++;
	}

	return FAIL;
}

template <typename V>
int search(const V *v, const elem_t<V> &value, mvk_compare_func_t compare_func)
{
	for (int i = 0; i < v->values_num; i++)
	{
		if (0 == compare_func(&v->values[i], &value))
			return i;
	}

	return FAIL;
}

template <typename V>
void setdiff(V *left, const V *right, mvk_compare_func_t compare_func)
{
	/* kept elements travel in blocks: [block, i) is the run waiting to move down to w */
	int i = 0, j = 0, w = 0, block = 0;

	while (i < left->values_num && j < right->values_num)
	{
		int c = compare_func(&left->values[i], &right->values[j]);

		if (0 == c)
		{
			if (w != block)
			{
				memmove(left->values + w, left->values + block,
				        sizeof(elem_t<V>) * (size_t) (i - block));
			}

			w += i - block;
			block = ++i;
			j++;
		}
		else if (0 > c)
			i++;
		else
			j++;
	}

	if (w != block)
	{
		memmove(left->values + w, left->values + block,
		        sizeof(elem_t<V>) * (size_t) (left->values_num - block));
	}

	left->values_num = w + left->values_num - block;
}

template <typename V>
void clear_ext(V *v, void (*free_func)(elem_t<V>))
{
	for (int i = 0; i < v->values_num; i++)
		free_func(v->values[i]);

	v->values_num = 0;
}
} // namespace mvk_vector_detail

/* Defines the operations that MVK_VECTOR_DECL declared, in the one source file that owns
 * the element type. Use as a declaration: MVK_VECTOR_IMPL(uint64, uint64_t); */
#define MVK_VECTOR_IMPL(__id, __type)                                                                        \
	void mvk_vector_##__id##_create(mvk_vector_##__id##_t *vector)                                       \
	{                                                                                                    \
		mvk_vector_detail::create_ext(vector, mvk_default_mem_malloc_func,                           \
		                              mvk_default_mem_realloc_func, mvk_default_mem_free_func);      \
	}                                                                                                    \
	void mvk_vector_##__id##_create_ext(mvk_vector_##__id##_t *vector, mvk_mem_malloc_func_t mem_malloc, \
	                                    mvk_mem_realloc_func_t mem_realloc,                              \
	                                    mvk_mem_free_func_t mem_free)                                    \
	{                                                                                                    \
		mvk_vector_detail::create_ext(vector, mem_malloc, mem_realloc, mem_free);                    \
	}                                                                                                    \
	void mvk_vector_##__id##_destroy(mvk_vector_##__id##_t *vector)                                      \
	{                                                                                                    \
		mvk_vector_detail::destroy(vector);                                                          \
	}                                                                                                    \
	void mvk_vector_##__id##_append(mvk_vector_##__id##_t *vector, __type value)                         \
	{                                                                                                    \
		mvk_vector_detail::append(vector, value);                                                    \
	}                                                                                                    \
	void mvk_vector_##__id##_append_ptr(mvk_vector_##__id##_t *vector, __type const *value)              \
	{                                                                                                    \
		mvk_vector_detail::append(vector, *value);                                                   \
	}                                                                                                    \
	void mvk_vector_##__id##_append_array(mvk_vector_##__id##_t *vector, __type const *values,           \
	                                      int count)                                                     \
	{                                                                                                    \
		mvk_vector_detail::append_array(vector, values, count);                                      \
	}                                                                                                    \
	void mvk_vector_##__id##_insert(mvk_vector_##__id##_t *vector, __type value, int index)              \
	{                                                                                                    \
		mvk_vector_detail::insert(vector, value, index);                                             \
	}                                                                                                    \
	void mvk_vector_##__id##_remove_noorder(mvk_vector_##__id##_t *vector, int index)                    \
	{                                                                                                    \
		mvk_vector_detail::remove_noorder(vector, index);                                            \
	}                                                                                                    \
	void mvk_vector_##__id##_remove(mvk_vector_##__id##_t *vector, int index)                            \
	{                                                                                                    \
		mvk_vector_detail::remove(vector, index);                                                    \
	}                                                                                                    \
	void mvk_vector_##__id##_sort(mvk_vector_##__id##_t *vector, mvk_compare_func_t compare_func)        \
	{                                                                                                    \
		mvk_vector_detail::sort(vector, compare_func);                                               \
	}                                                                                                    \
	void mvk_vector_##__id##_uniq(mvk_vector_##__id##_t *vector, mvk_compare_func_t compare_func)        \
	{                                                                                                    \
		mvk_vector_detail::uniq(vector, compare_func);                                               \
	}                                                                                                    \
	int mvk_vector_##__id##_nearestindex(const mvk_vector_##__id##_t *vector, __type value,              \
	                                     mvk_compare_func_t compare_func)                                \
	{                                                                                                    \
		return mvk_vector_detail::nearestindex(vector, value, compare_func);                         \
	}                                                                                                    \
	int mvk_vector_##__id##_bsearch(const mvk_vector_##__id##_t *vector, __type value,                   \
	                                mvk_compare_func_t compare_func)                                     \
	{                                                                                                    \
		return mvk_vector_detail::bsearch(vector, value, compare_func);                              \
	}                                                                                                    \
	int mvk_vector_##__id##_lsearch(const mvk_vector_##__id##_t *vector, __type value, int *index,       \
	                                mvk_compare_func_t compare_func)                                     \
	{                                                                                                    \
		return mvk_vector_detail::lsearch(vector, value, index, compare_func);                       \
	}                                                                                                    \
	int mvk_vector_##__id##_search(const mvk_vector_##__id##_t *vector, __type value,                    \
	                               mvk_compare_func_t compare_func)                                      \
	{                                                                                                    \
		return mvk_vector_detail::search(vector, value, compare_func);                               \
	}                                                                                                    \
	void mvk_vector_##__id##_setdiff(mvk_vector_##__id##_t *left, const mvk_vector_##__id##_t *right,    \
	                                 mvk_compare_func_t compare_func)                                    \
	{                                                                                                    \
		mvk_vector_detail::setdiff(left, right, compare_func);                                       \
	}                                                                                                    \
	void mvk_vector_##__id##_reserve(mvk_vector_##__id##_t *vector, size_t size)                         \
	{                                                                                                    \
		mvk_vector_detail::reserve(vector, size);                                                    \
	}                                                                                                    \
	void mvk_vector_##__id##_clear(mvk_vector_##__id##_t *vector)                                        \
	{                                                                                                    \
		vector->values_num = 0;                                                                      \
	}                                                                                                    \
	static_assert(0 < sizeof(__type), "vector element types are complete where they are instantiated")

#define MVK_PTR_VECTOR_IMPL(__id, __type)                                                                    \
	MVK_VECTOR_IMPL(__id, __type);                                                                       \
	void mvk_vector_##__id##_clear_ext(mvk_vector_##__id##_t *vector, void (*free_func)(__type))         \
	{                                                                                                    \
		mvk_vector_detail::clear_ext(vector, free_func);                                             \
	}                                                                                                    \
	static_assert(true, "")
#endif

#endif
