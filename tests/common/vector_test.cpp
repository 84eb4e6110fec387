/* the status codes SUCCEED and FAIL must not be replaced by the test macros */
#define GTEST_DONT_DEFINE_SUCCEED 1
#define GTEST_DONT_DEFINE_FAIL 1

#include "common/vector.h"

#include "tests/support/log_capture.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <stdio.h>
#include <string>
#include <vector>

namespace
{
void stderr_sink(int, const char *fmt, va_list args)
{
	vfprintf(stderr, fmt, args);
}

std::vector<uint64_t> contents(const mvk_vector_uint64_t &v)
{
	return std::vector<uint64_t>(v.values, v.values + v.values_num);
}

struct scoped_vector
{
	mvk_vector_uint64_t v;

	explicit scoped_vector(std::initializer_list<uint64_t> values = {})
	{
		mvk_vector_uint64_create(&v);
		for (uint64_t x : values)
			mvk_vector_uint64_append(&v, x);
	}

	~scoped_vector()
	{
		mvk_vector_uint64_destroy(&v);
	}
};

class VectorTest : public ::testing::Test
{
      protected:
	void SetUp() override
	{
		mvk_test::capture_log_start();
	}
};

TEST_F(VectorTest, capacities_grow_by_half)
{
	scoped_vector s;
	std::vector<int> seen;

	EXPECT_EQ(nullptr, s.v.values);
	EXPECT_EQ(0, s.v.values_alloc);

	for (uint64_t i = 0; i < 400; i++)
	{
		mvk_vector_uint64_append(&s.v, i);
		if (seen.empty() || seen.back() != s.v.values_alloc)
			seen.push_back(s.v.values_alloc);
	}

	EXPECT_EQ((std::vector<int>{32, 48, 72, 108, 162, 243, 364, 546}), seen);

	for (uint64_t i = 0; i < 400; i++)
		ASSERT_EQ(i, s.v.values[i]);

	scoped_vector r;

	mvk_vector_uint64_reserve(&r.v, 1);
	seen.assign(1, r.v.values_alloc);
	for (uint64_t i = 0; i < 20; i++)
	{
		mvk_vector_uint64_append(&r.v, i);
		if (seen.back() != r.v.values_alloc)
			seen.push_back(r.v.values_alloc);
	}
	EXPECT_EQ((std::vector<int>{1, 2, 3, 4, 6, 9, 13, 19, 28}), seen);
}

TEST_F(VectorTest, reserve_and_append_array_set_exact_sizes)
{
	scoped_vector s{1, 2, 3};

	mvk_vector_uint64_reserve(&s.v, 10);
	EXPECT_EQ(32, s.v.values_alloc);
	mvk_vector_uint64_reserve(&s.v, 2);
	EXPECT_EQ(32, s.v.values_alloc);
	EXPECT_EQ(3, s.v.values_num);
	mvk_vector_uint64_reserve(&s.v, 40);
	EXPECT_EQ(40, s.v.values_alloc);

	scoped_vector a;
	const uint64_t more[] = {7, 8, 9};

	mvk_vector_uint64_append_array(&a.v, more, 0);
	EXPECT_EQ(nullptr, a.v.values);
	mvk_vector_uint64_append_array(&a.v, more, 3);
	EXPECT_EQ(3, a.v.values_alloc);
	mvk_vector_uint64_append_array(&a.v, more, 2);
	EXPECT_EQ(5, a.v.values_alloc);
	EXPECT_EQ((std::vector<uint64_t>{7, 8, 9, 7, 8}), contents(a.v));

	/* appending an element that lives in the block being grown */
	mvk_vector_uint64_append_ptr(&a.v, &a.v.values[4]);
	EXPECT_EQ((std::vector<uint64_t>{7, 8, 9, 7, 8, 8}), contents(a.v));
}

TEST_F(VectorTest, insert_and_remove_keep_order)
{
	scoped_vector s{1, 2, 3};

	mvk_vector_uint64_insert(&s.v, 9, 3);
	mvk_vector_uint64_insert(&s.v, 0, 0);
	mvk_vector_uint64_insert(&s.v, 5, 2);
	EXPECT_EQ((std::vector<uint64_t>{0, 1, 5, 2, 3, 9}), contents(s.v));

	mvk_vector_uint64_remove(&s.v, 2);
	mvk_vector_uint64_remove(&s.v, 4);
	EXPECT_EQ((std::vector<uint64_t>{0, 1, 2, 3}), contents(s.v));

	mvk_vector_uint64_remove_noorder(&s.v, 0);
	EXPECT_EQ((std::vector<uint64_t>{3, 1, 2}), contents(s.v));
	mvk_vector_uint64_remove_noorder(&s.v, 2);
	EXPECT_EQ((std::vector<uint64_t>{3, 1}), contents(s.v));

	int alloc = s.v.values_alloc;

	mvk_vector_uint64_clear(&s.v);
	EXPECT_EQ(0, s.v.values_num);
	EXPECT_EQ(alloc, s.v.values_alloc);
}

TEST_F(VectorTest, removing_outside_the_vector_exits)
{
	scoped_vector s{1, 2, 3};

	for (int index : {3, -1})
	{
		std::string message = "removing a non-existent element at index " + std::to_string(index);

		EXPECT_EXIT(
		    {
			    mvk_init_library_common(stderr_sink, NULL, NULL);
			    mvk_vector_uint64_remove(&s.v, index);
		    },
		    ::testing::ExitedWithCode(1), message);
		EXPECT_EXIT(
		    {
			    mvk_init_library_common(stderr_sink, NULL, NULL);
			    mvk_vector_uint64_remove_noorder(&s.v, index);
		    },
		    ::testing::ExitedWithCode(1), message);
	}
}

TEST_F(VectorTest, sizes_past_int_fail_as_allocation_failures)
{
	const char *message = "cannot allocate a vector of [0-9]+ elements of 8 bytes: out of memory";

	EXPECT_EXIT(
	    {
		    mvk_init_library_common(stderr_sink, NULL, NULL);
		    scoped_vector s;
		    mvk_vector_uint64_reserve(&s.v, (size_t) INT_MAX + 1);
	    },
	    ::testing::ExitedWithCode(1), message);

	/* counts that claim a full vector; nothing is touched before the size check */
	EXPECT_EXIT(
	    {
		    mvk_init_library_common(stderr_sink, NULL, NULL);
		    scoped_vector s{1};
		    s.v.values_num = INT_MAX - 1;
		    s.v.values_alloc = INT_MAX - 1;
		    mvk_vector_uint64_append_array(&s.v, s.v.values, 2);
	    },
	    ::testing::ExitedWithCode(1), message);
	EXPECT_EXIT(
	    {
		    mvk_init_library_common(stderr_sink, NULL, NULL);
		    scoped_vector s{1};
		    s.v.values_num = INT_MAX;
		    s.v.values_alloc = INT_MAX;
		    mvk_vector_uint64_append(&s.v, 2);
	    },
	    ::testing::ExitedWithCode(1), message);
	EXPECT_EXIT(
	    {
		    mvk_init_library_common(stderr_sink, NULL, NULL);
		    mvk_vector_uint64_t v;
		    mvk_vector_uint64_create_ext(
		        &v, mvk_default_mem_malloc_func, [](void *, size_t) -> void * { return NULL; },
		        mvk_default_mem_free_func);
		    mvk_vector_uint64_reserve(&v, 4);
	    },
	    ::testing::ExitedWithCode(1), message);
}

TEST_F(VectorTest, uniq_keeps_the_first_of_each_run)
{
	const struct
	{
		std::vector<uint64_t> in, out;
	} cases[] = {
	    {{}, {}},
	    {{4}, {4}},
	    {{1, 1, 2, 2, 2, 3, 1}, {1, 2, 3, 1}},
	    {{5, 5, 5}, {5}},
	    {{1, 2, 3}, {1, 2, 3}},
	};

	for (const auto &c : cases)
	{
		scoped_vector s;

		for (uint64_t x : c.in)
			mvk_vector_uint64_append(&s.v, x);
		mvk_vector_uint64_uniq(&s.v, mvk_default_uint64_compare_func);
		EXPECT_EQ(c.out, contents(s.v));
	}
}

TEST_F(VectorTest, sorted_searches)
{
	scoped_vector s{1, 3, 7};
	scoped_vector empty;

	const struct
	{
		uint64_t value;
		int nearest, bsearch, search;
	} cases[] = {{0, 0, FAIL, FAIL}, {1, 0, 0, 0}, {3, 1, 1, 1},
	             {5, 2, FAIL, FAIL}, {7, 2, 2, 2}, {9, 3, FAIL, FAIL}};

	for (const auto &c : cases)
	{
		EXPECT_EQ(c.nearest,
		          mvk_vector_uint64_nearestindex(&s.v, c.value, mvk_default_uint64_compare_func))
		    << c.value;
		EXPECT_EQ(c.bsearch,
		          mvk_vector_uint64_bsearch(&s.v, c.value, mvk_default_uint64_compare_func))
		    << c.value;
		EXPECT_EQ(c.search, mvk_vector_uint64_search(&s.v, c.value, mvk_default_uint64_compare_func))
		    << c.value;
		EXPECT_EQ(0,
		          mvk_vector_uint64_nearestindex(&empty.v, c.value, mvk_default_uint64_compare_func));
		EXPECT_EQ(FAIL,
		          mvk_vector_uint64_bsearch(&empty.v, c.value, mvk_default_uint64_compare_func));
		EXPECT_EQ(FAIL, mvk_vector_uint64_search(&empty.v, c.value, mvk_default_uint64_compare_func));
	}

	/* lsearch walks forward: each step starts where the previous one stopped */
	const struct
	{
		uint64_t value;
		int result, index;
	} walk[] = {{3, SUCCEED, 1}, {4, FAIL, 2}, {7, SUCCEED, 2}, {9, FAIL, 3}, {10, FAIL, 3}};
	int index = 0;

	for (const auto &w : walk)
	{
		EXPECT_EQ(w.result,
		          mvk_vector_uint64_lsearch(&s.v, w.value, &index, mvk_default_uint64_compare_func))
		    << w.value;
		EXPECT_EQ(w.index, index) << w.value;
	}

	index = 0;
	EXPECT_EQ(FAIL, mvk_vector_uint64_lsearch(&empty.v, 1, &index, mvk_default_uint64_compare_func));
	EXPECT_EQ(0, index);
}

TEST_F(VectorTest, setdiff_removes_one_match_per_right_element)
{
	const struct
	{
		std::vector<uint64_t> left, right, out;
	} cases[] = {
	    {{1, 2, 2, 3, 5}, {2, 3, 4}, {1, 2, 5}},
	    {{2, 2}, {2}, {2}},
	    {{1, 2, 3}, {}, {1, 2, 3}},
	    {{}, {1}, {}},
	    {{1, 2, 3}, {1, 2, 3}, {}},
	    {{1, 3, 5, 7, 9}, {0, 3, 4, 9, 10}, {1, 5, 7}},
	    {{4, 4, 4, 6}, {4, 4, 5, 6}, {4}},
	};

	for (const auto &c : cases)
	{
		scoped_vector l, r;

		for (uint64_t x : c.left)
			mvk_vector_uint64_append(&l.v, x);
		for (uint64_t x : c.right)
			mvk_vector_uint64_append(&r.v, x);
		mvk_vector_uint64_setdiff(&l.v, &r.v, mvk_default_uint64_compare_func);
		EXPECT_EQ(c.out, contents(l.v));
		EXPECT_EQ(c.right, contents(r.v));
	}
}

TEST_F(VectorTest, sort_value_and_pointer_vectors)
{
	mvk_vector_uint64_pair_t pairs;
	const mvk_uint64_pair_t in[] = {{3, 1}, {1, 9}, {3, 0}, {1, 2}};

	mvk_vector_uint64_pair_create(&pairs);
	mvk_vector_uint64_pair_append_array(&pairs, in, 4);
	mvk_vector_uint64_pair_sort(&pairs, mvk_default_uint64_pair_compare_func);

	const mvk_uint64_pair_t sorted[] = {{1, 2}, {1, 9}, {3, 0}, {3, 1}};

	for (int i = 0; i < 4; i++)
	{
		EXPECT_EQ(sorted[i].first, pairs.values[i].first);
		EXPECT_EQ(sorted[i].second, pairs.values[i].second);
	}
	mvk_vector_uint64_pair_destroy(&pairs);
	EXPECT_EQ(nullptr, pairs.mem_realloc);

	mvk_vector_str_t strs;

	mvk_vector_str_create(&strs);
	for (const char *t : {"pear", "apple", "fig"})
		mvk_vector_str_append(&strs, mvk_strdup(NULL, t));
	mvk_vector_str_sort(&strs, mvk_default_str_compare_func);
	EXPECT_STREQ("apple", strs.values[0]);
	EXPECT_STREQ("pear", strs.values[2]);

	const char *key = "fig";

	EXPECT_EQ(1, mvk_vector_str_bsearch(&strs, (char *) key, mvk_default_str_compare_func));

	int alloc = strs.values_alloc;

	/* ASan reports a leak if any text is left behind */
	mvk_vector_str_clear_ext(&strs, mvk_str_free);
	EXPECT_EQ(0, strs.values_num);
	EXPECT_EQ(alloc, strs.values_alloc);
	mvk_vector_str_destroy(&strs);
}

mvk_tag_t *new_tag(const char *tag, const char *value)
{
	mvk_tag_t *t = static_cast<mvk_tag_t *>(mvk_malloc(NULL, sizeof(mvk_tag_t)));

	t->tag = mvk_strdup(NULL, tag);
	t->value = mvk_strdup(NULL, value);

	return t;
}

TEST_F(VectorTest, tag_comparators)
{
	mvk_vector_tags_ptr_t tags;

	mvk_vector_tags_ptr_create(&tags);
	mvk_vector_tags_ptr_append(&tags, new_tag("env", "prod10"));
	mvk_vector_tags_ptr_append(&tags, new_tag("env", "prod9"));
	mvk_vector_tags_ptr_append(&tags, new_tag("app", "web"));

	mvk_tag_t **t = tags.values;

	EXPECT_EQ(0, mvk_compare_tags(&t[0], &t[1]));
	EXPECT_GT(mvk_compare_tags(&t[0], &t[2]), 0);
	EXPECT_LT(mvk_compare_tags_and_values(&t[0], &t[1]), 0);
	EXPECT_GT(mvk_compare_tags_natural(&t[0], &t[1]), 0);

	mvk_vector_tags_ptr_sort(&tags, mvk_compare_tags_natural);
	EXPECT_STREQ("app", tags.values[0]->tag);
	EXPECT_STREQ("prod9", tags.values[1]->value);

	mvk_vector_tags_ptr_clear_ext(&tags, mvk_free_tag);
	mvk_vector_tags_ptr_destroy(&tags);

	mvk_vector_ptr_t ptrs;

	mvk_vector_ptr_create(&ptrs);
	mvk_vector_ptr_append(&ptrs, mvk_malloc(NULL, 16));
	mvk_vector_ptr_append(&ptrs, NULL);
	mvk_vector_ptr_clear_ext(&ptrs, mvk_ptr_free);
	mvk_vector_ptr_destroy(&ptrs);
}
} // namespace

