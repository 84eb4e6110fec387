/* the status codes SUCCEED and FAIL must not be replaced by the test macros */
#define GTEST_DONT_DEFINE_SUCCEED 1
#define GTEST_DONT_DEFINE_FAIL 1

#include "common/hash.h"
#include "common/numbers.h"
#include "common/vector.h"

#include <gtest/gtest.h>
#include <math.h>
#include <stdint.h>
#include <string.h>

namespace
{
TEST(HashTest, modfnv_known_values)
{
	EXPECT_EQ(0x02062503u, mvk_hash_modfnv("abc", 3, 0));
	EXPECT_EQ(0x5902879eu, mvk_hash_modfnv("", 0, 0));
	EXPECT_NE(mvk_hash_modfnv("abc", 3, 0), mvk_hash_modfnv("abc", 3, 1));
	EXPECT_EQ(mvk_hash_modfnv("abc", 3, 0), mvk_default_string_hash_func("abc"));

	const char *text = "abc";

	EXPECT_EQ(mvk_default_string_hash_func(text), mvk_default_string_ptr_hash_func(&text));
	EXPECT_EQ(mvk_hash_modfnv(&text, sizeof(text), 0), mvk_default_ptr_hash_func(&text));
}

TEST(HashTest, splittable64_mixes_and_keeps_zero)
{
	uint64_t zero = 0, one = 1, two = 2;

	EXPECT_EQ(0u, mvk_hash_splittable64(&zero));
	EXPECT_NE(mvk_hash_splittable64(&one), mvk_hash_splittable64(&two));

	mvk_uint64_pair_t pair = {7, 9};
	uint32_t seed = mvk_hash_splittable64(&pair.first);

	EXPECT_EQ(mvk_hash_modfnv(&pair.second, sizeof(pair.second), seed),
	          mvk_default_uint64_pair_hash_func(&pair));
}

TEST(HashTest, primes_and_square_roots)
{
	const struct
	{
		int n, next;
	} primes[] = {{-5, 2},
	              {0, 2},
	              {1, 2},
	              {2, 2},
	              {3, 3},
	              {4, 5},
	              {9, 11},
	              {10, 11},
	              {16, 17},
	              {100, 101},
	              {201, 211},
	              {2147483646, 2147483647},
	              {2147483647, 2147483647}};

	for (const auto &c : primes)
		EXPECT_EQ(c.next, next_prime(c.n)) << c.n;

	const struct
	{
		uint32_t v, root;
	} roots[] = {
	    {0, 0}, {1, 1}, {3, 1}, {4, 2}, {15, 3}, {16, 4}, {65535u * 65535u, 65535}, {4294967295u, 65535}};

	for (const auto &c : roots)
		EXPECT_EQ(c.root, mvk_isqrt32(c.v)) << c.v;
}

template <typename T>
int cmp(mvk_compare_func_t f, T a, T b)
{
	return f(&a, &b);
}

TEST(HashTest, comparators_return_minus_one_zero_one)
{
	EXPECT_EQ(-1, cmp<int32_t>(mvk_default_int_compare_func, -5, 3));
	EXPECT_EQ(1, cmp<int32_t>(mvk_default_int_compare_func, INT32_MAX, INT32_MIN));
	EXPECT_EQ(0, cmp<int32_t>(mvk_default_int_compare_func, 4, 4));
	EXPECT_EQ(1, cmp<uint64_t>(mvk_default_uint64_compare_func, UINT64_MAX, 0));
	EXPECT_EQ(-1, cmp<uint64_t>(mvk_default_uint64_compare_func, 1, UINT64_MAX));

	uint64_t a = 5, b = 6;

	EXPECT_EQ(-1, cmp<uint64_t *>(mvk_default_uint64_ptr_compare_func, &a, &b));
	EXPECT_EQ(0, cmp<uint64_t *>(mvk_default_uint64_ptr_compare_func, &a, &a));

	EXPECT_EQ(-1, cmp<void *>(mvk_default_ptr_compare_func, (void *) 0x10, (void *) UINTPTR_MAX));
	EXPECT_EQ(0, cmp<void *>(mvk_default_ptr_compare_func, &a, &a));

	const mvk_uint64_pair_t pairs[][2] = {{{1, 9}, {2, 0}}, {{2, 1}, {2, 2}}, {{0, UINT64_MAX}, {1, 0}}};

	for (const auto &p : pairs)
	{
		EXPECT_EQ(-1, mvk_default_uint64_pair_compare_func(&p[0], &p[1]));
		EXPECT_EQ(1, mvk_default_uint64_pair_compare_func(&p[1], &p[0]));
		EXPECT_EQ(0, mvk_default_uint64_pair_compare_func(&p[0], &p[0]));
	}
}

TEST(HashTest, text_comparators)
{
	const char *x = "item10", *y = "item9";

	EXPECT_LT(mvk_default_str_compare_func(&x, &y), 0);
	EXPECT_GT(mvk_natural_str_compare_func(&x, &y), 0);

	const char **px = &x, **py = &y;

	EXPECT_LT(mvk_default_str_ptr_compare_func(&px, &py), 0);
	EXPECT_EQ(0, mvk_default_str_ptr_compare_func(&px, &px));
}

TEST(HashTest, double_comparator_with_nan)
{
	const double nan = NAN;
	const struct
	{
		double a, b;
		int expected;
	} rows[] = {
	    {0.1 + 0.2, 0.3, 0},  {1.0, 2.0, -1},      {2.0, -INFINITY, 1}, {nan, 1.0, 1},
	    {1.0, nan, 1},        {0.3, nan, 1},       {nan, nan, 1},       {INFINITY, nan, 1},
	    {-INFINITY, nan, 1},  {nan, -INFINITY, 1},
	};

	for (const auto &r : rows)
		EXPECT_EQ(r.expected, cmp(mvk_default_dbl_compare_func, r.a, r.b)) << r.a << " vs " << r.b;
}

TEST(HashTest, default_memory_functions)
{
	char *p = static_cast<char *>(mvk_default_mem_malloc_func(NULL, 8));

	memcpy(p, "1234567", 8);
	p = static_cast<char *>(mvk_default_mem_realloc_func(p, 64));
	EXPECT_STREQ("1234567", p);
	mvk_default_mem_free_func(p);
	mvk_default_mem_free_func(NULL);
}
} // namespace
