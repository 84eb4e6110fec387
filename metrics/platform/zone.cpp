/* Every process of this host is in the global zone. */
#include "metrics/platform/zone.h"

extern "C"
{
	zoneid_t getzoneid(void)
	{
		return GLOBAL_ZONEID;
	}
}
