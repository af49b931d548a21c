/*
 * Tests isValidSettingsDocument, which checks a parsed document before the program uses it. The
 * document must be an object. Members the program knows must have their types: text, bool,
 * integer, or a "windows" object of per-window objects whose coordinates fit in 32 bits and whose
 * flags and zoom have fixed types. Null is accepted where the cases show it. Outside data and
 * unknown members may hold anything. A rejected document gets a non-empty problem text, and an
 * accepted one leaves problem empty.
 */
#include "app/settingsdocument.h"

#include <gtest/gtest.h>

#include <string>

#include "base/safejson.h"

namespace {

// The bounds cases are x up to 4294967286 but not 4294967296, and y down to -2147483648 but not
// -2147483649. The value 1e300 is rejected as a width.
TEST(SettingsDocumentTest, KnownMembersMustHaveTheirTypes) {
  const struct {
    const char* document;
    bool valid;
  } cases[] = {
      // What the program writes, and what it reads safely.
      {"{}", true},
      {R"({"lastLanguage":"de","did_stop_service":false,"ui_hwa":2,"theme":-1})", true},
      {R"({"lastLanguage":null,"windows":null,"ui_hwa":null,"theme":null})", true},
      {R"({"windows":{"u":{"x":4294967286,"y":2147483648,"width":0,"height":700,)"
       R"("maximized":true,"kiosk":false,"zoom":1.25}}})",
       true},
      {R"({"windows":{"u":{"x":-10,"y":-2147483648,"zoom":2}}})", true},
      {R"({"windows":{"u":{"width":640,"height":480,"extra":"kept"},"v":{},"w":null}})", true},
      {R"({"windows":{}})", true},
      // Outside data and members the program does not know: any value.
      {R"({"messaging_data":[{"id":1}],"messaging_shown_ids":{"12":{"shown":true}},)"
       R"("request_post_data":"x","messaging_settings_config":{"useTestSuite":"yes"}})",
       true},
      {R"({"messaging_settings_config":7,"messaging_data":"odd","future":[1]})", true},
      // Wrong types.
      {R"({"lastLanguage":["de"]})", false},
      {R"({"lastLanguage":5})", false},
      {R"({"did_stop_service":"yes"})", false},
      {R"({"did_stop_service":1})", false},
      {R"({"ui_hwa":"2"})", false},
      {R"({"ui_hwa":1.5})", false},
      {R"({"theme":true})", false},
      {R"({"windows":"broken"})", false},
      {R"({"windows":[]})", false},
      {R"({"windows":{"u":5}})", false},
      {R"({"windows":{"u":[]}})", false},
      {R"({"windows":{"u":{"x":"left"}}})", false},
      {R"({"windows":{"u":{"x":4294967296}}})", false},
      {R"({"windows":{"u":{"y":-2147483649}}})", false},
      {R"({"windows":{"u":{"width":1e300}}})", false},
      {R"({"windows":{"u":{"maximized":1}}})", false},
      {R"({"windows":{"u":{"kiosk":"no"}}})", false},
      {R"({"windows":{"u":{"zoom":"big"}}})", false},
      {R"({"windows":{"a":{"x":1},"b":{"height":true}}})", false},
      // Not a document at all.
      {"[]", false},
      {"null", false},
      {"\"text\"", false},
  };
  for (const auto& c : cases) {
    Json::Value document;
    // Every case is valid JSON, so validity depends only on the document's shape and types.
    ASSERT_TRUE(braidnet::json::parse(c.document, &document)) << c.document;
    std::string problem;
    EXPECT_EQ(isValidSettingsDocument(document, &problem), c.valid) << c.document;
    // problem must be filled exactly when the document is rejected.
    EXPECT_EQ(problem.empty(), c.valid) << c.document << ": " << problem;
  }
}

}  // namespace
