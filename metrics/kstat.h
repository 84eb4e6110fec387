/* Reading numbers out of named kernel statistics values, whatever width and sign the
 * value was published with. It never opens or reads the statistics itself. */
#ifndef MVK_METRICS_KSTAT_H
#define MVK_METRICS_KSTAT_H

#include "metrics/platform/kstat.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

	uint64_t get_kstat_numeric_value(const kstat_named_t *kn);

#ifdef __cplusplus
}
#endif

#endif
