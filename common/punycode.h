/* Converts the host part of a URL to its ASCII form: every label holding non-ASCII
 * characters becomes "xn--" and its Punycode encoding. No other IDNA processing
 * (case mapping, normalisation, label checks) is done. */
#ifndef MVK_COMMON_PUNYCODE_H
#define MVK_COMMON_PUNYCODE_H

#ifdef __cplusplus
extern "C"
{
#endif

	/* *url is a heap string and may be reallocated; on failure it is left unchanged */
	int mvk_http_punycode_encode_url(char **url);

#ifdef __cplusplus
}
#endif

#endif
