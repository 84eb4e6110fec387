/* The NTP service check: one client request in a UDP datagram, and the checks that make
 * a reply a genuine answer to that very request. It never sets the clock. */
#ifndef MVK_METRICS_NET_UDP_H
#define MVK_METRICS_NET_UDP_H

#include <stddef.h>

#define NTP_PACKET_SIZE 48

#define NTP_VERSION_NUMBER 3
#define NTP_MODE_CLIENT 3
#define NTP_MODE_SERVER 4
#define NTP_MAX_STRATUM 15

#ifdef __cplusplus
extern "C"
{
#endif

	typedef struct
	{
		unsigned char li_vn_mode;
		unsigned char stratum;
		unsigned char version;
		unsigned char mode;
		double transmit_time;
	} ntp_data_t;

	void make_packet(ntp_data_t *data);
	void pack_ntp(const ntp_data_t *data, unsigned char *request, size_t length);
	int unpack_ntp(ntp_data_t *data, const unsigned char *request, const unsigned char *response,
	               int response_size);

	/* always returns 0; value is 1 when the server answered correctly */
	int check_ntp(const char *host, unsigned short port, int timeout, int *value_int);

#ifdef __cplusplus
}
#endif

#endif
