/*
 * Tests the registered desktop UI and location tables through Translate, the country and city name
 * lookups, and the server display name built from a ServerInfo record. The suite registers both
 * tables once, and every test starts and ends in English so a language set by one test doesn't
 * leak into the next. Server builds records from plain strings, and the later tests fill the
 * fixed-size fields directly to check unterminated fields and cuts of long names at UTF-8
 * character boundaries.
 */
#include <string.h>

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "sdk/locationnames.h"
#include "sdk/serverinfo.h"
#include "sdk/translation.h"
#include "translations/desktopuitranslations.h"
#include "translations/locationnames.h"

// Lookups in the registered text tables and the server display names built
// from them.

namespace {

using braidnetsdk::ServerInfo;

class LocationNamesTest : public ::testing::Test {
 protected:
  // Registration happens once for the whole suite, before any test runs.
  static void SetUpTestSuite() {
    RegisterDesktopUiTranslations();
    RegisterLocationNames();
  }
  void SetUp() override { SetLanguage("en"); }
  void TearDown() override { SetLanguage("en"); }
};

// Each strncpy copies at most one byte less than its field, so the field's last byte keeps
// whatever the record held; longer inputs are cut.
ServerInfo Server(const char* country, const char* city, int num, bool selfHosted = false,
                  const std::string& displayName = "") {
  ServerInfo server;
  strncpy(server.country, country, sizeof(server.country) - 1);
  strncpy(server.city, city, sizeof(server.city) - 1);
  server.num = num;
  server.selfHosted = selfHosted;
  strncpy(server.displayName, displayName.c_str(), sizeof(server.displayName) - 1);
  return server;
}

std::string WithProductName(std::string text) {
  const std::string placeholder = "{braidnetProductName}";
  // The search restarts from the front after each replacement; that ends because the inserted name
  // holds no placeholder.
  for (size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder)) {
    text.replace(at, placeholder.size(), "Braidnet");
  }
  return text;
}

// Each key must translate to its own table's text in its own language, so a second table can't
// shadow any entry and no entry is lost to the English fallback.
TEST_F(LocationNamesTest, EveryLanguageAnswersEveryKeyItself) {
  for (const TranslationTable* table : {&DesktopUiTranslations, &LocationNames}) {
    for (const auto& [language, texts] : *table) {
      SetLanguage(language);
      for (const auto& [key, text] : texts) {
        EXPECT_EQ(Translate("{{" + key + "}}"), WithProductName(text)) << language << " " << key;
      }
    }
  }
}

// Language codes match exactly: "DE", "de-DE" and "" all fall back to English. Unknown LOCATION
// keys give their last segment with underscores turned into spaces; other unknown keys come back
// unchanged.
TEST_F(LocationNamesTest, Lookups) {
  struct Case {
    const char* language;
    const char* text;
    const char* expected;
  } cases[] = {
      {"fr", "{{DESKTOPUI.TRAY.CONNECT}}", "Se connecter"},
      {"de", "{{LOCATION.COUNTRY.de}}", "Deutschland"},
      // Languages the tables lack give English.
      {"xx", "{{LOCATION.COUNTRY.de}}", "Germany"},
      {"DE", "{{LOCATION.COUNTRY.de}}", "Germany"},
      {"de-DE", "{{DESKTOPUI.TRAY.CONNECT}}", "Connect"},
      {"", "{{DESKTOPUI.TRAY.EXIT}}", "Exit"},
      // Keys are case-sensitive: an upper-case code is unknown and shown as is.
      {"de", "{{LOCATION.COUNTRY.US}}", "US"},
      {"en", "{{LOCATION.CITY.new_york_harbour}}", "new york harbour"},
      {"en", "{{ADAPTERTYPES.NetworkShare Host}}", "Shared Cellular"},
      {"de", "{{ADAPTERTYPES.NetworkShare Host}}", "Geteilter Mobilfunk"},
      {"en", "{{ADAPTERTYPES.Modem}}", "{{ADAPTERTYPES.Modem}}"},
      {"en", "{{SERVERFUNCTIONS.BACKUP}}", "{{SERVERFUNCTIONS.BACKUP}}"},
      {"en", "{{DESKTOPUI.NOTIFICATIONS.CONNECT.TITLE}}", "Braidnet Connected"},
      {"en", "{{NETWORK_SHARING.PAIR_REQUEST.CAPTION}}|{\"peerName\":\"Anna's laptop\"}",
       "\"Anna's laptop\" would like to share with you through Network Sharing. Tap to accept "
       "or decline."},
      {"ru", "{{NETWORK_SHARING.PAIR_REQUEST.CAPTION}}|{\"peerName\":\"Anna\"}",
       "«Anna» хочет поделиться с вами через общий доступ к сети. Нажмите, чтобы принять или "
       "отклонить."},
  };
  for (const Case& c : cases) {
    SetLanguage(c.language);
    EXPECT_EQ(Translate(c.text), c.expected) << c.language << " " << c.text;
  }
}

