/* Compiles arbitrary bytes as a JSONPath and runs it on a small fixed document, with and
 * without a filter index cache and through a reader cursor: a path that does not compile
 * must fail every query, a failed query must never hand back a text, and the cache only
 * saves work: with it, built or reused, every query gives what it gives without it. */
#include "common/common.h"
#include "json/jsonpath_index.h"
#include "json/reader.h"
#include "tests/fuzz/fuzz_common.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

// max_len: 1024 a JSONPath of an item's preprocessing step

/* values repeat across elements, so that a filter finds several of them */
static const char document[] =
    "{\"a\":1,\"b\":{\"a\":[1,2.5,\"3\",{\"c\":null}]},\"s\":\"x\\\"y\",\"t\":true,\"f\":false,"
    "\"list\":[{\"id\":\"x\",\"v\":1},{\"id\":\"y\",\"v\":\"2\"},{\"id\":10},7,[8,9],{},"
    "{\"id\":\"x\",\"v\":3},{\"id\":\"10\"}],\"e\":[]}";

/* one query: its result code and (on success) its text */
static int run(mvk_jsonobj_t *tree, mvk_jsonpath_index_t *index, const char *path, int compiled, std::string *text)
{
	char *output = NULL;
	int ret = mvk_jsonobj_query_ext(tree, index, path, &output);

	if ((SUCCEED != ret && NULL != output) || (SUCCEED != compiled && SUCCEED == ret))
		abort();

	*text = NULL != output ? output : "";
	mvk_free(output);

	return ret;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	/* a check may log on any input: the lines are formatted and dropped */
	fuzz_install_quiet_log();

	const std::string path(reinterpret_cast<const char *>(data), strnlen((const char *) data, size));
	mvk_jsonpath_t jsonpath;
	int compiled = mvk_jsonpath_compile(path.c_str(), &jsonpath);

	if (SUCCEED == compiled)
		mvk_jsonpath_clear(&jsonpath);

	mvk_jsonobj_t tree;
	char *error = NULL;
	mvk_jsonpath_index_t *index = mvk_jsonpath_index_create(&error);

	if (NULL == index || SUCCEED != mvk_jsonobj_open(document, &tree))
		abort();

	std::string plain, built, reused;
	const int ret = run(&tree, NULL, path.c_str(), compiled, &plain);

	/* twice through the cache: the second run reuses what the first one built */
	if (ret != run(&tree, index, path.c_str(), compiled, &built) || plain != built ||
	    ret != run(&tree, index, path.c_str(), compiled, &reused) || plain != reused)
	{
		abort();
	}

	mvk_json_brackets_t jp, out;

	if (SUCCEED != mvk_json_open(document, &jp))
		abort();

	if (SUCCEED == mvk_json_open_path(&jp, path.c_str(), &out))
	{
		if (SUCCEED != compiled || out.start < jp.start || out.end > jp.end || out.end < out.start)
			abort();
	}

	mvk_jsonpath_index_free(index);
	mvk_jsonobj_clear(&tree);

	return 0;
}
