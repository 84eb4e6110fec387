/* The test (-t) and print (-p) output: one line per key naming the value kinds its check
 * produced, written to standard output. It evaluates keys only through the check entry. */
#ifndef MVK_METRICS_TEST_PRINT_H
#define MVK_METRICS_TEST_PRINT_H

#ifdef __cplusplus
extern "C"
{
#endif

	void mvk_test_parameter(const char *key);
	void mvk_test_parameters(void);
	void test_aliases(void);

#ifdef __cplusplus
}
#endif

#endif
