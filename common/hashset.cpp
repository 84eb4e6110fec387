#include "common/hashset.h"

#include "common/common.h"

#include <limits.h>
#include <string.h>

/* A new set without a size hint gets room for a handful of records first. */
static const int default_size = 10;

static void *entry_data(mvk_hashset_entry_t *entry)
{
	return reinterpret_cast<char *>(entry) + MVK_HASHSET_ENTRY_OFFSET;
}

static mvk_hashset_entry_t *data_entry(const void *data)
{
	return reinterpret_cast<mvk_hashset_entry_t *>(const_cast<char *>(static_cast<const char *>(data)) -
	                                               MVK_HASHSET_ENTRY_OFFSET);
}

static int slot_of(uint32_t hash, int num_slots)
{
	return (int) (hash % (uint32_t) num_slots);
}

static void hashset_free_entry(mvk_hashset_t *hs, mvk_hashset_entry_t *entry)
{
	if (NULL != hs->clean)
		hs->clean(entry_data(entry));

	hs->mem_free(entry);
}

static int hashset_init_slots(mvk_hashset_t *hs, size_t init_size)
{
	hs->num_data = 0;

	if (0 == init_size)
	{
		hs->num_slots = 0;
		hs->slots = NULL;
		return SUCCEED;
	}

	int num_slots = next_prime(init_size < (size_t) INT_MAX ? (int) init_size : INT_MAX);
	void *slots = hs->mem_malloc(NULL, (size_t) num_slots * sizeof(mvk_hashset_entry_t *));

	if (NULL == slots)
	{
		hs->num_slots = 0;
		hs->slots = NULL;
		return FAIL;
	}

	memset(slots, 0, (size_t) num_slots * sizeof(mvk_hashset_entry_t *));
	hs->slots = static_cast<mvk_hashset_entry_t **>(slots);
	hs->num_slots = num_slots;

	return SUCCEED;
}

void mvk_hashset_create(mvk_hashset_t *hs, size_t init_size, mvk_hash_func_t hash_func,
                        mvk_compare_func_t compare_func)
{
	mvk_hashset_create_ext(hs, init_size, hash_func, compare_func, NULL, mvk_default_mem_malloc_func,
	                       mvk_default_mem_realloc_func, mvk_default_mem_free_func);
}

void mvk_hashset_create_ext(mvk_hashset_t *hs, size_t init_size, mvk_hash_func_t hash_func,
                            mvk_compare_func_t compare_func, mvk_clean_func_t clean_func,
                            mvk_mem_malloc_func_t mem_malloc_func, mvk_mem_realloc_func_t mem_realloc_func,
                            mvk_mem_free_func_t mem_free_func)
{
	hs->hash = hash_func;
	hs->compare = compare_func;
	hs->clean = clean_func;
	hs->mem_malloc = mem_malloc_func;
	hs->mem_realloc = mem_realloc_func;
	hs->mem_free = mem_free_func;

	/* a failed first allocation leaves the set without slots; the next insert retries */
	(void) hashset_init_slots(hs, init_size);
}

static void free_all_entries(mvk_hashset_t *hs)
{
	for (int i = 0; i < hs->num_slots; i++)
	{
		mvk_hashset_entry_t *entry = hs->slots[i];

		while (NULL != entry)
		{
			mvk_hashset_entry_t *next = entry->next;

			hashset_free_entry(hs, entry);
			entry = next;
		}

		hs->slots[i] = NULL;
	}

	hs->num_data = 0;
}

void mvk_hashset_destroy(mvk_hashset_t *hs)
{
	free_all_entries(hs);

	if (NULL != hs->slots)
		hs->mem_free(hs->slots);

	hs->slots = NULL;
	hs->num_slots = 0;
	hs->num_data = 0;
	hs->hash = NULL;
	hs->compare = NULL;
	hs->mem_malloc = NULL;
	hs->mem_realloc = NULL;
	hs->mem_free = NULL;
}

void mvk_hashset_clear(mvk_hashset_t *hs)
{
	free_all_entries(hs);
}

