/* What writing a string value costs the JSON writer: one large value of plain ASCII,
 * one of ASCII with a quotation mark, a backslash and a line feed now and then (as
 * in log lines), one of UTF-8 text mixing characters of every length, one of Cyrillic
 * text, and a "sender data" request of 250 short values. The cases are interleaved, repeated, and their
 * medians printed in nanoseconds per written byte of value (per request for the last one).
 *
 *   mvk_bench_json_writer [-s VALUE_BYTES] [-c CALLS] [-r REPEATS] */
#include "json/writer.h"
#include "bench_timing.h"

#include <algorithm>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <time.h>
#include <unistd.h>
#include <vector>

static std::string repeat_to(const std::string &piece, size_t size)
{
	std::string out;

	while (out.size() + piece.size() <= size)
		out += piece;

	return out;
}

/* seconds per call of one value added to an empty object */
static double time_value(const std::string &value, int calls)
{
	double start = now();

	for (int i = 0; i < calls; i++)
	{
		mvk_json_t j;

		mvk_json_init(&j, MVK_JSON_STAT_BUF_LEN);
		mvk_json_addstring(&j, "value", value.c_str(), MVK_JSON_TYPE_STRING);
		mvk_json_free(&j);
	}

	return (now() - start) / calls;
}

/* seconds per request built as the sender builds one */
static double time_request(int calls)
{
	double start = now();

	for (int i = 0; i < calls; i++)
	{
		mvk_json_t j;

		mvk_json_init(&j, MVK_JSON_STAT_BUF_LEN);
		mvk_json_addstring(&j, "request", "sender data", MVK_JSON_TYPE_STRING);
		mvk_json_addarray(&j, "data");

		for (int v = 0; v < 250; v++)
		{
			mvk_json_addobject(&j, NULL);
			mvk_json_addstring(&j, "host", "web-frontend-07.example.net", MVK_JSON_TYPE_STRING);
			mvk_json_addstring(&j, "key", "net.if.in[eth0,bytes]", MVK_JSON_TYPE_STRING);
			mvk_json_addstring(&j, "value", "1234567890", MVK_JSON_TYPE_STRING);
			mvk_json_addint64(&j, "clock", 1798329600 + v);
			mvk_json_close(&j);
		}

		mvk_json_free(&j);
	}

	return (now() - start) / calls;
}

int main(int argc, char **argv)
{
	int calls = 200, repeats = 9, opt;
	size_t size = 1 << 20;

	while (-1 != (opt = getopt(argc, argv, "s:c:r:")))
	{
		switch (opt)
		{
		case 's':
			size = (size_t) atol(optarg);
			break;
		case 'c':
			calls = atoi(optarg);
			break;
		case 'r':
			repeats = atoi(optarg);
			break;
		default:
			fprintf(stderr, "usage: %s [-s VALUE_BYTES] [-c CALLS] [-r REPEATS]\n", argv[0]);
			return 2;
		}
	}

	if (64 > size || 0 >= calls || 0 >= repeats)
	{
		fprintf(stderr, "VALUE_BYTES must be at least 64, CALLS and REPEATS positive\n");
		return 2;
	}

	struct
	{
		const char *name;
		std::string value;
		std::vector<double> ns;
	} values[] = {
	    {"plain ASCII", repeat_to("GET /api/v1/items status=200 bytes=5120 ", size), {}},
	    {"ASCII log lines with escapes",
	     repeat_to("2026-12-27T06:55:37 app[123]: user \"bob\" path C:\\tmp\\x\n", size),
	     {}},
	    {"multibyte UTF-8",
	     repeat_to("\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 \xe4\xb8\xad\xe6\x96\x87 "
	               "\xf0\x9f\x98\x80 caf\xc3\xa9 ",
	               size),
	     {}},
	    /* one script with spaces and punctuation, as in a log line in Russian */
	    {"Cyrillic text",
	     repeat_to("\xd0\x9e\xd1\x88\xd0\xb8\xd0\xb1\xd0\xba\xd0\xb0\x20\xd1\x81\xd0\xbe\xd0\xb5\xd0"
	               "\xb4\xd0\xb8\xd0\xbd\xd0\xb5\xd0\xbd\xd0\xb8\xd1\x8f\x20\xd1\x81\x20\xd1\x81\xd0"
	               "\xb5\xd1\x80\xd0\xb2\xd0\xb5\xd1\x80\xd0\xbe\xd0\xbc\x20\xd0\xb1\xd0\xb0\xd0\xb7"
	               "\xd1\x8b\x20\xd0\xb4\xd0\xb0\xd0\xbd\xd0\xbd\xd1\x8b\xd1\x85\x3a\x20\xd0\xbf\xd1"
	               "\x80\xd0\xb5\xd0\xb2\xd1\x8b\xd1\x88\xd0\xb5\xd0\xbd\xd0\xbe\x20\xd0\xb2\xd1\x80"
	               "\xd0\xb5\xd0\xbc\xd1\x8f\x20\xd0\xbe\xd0\xb6\xd0\xb8\xd0\xb4\xd0\xb0\xd0\xbd\xd0"
	               "\xb8\xd1\x8f\x2e\x20",
	               size),
	     {}},
	};
	std::vector<double> request;

	printf("%zu-byte values, %d calls per run, %d runs interleaved; medians\n", size, calls, repeats);

	for (int r = 0; r < repeats; r++)
	{
		for (auto &v : values)
			v.ns.push_back(time_value(v.value, calls) / (double) v.value.size() * 1e9);

		request.push_back(time_request(calls * 10) * 1e6);
	}

	for (const auto &v : values)
		printf("%-32s %8.3f ns per byte\n", v.name, median(v.ns));

	printf("%-32s %8.2f us per request\n", "sender request of 250 values", median(request));

	return 0;
}
