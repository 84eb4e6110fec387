/* Explicit little-endian conversion, written byte by byte so it is right on any host. */
#include "common/byteorder.h"

#include <string.h>

namespace
{
template <typename T>
T to_le(T data)
{
	unsigned char bytes[sizeof(T)];

	for (size_t i = 0; i < sizeof(T); i++)
		bytes[i] = (unsigned char) (data >> (8 * i));

	memcpy(&data, bytes, sizeof(T));
	return data;
}

template <typename T>
T from_le(T data)
{
	unsigned char bytes[sizeof(T)];
	T value = 0;

	memcpy(bytes, &data, sizeof(T));
	for (size_t i = 0; i < sizeof(T); i++)
		value |= (T) bytes[i] << (8 * i);

	return value;
}
} // namespace

extern "C"
{

	uint64_t mvk_htole_uint64(uint64_t data)
	{
		return to_le(data);
	}

	uint64_t mvk_letoh_uint64(uint64_t data)
	{
		return from_le(data);
	}

	uint32_t mvk_htole_uint32(uint32_t data)
	{
		return to_le(data);
	}

	uint32_t mvk_letoh_uint32(uint32_t data)
	{
		return from_le(data);
	}
}
