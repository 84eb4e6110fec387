/* The chained hash set of fixed-size records copied in by value, with a prime slot
 * count growing by half at a load of four fifths. Records never move once stored;
 * the set owns its records but never what they point to (that is the clean function's). */
#ifndef MVK_COMMON_HASHSET_H
#define MVK_COMMON_HASHSET_H

#include "common/hash.h"

#ifdef __cplusplus
extern "C"
{
#endif

	/* One allocation per stored record: this header, then the record itself at
	 * MVK_HASHSET_ENTRY_OFFSET bytes from the start, aligned for 8-byte values. */
	typedef struct mvk_hashset_entry_s
	{
		struct mvk_hashset_entry_s *next;
		uint32_t hash;
	} mvk_hashset_entry_t;

#define MVK_HASHSET_ENTRY_OFFSET ((sizeof(mvk_hashset_entry_t) + 7) & ~(size_t) 7)

	typedef struct
	{
		mvk_hashset_entry_t **slots;
		int num_slots;
		int num_data;
		mvk_hash_func_t hash;
		mvk_compare_func_t compare;
		mvk_clean_func_t clean; /* may be null */
		mvk_mem_malloc_func_t mem_malloc;
		mvk_mem_realloc_func_t mem_realloc;
		mvk_mem_free_func_t mem_free;
	} mvk_hashset_t;

	typedef struct
	{
		mvk_hashset_t *set;
		int slot; /* -1 before the first step, -2 after the end */
		mvk_hashset_entry_t *entry;
	} mvk_hashset_iter_t;

	void mvk_hashset_create(mvk_hashset_t *hs, size_t init_size, mvk_hash_func_t hash_func,
	                        mvk_compare_func_t compare_func);
	void mvk_hashset_create_ext(mvk_hashset_t *hs, size_t init_size, mvk_hash_func_t hash_func,
	                            mvk_compare_func_t compare_func, mvk_clean_func_t clean_func,
	                            mvk_mem_malloc_func_t mem_malloc_func,
	                            mvk_mem_realloc_func_t mem_realloc_func,
	                            mvk_mem_free_func_t mem_free_func);
	void mvk_hashset_destroy(mvk_hashset_t *hs);

	int mvk_hashset_reserve(mvk_hashset_t *hs, int num_slots_req);

	void *mvk_hashset_insert(mvk_hashset_t *hs, const void *data, size_t size);
	void *mvk_hashset_insert_ext(mvk_hashset_t *hs, const void *data, size_t size, size_t offset,
	                             size_t data_size, int uniq);
	void *mvk_hashset_search(const mvk_hashset_t *hs, const void *data);
	void mvk_hashset_remove(mvk_hashset_t *hs, const void *data);
	void mvk_hashset_remove_direct(mvk_hashset_t *hs, const void *data);
	void mvk_hashset_clear(mvk_hashset_t *hs);

	void mvk_hashset_iter_reset(mvk_hashset_t *hs, mvk_hashset_iter_t *iter);
	void *mvk_hashset_iter_next(mvk_hashset_iter_t *iter);
	void mvk_hashset_iter_remove(mvk_hashset_iter_t *iter);

	void mvk_hashset_copy(mvk_hashset_t *dst, const mvk_hashset_t *src, size_t size);

#ifdef __cplusplus
}
#endif

#endif
