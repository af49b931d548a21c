/*
 * Tests a direct path that turns a settings wrapper (an object with a "scheme" number and a
 * "value" string) into text and back without the JSON writer or reader. directSecretValueText must
 * give the same bytes as the JSON writer with no indentation plus a line feed. directSecretValue
 * must turn that text back, in place, into the value string for the scheme the caller expects. For
 * any wrapper or text outside that narrow form, both functions must refuse and leave their output
 * as it was, so the caller can use the full JSON writer and reader instead.
 */
#include "app/secretvaluetext.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The reference the direct writer must match byte for byte: compact text with one trailing line
// feed.
std::string writerText(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, value) + "\n";
}

// Json::Value keeps object members sorted by name, so "scheme" is written before "value" whatever
// order they are set in.
Json::Value wrapper(const Json::Value& scheme, const Json::Value& value) {
  Json::Value w(Json::objectValue);
  w["value"] = value;
  w["scheme"] = scheme;
  return w;
}

TEST(SecretValueTextTest, WritesAndReadsTheJsonWritersTextOfPlainValues) {
  // A long value made of base64 characters, including '+', '/' and '=' padding.
  const std::string base64 = "25NpE6tLdSOHkkpt/+xd6pZA+/==" + std::string(3000, 'Q');
  for (const Json::Value& w : {wrapper(1, base64), wrapper(2, "keyctl.c2VjcmV0:1/2"),
                               wrapper(1, ""), wrapper(0, "~ !#$%&'()*,-.:;<>?@[]^_`{|}")}) {
    // The sentinel shows that a successful call replaces the output rather than appending to it.
    std::string text = "untouched";
    ASSERT_TRUE(settingsfiles::directSecretValueText(w, &text)) << w;
    EXPECT_EQ(text, writerText(w));
    // Reads back in place: the wrapper text in text becomes the bare value string.
    ASSERT_TRUE(settingsfiles::directSecretValue(&text, w["scheme"].asInt())) << text;
    EXPECT_EQ(text, w["value"].asString());
  }
}

TEST(SecretValueTextTest, LeavesEverythingElseToTheJsonWriterAndReader) {
  Json::Value extra = wrapper(1, "abc");
  extra["more"] = 1;
  // Each of these must be refused: characters the writer may escape or encode, a scheme that is
  // not an integer, a value that is not a string, a third member, and values that are not
  // wrappers.
  for (const Json::Value& w :
       {wrapper(1, "a\"b"), wrapper(1, "a\\b"), wrapper(1, "a\nb"), wrapper(1, "caf\xc3\xa9"),
        wrapper(1, std::string("a\x7f", 2)), wrapper("1", "abc"), wrapper(1.5, "abc"),
        wrapper(1, 7), extra, Json::Value("abc"), Json::Value(Json::objectValue)}) {
    std::string text = "untouched";
    EXPECT_FALSE(settingsfiles::directSecretValueText(w, &text)) << w;
    EXPECT_EQ(text, "untouched");
  }
  // Each text differs from the exact form the direct writer produces, by its line ending, spacing,
  // scheme, an escape, trailing bytes or a cut-off value, so the reader must refuse it.
  const char* const contents[] = {
      "{\"scheme\":1,\"value\":\"abc\"}",          // no line feed
      "{\"scheme\":1,\"value\":\"abc\"}\r\n",
      "{\"scheme\":1,\"value\":\"abc\"}\n\n",
      "{\"scheme\": 1,\"value\":\"abc\"}\n",
      "{\"scheme\":2,\"value\":\"abc\"}\n",        // another scheme
      "{\"scheme\":1,\"value\":\"a\\/c\"}\n",       // an escape
      "{\"scheme\":1,\"value\":\"a\"}\"}\n",
      "{\"scheme\":1,\"value\":\"abc\",\"x\":\"}\n",  // a further member
      "{\"scheme\":1,\"value\":\"}\n",
      "",
  };
  // content is copied on each pass so the in-place call can be checked against its own input.
  for (std::string content : contents) {
    const std::string before = content;
    EXPECT_FALSE(settingsfiles::directSecretValue(&content, 1)) << content;
    EXPECT_EQ(content, before);
  }
}

}  // namespace
