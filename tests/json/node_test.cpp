#include "common/common.h"
#include "json/node.h"

#include <gtest/gtest.h>

#include <string.h>

namespace
{
bool payload_is_zero(const mvk_jsonobj_t &obj)
{
	static const char zero[sizeof(obj.data)] = {};

	return 0 == memcmp(&obj.data, zero, sizeof(obj.data));
}

TEST(JsonNodeTest, init_by_type)
{
	mvk_jsonobj_t obj;

	jsonobj_init(&obj, MVK_JSON_TYPE_OBJECT);
	EXPECT_EQ(0, obj.data.object.num_data);
	mvk_jsonobj_clear(&obj);

	jsonobj_init(&obj, MVK_JSON_TYPE_ARRAY);
	EXPECT_EQ(0, obj.data.array.values_num);
	mvk_jsonobj_clear(&obj);

	for (mvk_json_type_t type : {MVK_JSON_TYPE_STRING, MVK_JSON_TYPE_NUMBER, MVK_JSON_TYPE_UNKNOWN})
	{
		memset(&obj, 0xff, sizeof(obj));
		jsonobj_init(&obj, type);
		EXPECT_EQ(type, obj.type);
		EXPECT_TRUE(payload_is_zero(obj));
		mvk_jsonobj_clear(&obj);
	}
}

TEST(JsonNodeTest, clear_frees_everything_below)
{
	/* [{"s":"one"},{"s":"two"}] built by hand; the leak checker counts what survives */
	mvk_jsonobj_t root;

	jsonobj_init(&root, MVK_JSON_TYPE_ARRAY);

	for (const char *text : {"one", "two"})
	{
		mvk_jsonobj_t *element = (mvk_jsonobj_t *) mvk_malloc(NULL, sizeof(mvk_jsonobj_t));
		mvk_jsonobj_el_t el;

		jsonobj_init(element, MVK_JSON_TYPE_OBJECT);
		jsonobj_el_init(&el);
		el.name = mvk_strdup(NULL, "s");
		jsonobj_set_string(&el.value, mvk_strdup(NULL, text));
		mvk_hashset_insert(&element->data.object, &el, sizeof(el));
		mvk_vector_jsonobj_ptr_append(&root.data.array, element);
	}

	mvk_jsonobj_clear(&root);
	EXPECT_EQ(MVK_JSON_TYPE_ARRAY, root.type);
	EXPECT_EQ(nullptr, root.data.array.values);
}

TEST(JsonNodeTest, setters_and_member_records)
{
	mvk_jsonobj_t obj;

	jsonobj_init(&obj, MVK_JSON_TYPE_UNKNOWN);
	jsonobj_set_number(&obj, 2.5);
	EXPECT_EQ(MVK_JSON_TYPE_NUMBER, obj.type);
	EXPECT_EQ(2.5, obj.data.number);
	jsonobj_set_true(&obj);
	EXPECT_EQ(MVK_JSON_TYPE_TRUE, obj.type);
	jsonobj_set_false(&obj);
	EXPECT_EQ(MVK_JSON_TYPE_FALSE, obj.type);
	jsonobj_set_null(&obj);
	EXPECT_EQ(MVK_JSON_TYPE_NULL, obj.type);

	mvk_jsonobj_el_t el;

	jsonobj_el_init(&el);
	EXPECT_EQ(nullptr, el.name);
	EXPECT_EQ(MVK_JSON_TYPE_UNKNOWN, el.value.type);
	el.name = mvk_strdup(NULL, "n");
	jsonobj_set_string(&el.value, mvk_strdup(NULL, "v"));
	jsonobj_el_clear(&el);
	EXPECT_EQ(nullptr, el.name);
	EXPECT_EQ(nullptr, el.value.data.string);
}
} // namespace
