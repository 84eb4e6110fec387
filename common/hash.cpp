#include "common/hash.h"

#include "common/common.h"
#include "common/numbers.h"
#include "common/str.h"
#include "common/vector.h"

#include <math.h>
#include <string.h>

uint32_t mvk_hash_modfnv(const void *data, size_t len, uint32_t seed)
{
	const unsigned char *p = static_cast<const unsigned char *>(data);
	uint32_t hash = seed ^ 2166136261u;

	for (size_t i = 0; i < len; i++)
		hash = (hash ^ p[i]) * 16777619u;

	/* plain FNV-1a mixes the last bytes poorly into the low bits that pick a slot */
	hash += hash << 13;
	hash ^= hash >> 7;
	hash += hash << 3;
	hash ^= hash >> 17;
	hash += hash << 5;

	return hash;
}

uint32_t mvk_hash_splittable64(const void *data)
{
	uint64_t x;

	memcpy(&x, data, sizeof(x));

	x ^= x >> 30;
	x *= __UINT64_C(0xbf58476d1ce4e5b9);
	x ^= x >> 27;
	x *= __UINT64_C(0x94d049bb133111eb);
	x ^= x >> 31;

	return (uint32_t) (x ^ (x >> 32));
}

uint32_t mvk_default_ptr_hash_func(const void *data)
{
	return mvk_hash_modfnv(data, sizeof(void *), 0);
}

uint32_t mvk_default_string_hash_func(const void *data)
{
	return mvk_hash_modfnv(data, strlen(static_cast<const char *>(data)), 0);
}

uint32_t mvk_default_string_ptr_hash_func(const void *data)
{
	const char *str;

	memcpy(&str, data, sizeof(str));

	return mvk_default_string_hash_func(str);
}

uint32_t mvk_default_uint64_pair_hash_func(const void *data)
{
	const mvk_uint64_pair_t *pair = static_cast<const mvk_uint64_pair_t *>(data);

	return mvk_hash_modfnv(&pair->second, sizeof(pair->second), mvk_hash_splittable64(&pair->first));
}

template <typename T>
static int compare_values(T a, T b)
{
	if (a < b)
		return -1;

	return a > b ? 1 : 0;
}

template <typename T>
static T read_as(const void *data)
{
	T value;

	memcpy(&value, data, sizeof(value));

	return value;
}

int mvk_default_int_compare_func(const void *d1, const void *d2)
{
	return compare_values(read_as<int32_t>(d1), read_as<int32_t>(d2));
}

int mvk_default_uint64_compare_func(const void *d1, const void *d2)
{
	return compare_values(read_as<uint64_t>(d1), read_as<uint64_t>(d2));
}

int mvk_default_uint64_ptr_compare_func(const void *d1, const void *d2)
{
	return mvk_default_uint64_compare_func(read_as<const uint64_t *>(d1), read_as<const uint64_t *>(d2));
}

int mvk_default_str_compare_func(const void *d1, const void *d2)
{
	return strcmp(read_as<const char *>(d1), read_as<const char *>(d2));
}

int mvk_default_str_ptr_compare_func(const void *d1, const void *d2)
{
	return mvk_default_str_compare_func(read_as<const char *const *>(d1),
	                                    read_as<const char *const *>(d2));
}

int mvk_natural_str_compare_func(const void *d1, const void *d2)
{
	return mvk_strcmp_natural(read_as<const char *>(d1), read_as<const char *>(d2));
}

int mvk_default_ptr_compare_func(const void *d1, const void *d2)
{
	return compare_values(read_as<uintptr_t>(d1), read_as<uintptr_t>(d2));
}

int mvk_default_uint64_pair_compare_func(const void *d1, const void *d2)
{
	const mvk_uint64_pair_t *p1 = static_cast<const mvk_uint64_pair_t *>(d1);
	const mvk_uint64_pair_t *p2 = static_cast<const mvk_uint64_pair_t *>(d2);
	int ret = compare_values(p1->first, p2->first);

	return 0 != ret ? ret : compare_values(p1->second, p2->second);
}

int mvk_default_dbl_compare_func(const void *d1, const void *d2)
{
	double a = read_as<double>(d1), b = read_as<double>(d2);

	/* a NaN is never equal to anything, itself included, so no search finds it and no
	 * unique pass folds two of them into one */
	if (isnan(a) || isnan(b))
		return 1;

	if (SUCCEED == mvk_double_compare(a, b))
		return 0;

	return a < b ? -1 : 1;
}

void *mvk_default_mem_malloc_func(void *old, size_t size)
{
	return mvk_malloc(old, size);
}

void *mvk_default_mem_realloc_func(void *old, size_t size)
{
	return mvk_realloc(old, size);
}

void mvk_default_mem_free_func(void *ptr)
{
	mvk_free(ptr);
}

static int is_prime(int n)
{
	if (n <= 1)
		return 0;

	if (2 == n)
		return 1;

	if (0 == n % 2)
		return 0;

	/* wide arithmetic: divisor * divisor passes INT_MAX before the last divisor is tried */
	for (int64_t divisor = 3; divisor * divisor <= n; divisor += 2)
	{
		if (0 == n % divisor)
			return 0;
	}

	return 1;
}

int next_prime(int n)
{
	if (n <= 2)
		return 2;

	/* INT_MAX is prime, so the search never passes it */
	while (0 == is_prime(n))
		n++;

	return n;
}

uint32_t mvk_isqrt32(uint32_t value)
{
	uint32_t root = 0, rem = 0;

	for (int i = 0; i < 16; i++)
	{
		root <<= 1;
		rem = (rem << 2) + (value >> 30);
		value <<= 2;

		uint32_t trial = (root << 1) | 1;

		if (trial <= rem)
		{
			rem -= trial;
			root |= 1;
		}
	}

	return root;
}
