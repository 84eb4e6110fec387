/* the status codes SUCCEED and FAIL must not be replaced by the test macros */
#define GTEST_DONT_DEFINE_SUCCEED 1
#define GTEST_DONT_DEFINE_FAIL 1

#include "common/hashset.h"

#include "tests/support/log_capture.h"

#include <gtest/gtest.h>
#include <set>
#include <stdio.h>
#include <string.h>
#include <vector>

namespace
{
struct record
{
	uint64_t id;
	uint64_t payload;
};

uint32_t record_hash(const void *data)
{
	return mvk_hash_splittable64(data);
}

void stderr_sink(int, const char *fmt, va_list args)
{
	vfprintf(stderr, fmt, args);
}

class HashsetTest : public ::testing::Test
{
      protected:
	mvk_hashset_t hs;

	void SetUp() override
	{
		mvk_test::capture_log_start();
		mvk_hashset_create(&hs, 0, record_hash, mvk_default_uint64_compare_func);
	}

	void TearDown() override
	{
		if (NULL != hs.hash)
			mvk_hashset_destroy(&hs);
	}

	record *insert(uint64_t id, uint64_t payload = 0)
	{
		record r = {id, payload};

		return static_cast<record *>(mvk_hashset_insert(&hs, &r, sizeof(r)));
	}
};

TEST_F(HashsetTest, initial_sizes)
{
	const struct
	{
		size_t init;
		int slots;
	} cases[] = {{0, 0}, {1, 2}, {2, 2}, {10, 11}, {100, 101}};

	for (const auto &c : cases)
	{
		mvk_hashset_t set;

		mvk_hashset_create(&set, c.init, record_hash, mvk_default_uint64_compare_func);
		EXPECT_EQ(c.slots, set.num_slots) << c.init;
		EXPECT_EQ(0 == c.slots, NULL == set.slots);
		EXPECT_EQ(0, set.num_data);
		mvk_hashset_destroy(&set);
		EXPECT_EQ(nullptr, set.slots);
		EXPECT_EQ(nullptr, set.hash);
		EXPECT_EQ(nullptr, set.mem_free);
	}

	EXPECT_EQ(SUCCEED, mvk_hashset_reserve(&hs, 0));
	EXPECT_EQ(11, hs.num_slots);

	mvk_hashset_t big;

	mvk_hashset_create(&big, 0, record_hash, mvk_default_uint64_compare_func);
	EXPECT_EQ(SUCCEED, mvk_hashset_reserve(&big, 100));
	EXPECT_EQ(211, big.num_slots);
	EXPECT_EQ(SUCCEED, mvk_hashset_reserve(&big, 100));
	EXPECT_EQ(211, big.num_slots);
	mvk_hashset_destroy(&big);
}

TEST_F(HashsetTest, growth_sequence_keeps_records_in_place)
{
	/* slot count after inserting the record with this 1-based number */
	const struct
	{
		int nth, slots;
	} growth[] = {{1, 11},  {7, 11},  {8, 17},   {12, 17},  {13, 29},   {22, 29},   {23, 43},
	              {33, 43}, {34, 67}, {53, 101}, {80, 151}, {120, 227}, {180, 227}, {181, 347}};
	std::vector<record *> stored;
	size_t next = 0;

	for (int n = 1; n <= 181; n++)
	{
		stored.push_back(insert((uint64_t) n * 1000003, (uint64_t) n));

		if (next < ARRSIZE(growth) && growth[next].nth == n)
		{
			EXPECT_EQ(growth[next].slots, hs.num_slots) << n;
			next++;
		}
	}

	EXPECT_EQ(ARRSIZE(growth), next);
	EXPECT_EQ(181, hs.num_data);

	for (int n = 1; n <= 181; n++)
	{
		record key = {(uint64_t) n * 1000003, 0};

		/* growth moved no record: the pointers handed out first still hold them */
		EXPECT_EQ(stored[n - 1], mvk_hashset_search(&hs, &key));
		EXPECT_EQ((uint64_t) n, stored[n - 1]->payload);
	}

	/* every entry sits in the slot its cached hash names */
	for (int i = 0; i < hs.num_slots; i++)
	{
		for (mvk_hashset_entry_t *e = hs.slots[i]; NULL != e; e = e->next)
			EXPECT_EQ((uint32_t) i, e->hash % (uint32_t) hs.num_slots);
	}
}

TEST_F(HashsetTest, equal_records_and_uniq_inserts)
{
	record *first = insert(42, 1);
	record *again = insert(42, 2);

	EXPECT_EQ(first, again);
	EXPECT_EQ(1u, again->payload);
	EXPECT_EQ(1, hs.num_data);

	record dup = {42, 3};
	record *second =
	    static_cast<record *>(mvk_hashset_insert_ext(&hs, &dup, sizeof(dup), 0, sizeof(dup), 1));

	EXPECT_NE(first, second);
	EXPECT_EQ(2, hs.num_data);
	EXPECT_EQ(second, mvk_hashset_search(&hs, &dup)); /* the newer one is the chain head */

	mvk_hashset_remove(&hs, &dup);
	EXPECT_EQ(1, hs.num_data);
	EXPECT_NE(nullptr, mvk_hashset_search(&hs, &dup));
	mvk_hashset_remove(&hs, &dup);
	EXPECT_EQ(0, hs.num_data);
	EXPECT_EQ(nullptr, mvk_hashset_search(&hs, &dup));
	mvk_hashset_remove(&hs, &dup);
	EXPECT_EQ(0, hs.num_data);
}

struct wide_record
{
	uint64_t key;
	unsigned char bytes[24];
};

uint32_t wide_hash(const void *data)
{
	return mvk_hash_modfnv(static_cast<const char *>(data) + 8, 8, 0);
}

int wide_compare(const void *a, const void *b)
{
	return memcmp(static_cast<const char *>(a) + 8, static_cast<const char *>(b) + 8, 8);
}

TEST_F(HashsetTest, insert_ext_copies_only_the_data_range)
{
	mvk_hashset_t set;
	unsigned char source[32];

	memset(source, 0xAB, sizeof(source));
	mvk_hashset_create(&set, 0, wide_hash, wide_compare);

	unsigned char *stored =
	    static_cast<unsigned char *>(mvk_hashset_insert_ext(&set, source, 32, 8, 24, 0));

	ASSERT_NE(nullptr, stored);
	EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(stored) % 8);

