/* The key access rule list: parsing patterns into key and parameter wildcards,
 * normalisation after the configuration is read, and first-match evaluation. */
#include "metrics/key_access.h"
#include "common/common.h"
#include "common/key.h"
#include "regexp/regexp.h"

#include <string.h>

namespace
{
mvk_vector_ptr_t key_access_rules;

/* no position: the implicit rule's place has not been taken by any rule */
constexpr int no_position = 2147483646;

constexpr const char *implicit_rule = "system.run[*]";

const char *rule_type_name(int type)
{
	return MVK_KEY_ACCESS_DENY == type ? "DenyKey" : "AllowKey";
}

bool is_star(const char *text)
{
	return 0 == strcmp(text, "*");
}

/* a rule of the single element "*" matches every key, with or without empty brackets */
bool is_catch_all(const mvk_key_access_rule_t *rule)
{
	return 1 == rule->elements.values_num && is_star(rule->elements.values[0]);
}

bool wildcard(const char *value, const char *pattern)
{
	return 1 == mvk_wildcard_match(value, pattern);
}

bool rule_matches(const mvk_key_access_rule_t *rule, const mvk_agent_request_t *request)
{
	const int c = rule->elements.values_num, n = request->nparam;
	char *const *el = rule->elements.values;
	const bool empty = (1 == n && '\0' == *request->params[0]);

	if (is_catch_all(rule))
		return true;

	if (c > 1)
	{
		if (is_star(el[c - 1]))
		{
			if (2 == c && 0 == n)
				return false;
		}
		else if (n != c - 1)
			return false;
	}

	if (!wildcard(request->key, el[0]))
		return false;

	if (0 != rule->empty_arguments)
		return empty;

	if (empty && 1 == c)
		return false;

	if (0 == n && 1 == c)
		return true;

	for (int j = 1; j < c; j++)
	{
		if (j == c - 1)
			return is_star(el[j]) || (n >= j && wildcard(request->params[j - 1], el[j]));

		if (n < j || !wildcard(request->params[j - 1], el[j]))
			return false;
	}

	/* a bare key pattern does not cover a request with parameters */
	return false;
}
} // namespace

