/* the status codes SUCCEED and FAIL must not be replaced by the test macros */
#define GTEST_DONT_DEFINE_SUCCEED 1
#define GTEST_DONT_DEFINE_FAIL 1

#include "common/common.h"
#include "json/jsonpath_index.h"
#include "json/writer.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <string>

namespace
{
const char *const document =
    "[{\"id\":\"x\",\"v\":1},{\"id\":\"y\",\"v\":2},{\"id\":\"x\",\"v\":3},7,{\"v\":4},"
    "{\"id\":true,\"v\":5},{\"id\":10,\"v\":6},{\"id\":[1],\"v\":7},{\"id\":null,\"v\":8}]";

class JsonPathIndexTest : public ::testing::Test
{
      protected:
	void SetUp() override
	{
		char *error = NULL;

		ASSERT_EQ(SUCCEED, mvk_jsonobj_open(document, &tree));
		ASSERT_NE(nullptr, index = mvk_jsonpath_index_create(&error));
		EXPECT_EQ(nullptr, error);
	}

	void TearDown() override
	{
		mvk_jsonpath_index_free(index);
		mvk_jsonobj_clear(&tree);
	}

	std::string query(mvk_jsonobj_t *obj, mvk_jsonpath_index_t *cache, const char *path)
	{
		char *output = NULL;

		if (SUCCEED != mvk_jsonobj_query_ext(obj, cache, path, &output))
			return std::string("error: ") + mvk_json_strerror();

		std::string result = NULL != output ? output : "(none)";

		mvk_free(output);

		return result;
	}

