/*
 * Checks that appendCompactText writes a jsoncpp value exactly as jsoncpp's own writers do, in two
 * forms. The UTF-8 form is compared with the compact stream writer with "emitUTF8" on, and the
 * escaped form with FastWriter without its line feed. The values come from a list of edge cases,
 * sparse arrays, oddly named members, deep nesting and seeded random documents. Non-finite numbers
 * are the one exception to the library's output: they are written as null so that the text reads
 * back.
 */
#include "base/jsontext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>

namespace {

namespace json = braidnet::json;
using json::TextForm;

// What jsoncpp's own writers give for |value| in each form.
std::string LibraryText(const Json::Value& value, TextForm form) {
  // FastWriter ends its text with a line feed unless omitEndingLineFeed is called, and the compact
  // form has none.
  if (form == TextForm::kAsciiEscaped) {
    Json::FastWriter writer;
    writer.omitEndingLineFeed();
    return writer.write(value);
  }
  // An empty indentation gives the stream writer's single-line form; "emitUTF8" makes it copy
  // UTF-8 through instead of escaping it.
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, value);
}

std::string OurText(const Json::Value& value, TextForm form) {
  // A prefix is put in first to show the call appends to the string rather than replacing it; the
  // prefix is cut off before the comparison.
  std::string text = "kept|";
  json::appendCompactText(value, form, &text);
  EXPECT_EQ(text.compare(0, 5, "kept|"), 0) << "what was in the string before is kept";
  return text.substr(5);
}

void ExpectSameAsLibrary(const Json::Value& value, const std::string& what) {
  for (TextForm form : {TextForm::kUtf8, TextForm::kAsciiEscaped}) {
    EXPECT_EQ(OurText(value, form), LibraryText(value, form))
        << what << (form == TextForm::kUtf8 ? " (UTF-8)" : " (escaped)");
  }
}

// The stream writer without "emitUTF8" gives the FastWriter's form too, as
// the page's messages and the feed's requests are written; the line form is
// the FastWriter's own, line feed included.
TEST(JsonTextTest, EscapedFormIsTheStreamWritersWithoutUtf8) {
  Json::Value value(Json::objectValue);
  // The name and value mix two- and four-byte UTF-8, a control byte, quotes and a backslash, so
  // each kind of escape appears in the compared text.
  value["t\xc3\xa9xt"] = "caf\xc3\xa9 \xf0\x9f\x98\x80 \x01 \"q\" \\";
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = false;
  EXPECT_EQ(OurText(value, TextForm::kAsciiEscaped), Json::writeString(builder, value));
  EXPECT_EQ(json::escapedTextLine(value), Json::FastWriter().write(value));
}

TEST(JsonTextTest, ChosenValuesAreWrittenAsTheLibraryWritesThem) {
  // Built with an explicit length, since a plain string literal would end at the NUL.
  const std::string nul("a\0b", 3);
  struct Case {
    const char* what;
    Json::Value value;
  } cases[] = {
      {"null", Json::Value()},
      {"empty object", Json::Value(Json::objectValue)},
      {"empty array", Json::Value(Json::arrayValue)},
      {"true", true},
      {"false", false},
      {"zero", 0},
      {"int64 min", Json::Value(std::numeric_limits<Json::Int64>::min())},
      {"int64 max", Json::Value(std::numeric_limits<Json::Int64>::max())},
      {"uint64 max", Json::Value(std::numeric_limits<Json::UInt64>::max())},
      {"-1", -1},
      {"0.0", 0.0},
      {"-0.0", -0.0},
      {"1.5", 1.5},
      {"0.1", 0.1},
      {"1e300", 1e300},
      {"-1e-300", -1e-300},
      {"2^53", 9007199254740992.0},
      {"denormal", std::numeric_limits<double>::denorm_min()},
      {"NaN", std::nan("")},
      {"plain string", "plain text / with a slash"},
      {"empty string", ""},
      {"string made by its type", Json::Value(Json::stringValue)},
      {"quotes and backslashes", "\"\\\"\\\\"},
      {"short escapes", "\b\f\n\r\t"},
      {"other controls and DEL", "\x01\x02\x1b\x1f\x7f"},
      {"embedded NUL", Json::Value(nul)},
      {"two-byte UTF-8", "caf\xc3\xa9"},
      {"three-byte UTF-8", "\xe2\x82\xac and \xef\xbf\xbf"},
      {"four-byte UTF-8", "\xf0\x9f\x98\x80 and \xf4\x8f\xbf\xbf"},
      {"lone continuation bytes", "a\x80\xbf z"},
      {"sequences cut at the end", "x\xc3"},
      {"three-byte cut at the end", "x\xe2\x82"},
      {"four-byte cut at the end", "x\xf0\x9f\x98"},
      {"overlong forms", "\xc0\x80 \xc1\xbf \xe0\x80\x80 \xf0\x80\x80\x80"},
      {"surrogates in UTF-8", "\xed\xa0\x80 \xed\xbf\xbf"},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80 \xf7\xbf\xbf\xbf"},
      {"bytes that lead nothing", "\xf8\xfc\xfe\xff"},
      {"continuation bytes taken unchecked", "\xc3\x41\xe2\x41\x41"},
  };
  for (const Case& c : cases) ExpectSameAsLibrary(c.value, c.what);

  Json::Value sparse(Json::arrayValue);
  // Assigning index 3 and then 6 grows the array to seven elements, so the writer must emit null
  // for each slot never assigned.
  sparse[3] = 1;
  sparse[6]["a"] = Json::Value(Json::arrayValue);
  ExpectSameAsLibrary(sparse, "an array with elements missing below its last");

  Json::Value names(Json::objectValue);
  // Names go in out of order, among them one with a NUL, an empty one and escaped ones, so the
  // output order and escaping must match the library's.
  names[nul] = 1;
  names["b"] = 2;
  names["a"] = 3;
  names[""] = 4;
  names["ab"] = 5;
  names["\xc3\xa9"] = 6;
  names["\"\n"] = 7;
  names["\x7f"] = Json::Value(Json::objectValue);
  ExpectSameAsLibrary(names, "member names in byte order, escaped");

  Json::Value deep = 1;
  // Odd i wraps the value in an array, even i in an object under "k", so 600 containers alternate
  // around the number 1.
  for (int i = 0; i < 600; ++i) {
    Json::Value outer(i % 2 ? Json::arrayValue : Json::objectValue);
    if (i % 2) outer.append(deep);
    else outer["k"] = deep;
    deep = outer;
  }
  ExpectSameAsLibrary(deep, "600 levels deep");
}