	for (int i = 0; i < 8; i++)
		EXPECT_EQ(0, stored[i]) << i;
	for (int i = 8; i < 24; i++)
		EXPECT_EQ(0xAB, stored[i]) << i;

	mvk_hashset_destroy(&set);
}

TEST_F(HashsetTest, iteration_removing_every_record_visits_each_once)
{
	/* ids that share slots, so chains of several entries are walked and cut */
	for (uint64_t id = 0; id < 60; id++)
		insert(id * 11 + 3, id);

	mvk_hashset_iter_t iter;
	std::set<uint64_t> seen;
	int visits = 0;

	mvk_hashset_iter_reset(&hs, &iter);

	while (record *r = static_cast<record *>(mvk_hashset_iter_next(&iter)))
	{
		visits++;
		EXPECT_TRUE(seen.insert(r->id).second) << r->id;
		mvk_hashset_iter_remove(&iter);
	}

	EXPECT_EQ(60, visits);
	EXPECT_EQ(0, hs.num_data);
	EXPECT_EQ(nullptr, mvk_hashset_iter_next(&iter));
}

TEST_F(HashsetTest, iteration_removing_some_records_keeps_the_rest)
{
	for (uint64_t id = 0; id < 100; id++)
		insert(id, id);

	mvk_hashset_iter_t iter;
	int visits = 0;

	mvk_hashset_iter_reset(&hs, &iter);

	while (record *r = static_cast<record *>(mvk_hashset_iter_next(&iter)))
	{
		visits++;
		if (0 == r->id % 3)
			mvk_hashset_iter_remove(&iter);
	}

	EXPECT_EQ(100, visits);
	EXPECT_EQ(66, hs.num_data);

	for (uint64_t id = 0; id < 100; id++)
		EXPECT_EQ(0 != id % 3, nullptr != mvk_hashset_search(&hs, &id)) << id;
}

TEST_F(HashsetTest, bad_iterator_removal_exits)
{
	insert(1);
	insert(2);

	mvk_hashset_iter_t iter;
	const char *message = "removing a hashset entry through a bad iterator";
	auto start = [] { mvk_init_library_common(stderr_sink, NULL, NULL); };

	mvk_hashset_iter_reset(&hs, &iter);
	EXPECT_EXIT(
	    {
		    start();
		    mvk_hashset_iter_remove(&iter);
	    },
	    ::testing::ExitedWithCode(1), message);

	while (NULL != mvk_hashset_iter_next(&iter))
		;
	EXPECT_EXIT(
	    {
		    start();
		    mvk_hashset_iter_remove(&iter);
	    },
	    ::testing::ExitedWithCode(1), message);

	mvk_hashset_iter_reset(&hs, &iter);
	(void) mvk_hashset_iter_next(&iter);
	EXPECT_EXIT(
	    {
		    start();
		    /* the first record is always a chain head */
		    mvk_hashset_iter_remove(&iter);
		    mvk_hashset_iter_remove(&iter);
	    },
	    ::testing::ExitedWithCode(1), message);
}

TEST_F(HashsetTest, remove_direct_by_address)
{
	record *a = insert(5, 50);
	record *b = insert(6, 60);
	record outside = {5, 50};

	mvk_hashset_remove_direct(&hs, a);
	EXPECT_EQ(1, hs.num_data);
	EXPECT_EQ(nullptr, mvk_hashset_search(&hs, &outside));
	EXPECT_EQ(b, mvk_hashset_search(&hs, b));

	mvk_hashset_t empty;

	mvk_hashset_create(&empty, 0, record_hash, mvk_default_uint64_compare_func);
	mvk_hashset_remove_direct(&empty, b);
	mvk_hashset_remove(&empty, b);
	EXPECT_EQ(nullptr, mvk_hashset_search(&empty, b));
	mvk_hashset_destroy(&empty);
}

