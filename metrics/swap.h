/* Swap metrics: the configured swap space and its free part from the swap control
 * call, and swap traffic since boot summed over the per-processor statistics. They
 * change nothing outside the result. */
#ifndef MVK_METRICS_SWAP_H
#define MVK_METRICS_SWAP_H

#include "metrics/request.h"
#include "metrics/result.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

	int system_swap_size(mvk_agent_request_t *request, mvk_agent_result_t *result);
	int system_swap_in(mvk_agent_request_t *request, mvk_agent_result_t *result);
	int system_swap_out(mvk_agent_request_t *request, mvk_agent_result_t *result);

	/* total and free swap space in bytes: 0, or -1 with an allocated message */
	int get_swapinfo(uint64_t *total, uint64_t *free_bytes, char **error);
	/* adds to each given sum (a null one is skipped): 0, or 1 with an allocated message */
	int get_swap_io(uint64_t *swapin, uint64_t *pgswapin, uint64_t *swapout, uint64_t *pgswapout,
	                char **error);

#ifdef __cplusplus
}
#endif

#endif
