/* Aliases: second names for item keys, with "[*]" names forwarding the request's
 * parameters to the target. Lookups never fail and never evaluate anything. */
#ifndef MVK_METRICS_ALIAS_H
#define MVK_METRICS_ALIAS_H

#ifdef __cplusplus
extern "C"
{
#endif

	typedef struct mvk_alias_s
	{
		struct mvk_alias_s *next;
		char *name;
		char *value;
	} mvk_alias_t;

	void mvk_add_alias(const char *name, const char *value);
	/* the key to evaluate: the argument, a stored value or a per-process buffer that
	 * stays valid until the next call; never freed by the caller */
	const char *mvk_alias_get(const char *orig);
	void mvk_alias_list_free(void);
	/* the newest alias first, for listings */
	const mvk_alias_t *mvk_alias_list(void);

#ifdef __cplusplus
}
#endif

#endif