extern "C"
{
	int mvk_parse_key_access_rule(char *pattern, mvk_key_access_rule_t *rule)
	{
		const char *p = pattern;
		size_t key_len, len;
		char *element, *params = NULL;
		int num, ret = FAIL;

		while ('*' == *p || SUCCEED == mvk_is_key_char((unsigned char) *p))
			p++;

		if (p == pattern)
			return FAIL;

		key_len = (size_t) (p - pattern);
		element = (char *) mvk_malloc(NULL, key_len + 1);
		memcpy(element, pattern, key_len);
		element[key_len] = '\0';
		mvk_wildcard_minimize(element);
		mvk_vector_str_append(&rule->elements, element);
		rule->empty_arguments = 0;

		if ('\0' == *p)
			return SUCCEED;

		len = strlen(p);

		if ('[' != *p || len < 2 || ']' != p[len - 1])
			return FAIL;

		if (2 == len)
		{
			rule->empty_arguments = 1;
			return SUCCEED;
		}

		params = (char *) mvk_malloc(NULL, len - 1);
		memcpy(params, p + 1, len - 2);
		params[len - 2] = '\0';

		/* a bracket text the parameter reader rejects must not quietly become a rule
		 * for the bare key */
		if (0 == (num = mvk_num_param(params)))
			goto out;

		for (int i = 1; i <= num; i++)
		{
			if (NULL == (element = mvk_get_param_dyn(params, i, NULL)))
				goto out;

			mvk_wildcard_minimize(element);
			mvk_vector_str_append(&rule->elements, element);
		}

		/* a run of trailing "*" parameters means the same as one */
		if (rule->elements.values_num > 2 &&
		    is_star(rule->elements.values[rule->elements.values_num - 1]))
		{
			while (rule->elements.values_num > 2 &&
			       is_star(rule->elements.values[rule->elements.values_num - 2]))
			{
				mvk_free(rule->elements.values[rule->elements.values_num - 2]);
				mvk_vector_str_remove(&rule->elements, rule->elements.values_num - 2);
			}
		}

		ret = SUCCEED;
	out:
		mvk_free(params);

		return ret;
	}

	void mvk_key_access_rule_free(mvk_key_access_rule_t *rule)
	{
		mvk_free(rule->pattern);
		mvk_vector_str_clear_ext(&rule->elements, mvk_str_free);
		mvk_vector_str_destroy(&rule->elements);
		mvk_free(rule);
	}

	mvk_key_access_rule_t *mvk_key_access_rule_create(const char *pattern, int type)
	{
		mvk_key_access_rule_t *rule = (mvk_key_access_rule_t *) mvk_malloc(NULL, sizeof(*rule));

		rule->type = type;
		rule->empty_arguments = 0;
		rule->pattern = mvk_strdup(NULL, pattern);
		mvk_vector_str_create(&rule->elements);

		if (SUCCEED != mvk_parse_key_access_rule(rule->pattern, rule))
		{
			mvk_key_access_rule_free(rule);
			return NULL;
		}

		return rule;
	}

	int compare_key_access_rules(const void *rule_a, const void *rule_b)
	{
		const mvk_key_access_rule_t *a = *(const mvk_key_access_rule_t *const *) rule_a;
		const mvk_key_access_rule_t *b = *(const mvk_key_access_rule_t *const *) rule_b;

		if (a->empty_arguments != b->empty_arguments ||
		    a->elements.values_num != b->elements.values_num)
			return 1;

		for (int i = 0; i < a->elements.values_num; i++)
		{
			if (0 != strcmp(a->elements.values[i], b->elements.values[i]))
				return 1;
		}

		return 0;
	}

	void mvk_init_key_access_rules(void)
	{
		mvk_vector_ptr_create(&key_access_rules);
	}

	mvk_vector_ptr_t *get_key_access_rules(void)
	{
		return &key_access_rules;
	}

	int mvk_add_key_access_rule(const char *parameter, char *pattern, int type)
	{
		mvk_key_access_rule_t *rule;
		int i;

		if (NULL == (rule = mvk_key_access_rule_create(pattern, type)))
		{
			mvk_log(LOG_LEVEL_WARNING, "failed to process %s access rule \"%s\"", parameter,
			        pattern);
			return FAIL;
		}

		if (FAIL == (i = mvk_vector_ptr_search(&key_access_rules, rule, compare_key_access_rules)))
		{
			mvk_vector_ptr_append(&key_access_rules, rule);
			return SUCCEED;
		}

		const mvk_key_access_rule_t *earlier =
		    (const mvk_key_access_rule_t *) key_access_rules.values[i];

		mvk_log(LOG_LEVEL_WARNING,
		        "%s access rule \"%s\" was not added because it %s another rule defined above ",
		        parameter, pattern, earlier->type == type ? "duplicates" : "conflicts with");
		mvk_key_access_rule_free(rule);

		return SUCCEED;
	}

	void mvk_finalize_key_access_rules_configuration(void)
	{
		mvk_key_access_rule_t *implicit;
		int i, position = no_position, count = key_access_rules.values_num;

		if (NULL == (implicit = mvk_key_access_rule_create(implicit_rule, MVK_KEY_ACCESS_DENY)))
		{
			THIS_SHOULD_NEVER_HAPPEN;
			exit(EXIT_FAILURE);
		}

		if (FAIL !=
		    (i = mvk_vector_ptr_search(&key_access_rules, implicit, compare_key_access_rules)))
		{
			position = i;
			count--;
		}

		if (0 < count)
		{
			for (i = 0; i < key_access_rules.values_num; i++)
			{
				if (is_catch_all((const mvk_key_access_rule_t *) key_access_rules.values[i]))
					break;
			}

			if (i < key_access_rules.values_num)
			{
				position = MIN(position, i);

				while (key_access_rules.values_num > i + 1)
				{
					int last = key_access_rules.values_num - 1;
					mvk_key_access_rule_t *rule =
					    (mvk_key_access_rule_t *) key_access_rules.values[last];

					mvk_log(LOG_LEVEL_WARNING, "removed unreachable %s \"%s\" rule",
					        rule_type_name(rule->type), rule->pattern);
					mvk_key_access_rule_free(rule);
					mvk_vector_ptr_remove(&key_access_rules, last);
				}
			}

			for (i = key_access_rules.values_num - 1; i >= 0; i--)
			{
				mvk_key_access_rule_t *rule =
				    (mvk_key_access_rule_t *) key_access_rules.values[i];

				if (MVK_KEY_ACCESS_DENY == rule->type)
					break;

				/* an allow rule for system.run still lifts the implicit denial */
				if (0 == strcmp(rule->elements.values[0], "system.run"))
					continue;

				if (i != position)
				{
					mvk_log(LOG_LEVEL_WARNING,
					        "removed redundant trailing AllowKey \"%s\" rule",
					        rule->pattern);
				}

				mvk_key_access_rule_free(rule);
				mvk_vector_ptr_remove(&key_access_rules, i);
			}

			if (0 == key_access_rules.values_num)
			{
				mvk_log(LOG_LEVEL_CRIT,
				        "Item key access rules are configured to match all keys,"
				        " indicating possible configuration problem.  Please remove"
				        " the rules if that was the purpose.");
				exit(EXIT_FAILURE);
			}
		}

		if (no_position == position)
			mvk_vector_ptr_append(&key_access_rules, implicit);
		else
			mvk_key_access_rule_free(implicit);
	}

	int mvk_check_request_access_rules(const mvk_agent_request_t *request)
	{
		for (int i = 0; i < key_access_rules.values_num; i++)
		{
			const mvk_key_access_rule_t *rule =
			    (const mvk_key_access_rule_t *) key_access_rules.values[i];

			if (rule_matches(rule, request))
				return rule->type;
		}

		return MVK_KEY_ACCESS_ALLOW;
	}

	int mvk_check_key_access_rules(const char *metric)
	{
		mvk_agent_request_t request;
		int ret;

		mvk_init_agent_request(&request);

		if (SUCCEED != mvk_parse_item_key(metric, &request))
			ret = MVK_KEY_ACCESS_DENY;
		else
			ret = mvk_check_request_access_rules(&request);

		mvk_free_agent_request(&request);

		return ret;
	}

	void mvk_free_key_access_rules(void)
	{
		for (int i = 0; i < key_access_rules.values_num; i++)
			mvk_key_access_rule_free((mvk_key_access_rule_t *) key_access_rules.values[i]);

		mvk_vector_ptr_destroy(&key_access_rules);
	}
}