std::vector<uint64_t> cleaned;

void clean_record(void *data)
{
	cleaned.push_back(static_cast<record *>(data)->id);
}

TEST_F(HashsetTest, clean_runs_before_each_record_is_freed)
{
	mvk_hashset_t set;

	cleaned.clear();
	mvk_hashset_create_ext(&set, 5, record_hash, mvk_default_uint64_compare_func, clean_record,
	                       mvk_default_mem_malloc_func, mvk_default_mem_realloc_func,
	                       mvk_default_mem_free_func);

	for (uint64_t id = 1; id <= 4; id++)
	{
		record r = {id, 0};
		mvk_hashset_insert(&set, &r, sizeof(r));
	}

	uint64_t key = 2;

	mvk_hashset_remove(&set, &key);
	EXPECT_EQ(std::vector<uint64_t>{2}, cleaned);

	int slots = set.num_slots;

	mvk_hashset_clear(&set);
	EXPECT_EQ(4u, cleaned.size());
	EXPECT_EQ(0, set.num_data);
	EXPECT_EQ(slots, set.num_slots);

	record r = {9, 0};

	EXPECT_NE(nullptr, mvk_hashset_insert(&set, &r, sizeof(r)));
	mvk_hashset_destroy(&set);
	EXPECT_EQ(5u, cleaned.size());
}

TEST_F(HashsetTest, copy_duplicates_records_and_chain_order)
{
	mvk_hashset_t dst;

	for (uint64_t id = 0; id < 30; id++)
		insert(id, id * 2);

	mvk_hashset_create(&dst, 3, record_hash, mvk_default_uint64_compare_func);
	insert(1000);
	mvk_hashset_copy(&dst, &hs, sizeof(record));

	EXPECT_EQ(hs.num_data, dst.num_data);
	EXPECT_EQ(hs.num_slots, dst.num_slots);

	for (int i = 0; i < hs.num_slots; i++)
	{
		mvk_hashset_entry_t *s = hs.slots[i], *d = dst.slots[i];

		for (; NULL != s && NULL != d; s = s->next, d = d->next)
		{
			EXPECT_NE(s, d);
			EXPECT_EQ(s->hash, d->hash);
			EXPECT_EQ(0, memcmp(reinterpret_cast<char *>(s) + MVK_HASHSET_ENTRY_OFFSET,
			                    reinterpret_cast<char *>(d) + MVK_HASHSET_ENTRY_OFFSET,
			                    sizeof(record)));
		}
		EXPECT_EQ(s, d); /* both chains end together */
	}

	mvk_hashset_destroy(&dst);
}

/* memory functions that fail once armed */
bool fail_allocations;

void *failing_malloc(void *old, size_t size)
{
	return fail_allocations ? NULL : mvk_default_mem_malloc_func(old, size);
}

void *failing_realloc(void *old, size_t size)
{
	return fail_allocations ? NULL : mvk_default_mem_realloc_func(old, size);
}

TEST_F(HashsetTest, allocation_failures_leave_the_set_usable)
{
	mvk_hashset_t set;
	record r = {1, 0};

	fail_allocations = true;
	mvk_hashset_create_ext(&set, 10, record_hash, mvk_default_uint64_compare_func, NULL, failing_malloc,
	                       failing_realloc, mvk_default_mem_free_func);
	EXPECT_EQ(0, set.num_slots);
	EXPECT_EQ(nullptr, set.slots);
	EXPECT_EQ(nullptr, mvk_hashset_insert(&set, &r, sizeof(r)));
	EXPECT_EQ(FAIL, mvk_hashset_reserve(&set, 3));

	fail_allocations = false;
	for (uint64_t id = 1; id <= 7; id++)
	{
		r.id = id;
		ASSERT_NE(nullptr, mvk_hashset_insert(&set, &r, sizeof(r)));
	}

	/* the 8th record needs growth, which now fails: nothing is stored, nothing lost */
	fail_allocations = true;
	r.id = 8;
	EXPECT_EQ(nullptr, mvk_hashset_insert(&set, &r, sizeof(r)));
	EXPECT_EQ(7, set.num_data);
	EXPECT_EQ(11, set.num_slots);
	EXPECT_EQ(FAIL, mvk_hashset_reserve(&set, 100));
	EXPECT_EQ(11, set.num_slots);

	fail_allocations = false;
	for (uint64_t id = 1; id <= 7; id++)
		EXPECT_NE(nullptr, mvk_hashset_search(&set, &id));
	mvk_hashset_destroy(&set);
}
} // namespace
