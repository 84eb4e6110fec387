/* Texts of the shared numeric codes: process, program and value types, metric and
 * result codes. All results are constants that must not be freed. */
#ifndef MVK_COMMON_CODES_H
#define MVK_COMMON_CODES_H

#ifdef __cplusplus
extern "C" {
#endif

const char *get_process_type_string(unsigned char proc_type);
int get_process_type_by_name(const char *proc_type_str);
const char *get_program_type_string(unsigned char program_type);
const char *mvk_item_value_type_string(int value_type);
const char *mvk_sysinfo_ret_string(int ret);
const char *mvk_result_string(int result);

#ifdef __cplusplus
}
#endif

#endif