int mvk_hashset_reserve(mvk_hashset_t *hs, int num_slots_req)
{
	if (0 == hs->num_slots)
	{
		long long size = MAX(2 * (long long) num_slots_req + 1, (long long) default_size);

		return hashset_init_slots(hs, (size_t) MIN(size, (long long) INT_MAX));
	}

	if (num_slots_req < hs->num_slots * 4LL / 5)
		return SUCCEED;

	long long wanted = hs->num_slots * 3LL / 2;

	if (wanted > INT_MAX)
	{
		if (INT_MAX == hs->num_slots)
			return SUCCEED; /* as large as it gets: the chains grow instead */

		wanted = INT_MAX;
	}

	int new_num = next_prime((int) wanted);
	size_t bytes;

	if (__builtin_mul_overflow((size_t) new_num, sizeof(mvk_hashset_entry_t *), &bytes))
		return FAIL;

	void *slots = hs->mem_realloc(hs->slots, bytes);

	if (NULL == slots)
		return FAIL;

	int old_num = hs->num_slots;

	hs->slots = static_cast<mvk_hashset_entry_t **>(slots);
	memset(hs->slots + old_num, 0, (size_t) (new_num - old_num) * sizeof(mvk_hashset_entry_t *));

	/* the cached hashes move entries without calling the hash function or touching records */
	for (int i = 0; i < old_num; i++)
	{
		mvk_hashset_entry_t *prev = NULL, *entry = hs->slots[i];

		while (NULL != entry)
		{
			mvk_hashset_entry_t *next = entry->next;
			int slot = slot_of(entry->hash, new_num);

			if (slot == i)
			{
				prev = entry;
			}
			else
			{
				if (NULL == prev)
					hs->slots[i] = next;
				else
					prev->next = next;

				entry->next = hs->slots[slot];
				hs->slots[slot] = entry;
			}

			entry = next;
		}
	}

	hs->num_slots = new_num;

	return SUCCEED;
}

void *mvk_hashset_insert(mvk_hashset_t *hs, const void *data, size_t size)
{
	return mvk_hashset_insert_ext(hs, data, size, 0, size, 0);
}

void *mvk_hashset_insert_ext(mvk_hashset_t *hs, const void *data, size_t size, size_t offset,
                             size_t data_size, int uniq)
{
	if (0 == hs->num_slots && SUCCEED != hashset_init_slots(hs, default_size))
		return NULL;

	uint32_t hash = hs->hash(data);

	if (0 == uniq)
	{
		for (mvk_hashset_entry_t *entry = hs->slots[slot_of(hash, hs->num_slots)]; NULL != entry;
		     entry = entry->next)
		{
			if (entry->hash == hash && 0 == hs->compare(entry_data(entry), data))
				return entry_data(entry);
		}
	}

	if (INT_MAX == hs->num_data || SUCCEED != mvk_hashset_reserve(hs, hs->num_data + 1))
		return NULL;

	size_t bytes;

	if (__builtin_add_overflow(size, MVK_HASHSET_ENTRY_OFFSET, &bytes))
		return NULL;

	mvk_hashset_entry_t *entry = static_cast<mvk_hashset_entry_t *>(hs->mem_malloc(NULL, bytes));

	if (NULL == entry)
		return NULL;

	char *stored = static_cast<char *>(entry_data(entry));

	if (0 < offset)
		memset(stored, 0, offset);

	if (data_size > offset)
		memcpy(stored + offset, static_cast<const char *>(data) + offset, data_size - offset);

	int slot = slot_of(hash, hs->num_slots);

	entry->hash = hash;
	entry->next = hs->slots[slot];
	hs->slots[slot] = entry;
	hs->num_data++;

	return stored;
}

void *mvk_hashset_search(const mvk_hashset_t *hs, const void *data)
{
	if (0 == hs->num_slots)
		return NULL;

	uint32_t hash = hs->hash(data);

	for (mvk_hashset_entry_t *entry = hs->slots[slot_of(hash, hs->num_slots)]; NULL != entry;
	     entry = entry->next)
	{
		if (entry->hash == hash && 0 == hs->compare(entry_data(entry), data))
			return entry_data(entry);
	}

	return NULL;
}

/* Unlinks the first entry of the slot's chain that matches and frees it. */
template <typename Match>
static void remove_from_chain(mvk_hashset_t *hs, int slot, Match match)
{
	mvk_hashset_entry_t **link = &hs->slots[slot];

	for (mvk_hashset_entry_t *entry = *link; NULL != entry; link = &entry->next, entry = *link)
	{
		if (match(entry))
		{
			*link = entry->next;
			hashset_free_entry(hs, entry);
			hs->num_data--;
			return;
		}
	}
}