// These tags name a server grouping rather than a city, so every language must map them to an
// empty name.
TEST_F(LocationNamesTest, CityTagsWithoutACityAreEmptyInEveryLanguage) {
  for (const auto& language : LocationNames) {
    SetLanguage(language.first);
    for (const char* tag : {"failover", "round_robin", "single"}) {
      EXPECT_EQ(Translate(std::string("{{LOCATION.CITY.") + tag + "}}"), "") << language.first;
      EXPECT_EQ(braidnetsdk::CityName(tag), "") << language.first;
    }
  }
}

// An upper-case country code is not found and comes back unchanged; an unknown city tag gets its
// underscores turned into spaces.
TEST_F(LocationNamesTest, NamesOfCodesAndTags) {
  EXPECT_EQ(braidnetsdk::CountryName("us"), "United States");
  EXPECT_EQ(braidnetsdk::CountryName("US"), "US");
  EXPECT_EQ(braidnetsdk::CountryName(""), "");
  EXPECT_EQ(braidnetsdk::CityName("nyc"), "New York City");
  EXPECT_EQ(braidnetsdk::CityName("new_tag"), "new tag");
  EXPECT_EQ(braidnetsdk::CityName(""), "");
  SetLanguage("zh");
  EXPECT_EQ(braidnetsdk::CountryName("us"), "美国");
  EXPECT_EQ(braidnetsdk::CityName("nyc"), "纽约市");
}

// Traced from the cases: a number of 0 or below drops "#N", an empty city or a grouping tag drops
// " - city", an empty country still leaves " - ", and a self-hosted record with a display name
// uses that name alone.
TEST_F(LocationNamesTest, ServerDisplayNames) {
  struct Case {
    const char* language;
    ServerInfo server;
    const char* expected;
  } cases[] = {
      {"en", Server("us", "nyc", 12), "United States - New York City #12"},
      {"en", Server("us", "nyc", 12, true), "Self-Hosted: United States - New York City #12"},
      {"en", Server("de", "", 0, true), "Self-Hosted: Germany"},
      {"en", Server("us", "round_robin", 3), "United States #3"},
      {"en", Server("us", "nyc", 0), "United States - New York City"},
      {"en", Server("us", "nyc", -4), "United States - New York City"},
      {"en", Server("", "nyc", 12), " - New York City #12"},
      {"en", Server("", "", 0), ""},
      {"en", Server("US", "new_tag", 1), "US - new tag #1"},
      {"en", Server("us", "nyc", 12, true, "Lab box"), "Lab box"},
      {"de", Server("us", "nyc", 12, true), "Selbst gehostet: USA - New York City #12"},
      {"ja", Server("us", "nyc", 12), "アメリカ - ニューヨークシティ #12"},
  };
  for (const Case& c : cases) {
    SetLanguage(c.language);
    EXPECT_STREQ(braidnetsdk::ServerDisplayName(c.server), c.expected) << c.language;
  }
}