// The library writes an infinity as "1e+9999", which its reader refuses:
// every non-finite number is written as null, so the text reads back.
TEST(JsonTextTest, NonFiniteNumbersAreWrittenAsNull) {
  Json::Value value(Json::objectValue);
  value["inf"] = std::numeric_limits<double>::infinity();
  value["minus"] = -std::numeric_limits<double>::infinity();
  value["nan"] = std::nan("");
  value["list"].append(std::numeric_limits<double>::infinity());
  value["list"].append(1.5);
  // Members come out sorted by name, which is why "list" falls between "inf" and "minus".
  const std::string expected = R"({"inf":null,"list":[null,1.5],"minus":null,"nan":null})";
  for (TextForm form : {TextForm::kUtf8, TextForm::kAsciiEscaped}) {
    const std::string text = OurText(value, form);
    EXPECT_EQ(text, expected);
    Json::Value back;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &back, &errors)) << errors;
  }
}

// Random documents with strings of random bytes (biased towards the bytes
// that need care) and every kind of value.
class RandomDocuments {
 public:
  explicit RandomDocuments(uint32_t seed) : random_(seed) {}

  Json::Value Make(int depth) {
    // At depth 0 only the seven leaf kinds can be picked; above it, cases 7 and 8 add arrays and
    // objects whose children are one level shallower.
    switch (Pick(depth > 0 ? 9 : 7)) {
      case 0:
        return Json::Value();
      case 1:
        return Pick(2) == 1;
      case 2:
        // A 32-bit draw minus 2^62 gives negative numbers between -2^62 and -2^62 + 2^32 - 1.
        return Json::Value(static_cast<Json::Int64>(random_()) - (Json::Int64{1} << 62));
      case 3:
        // The product of two 32-bit draws stays below 2^64 but can pass the signed 64-bit range.
        return Json::Value(static_cast<Json::UInt64>(random_()) * random_());
      case 4: {
        // The four choices are a random integer scaled by a power of two from 2^-100 to 2^99, a
        // small whole number, a negative fraction and 1e21, each picked with equal odds.
        const double kinds[] = {std::ldexp(static_cast<double>(random_()), Pick(200) - 100),
                                static_cast<double>(Pick(1000)), -0.5, 1e21};
        return kinds[Pick(4)];
      }
      case 5:
      case 6:
        return Json::Value(Text());
      case 7: {
        Json::Value array(Json::arrayValue);
        const int size = Pick(6);
        // An index of i or i + 1 can skip a slot or land on one already set, so arrays can have
        // null gaps: for example, picks 0, 1, 1 give indices 0, 2, 3.
        for (int i = 0; i < size; ++i) array[static_cast<Json::ArrayIndex>(i + Pick(2))] =
            Make(depth - 1);
        return array;
      }
      default: {
        Json::Value object(Json::objectValue);
        const int size = Pick(6);
        // Random names can repeat, so an object may end up with fewer members than size.
        for (int i = 0; i < size; ++i) object[Text()] = Make(depth - 1);
        return object;
      }
    }
  }

 private:
  int Pick(int below) { return static_cast<int>(random_() % static_cast<uint32_t>(below)); }

  std::string Text() {
    static const unsigned char kCareful[] = {0x00, 0x01, 0x08, 0x09, 0x0a, 0x1f, '"', '\\',
                                             '/',  0x7f, 0x80, 0xbf, 0xc0, 0xc3, 0xdf, 0xe0,
                                             0xed, 0xef, 0xf0, 0xf4, 0xf7, 0xf8, 0xff};
    std::string text;
    // Lengths run from 0 to 11, so empty strings occur too.
    const int length = Pick(12);
    for (int i = 0; i < length; ++i) {
      const int kind = Pick(4);
      // Each byte comes from the listed set with odds 1 in 4, is any byte with odds 1 in 4, and is
      // a lowercase letter otherwise.
      text.push_back(static_cast<char>(kind == 0   ? kCareful[Pick(sizeof(kCareful))]
                                       : kind == 1 ? Pick(256)
                                                   : 'a' + Pick(26)));
    }
    return text;
  }

  std::mt19937 random_;
};

TEST(JsonTextTest, RandomDocumentsAreWrittenAsTheLibraryWritesThem) {
  // A fixed seed gives the same 3000 documents on every run, so a reported document number can be
  // made again.
  RandomDocuments documents(20261215);
  for (int i = 0; i < 3000; ++i) {
    const Json::Value document = documents.Make(4);
    ExpectSameAsLibrary(document, "random document " + std::to_string(i));
    // Stops at the first failing document, so the output shows one case.
    if (HasFailure()) break;
  }
}

}  // namespace
