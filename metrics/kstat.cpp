/* Widens a named kernel statistics value to an unsigned 64-bit number. */
#include "metrics/kstat.h"
#include "common/common.h"

extern "C"
{
	uint64_t get_kstat_numeric_value(const kstat_named_t *kn)
	{
		switch (kn->data_type)
		{
		case KSTAT_DATA_INT32:
			return (uint64_t) (int64_t) kn->value.i32;
		case KSTAT_DATA_UINT32:
			return kn->value.ui32;
		case KSTAT_DATA_INT64:
			return (uint64_t) kn->value.i64;
		case KSTAT_DATA_UINT64:
			return kn->value.ui64;
		default:
			/* reported under the name operators know this reader by */
			mvk_this_should_never_happen_backtrace();
			mvk_error(
			    "ERROR [file and function: <%s,%s>, revision:%s, line:%d] Something unexpected "
			    "has just happened.",
			    "mvk_sysinfo_kstat", __func__, MVK_REVISION, __LINE__);
			return 0;
		}
	}
}
