/* What a short pattern check costs through the regular-expression layer: a check that
 * matches a few lines (vfs.file.regmatch on a small file) with a pattern that is not in
 * the thread's cache, as when a listener's requests take turns between items, against
 * the same lines on PCRE2's interpreter alone (compile, match every line, free), and the
 * check again with its pattern already cached. The three are interleaved, repeated, and
 * their medians printed in microseconds per check.
 *
 *   mvk_bench_regexp [-l LINES] [-c CHECKS] [-r REPEATS] */
#include "regexp/regexp.h"
#include "bench_timing.h"

#include <algorithm>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <time.h>
#include <unistd.h>
#include <vector>

/* lines of the log bench's file, none with a 5xx status, so a check reads every line */
static std::vector<std::string> make_lines(int count)
{
	std::vector<std::string> lines;

	for (int i = 0; i < count; i++)
	{
		char text[160];

		snprintf(text, sizeof(text),
		         "2026-12-26T23:%02d:%02d.%06d web%02d app[%05d]: GET /api/v1/items/%06d status=200 "
		         "bytes=%d",
		         i / 60 % 60, i % 60, i * 7919 % 1000000, i % 16, i * 31 % 100000, i, i * 13 % 99991);
		lines.emplace_back(text);
	}

	return lines;
}

/* the layer as vfs.file.regmatch calls it, one line at a time until the first match */
static double layer_check(const char *pattern, const std::vector<std::string> &lines, bool evict)
{
	double start;

	/* other patterns take the whole cache, outside the time taken */
	if (evict)
	{
		for (int i = 0; i < 32; i++)
		{
			char other[16];

			snprintf(other, sizeof(other), "x%d", i);
			mvk_regexp_match("x", other, NULL);
		}
	}

	start = now();
	for (const std::string &line : lines)
	{
		if (NULL != mvk_regexp_match(line.c_str(), pattern, NULL))
			break;
	}

	return now() - start;
}

/* the same lines on the interpreter alone, with the layer's flags and limits */
static double interpreter_check(const char *pattern, const std::vector<std::string> &lines,
                                pcre2_match_data *match_data, pcre2_match_context *context)
{
	double start = now();
	int error;
	PCRE2_SIZE offset;
	pcre2_code *code = pcre2_compile((PCRE2_SPTR) pattern, PCRE2_ZERO_TERMINATED,
	                                 PCRE2_MULTILINE | PCRE2_UTF | PCRE2_MATCH_INVALID_UTF, &error, &offset,
	                                 NULL);

	if (NULL == code)
	{
		fprintf(stderr, "pattern %s does not compile\n", pattern);
		exit(1);
	}

	for (const std::string &line : lines)
	{
		if (0 <= pcre2_match(code, (PCRE2_SPTR) line.c_str(), line.size(), 0, PCRE2_NO_UTF_CHECK, match_data,
		                     context))
		{
			break;
		}
	}

	pcre2_code_free(code);

	return now() - start;
}