void mvk_hashset_remove(mvk_hashset_t *hs, const void *data)
{
	if (0 == hs->num_slots)
		return;

	uint32_t hash = hs->hash(data);

	remove_from_chain(hs, slot_of(hash, hs->num_slots),
	                  [hs, hash, data](mvk_hashset_entry_t *entry)
	                  { return entry->hash == hash && 0 == hs->compare(entry_data(entry), data); });
}

void mvk_hashset_remove_direct(mvk_hashset_t *hs, const void *data)
{
	if (0 == hs->num_slots)
		return;

	mvk_hashset_entry_t *target = data_entry(data);

	/* the pointer is one a hash set handed out: its cached hash picks the chain, and the
	 * walk confirms by address that the entry belongs to this set */
	remove_from_chain(hs, slot_of(target->hash, hs->num_slots),
	                  [target](mvk_hashset_entry_t *entry) { return entry == target; });
}

void mvk_hashset_iter_reset(mvk_hashset_t *hs, mvk_hashset_iter_t *iter)
{
	iter->set = hs;
	iter->slot = -1;
	iter->entry = NULL;
}

void *mvk_hashset_iter_next(mvk_hashset_iter_t *iter)
{
	if (-2 == iter->slot)
		return NULL;

	if (-1 != iter->slot && NULL != iter->entry && NULL != iter->entry->next)
	{
		iter->entry = iter->entry->next;
		return entry_data(iter->entry);
	}

	while (++iter->slot < iter->set->num_slots)
	{
		if (NULL != iter->set->slots[iter->slot])
		{
			iter->entry = iter->set->slots[iter->slot];
			return entry_data(iter->entry);
		}
	}

	iter->slot = -2;
	iter->entry = NULL;

	return NULL;
}

void mvk_hashset_iter_remove(mvk_hashset_iter_t *iter)
{
	if (0 > iter->slot || NULL == iter->entry)
	{
		mvk_log(LOG_LEVEL_CRIT, "removing a hashset entry through a bad iterator");
		exit(EXIT_FAILURE);
	}

	mvk_hashset_t *hs = iter->set;
	mvk_hashset_entry_t *entry = iter->entry;

	if (hs->slots[iter->slot] == entry)
	{
		hs->slots[iter->slot] = entry->next;
		hashset_free_entry(hs, entry);
		hs->num_data--;
		/* the next step starts this slot again from its new head */
		iter->slot--;
		iter->entry = NULL;
		return;
	}

	mvk_hashset_entry_t *prev = hs->slots[iter->slot];

	while (prev->next != entry)
		prev = prev->next;

	prev->next = entry->next;
	hashset_free_entry(hs, entry);
	hs->num_data--;
	iter->entry = prev;
}

void mvk_hashset_copy(mvk_hashset_t *dst, const mvk_hashset_t *src, size_t size)
{
	mvk_hashset_entry_t **kept = dst->slots;

	/* free the old records before the header is replaced, with the destination's own functions */
	mvk_hashset_clear(dst);
	*dst = *src;

	if (0 == src->num_slots)
	{
		dst->slots = NULL;
		dst->num_data = 0;

		if (NULL != kept)
			dst->mem_free(kept);

		return;
	}

	size_t slots_size = (size_t) src->num_slots * sizeof(mvk_hashset_entry_t *);

	dst->slots = static_cast<mvk_hashset_entry_t **>(dst->mem_realloc(kept, slots_size));
	dst->num_data = 0;

	if (NULL == dst->slots)
	{
		/* left empty and usable: the next insert allocates afresh */
		dst->mem_free(kept);
		dst->num_slots = 0;
		return;
	}

	memset(dst->slots, 0, slots_size);

	for (int i = 0; i < src->num_slots; i++)
	{
		mvk_hashset_entry_t **tail = &dst->slots[i];

		for (const mvk_hashset_entry_t *entry = src->slots[i]; NULL != entry; entry = entry->next)
		{
			mvk_hashset_entry_t *copy = static_cast<mvk_hashset_entry_t *>(
			    dst->mem_malloc(NULL, size + MVK_HASHSET_ENTRY_OFFSET));

			if (NULL == copy)
				return; /* a partial copy: every stored record is whole and counted */

			memcpy(copy, entry, size + MVK_HASHSET_ENTRY_OFFSET);
			copy->next = NULL;
			*tail = copy;
			tail = &copy->next;
			dst->num_data++;
		}
	}
}