	mvk_jsonobj_t tree;
	mvk_jsonpath_index_t *index = NULL;
};

TEST_F(JsonPathIndexTest, indexed_results_match_plain_ones)
{
	struct
	{
		const char *path;
		const char *expected;
	} cases[] = {
	    {"$[?(@.id == 'x')].v", "[1,3]"},
	    {"$[?('y' == @.id)].v", "[2]"},
	    {"$[?(@.id == 'x' && @.v > 1)].v", "[3]"},
	    {"$[?(@.v > 1 && @.id == 'x')].v", "[3]"},
	    {"$[?(@.id == 'z')].v", "(none)"},
	    {"$[?(@.id == 'true')].v", "[5]"},
	    {"$[?(@.id == 10)].v", "[6]"},
	    {"$[?(@.id == '[1]')].v", "[7]"},
	    {"$[?(@.id == 'null')].v", "(none)"},
	    {"$[?(@.id == 'x')].v.first()", "1"},
	    {"$[?(@.id == 'x')]~", "[\"0\",\"2\"]"},
	    {"$[?(@.id == 'x')].v.sum()", "4"},
	};

	for (const auto &c : cases)
	{
		EXPECT_EQ(c.expected, query(&tree, NULL, c.path)) << c.path;
		EXPECT_EQ(c.expected, query(&tree, index, c.path)) << c.path;
	}

	/* every query above keys on @.id of the same array */
	EXPECT_EQ(1, index->indexes.values_num);
}

TEST_F(JsonPathIndexTest, index_lists_values_by_text)
{
	EXPECT_EQ("[1,3]", query(&tree, index, "$[?(@.id == 'x')].v"));
	ASSERT_EQ(1, index->indexes.values_num);

	const mvk_jsonobj_index_t *built = index->indexes.values[0];

	EXPECT_EQ(&tree, built->value);
	EXPECT_STREQ("@.id", built->path);

	/* x, y, true, 10, [1] and null: the scalar element and the one without id are left out */
	EXPECT_EQ(6, built->objects.num_data);

	mvk_jsonobj_index_el_t key, *el;

	key.value = (char *) "x";
	ASSERT_NE(nullptr, el = (mvk_jsonobj_index_el_t *) mvk_hashset_search(&built->objects, &key));
	ASSERT_EQ(2, el->objects.values_num);
	EXPECT_STREQ("0", el->objects.values[0].name);
	EXPECT_STREQ("2", el->objects.values[1].name);
	EXPECT_EQ(tree.data.array.values[2], el->objects.values[1].value);
}

TEST_F(JsonPathIndexTest, one_index_per_node_and_path_text)
{
	EXPECT_EQ("[1,3]", query(&tree, index, "$[?(@.id == 'x')].v"));
	EXPECT_EQ("[2]", query(&tree, index, "$[?(@.id == 'y')].v"));
	EXPECT_EQ(1, index->indexes.values_num);

	EXPECT_EQ("[1,3]", query(&tree, index, "$[?(@['id'] == 'x')].v"));
	EXPECT_EQ(2, index->indexes.values_num);

	/* filters that cannot use an index build none */
	EXPECT_EQ("[1,3]", query(&tree, index, "$[?(@.id == 'x' || @.v == 3)].v"));
	EXPECT_EQ(2, index->indexes.values_num);

	mvk_jsonobj_t other;

	ASSERT_EQ(SUCCEED, mvk_jsonobj_open("{\"a\":{\"id\":\"x\",\"v\":9},\"b\":{\"id\":\"y\"}}", &other));
	EXPECT_EQ("[9]", query(&other, index, "$[?(@.id == 'x')].v"));
	EXPECT_EQ(3, index->indexes.values_num);
	EXPECT_EQ("[\"a\"]", query(&other, index, "$[?(@.id == 'x')]~"));
	EXPECT_EQ(3, index->indexes.values_num);

	mvk_jsonobj_clear(&other);

	/* a filter below a name step indexes the node that step reaches */
	ASSERT_EQ(SUCCEED, mvk_jsonobj_open("{\"list\":[{\"id\":1},{\"id\":2}]}", &other));
	EXPECT_EQ("[{\"id\":2}]", query(&other, index, "$.list[?(@.id == 2)]"));
	ASSERT_EQ(4, index->indexes.values_num);
	EXPECT_EQ(other.data.object.num_data, 1);
	EXPECT_EQ(mvk_jsonobj_get_value(&other, "list"), index->indexes.values[3]->value);
	mvk_jsonobj_clear(&other);
}

TEST_F(JsonPathIndexTest, constant_text_must_match_exactly)
{
	EXPECT_EQ("[6]", query(&tree, NULL, "$[?(@.id == 10.0)].v"));
	EXPECT_EQ("(none)", query(&tree, index, "$[?(@.id == 10.0)].v"));
}

TEST_F(JsonPathIndexTest, failing_candidate_leaves_query_successful)
{
	/* "x" + 1 does not compute: without the index that ends the query, through it the
	 * candidate only drops out */
	EXPECT_EQ("error: invalid operand 'x' of type 'string'",
	          query(&tree, NULL, "$[?(@.id == 'x' && @.id + 1)].v"));
	EXPECT_EQ("(none)", query(&tree, index, "$[?(@.id == 'x' && @.id + 1)].v"));
	EXPECT_STREQ("invalid operand 'x' of type 'string'", mvk_json_strerror());
}

TEST(JsonPathIndexLifeTest, unused_cache_frees_cleanly)
{
	char *error = NULL;
	mvk_jsonpath_index_t *index = mvk_jsonpath_index_create(&error);

	ASSERT_NE(nullptr, index);
	EXPECT_EQ(0, index->indexes.values_num);
	mvk_jsonpath_index_free(index);
}

struct thread_arg
{
	mvk_jsonobj_t *tree;
	mvk_jsonpath_index_t *index;
	int failures;
};

void *run_queries(void *data)
{
	thread_arg *arg = static_cast<thread_arg *>(data);

	for (int i = 0; i < 200; i++)
	{
		char *output = NULL;
		const char *path = 0 == i % 2 ? "$[?(@.id == 'x')].v" : "$[?(@.v == 2)].id";
		const char *expected = 0 == i % 2 ? "[1,3]" : "[\"y\"]";

		if (SUCCEED != mvk_jsonobj_query_ext(arg->tree, arg->index, path, &output) ||
		    NULL == output || 0 != strcmp(expected, output))
			arg->failures++;

		mvk_free(output);
	}

	return NULL;
}

TEST(JsonPathIndexLifeTest, threads_share_one_cache)
{
	mvk_jsonobj_t tree;
	char *error = NULL;
	mvk_jsonpath_index_t *index = mvk_jsonpath_index_create(&error);
	pthread_t threads[4];
	thread_arg args[4];

	ASSERT_NE(nullptr, index);
	ASSERT_EQ(SUCCEED, mvk_jsonobj_open(document, &tree));

	for (int i = 0; i < 4; i++)
	{
		args[i] = {&tree, index, 0};
		ASSERT_EQ(0, pthread_create(&threads[i], NULL, run_queries, &args[i]));
	}

	for (int i = 0; i < 4; i++)
	{
		pthread_join(threads[i], NULL);
		EXPECT_EQ(0, args[i].failures);
	}

	/* two filters, each indexed once however many threads asked */
	EXPECT_EQ(2, index->indexes.values_num);

	mvk_jsonpath_index_free(index);
	mvk_jsonobj_clear(&tree);
}
} // namespace
