/* The NTP request, its packing and the checks a reply must pass. */
#include "metrics/net_udp.h"

#include "common/common.h"
#include "common/time.h"
#include "comms/udp.h"
#include "metrics/sysinfo_config.h"

#include <string.h>

namespace
{
constexpr size_t originate_offset = 24;
constexpr size_t transmit_offset = 40;
constexpr double two_pow_32 = 4294967296.0;

void pack_timestamp(unsigned char *dst, double value)
{
	double d = value / two_pow_32;

	for (int i = 0; i < 8; i++)
	{
		d *= 256.0;

		int byte = (int) d;

		if (255 < byte)
			byte = 255;

		dst[i] = (unsigned char) byte;
		d -= byte;
	}
}

double unpack_timestamp(const unsigned char *src)
{
	double d = 0.0;

	for (int i = 0; i < 8; i++)
		d = 256.0 * d + src[i];

	return d / two_pow_32;
}

uint32_t half(const unsigned char *src)
{
	return (uint32_t) src[0] << 24 | (uint32_t) src[1] << 16 | (uint32_t) src[2] << 8 | src[3];
}
} // namespace

extern "C"
{
	void make_packet(ntp_data_t *data)
	{
		memset(data, 0, sizeof(*data));
		data->version = NTP_VERSION_NUMBER;
		data->mode = NTP_MODE_CLIENT;
		data->li_vn_mode = (unsigned char) (NTP_VERSION_NUMBER << 3 | NTP_MODE_CLIENT);
		data->transmit_time = mvk_current_time();
	}

	void pack_ntp(const ntp_data_t *data, unsigned char *request, size_t length)
	{
		memset(request, 0, length);

		if (NTP_PACKET_SIZE > length)
			return;

		request[0] = data->li_vn_mode;
		pack_timestamp(request + transmit_offset, data->transmit_time);
	}

	int unpack_ntp(ntp_data_t *data, const unsigned char *request, const unsigned char *response,
	               int response_size)
	{
		if (NTP_PACKET_SIZE != response_size)
		{
			mvk_log(LOG_LEVEL_DEBUG, "invalid response size: %d", response_size);
			return FAIL;
		}

		/* a late reply to an earlier request must not count as an answer to this one */
		if (0 != memcmp(response + originate_offset, request + transmit_offset, 8))
		{
			mvk_log(
			    LOG_LEVEL_DEBUG,
			    "originate timestamp in the response does not match transmit timestamp in the "
			    "request: 0x%04x%04x 0x%04x%04x",
			    half(response + originate_offset), half(response + originate_offset + 4),
			    half(request + transmit_offset), half(request + transmit_offset + 4));
			return FAIL;
		}

		data->version = (unsigned char) ((response[0] >> 3) & 7);

		if (NTP_VERSION_NUMBER != data->version)
		{
			mvk_log(LOG_LEVEL_DEBUG, "invalid NTP version in the response: %d", data->version);
			return FAIL;
		}

		data->mode = (unsigned char) (response[0] & 7);

		if (NTP_MODE_SERVER != data->mode)
		{
			mvk_log(LOG_LEVEL_DEBUG, "invalid mode in the response: %d", data->mode);
			return FAIL;
		}

		data->stratum = response[1];

		if (NTP_MAX_STRATUM < data->stratum)
		{
			mvk_log(LOG_LEVEL_DEBUG, "invalid stratum in the response: %d", data->stratum);
			return FAIL;
		}

		data->transmit_time = unpack_timestamp(response + transmit_offset);

		if (0 == data->transmit_time)
		{
			mvk_log(LOG_LEVEL_DEBUG, "invalid transmit timestamp in the response: %lf",
			        data->transmit_time);
			return FAIL;
		}

		return SUCCEED;
	}

	int check_ntp(const char *host, unsigned short port, int timeout, int *value_int)
	{
		mvk_socket_t s;
		ntp_data_t data;
		unsigned char request[NTP_PACKET_SIZE];
		int ret;

		*value_int = 0;

		if (SUCCEED ==
		    (ret = mvk_udp_connect(&s, sysinfo_get_config_source_ip(), host, port, timeout)))
		{
			make_packet(&data);
			pack_ntp(&data, request, sizeof(request));

			if (SUCCEED ==
			        (ret = mvk_udp_send(&s, (const char *) request, sizeof(request), timeout)) &&
			    SUCCEED == (ret = mvk_udp_recv(&s, timeout)))
			{
				if (SUCCEED == unpack_ntp(&data, request, (const unsigned char *) s.data,
				                          (int) s.data_len))
					*value_int = 1;
			}

			mvk_udp_close(&s);
		}

		if (SUCCEED != ret)
			mvk_log(LOG_LEVEL_DEBUG, "NTP check error: %s", mvk_socket_strerror());

		return SUCCEED;
	}
}