int main(int argc, char **argv)
{
	static const char *const patterns[] = {
	    "status=5[0-9]{2}",
	    "error|warning",
	    "(?i)timeout",
	    "[0-9]{4}-[0-9]{2}-[0-9]{2}T.*status=(5|4)[0-9]{2}",
	};
	int line_count = 10, checks = 2000, repeats = 7, opt;

	while (-1 != (opt = getopt(argc, argv, "l:c:r:")))
	{
		switch (opt)
		{
		case 'l':
			line_count = atoi(optarg);
			break;
		case 'c':
			checks = atoi(optarg);
			break;
		case 'r':
			repeats = atoi(optarg);
			break;
		default:
			fprintf(stderr, "usage: %s [-l LINES] [-c CHECKS] [-r REPEATS]\n", argv[0]);
			return 2;
		}
	}

	if (0 >= line_count || 0 >= checks || 0 >= repeats)
	{
		fprintf(stderr, "LINES, CHECKS and REPEATS must be positive\n");
		return 2;
	}

	const std::vector<std::string> lines = make_lines(line_count);
	pcre2_match_data *match_data = pcre2_match_data_create(10, NULL);
	pcre2_match_context *context = pcre2_match_context_create(NULL);
	uint32_t jit = 0;

	pcre2_set_match_limit(context, 1000000);
	pcre2_set_depth_limit(context, 10485);
	pcre2_config(PCRE2_CONFIG_JIT, &jit);

	printf("%d lines per check, %d checks per run, %d runs interleaved; microseconds per check "
	       "(median of runs); PCRE2 JIT %s\n",
	       line_count, checks, repeats, 0 != jit ? "available" : "absent");
	printf("%-50s | %-17s | %-17s | %-7s | %s\n", "pattern", "layer, new entry", "interpreter alone", "ratio",
	       "layer, cached");

	for (const char *pattern : patterns)
	{
		std::vector<double> fresh, alone, cached, ratios;

		for (int r = 0; r < repeats; r++)
		{
			double t_fresh = 0, t_alone = 0, t_cached = 0;

			for (int i = 0; i < checks; i++)
				t_fresh += layer_check(pattern, lines, true);
			for (int i = 0; i < checks; i++)
				t_alone += interpreter_check(pattern, lines, match_data, context);
			for (int i = 0; i < checks; i++)
				t_cached += layer_check(pattern, lines, false);

			fresh.push_back(t_fresh / checks * 1e6);
			alone.push_back(t_alone / checks * 1e6);
			cached.push_back(t_cached / checks * 1e6);
			ratios.push_back(t_fresh / t_alone);
		}

		printf("%-50s | %-17.2f | %-17.2f | %-7.2f | %.2f\n", pattern, median(fresh), median(alone),
		       median(ratios), median(cached));
	}

	/* the records of one global expression take turns on every line of a log */
	std::vector<double> turns, turns_alone;
	std::vector<std::string> many = make_lines(1000);

	for (int r = 0; r < repeats; r++)
	{
		double start = now();

		for (const std::string &line : many)
		{
			mvk_regexp_match(line.c_str(), patterns[0], NULL);
			mvk_regexp_match(line.c_str(), patterns[1], NULL);
		}
		turns.push_back((now() - start) / (double) many.size() * 1e6);

		start = now();
		for (const std::string &line : many)
		{
			interpreter_check(patterns[0], {line}, match_data, context);
			interpreter_check(patterns[1], {line}, match_data, context);
		}
		turns_alone.push_back((now() - start) / (double) many.size() * 1e6);
	}

	printf("two patterns taking turns on each of %zu lines, microseconds per line: layer %.2f, "
	       "interpreter compiling both for every line %.2f\n",
	       many.size(), median(turns), median(turns_alone));

	/* Lines beyond ASCII: a pattern naming \S, spelled as a class where the library's machine
	 * code gets \S wrong there, the same with the class written out, and the same in
	 * extended mode, which is not spelled and goes to the interpreter on such lines; against
	 * the machine code and the interpreter alone on the class written out. */
	static const char *const wide_patterns[] = {
	    "\\S+ status=5[0-9]{2}",
	    "[^\\s]+ status=5[0-9]{2}",
	    "(?x)\\S+\\ status=5[0-9]{2}",
	};
	std::vector<std::string> wide;

	for (const std::string &line : many)
	{
		std::string text = line;

		text.replace(text.find("app"), 3, "\xd0\xbf\xd1\x80\xd0\xb8\xd0\xbb\xd0\xbe\xd0\xb6\xd0\xb5\xd0\xbd\xd0\xb8\xd0\xb5");
		wide.push_back(text);
	}

	printf("%zu lines with Cyrillic words, no match, microseconds per line (median of runs):\n", wide.size());

	for (const char *pattern : wide_patterns)
	{
		std::vector<double> layer;

		for (int r = 0; r < repeats; r++)
		{
			double start = now();

			for (const std::string &line : wide)
				mvk_regexp_match(line.c_str(), pattern, NULL);
			layer.push_back((now() - start) / (double) wide.size() * 1e6);
		}

		printf("  layer %-32s %.3f\n", pattern, median(layer));
	}

	int error;
	PCRE2_SIZE offset;
	pcre2_code *code = pcre2_compile((PCRE2_SPTR) wide_patterns[1], PCRE2_ZERO_TERMINATED,
	                                 PCRE2_MULTILINE | PCRE2_UTF | PCRE2_MATCH_INVALID_UTF, &error, &offset,
	                                 NULL);
	std::vector<double> machine, interpreter;

	pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
	for (int r = 0; r < repeats; r++)
	{
		double start = now();

		for (const std::string &line : wide)
			pcre2_jit_match(code, (PCRE2_SPTR) line.c_str(), line.size(), 0, PCRE2_NO_UTF_CHECK, match_data,
			                context);
		machine.push_back((now() - start) / (double) wide.size() * 1e6);

		start = now();
		for (const std::string &line : wide)
			pcre2_match(code, (PCRE2_SPTR) line.c_str(), line.size(), 0, PCRE2_NO_UTF_CHECK | PCRE2_NO_JIT,
			            match_data, context);
		interpreter.push_back((now() - start) / (double) wide.size() * 1e6);
	}

	printf("  machine code alone, class written out  %.3f\n  interpreter alone, class written out   %.3f\n",
	       median(machine), median(interpreter));
	pcre2_code_free(code);

	pcre2_match_context_free(context);
	pcre2_match_data_free(match_data);

	return 0;
}