/* a record owned by another file, instantiated the way such owners do */
struct outside_record
{
	uint64_t id;
	char *name;
	int flags;
};

MVK_VECTOR_DECL(outside_record, outside_record);
MVK_VECTOR_IMPL(outside_record, outside_record);

namespace
{
int compare_outside_id(const void *d1, const void *d2)
{
	return mvk_default_uint64_compare_func(&static_cast<const outside_record *>(d1)->id,
	                                       &static_cast<const outside_record *>(d2)->id);
}

TEST_F(VectorTest, records_defined_elsewhere_are_held_by_value)
{
	mvk_vector_outside_record_t v;
	char name[] = "x";

	mvk_vector_outside_record_create(&v);
	for (uint64_t id : {5, 1, 3})
		mvk_vector_outside_record_append(&v, outside_record{id, name, (int) id * 2});

	mvk_vector_outside_record_sort(&v, compare_outside_id);
	EXPECT_EQ(1u, v.values[0].id);
	EXPECT_EQ(10, v.values[2].flags);

	outside_record key = {3, NULL, 0};

	EXPECT_EQ(1, mvk_vector_outside_record_bsearch(&v, key, compare_outside_id));
	EXPECT_EQ(name, v.values[1].name);
	mvk_vector_outside_record_destroy(&v);
}
} // namespace