TEST_F(LocationNamesTest, RecordFormsFillTheirOwnBuffers) {
  ServerInfo server = Server("de", "frankfurt", 1);
  SetLanguage("fr");
  // Each pointer goes to a buffer owned by its own lookup form.
  const char* country = braidnetsdk::CountryName(server);
  const char* city = braidnetsdk::CityName(server);
  EXPECT_STREQ(country, "Allemagne");
  EXPECT_STREQ(city, "Francfort");
  EXPECT_STREQ(braidnetsdk::ServerDisplayName(server), "Allemagne - Francfort #1");
  // The display name call must leave the country buffer untouched; shared storage would overwrite
  // it.
  EXPECT_STREQ(country, "Allemagne");
}

// The expected text shows the country field is 10 bytes and the city field 20: with no terminator,
// each field is read to its last byte.
TEST_F(LocationNamesTest, FieldsWithoutTerminatorAreReadToTheirEnd) {
  ServerInfo server;
  memset(server.country, 'c', sizeof(server.country));
  memset(server.city, 't', sizeof(server.city));
  EXPECT_STREQ(braidnetsdk::ServerDisplayName(server),
               (std::string(10, 'c') + " - " + std::string(20, 't')).c_str());
}

// Display names are cut to at most 256 bytes, moved back to the start of any character that would
// be split. Example: 255 'a' then "é" on bytes 256 and 257 gives 255 bytes, because keeping byte
// 256 would split "é".
TEST_F(LocationNamesTest, LongDisplayNamesAreCutOnACharacterBoundary) {
  const std::string a255(255, 'a');
  struct Case {
    std::string displayName;
    std::string expected;
  } cases[] = {
      {std::string(300, 'a'), std::string(256, 'a')},
      {std::string(256, 'a'), std::string(256, 'a')},
      // "é" (2 bytes) on bytes 256 and 257.
      {a255 + "\xC3\xA9" + "bb", a255},
      // "€" (3 bytes) on bytes 255 to 257.
      {std::string(254, 'a') + "\xE2\x82\xAC" + "b", std::string(254, 'a')},
      // A 4-byte character on bytes 254 to 257.
      {std::string(253, 'a') + "\xF0\x9F\x98\x80", std::string(253, 'a')},
      // A character that ends on byte 256 stays.
      {std::string(254, 'a') + "\xC3\xA9" + "bb", std::string(254, 'a') + "\xC3\xA9"},
  };
  for (const Case& c : cases) {
    // The record's 257 bytes are filled without a terminator when the name is
    // that long.
    ServerInfo server = Server("us", "nyc", 1, true);
    // Names shorter than the field are copied with their terminator; longer ones fill all 257
    // bytes without it.
    memcpy(server.displayName, c.displayName.data(),
           std::min(c.displayName.size() + 1, sizeof(server.displayName)));
    EXPECT_EQ(braidnetsdk::ServerDisplayName(server), c.expected) << c.displayName.size();
  }
}

// Utf8CutLength gives the longest prefix of at most |limit| bytes that doesn't end inside a
// character. Example: "a" plus "é" with limit 2 gives 1, since byte 2 is the first half of "é";
// two "€" with limit 4 or 5 give 3.
TEST(Utf8CutLengthTest, Cuts) {
  struct Case {
    std::string text;
    size_t limit;
    size_t expected;
  } cases[] = {
      {"", 0, 0},
      {"abc", 3, 3},
      {"abc", 2, 2},
      {"a\xC3\xA9", 2, 1},
      {"a\xC3\xA9", 3, 3},
      {"\xE2\x82\xAC\xE2\x82\xAC", 4, 3},
      {"\xE2\x82\xAC\xE2\x82\xAC", 5, 3},
      {"\xF0\x9F\x98\x80x", 3, 0},
      // Broken text: runs of continuation bytes move the cut back four at a time.
      {std::string(10, '\x80'), 6, 0},
      {"ab" + std::string(8, '\x80'), 7, 1},
      {"abcde" + std::string(8, '\x80'), 9, 4},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(braidnetsdk::Utf8CutLength(c.text.c_str(), c.text.size(), c.limit), c.expected)
        << c.text.size() << " " << c.limit;
  }
}

}  // namespace
