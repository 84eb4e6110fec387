/* Splits an item key text into a request: the key name and its parameters, unquoted,
 * with the kind of each. */
#include "metrics/request.h"
#include "common/common.h"
#include "common/key.h"

#include <string.h>

extern "C"
{
	void mvk_init_agent_request(mvk_agent_request_t *request)
	{
		request->key = NULL;
		request->nparam = 0;
		request->params = NULL;
		request->types = NULL;
		request->lastlogsize = 0;
		request->mtime = 0;
	}

	void add_request_param(mvk_agent_request_t *request, char *param, mvk_request_parameter_type_t type)
	{
		request->nparam++;
		request->params =
		    (char **) mvk_realloc(request->params, sizeof(char *) * (size_t) request->nparam);
		request->params[request->nparam - 1] = param;
		request->types = (mvk_request_parameter_type_t *) mvk_realloc(
		    request->types, sizeof(mvk_request_parameter_type_t) * (size_t) request->nparam);
		request->types[request->nparam - 1] = type;
	}

	void free_request_params(mvk_agent_request_t *request)
	{
		for (int i = 0; i < request->nparam; i++)
			mvk_free(request->params[i]);

		mvk_free(request->params);
		mvk_free(request->types);
		request->nparam = 0;
	}

	void mvk_free_agent_request(mvk_agent_request_t *request)
	{
		mvk_free(request->key);
		free_request_params(request);
	}

	int mvk_parse_item_key(const char *itemkey, mvk_agent_request_t *request)
	{
		const char *p = itemkey;
		size_t key_len, params_len;
		char *params = NULL;
		int num, ret = FAIL;

		while (SUCCEED == mvk_is_key_char((unsigned char) *p))
			p++;

		if (p == itemkey)
			return FAIL;

		key_len = (size_t) (p - itemkey);

		if ('\0' == *p)
		{
			request->key = (char *) mvk_malloc(NULL, key_len + 1);
			memcpy(request->key, itemkey, key_len);
			request->key[key_len] = '\0';
			return SUCCEED;
		}

		params_len = strlen(p);

		/* the parameter list must run from this bracket to the very last character */
		if ('[' != *p || params_len < 2 || ']' != p[params_len - 1])
			return FAIL;

		params = (char *) mvk_malloc(NULL, params_len - 1);
		memcpy(params, p + 1, params_len - 2);
		params[params_len - 2] = '\0';

		if (0 == (num = mvk_num_param(params)))
			goto out;

		for (int i = 1; i <= num; i++)
		{
			mvk_param_type_t type;
			char *param;

			if (NULL == (param = mvk_get_param_dyn(params, i, &type)))
			{
				free_request_params(request);
				goto out;
			}

			add_request_param(request, param, (mvk_request_parameter_type_t) type);
		}

		request->key = (char *) mvk_malloc(NULL, key_len + 1);
		memcpy(request->key, itemkey, key_len);
		request->key[key_len] = '\0';
		ret = SUCCEED;
	out:
		mvk_free(params);

		return ret;
	}

	const char *get_rparam(const mvk_agent_request_t *request, int num)
	{
		if (num < 0 || num >= request->nparam)
			return NULL;

		return request->params[num];
	}

	mvk_request_parameter_type_t get_rparam_type(const mvk_agent_request_t *request, int num)
	{
		if (num < 0 || num >= request->nparam)
			return REQUEST_PARAMETER_TYPE_UNDEFINED;

		return request->types[num];
	}
}
