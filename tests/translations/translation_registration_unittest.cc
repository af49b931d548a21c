/*
 * Shows that Translate and ServerDisplayName give untranslated raw values until the matching table
 * is registered, that a second RegisterLocationNames changes nothing, and that a later SetLanguage
 * applies to tables registered before it.
 */
#include <string.h>

#include <gtest/gtest.h>

#include "sdk/locationnames.h"
#include "sdk/translation.h"
#include "translations/desktopuitranslations.h"
#include "translations/locationnames.h"

// The tables answer only once registered. A program of its own, so that no
// other test has registered them first.

namespace {

TEST(TranslationRegistrationTest, TablesAnswerFromTheirRegistrationOn) {
  SetLanguage("en");
  braidnetsdk::ServerInfo server;
  strcpy(server.country, "us");
  strcpy(server.city, "round_robin");
  server.num = 12;

  EXPECT_EQ(Translate("{{LOCATION.COUNTRY.us}}"), "us");
  // Unregistered, the name is built from the raw country and city codes, with the city's
  // underscore shown as a space.
  EXPECT_STREQ(braidnetsdk::ServerDisplayName(server), "us - round robin #12");
  EXPECT_EQ(Translate("{{DESKTOPUI.TRAY.EXIT}}"), "{{DESKTOPUI.TRAY.EXIT}}");

  RegisterLocationNames();
  RegisterLocationNames();
  EXPECT_EQ(Translate("{{LOCATION.COUNTRY.us}}"), "United States");
  // With the city's name empty, only the country and the number remain.
  EXPECT_STREQ(braidnetsdk::ServerDisplayName(server), "United States #12");
  EXPECT_EQ(Translate("{{DESKTOPUI.TRAY.EXIT}}"), "{{DESKTOPUI.TRAY.EXIT}}");

  RegisterDesktopUiTranslations();
  SetLanguage("sv");
  EXPECT_EQ(Translate("{{DESKTOPUI.TRAY.EXIT}}"), "Avsluta");
  EXPECT_EQ(Translate("{{LOCATION.COUNTRY.us}}"), "Förenta Staterna");
}

}  // namespace
