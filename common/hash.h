/* Hash functions, the default element callbacks of the containers (hash, compare and
 * memory functions) and the prime and square-root helpers behind slot counts.
 * Nothing here keeps state or allocates except the default memory functions. */
#ifndef MVK_COMMON_HASH_H
#define MVK_COMMON_HASH_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

	/* Container callbacks. Comparators get pointers to the records or elements (for a
	 * vector of pointers: pointers to the pointers) and return <0, 0 or >0. */
	typedef uint32_t (*mvk_hash_func_t)(const void *data);
	typedef int (*mvk_compare_func_t)(const void *d1, const void *d2);
	typedef void (*mvk_clean_func_t)(void *data);
	typedef void *(*mvk_mem_malloc_func_t)(void *old, size_t size);
	typedef void *(*mvk_mem_realloc_func_t)(void *old, size_t size);
	typedef void (*mvk_mem_free_func_t)(void *ptr);

	uint32_t mvk_hash_modfnv(const void *data, size_t len, uint32_t seed);
	uint32_t mvk_hash_splittable64(const void *data);

	uint32_t mvk_default_ptr_hash_func(const void *data);
	uint32_t mvk_default_string_hash_func(const void *data);
	uint32_t mvk_default_string_ptr_hash_func(const void *data);
	uint32_t mvk_default_uint64_pair_hash_func(const void *data);

	int mvk_default_int_compare_func(const void *d1, const void *d2);
	int mvk_default_uint64_compare_func(const void *d1, const void *d2);
	int mvk_default_uint64_ptr_compare_func(const void *d1, const void *d2);
	int mvk_default_str_compare_func(const void *d1, const void *d2);
	int mvk_default_str_ptr_compare_func(const void *d1, const void *d2);
	int mvk_natural_str_compare_func(const void *d1, const void *d2);
	int mvk_default_ptr_compare_func(const void *d1, const void *d2);
	int mvk_default_uint64_pair_compare_func(const void *d1, const void *d2);
	int mvk_default_dbl_compare_func(const void *d1, const void *d2);

	void *mvk_default_mem_malloc_func(void *old, size_t size);
	void *mvk_default_mem_realloc_func(void *old, size_t size);
	void mvk_default_mem_free_func(void *ptr);

	int next_prime(int n);
	uint32_t mvk_isqrt32(uint32_t value);

#ifdef __cplusplus
}
#endif

#endif
