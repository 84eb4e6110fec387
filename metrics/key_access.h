/* AllowKey and DenyKey rules: parsing a pattern, refusing duplicates and conflicts,
 * normalising the list once the configuration is read, and matching a request against
 * it. It never evaluates a key; callers decide what a denial means. */
#ifndef MVK_METRICS_KEY_ACCESS_H
#define MVK_METRICS_KEY_ACCESS_H

#include "common/vector.h"
#include "metrics/request.h"

#ifdef __cplusplus
extern "C"
{
#endif

#define MVK_KEY_ACCESS_ALLOW 0
#define MVK_KEY_ACCESS_DENY 1

	typedef struct
	{
		char *pattern;
		mvk_vector_str_t elements;
		int type;
		int empty_arguments;
	} mvk_key_access_rule_t;

	void mvk_init_key_access_rules(void);
	int mvk_add_key_access_rule(const char *parameter, char *pattern, int type);
	void mvk_finalize_key_access_rules_configuration(void);
	int mvk_check_request_access_rules(const mvk_agent_request_t *request);
	int mvk_check_key_access_rules(const char *metric);
	void mvk_free_key_access_rules(void);
	mvk_vector_ptr_t *get_key_access_rules(void);

	mvk_key_access_rule_t *mvk_key_access_rule_create(const char *pattern, int type);
	void mvk_key_access_rule_free(mvk_key_access_rule_t *rule);
	int mvk_parse_key_access_rule(char *pattern, mvk_key_access_rule_t *rule);
	int compare_key_access_rules(const void *rule_a, const void *rule_b);

#ifdef __cplusplus
}
#endif

#endif
