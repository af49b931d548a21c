/*
 * Checks the JSON wrappers: typed getters that never throw, member and element access on any
 * value, parsing that fails without leaving partial results, a depth check that matches the
 * parser, and compact writing.
 */
#include "base/safejson.h"

#include <gtest/gtest.h>

namespace {

namespace json = braidnet::json;

// A failed parse is recorded as a test failure, but the caller still gets a null value.
Json::Value Parse(const std::string& text) {
  Json::Value v;
  EXPECT_TRUE(json::parse(text, &v)) << text;
  return v;
}

TEST(SafeJsonTest, ConversionsNeverThrow) {
  const Json::Value doc = Parse(
      R"({"i":-5,"big":4294967286,"huge":18446744073709551615,"neg64":-4294967297,)"
      R"("d":3.9,"dbig":1e300,"s":"12","b":true,"a":[1,2],"o":{"x":1},"n":null})");
  struct Case {
    const char* key;
    int32_t asInt;
    uint32_t asUInt;
    bool asBool;
    const char* asString;
  } cases[] = {
      {"i", -5, 4294967291u, true, "-5"},
      {"big", -10, 4294967286u, true, "4294967286"},
      {"huge", -1, 4294967295u, true, "18446744073709551615"},
      {"neg64", -1, 4294967295u, true, "-4294967297"},
      {"d", 3, 3, true, "3.8999999999999999"},
      {"dbig", 0, 0, true, "1.0000000000000001e+300"},
      {"s", 0, 0, false, "12"},
      {"b", 1, 1, true, "true"},
      {"a", 0, 0, false, ""},
      {"o", 0, 0, false, ""},
      {"n", 0, 0, false, ""},
      {"missing", 0, 0, false, ""},
  };
  // Integers keep their low 32 bits: 4294967286 reads as -10, and both 2^64-1 and -4294967297 read
  // as -1 or 4294967295. Doubles are truncated (3.9 gives 3), and 1e300, being out of range, gives
  // 0. The string "12" is not converted to a number, and arrays, objects, null and missing keys
  // give 0, false and "".
  for (const Case& c : cases) {
    EXPECT_EQ(json::getInt(doc, c.key), c.asInt) << c.key;
    EXPECT_EQ(json::getUInt(doc, c.key), c.asUInt) << c.key;
    EXPECT_EQ(json::getBool(doc, c.key), c.asBool) << c.key;
    EXPECT_EQ(json::getString(doc, c.key), c.asString) << c.key;
  }
  EXPECT_DOUBLE_EQ(json::getDouble(doc, "d"), 3.9);
  EXPECT_EQ(json::getDouble(doc, "s"), 0.0);
  EXPECT_EQ(json::getInt64(doc, "neg64"), -4294967297LL);
}

TEST(SafeJsonTest, MembersOfNonObjectsAreNull) {
  const Json::Value arr = Parse("[1,{\"k\":\"v\"}]");
  EXPECT_TRUE(json::member(arr, "k").isNull());
  EXPECT_FALSE(json::hasMember(arr, "k"));
  EXPECT_EQ(json::getString(json::element(arr, 1), "k"), "v");
  EXPECT_TRUE(json::element(arr, 5).isNull());
  EXPECT_TRUE(json::element(Json::Value("s"), 0).isNull());
  EXPECT_EQ(json::arraySize(Json::Value(3)), 0u);
  EXPECT_TRUE(json::member(Json::Value(7), "k").isNull());
}

TEST(SafeJsonTest, BadAndDeepInputFailsCleanly) {
  Json::Value v(1);
  std::string error;
  // On failure the output value is reset to null and the error text is filled in.
  EXPECT_FALSE(json::parse("{\"a\":", &v, &error));
  EXPECT_TRUE(v.isNull());
  EXPECT_FALSE(error.empty());
  // Nesting of 5000 levels is refused, while the 100 levels two lines below are accepted.
  EXPECT_FALSE(json::parse(std::string(5000, '[') + std::string(5000, ']'), &v));
  EXPECT_FALSE(json::parseObject("[1]", &v));
  EXPECT_TRUE(json::parseObject("{}", &v));
  EXPECT_TRUE(json::parse(std::string(100, '[') + std::string(100, ']'), &v));
}

// A value built of parts may nest deeper than parse() takes; the check of
// its text says so exactly where parse() starts to refuse it.
TEST(SafeJsonTest, DepthCheckAgreesWithParseAroundTheLimit) {
  struct Shape {
    const char* name;
    Json::Value innermost;
    bool inObjects;
  } shapes[] = {{"empty arrays", Json::Value(Json::arrayValue), false},
                {"number in arrays", Json::Value(7), false},
                {"empty objects", Json::Value(Json::objectValue), true},
                {"text with brackets and escapes in objects", Json::Value("[{\\\"]}"), true},
                {"text with runs of backslashes before quotes", Json::Value("\\\"[\\\\\"{\\"),
                 false}};
  for (const Shape& shape : shapes) {
    Json::Value v = shape.innermost;
    auto wrap = [&] {
      Json::Value outer(shape.inObjects ? Json::objectValue : Json::arrayValue);
      if (shape.inObjects) {
        outer["k"] = std::move(v);
      } else {
        outer.append(std::move(v));
      }
      v = std::move(outer);
    };
    // The innermost value counts as level 1. Wrapping up to 500 and then checking each level
    // through 520 brackets the parser's limit.
    int nesting = 1;
    for (; nesting < 500; ++nesting) wrap();
    // The wrap in the increment runs after level 520 is checked, so the value ends at level 521,
    // which must be refused. Brackets inside strings must not count toward the depth.
    for (; nesting <= 520; ++nesting, wrap()) {
      SCOPED_TRACE(std::string(shape.name) + " " + std::to_string(nesting));
      const std::string text = json::write(v);
      Json::Value back;
      EXPECT_EQ(json::parse(text, &back), json::withinParseDepth(text));
    }
    EXPECT_FALSE(json::withinParseDepth(json::write(v)));
  }
}

TEST(SafeJsonTest, WritesCompactText) {
  Json::Value v(Json::objectValue);
  v["type"] = "onShow";
  v["data"] = Json::Value(Json::nullValue);
  v["t"] = "é\"";
  // Keys come out sorted with no spaces, the quote is escaped, and é is written as it is.
  EXPECT_EQ(json::write(v), "{\"data\":null,\"t\":\"é\\\"\",\"type\":\"onShow\"}");
  // Each write starts afresh: nothing of the one before is left over.
  EXPECT_EQ(json::write(Json::Value(1)), "1");
  EXPECT_EQ(json::write(Json::Value(Json::arrayValue)), "[]");
}

}  // namespace
