/*
 * Tests Translate against two small tables registered in a fixed order: a "{{KEY}}" text is looked
 * up table by table, each in the current language and then English, and then parameters from a
 * JSON object after "|" fill "{name}" places. SetUp registers the tables and sets English;
 * TearDown resets language and product name, which Translate reads as global state.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "sdk/translation.h"

namespace {

// Only T.EXIT has a German text here; every other key falls back to English for German.
const TranslationTable kFirst = {
    {"en",
     {
         {"T.EXIT", "Exit"},
         {"T.STREAMEND", "{streamName} stream completed"},
         {"T.PRODUCT", "{braidnetProductName}"},
         {"T.PARAMS", "{a} {b} {braidnetProductName}"},
         {"T.PERCENT", "100% {a} %s"},
         {"T.ONLY_EN", "first, English"},
     }},
    {"de", {{"T.EXIT", "Beenden"}}},
};

// T.ONLY_EN has German here but only English in kFirst, which tests the lookup order.
const TranslationTable kSecond = {
    {"en", {{"T.SECOND", "Second"}}},
    {"de", {{"T.SECOND", "Zweite"}, {"T.ONLY_EN", "second, German"}}},
};

class TranslationTest : public ::testing::Test {
 protected:
  // Order matters: kFirst is searched first, so its English T.ONLY_EN wins before kSecond's German
  // is reached.
  void SetUp() override {
    RegisterTranslationTable(&kFirst);
    RegisterTranslationTable(&kSecond);
    RegisterTranslationTable(&kFirst);  // a repeat changes nothing
    SetLanguage("en");
  }
  void TearDown() override {
    SetLanguage("en");
    SetProductName("Braidnet");
  }
};

struct Case {
  const char* language;
  std::string text;
  std::string expected;
};

void expectAll(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SetLanguage(c.language);
    EXPECT_EQ(Translate(c.text), c.expected) << "\"" << c.text << "\" in " << c.language;
  }
}

// A key is taken only when the text starts with "{{" and holds "}}"; anything after "}}" that
// isn't "|" is dropped, and an empty key stays as written.
TEST_F(TranslationTest, LooksKeysUpInTheLanguageThenInEnglish) {
  expectAll({
      {"en", "", ""},
      {"en", "{", "{"},
      {"en", "Connect", "Connect"},
      {"en", " {{T.EXIT}}", " {{T.EXIT}}"},
      {"en", "{{T.EXIT", "{{T.EXIT"},
      {"en", "{{}}", "{{}}"},
      {"de", "{{T.EXIT}}", "Beenden"},
      {"de", "{{T.EXIT}} and more", "Beenden"},
      {"fr", "{{T.EXIT}}", "Exit"},
      {"", "{{T.EXIT}}", "Exit"},
      {"de", "{{T.SECOND}}", "Zweite"},
      {"fr", "{{T.SECOND}}", "Second"},
      // An earlier table's English entry wins over a later one's German.
      {"de", "{{T.ONLY_EN}}", "first, English"},
      {"de", "{{T.UNKNOWN}}", "{{T.UNKNOWN}}"},
      {"en", "{{T.UNKNOWN}}|{\"a\":1}", "{{T.UNKNOWN}}|{\"a\":1}"},
  });
}

// Only the exact "LOCATION." prefix falls back to a name, taken after the text's last dot even
// past "}}", with underscores turned into spaces.
TEST_F(TranslationTest, UnknownLocationsGiveTheirLastSegment) {
  expectAll({
      {"en", "{{LOCATION.CITY.round_robin}}", "round robin"},
      {"de", "{{LOCATION.COUNTRY.us}}", "us"},
      {"en", "{{LOCATION.CITY.New_York_2}}|{\"x\":1}", "New York 2"},
      {"en", "{{LOCATION.CITY.a}}tail.b_c", "b c"},  // last dot behind the "}}"
      {"en", "{{LOCATIONS.CITY.a_b}}", "{{LOCATIONS.CITY.a_b}}"},
  });
}

// Only a "|" right after "}}" starts parameters. Numbers and booleans appear as their JSON text;
// null, arrays and objects give empty text. Members are applied in order: in "{a} {b}", a="{b}"
// turns it into "{b} {b}", then b="X" fills both.
TEST_F(TranslationTest, FillsParameters) {
  expectAll({
      {"en", "{{T.PRODUCT}}", "Braidnet"},
      {"en", "{{T.STREAMEND}}", "{streamName} stream completed"},
      {"en", "{{T.STREAMEND}}|{\"streamName\":\"Movie\"}", "Movie stream completed"},
      {"en", "{{T.STREAMEND}} |{\"streamName\":\"Movie\"}", "{streamName} stream completed"},
      {"en", "{{T.PRODUCT}}|{\"braidnetProductName\":\"Other\"}", "Braidnet"},
      {"en", "{{T.PARAMS}}|{\"a\":42,\"b\":true}", "42 true Braidnet"},
      {"en", "{{T.PARAMS}}|{\"a\":-1.5,\"b\":false}", "-1.5 false Braidnet"},
      {"en", "{{T.PARAMS}}|{\"a\":null,\"b\":[1],\"c\":{}}", "  Braidnet"},
      // Later members are replaced inside earlier members' values only.
      {"en", "{{T.PARAMS}}|{\"a\":\"{b}\",\"b\":\"X\"}", "X X Braidnet"},
      {"en", "{{T.PARAMS}}|{\"a\":\"X\",\"b\":\"{a}\"}", "X {a} Braidnet"},
      {"en", "{{T.PARAMS}}|{\"a\":\"{a}{a}\"}", "{a}{a} {b} Braidnet"},
      // A parameter part that isn't an object gives no parameters.
      {"en", "{{T.PARAMS}}|[1,2]", "{a} {b} Braidnet"},
      {"en", "{{T.PARAMS}}|\"a\"", "{a} {b} Braidnet"},
      {"en", "{{T.PARAMS}}|{\"a\":", "{a} {b} Braidnet"},
      {"en", "{{T.PARAMS}}|", "{a} {b} Braidnet"},
      // Texts are never formats.
      {"en", "{{T.PERCENT}}|{\"a\":\"%n%s\"}", "100% %n%s %s"},
  });
}

// A caller's braidnetProductName member never overrides the name set here, and any other
// placeholders stay unfilled.
TEST_F(TranslationTest, ProductNameIsSuppliedToEveryEntry) {
  SetProductName("Acme");
  expectAll({
      {"en", "{{T.PRODUCT}}", "Acme"},
      {"en", "{{T.PARAMS}}|{\"braidnetProductName\":\"X\"}", "{a} {b} Acme"},
  });
}

// Translating while another thread switches language must give one whole text, never a mix or a
// missing entry.
TEST_F(TranslationTest, TranslatesWhileTheLanguageChanges) {
  std::thread switcher([] {
    for (int i = 0; i < 500; ++i) SetLanguage(i % 2 ? "de" : "en");
  });
  for (int i = 0; i < 500; ++i) {
    const std::string text = Translate("{{T.EXIT}}");
    ASSERT_TRUE(text == "Exit" || text == "Beenden") << text;
  }
  switcher.join();
}

}  // namespace
