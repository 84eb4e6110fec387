/* Zone stand-in: this host has no zones, so every process runs in the global zone.
 * It never reads anything. */
#ifndef MVK_METRICS_PLATFORM_ZONE_H
#define MVK_METRICS_PLATFORM_ZONE_H

#ifdef __cplusplus
extern "C"
{
#endif

	typedef int zoneid_t;

#define GLOBAL_ZONEID 0

	zoneid_t getzoneid(void);

#ifdef __cplusplus
}
#endif

#endif
