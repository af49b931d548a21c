/*
 * Tests the two generated text tables, DesktopUiTranslations and LocationNames, each indexed by
 * language code and then by key. Expected key sets, the fixed English texts and sample
 * translations are held as constants and compared with whole tables. The per-text checks walk
 * every language of both tables through kTables. DecodeUtf8 and Placeholders are the helpers those
 * walks use: the first proves a text is well-formed UTF-8 and gives code points for the script and
 * length checks, the second extracts the {name} placeholders that every translation must repeat
 * from English.
 */
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "translations/desktopuitranslations.h"
#include "translations/locationnames.h"

// Checks the contents of the two generated text tables.

namespace {

using TextMap = std::map<std::string, std::string>;

// Alphabetical, because EveryLanguageHoldsTheSameKeys compares it with the order in which a table
// yields its languages; every table must hold exactly these 17.
const std::vector<std::string> kLanguages = {"ar", "de", "en", "es", "fr", "it", "ja", "ko", "nb",
                                             "pl", "pt", "ro", "ru", "sv", "tr", "uk", "zh"};

// The three sharing texts whose English wording is ours; every other English
// interface text is fixed.
const std::set<std::string> kOwnWordedKeys = {"NETWORK_SHARING.NEW_PEERS.CAPTION",
                                              "NETWORK_SHARING.PAIR_REQUEST.TITLE",
                                              "NETWORK_SHARING.PAIR_REQUEST.CAPTION"};

// The 32 English interface texts expected word for word; the three own-worded keys are erased from
// the table before the comparison, so they are absent here.
const TextMap kEnglishInterfaceTexts = {
    {"BRAIDNET", "Braidnet"},
    {"DESKTOPUI.TRAY.SHOW", "Show"},
    {"DESKTOPUI.TRAY.CONNECT", "Connect"},
    {"DESKTOPUI.TRAY.DISCONNECT", "Disconnect"},
    {"DESKTOPUI.TRAY.GENLOGS", "Generate Logs"},
    {"DESKTOPUI.TRAY.EXIT", "Exit"},
    {"DESKTOPUI.TRAY.DISCONNECTANDEXIT", "Disconnect and Exit"},
    {"DESKTOPUI.TRAY.EXITANDSTAYCONNECTED", "Exit and Stay Connected"},
    {"DESKTOPUI.TRAY.EXITSTOPSERVICE", "Exit and Stop Service"},
    {"DESKTOPUI.NOTIFICATIONS.CONNECT.TITLE", "{braidnetProductName} Connected"},
    {"DESKTOPUI.NOTIFICATIONS.CONNECT.CAPTION", "Ready to start streaming"},
    {"DESKTOPUI.NOTIFICATIONS.DISCONNECT.TITLE", "{braidnetProductName} Disconnected"},
    {"DESKTOPUI.NOTIFICATIONS.DISCONNECT.CAPTION", "Connect before streaming"},
    {"DESKTOPUI.NOTIFICATIONS.STREAMSTART.TITLE", "Live Stream"},
    {"DESKTOPUI.NOTIFICATIONS.STREAMSTART.CAPTION",
     "{braidnetProductName} is enhancing {streamName}"},
    {"DESKTOPUI.NOTIFICATIONS.STREAMSTART.DEFAULTSTREAMNAME", "your stream"},
    {"DESKTOPUI.NOTIFICATIONS.STREAMEND.TITLE", "Stream Complete"},
    {"DESKTOPUI.NOTIFICATIONS.STREAMEND.CAPTION", "{streamName} stream completed"},
    {"DESKTOPUI.NOTIFICATIONS.STREAMEND.DEFAULTSTREAMNAME", "Your"},
    {"DESKTOPUI.NOTIFICATIONS.STARLINKERROR.TITLE",
     "Your Starlink connection has reported an error that may affect connectivity. Tap for "
     "details."},
    {"DESKTOPUI.NOTIFICATIONS.STARLINKERROR.CAPTION", "Error reported by your Starlink connection"},
    {"STREAMING.HINTS.CPU.HEADER", "High CPU"},
    {"STREAMING.HINTS.CPU.TEXT", "Consider closing some apps or tabs"},
    {"STREAMING.HINTS.MEMORY.HEADER", "Low Memory"},
    {"STREAMING.HINTS.MEMORY.TEXT", "Consider closing some apps or tabs"},
    {"STREAMING.HINTS.LOSS.HEADER", "Unstable connection (Loss)"},
    {"STREAMING.HINTS.LOSS.TEXT", "Can you move to get better signal?"},
    {"STREAMING.HINTS.LATENCY.HEADER", "Unstable connection (Latency)"},
    {"STREAMING.HINTS.LATENCY.TEXT", "Can you move to get better signal?"},
    {"NETWORK_SHARING.NEW_PEERS.TITLE", "New Peers Discovered"},
    {"NETWORK_SHARING.PAIR_REQUEST.ACCEPT", "Accept"},
    {"NETWORK_SHARING.PAIR_REQUEST.DECLINE", "Decline"},
};

// The whole English location table, compared by equality, so an added, dropped or reworded key
// fails the test; the three city tags without a city are empty.
const TextMap kEnglishLocationNames = {
    {"LOCATION.COUNTRY.ae", "UAE"},
    {"LOCATION.COUNTRY.ar", "Argentina"},
    {"LOCATION.COUNTRY.at", "Austria"},
    {"LOCATION.COUNTRY.au", "Australia"},
    {"LOCATION.COUNTRY.az", "Azerbaijan"},
    {"LOCATION.COUNTRY.be", "Belgium"},
    {"LOCATION.COUNTRY.bg", "Bulgaria"},
    {"LOCATION.COUNTRY.br", "Brazil"},
    {"LOCATION.COUNTRY.ca", "Canada"},
    {"LOCATION.COUNTRY.ch", "Switzerland"},
    {"LOCATION.COUNTRY.cn", "People's Republic of China"},
    {"LOCATION.COUNTRY.co", "Colombia"},
    {"LOCATION.COUNTRY.cr", "Costa Rica"},
    {"LOCATION.COUNTRY.cy", "Cyprus"},
    {"LOCATION.COUNTRY.cz", "Czech Republic"},
    {"LOCATION.COUNTRY.de", "Germany"},
    {"LOCATION.COUNTRY.dk", "Denmark"},
    {"LOCATION.COUNTRY.ee", "Estonia"},
    {"LOCATION.COUNTRY.eg", "Egypt"},
    {"LOCATION.COUNTRY.es", "Spain"},
    {"LOCATION.COUNTRY.fi", "Finland"},
    {"LOCATION.COUNTRY.fr", "France"},
    {"LOCATION.COUNTRY.gb", "Great Britain"},
    {"LOCATION.COUNTRY.gr", "Greece"},
    {"LOCATION.COUNTRY.hk", "Hong Kong"},
    {"LOCATION.COUNTRY.hu", "Hungary"},
    {"LOCATION.COUNTRY.id", "Indonesia"},
    {"LOCATION.COUNTRY.ie", "Ireland"},
    {"LOCATION.COUNTRY.il", "Israel"},
    {"LOCATION.COUNTRY.im", "Isle of Man"},
    {"LOCATION.COUNTRY.in", "India"},
    {"LOCATION.COUNTRY.is", "Iceland"},
    {"LOCATION.COUNTRY.it", "Italy"},
    {"LOCATION.COUNTRY.jp", "Japan"},
    {"LOCATION.COUNTRY.kr", "South Korea"},
    {"LOCATION.COUNTRY.kz", "Kazakhstan"},
    {"LOCATION.COUNTRY.lt", "Lithuania"},
    {"LOCATION.COUNTRY.ly", "Libya"},
    {"LOCATION.COUNTRY.md", "Moldova"},
    {"LOCATION.COUNTRY.mx", "Mexico"},
    {"LOCATION.COUNTRY.my", "Malaysia"},
    {"LOCATION.COUNTRY.nl", "Netherlands"},
    {"LOCATION.COUNTRY.no", "Norway"},
    {"LOCATION.COUNTRY.nz", "New Zealand"},
    {"LOCATION.COUNTRY.ph", "Philippines"},
    {"LOCATION.COUNTRY.pk", "Pakistan"},
    {"LOCATION.COUNTRY.pl", "Poland"},
    {"LOCATION.COUNTRY.proxy", "Local Load Balancer"},
    {"LOCATION.COUNTRY.pt", "Portugal"},
    {"LOCATION.COUNTRY.ro", "Romania"},
    {"LOCATION.COUNTRY.rs", "Serbia"},
    {"LOCATION.COUNTRY.ru", "Russia"},
    {"LOCATION.COUNTRY.sa", "Saudi Arabia"},
    {"LOCATION.COUNTRY.se", "Sweden"},
    {"LOCATION.COUNTRY.sg", "Singapore"},
    {"LOCATION.COUNTRY.si", "Slovenia"},
    {"LOCATION.COUNTRY.tr", "Turkey"},
    {"LOCATION.COUNTRY.tw", "Taiwan"},
    {"LOCATION.COUNTRY.us", "United States"},
    {"LOCATION.COUNTRY.za", "South Africa"},
    {"LOCATION.CITY.amsterdam", "Amsterdam"},
    {"LOCATION.CITY.atlanta", "Atlanta"},
    {"LOCATION.CITY.auckland", "Auckland"},
    {"LOCATION.CITY.baku", "Baku"},
    {"LOCATION.CITY.bangalore", "Bangalore"},
    {"LOCATION.CITY.beijing", "Beijing"},
    {"LOCATION.CITY.belgrade", "Belgrade"},
    {"LOCATION.CITY.bhs", "Montreal"},
    {"LOCATION.CITY.bogota", "Bogotá"},
    {"LOCATION.CITY.brisbane", "Brisbane"},
    {"LOCATION.CITY.brussels", "Brussels"},
    {"LOCATION.CITY.bucharest", "Bucharest"},
    {"LOCATION.CITY.budapest", "Budapest"},
    {"LOCATION.CITY.buenosaires", "Buenos Aires"},
    {"LOCATION.CITY.bursa", "Bursa"},
    {"LOCATION.CITY.cairo", "Cairo"},
    {"LOCATION.CITY.chicago", "Chicago"},
    {"LOCATION.CITY.chisinau", "Chișinău"},
    {"LOCATION.CITY.copenhagen", "Copenhagen"},
    {"LOCATION.CITY.dallas", "Dallas"},
    {"LOCATION.CITY.denver", "Denver"},
    {"LOCATION.CITY.dubai", "Dubai"},
    {"LOCATION.CITY.dublin", "Dublin"},
    {"LOCATION.CITY.dusseldorf", "Düsseldorf"},
    {"LOCATION.CITY.failover", ""},
    {"LOCATION.CITY.falkenstein", "Falkenstein"},
    {"LOCATION.CITY.frankfurt", "Frankfurt"},
    {"LOCATION.CITY.fremont", "Fremont"},
    {"LOCATION.CITY.graz", "Graz"},
    {"LOCATION.CITY.helsinki", "Helsinki"},
    {"LOCATION.CITY.honolulu", "Honolulu"},
    {"LOCATION.CITY.hsinchu", "Hsinchu"},
    {"LOCATION.CITY.islamabad", "Islamabad"},
    {"LOCATION.CITY.istanbul", "Istanbul"},
    {"LOCATION.CITY.izmir", "İzmir"},
    {"LOCATION.CITY.jakarta", "Jakarta"},
    {"LOCATION.CITY.johannesburg", "Johannesburg"},
    {"LOCATION.CITY.kansascity", "Kansas City"},
    {"LOCATION.CITY.karaganda", "Karaganda"},
    {"LOCATION.CITY.kowloon", "Hong Kong"},
    {"LOCATION.CITY.kualalumpur", "Kuala Lumpur"},
    {"LOCATION.CITY.la", "Los Angeles"},
    {"LOCATION.CITY.lisbon", "Lisbon"},
    {"LOCATION.CITY.ljubljana", "Ljubljana"},
    {"LOCATION.CITY.london", "London"},
    {"LOCATION.CITY.madrid", "Madrid"},
    {"LOCATION.CITY.manila", "Manila"},
    {"LOCATION.CITY.melbourne", "Melbourne"},
    {"LOCATION.CITY.mexicocity", "Mexico City"},
    {"LOCATION.CITY.miami", "Miami"},
    {"LOCATION.CITY.milano", "Milano"},
    {"LOCATION.CITY.moscow", "Moscow"},
    {"LOCATION.CITY.mumbai", "Mumbai"},
    {"LOCATION.CITY.newark", "Newark"},
    {"LOCATION.CITY.nicosia", "Nicosia"},
    {"LOCATION.CITY.nova", "Northern Virginia"},
    {"LOCATION.CITY.nyc", "New York City"},
    {"LOCATION.CITY.oostkamp", "Oostkamp"},
    {"LOCATION.CITY.oslo", "Oslo"},
    {"LOCATION.CITY.palermo", "Palermo"},
    {"LOCATION.CITY.paris", "Paris"},
    {"LOCATION.CITY.perth", "Perth"},
    {"LOCATION.CITY.philadelphia", "Philadelphia"},
    {"LOCATION.CITY.prague", "Prague"},
    {"LOCATION.CITY.queretaro", "Querétaro"},
    {"LOCATION.CITY.raleigh", "Raleigh"},
    {"LOCATION.CITY.riyadh", "Riyadh"},
    {"LOCATION.CITY.round_robin", ""},
    {"LOCATION.CITY.sanjose", "San José"},
    {"LOCATION.CITY.saopaulo", "São Paulo"},
    {"LOCATION.CITY.seattle", "Seattle"},
    {"LOCATION.CITY.seoul", "Seoul"},
    {"LOCATION.CITY.sf", "San Francisco"},
    {"LOCATION.CITY.singapore", "Singapore"},
    {"LOCATION.CITY.single", ""},
    {"LOCATION.CITY.sofia", "Sofia"},
    {"LOCATION.CITY.stockholm", "Stockholm"},
    {"LOCATION.CITY.stpetersburg", "St. Petersburg"},
    {"LOCATION.CITY.sydney", "Sydney"},
    {"LOCATION.CITY.taipei", "Taipei"},
    {"LOCATION.CITY.tallinn", "Tallinn"},
    {"LOCATION.CITY.telaviv", "Tel Aviv"},
    {"LOCATION.CITY.test", "Test"},
    {"LOCATION.CITY.thessaloniki", "Thessaloniki"},
    {"LOCATION.CITY.tokyo", "Tokyo"},
    {"LOCATION.CITY.toronto", "Toronto"},
    {"LOCATION.CITY.toulouse", "Toulouse"},
    {"LOCATION.CITY.tripoli", "Tripoli"},
    {"LOCATION.CITY.valencia", "Valencia"},
    {"LOCATION.CITY.vancouver", "Vancouver"},
    {"LOCATION.CITY.vienna", "Vienna"},
    {"LOCATION.CITY.vilnius", "Vilnius"},
    {"LOCATION.CITY.warsaw", "Warsaw"},
    {"LOCATION.CITY.zurich", "Zurich"},
    {"ADAPTERTYPES.Bluetooth", "Bluetooth"},
    {"ADAPTERTYPES.Cellular", "Cellular"},
    {"ADAPTERTYPES.Ethernet", "Ethernet"},
    {"ADAPTERTYPES.Loopback", "Loopback"},
    {"ADAPTERTYPES.NetworkShare Client", "Paired Network"},
    {"ADAPTERTYPES.NetworkShare Host", "Shared Cellular"},
    {"ADAPTERTYPES.Unknown", "Unknown"},
    {"ADAPTERTYPES.VPN", "VPN"},
    {"ADAPTERTYPES.Wi-Fi", "Wi-Fi"},
    {"SERVERFUNCTIONS.PRIVATE", "Dedicated Servers"},
    {"SERVERFUNCTIONS.PRIVATEBRAG",
     "Enjoy faster speeds, a consistent IP address, and options for port forwarding."},
    {"SERVERFUNCTIONS.SELF_HOSTED", "Self-Hosted"},
    {"SERVERFUNCTIONS.UNKNOWN", "Unknown"},
};

// One table, with the name shown in failure traces and the number of keys its English part must
// hold.
struct TableCase {
  const char* name;
  const TranslationTable* table;
  size_t keyCount;
};

// 35 is the 32 fixed interface texts plus the three own-worded ones; 167 is the 60 countries, 94
// cities, 9 adapter types and 4 server functions of kEnglishLocationNames.
const TableCase kTables[] = {{"DesktopUiTranslations", &DesktopUiTranslations, 35},
                             {"LocationNames", &LocationNames, 167}};

// Decodes UTF-8 into code points; false for malformed text.
bool DecodeUtf8(const std::string& text, std::u32string* out) {
  // Cleared first, so the output holds only this text's code points.
  out->clear();
  // i moves by whole sequences, advanced at the end of the loop body.
  for (size_t i = 0; i < text.size();) {
    unsigned char lead = static_cast<unsigned char>(text[i]);
    size_t extra;
    // The lead byte tells how many continuation bytes follow: 0xxxxxxx none, 110xxxxx one,
    // 1110xxxx two, 11110xxx three.
    if (lead < 0x80) {
      extra = 0;
    } else if ((lead & 0xE0) == 0xC0) {
      extra = 1;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3;
    } else {
      // A continuation byte in lead position, or a lead of 11111xxx, is malformed.
      return false;
    }
    // Rejects a sequence cut off by the end of the text: for a lone 0xC3 as the last byte, one
    // byte remains and extra is 1, and 1 <= 1.
    if (text.size() - i <= extra) return false;
    // The mask keeps the payload bits plus the bit above them, which the lead pattern makes zero:
    // for 0xC3 with extra 1, 0xC3 & 0x3F is 0x03.
    char32_t cp = lead & (0x7F >> extra);
    for (size_t k = 1; k <= extra; ++k) {
      unsigned char c = static_cast<unsigned char>(text[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: continuing 0xC3 0xA9, (0x03 << 6) | 0x29 gives 0xE9.
      cp = (cp << 6) | (c & 0x3F);
    }
    out->push_back(cp);
    i += extra + 1;
  }
  return true;
}

// The placeholders ("{name}") of a text, sorted.
std::vector<std::string> Placeholders(const std::string& text) {
  std::vector<std::string> names;
  // Each search starts just past the previous '{', so a brace that is never closed adds nothing,
  // and every '{' followed somewhere by '}' yields one entry.
  for (size_t open = text.find('{'); open != std::string::npos; open = text.find('{', open + 1)) {
    size_t close = text.find('}', open);
    // The entry keeps both braces, for example "{streamName}"; duplicates stay, so a name used
    // twice in English must be used twice in each translation.
    if (close != std::string::npos) names.push_back(text.substr(open, close - open + 1));
  }
  // Sorted, so a translation may place its placeholders in a different order than English.
  std::sort(names.begin(), names.end());
  return names;
}

// For each table, the languages must be exactly kLanguages in order, English must hold the
// expected number of keys, and every language must hold English's keys in the same order.
TEST(TextTablesTest, EveryLanguageHoldsTheSameKeys) {
  for (const TableCase& t : kTables) {
    SCOPED_TRACE(t.name);
    std::vector<std::string> languages;
    for (const auto& language : *t.table) languages.push_back(language.first);
    EXPECT_EQ(languages, kLanguages);
    const TextMap& english = t.table->at("en");
    // Only English's size is checked; the loop below makes every other language match English.
    EXPECT_EQ(english.size(), t.keyCount);
    for (const auto& [language, texts] : *t.table) {
      SCOPED_TRACE(language);
      std::vector<std::string> keys, englishKeys;
      for (const auto& entry : texts) keys.push_back(entry.first);
      for (const auto& entry : english) englishKeys.push_back(entry.first);
      EXPECT_EQ(keys, englishKeys);
    }
  }
}

// Checking English is enough, since EveryLanguageHoldsTheSameKeys gives every language the same
// keys.
TEST(TextTablesTest, NoKeyIsInBothTables) {
  for (const auto& entry : DesktopUiTranslations.at("en")) {
    EXPECT_EQ(LocationNames.at("en").count(entry.first), 0u) << entry.first;
  }
}

TEST(TextTablesTest, EnglishInterfaceTextsAreTheFixedOnes) {
  // A copy, since the own-worded keys are erased from it before the comparison.
  TextMap english = DesktopUiTranslations.at("en");
  // Those keys must exist and have some text, whatever its wording.
  for (const std::string& key : kOwnWordedKeys) {
    ASSERT_EQ(english.count(key), 1u) << key;
    EXPECT_FALSE(english[key].empty()) << key;
    english.erase(key);
  }
  EXPECT_EQ(english, kEnglishInterfaceTexts);
}

TEST(TextTablesTest, EnglishLocationNamesAreTheFixedOnes) {
  EXPECT_EQ(LocationNames.at("en"), kEnglishLocationNames);
}

// Spot checks of translated texts, including placeholders kept inside German and Japanese wording.
TEST(TextTablesTest, EntriesGivenForOtherLanguages) {
  const TextMap& de = DesktopUiTranslations.at("de");
  EXPECT_EQ(de.at("DESKTOPUI.TRAY.CONNECT"), "Verbinden");
  EXPECT_EQ(de.at("DESKTOPUI.NOTIFICATIONS.CONNECT.TITLE"), "{braidnetProductName} ist verbunden");
  EXPECT_EQ(de.at("DESKTOPUI.NOTIFICATIONS.STREAMSTART.CAPTION"),
            "{braidnetProductName} verbessert {streamName}");
  EXPECT_EQ(DesktopUiTranslations.at("ja").at("DESKTOPUI.NOTIFICATIONS.CONNECT.TITLE"),
            "{braidnetProductName} 接続済み");

  // Country "us", city "nyc", country "proxy" and the self-hosted label.
  const std::map<std::string, std::vector<std::string>> rows = {
      {"ar", {"الولايات المتحدة الأمريكية", "نيويورك", "موازن التحميل المحلي", "مستضاف ذاتيًا"}},
      {"de", {"USA", "New York City", "Lokaler Lastenausgleich", "Selbst gehostet"}},
      {"en", {"United States", "New York City", "Local Load Balancer", "Self-Hosted"}},
      {"es",
       {"Estados Unidos", "Ciudad de Nueva York", "Balanceador de Carga Local", "Autoalojado"}},
      {"fr", {"États-Unis", "New York City", "Équilibreur de Charge Local", "Auto-hébergé"}},
      {"it", {"Stati Uniti", "New York City", "Bilanciatore di Carico Locale", "Auto-ospitato"}},
      {"ja", {"アメリカ", "ニューヨークシティ", "ローカル負荷分散装置", "自己ホスト型"}},
      {"ko", {"미국", "뉴욕 시티", "로컬 로드 밸런서", "자체 호스팅"}},
      {"nb", {"USA", "New York City", "Lokal lastbalanserer", "Selvhostet"}},
      {"pl",
       {"Stany Zjednoczone", "Nowy Jork", "Lokalny Równoważnik Obciążenia",
        "Samodzielnie hostowany"}},
      {"pt",
       {"Estados Unidos", "Cidade de Nova York", "Balanceador de Carga Local", "Auto-hospedado"}},
      {"ro",
       {"Statele Unite ale Americii", "New York City", "Echilibrare Locală a Încărcării",
        "Autogăzduit"}},
      {"ru",
       {"Соединенные Штаты", "Нью-Йорк", "Локальный балансировщик нагрузки",
        "Самостоятельное размещение"}},
      {"sv", {"Förenta Staterna", "New York City", "Lokal Lastbalanserare", "Självhostad"}},
      {"tr",
       {"Amerika Birleşik Devletleri", "New York City", "Yerel Yük Dengeleyici",
        "Kendi Barındırmalı"}},
      {"uk",
       {"Сполучені Штати", "Нью-Йорк", "Локальний балансувальник навантаження",
        "Самостійний хостинг"}},
      {"zh", {"美国", "纽约市", "本地负载均衡器", "自托管"}},
  };
  // The n-th key pairs with the n-th text of each row.
  const char* keys[] = {"LOCATION.COUNTRY.us", "LOCATION.CITY.nyc", "LOCATION.COUNTRY.proxy",
                        "SERVERFUNCTIONS.SELF_HOSTED"};
  // Every language has a row, so no language goes unchecked.
  ASSERT_EQ(rows.size(), kLanguages.size());
  for (const auto& [language, texts] : rows) {
    for (size_t i = 0; i < texts.size(); ++i) {
      // A missing key throws from at, which fails the test.
      EXPECT_EQ(LocationNames.at(language).at(keys[i]), texts[i]) << language << " " << keys[i];
    }
  }
}

// Each text of every language in both tables must be valid UTF-8, use the same placeholders as its
// English text, hold none of the listed characters outside them, and not start or end with a
// space; placeholder uses are counted across all texts.
TEST(TextTablesTest, TextsArePlainUtf8WithTheEnglishPlaceholders) {
  std::map<std::string, int> placeholderCounts;
  for (const TableCase& t : kTables) {
    const TextMap& english = t.table->at("en");
    for (const auto& [language, texts] : *t.table) {
      for (const auto& [key, text] : texts) {
        SCOPED_TRACE(std::string(t.name) + " " + language + " " + key);
        std::u32string decoded;
        // A failure here is recorded, but the remaining checks still run on the raw bytes.
        EXPECT_TRUE(DecodeUtf8(text, &decoded));
        std::vector<std::string> placeholders = Placeholders(text);
        // English texts compare with themselves here, so only translations can fail this check.
        EXPECT_EQ(placeholders, Placeholders(english.at(key)));
        for (const std::string& p : placeholders) ++placeholderCounts[p];
        std::string rest = text;
        // Removes one occurrence per listed placeholder; find always succeeds because each
        // placeholder came from this text, and duplicates are listed as often as they occur.
        for (const std::string& p : placeholders) rest.erase(rest.find(p), p.size());
        // No markup, stray braces, escapes or control characters.
        EXPECT_EQ(rest.find_first_of("{}<>%\\\t\r\n"), std::string::npos) << text;
        // Empty texts are allowed here; OnlyTheThreeCityTagsWithoutACityAreEmpty limits which
        // ones.
        if (!text.empty()) {
          EXPECT_NE(text.front(), ' ');
          EXPECT_NE(text.back(), ' ');
        }
      }
    }
  }
  // Every language repeats the English placeholders, so each count is 17 times its English count:
  // {streamName} is in two English texts (34), {peerName} in one (17), and {braidnetProductName}
  // appears four times (68), three of them in the fixed texts.
  EXPECT_EQ(placeholderCounts,
            (std::map<std::string, int>{
                {"{braidnetProductName}", 68}, {"{streamName}", 34}, {"{peerName}", 17}}));
}

// The pair-request caption must open with the peer name in the language's quote marks, using ASCII
// double quotes for languages without an entry, and must use no quote mark after it.
TEST(TextTablesTest, PairRequestCaptionQuotesThePeerNameAsTheLanguageDoes) {
  const std::map<std::string, std::pair<std::string, std::string>> quotes = {
      {"de", {"„", "“"}}, {"pl", {"„", "”"}}, {"ru", {"«", "»"}}, {"zh", {"“", "”"}}};
  const std::vector<std::string> allQuoteMarks = {"\"", "„", "“", "”", "«", "»"};
  for (const std::string& language : kLanguages) {
    SCOPED_TRACE(language);
    auto it = quotes.find(language);
    std::pair<std::string, std::string> marks =
        it != quotes.end() ? it->second : std::make_pair(std::string("\""), std::string("\""));
    std::string quoted = marks.first + "{peerName}" + marks.second;
    std::string caption =
        DesktopUiTranslations.at(language).at("NETWORK_SHARING.PAIR_REQUEST.CAPTION");
    // rfind from position 0 can only match at the start, so this is a starts-with test.
    ASSERT_EQ(caption.rfind(quoted, 0), 0u) << caption;
    // Any quote mark in the remainder, ASCII or typographic, fails the test.
    std::string rest = caption.substr(quoted.size());
    for (const std::string& mark : allQuoteMarks) {
      EXPECT_EQ(rest.find(mark), std::string::npos) << caption;
    }
  }
}

// In both tables and all languages, a text is empty exactly when its key is one of these three.
TEST(TextTablesTest, OnlyTheThreeCityTagsWithoutACityAreEmpty) {
  const std::set<std::string> emptyKeys = {"LOCATION.CITY.failover", "LOCATION.CITY.round_robin",
                                           "LOCATION.CITY.single"};
  for (const TableCase& t : kTables) {
    for (const auto& [language, texts] : *t.table) {
      for (const auto& [key, text] : texts) {
        EXPECT_EQ(text.empty(), emptyKeys.count(key) == 1)
            << t.name << " " << language << " " << key;
      }
    }
  }
}

// Texts that must match each other within every language: the Hong Kong country and the Kowloon
// city, the Singapore country and city, and the two shared hint texts; the product name stays
// "Braidnet" everywhere.
TEST(TextTablesTest, TextsThatReadTheSameInEveryLanguage) {
  const std::pair<const char*, const char*> locationPairs[] = {
      {"LOCATION.COUNTRY.hk", "LOCATION.CITY.kowloon"},
      {"LOCATION.COUNTRY.sg", "LOCATION.CITY.singapore"}};
  const std::pair<const char*, const char*> interfacePairs[] = {
      {"STREAMING.HINTS.CPU.TEXT", "STREAMING.HINTS.MEMORY.TEXT"},
      {"STREAMING.HINTS.LOSS.TEXT", "STREAMING.HINTS.LATENCY.TEXT"}};
  for (const std::string& language : kLanguages) {
    SCOPED_TRACE(language);
    const TextMap& places = LocationNames.at(language);
    for (const auto& [a, b] : locationPairs) EXPECT_EQ(places.at(a), places.at(b));
    const TextMap& texts = DesktopUiTranslations.at(language);
    for (const auto& [a, b] : interfacePairs) EXPECT_EQ(texts.at(a), texts.at(b));
    EXPECT_EQ(texts.at("BRAIDNET"), "Braidnet");
    std::u32string title, caption;
    ASSERT_TRUE(DecodeUtf8(texts.at("DESKTOPUI.NOTIFICATIONS.STARLINKERROR.TITLE"), &title));
    ASSERT_TRUE(DecodeUtf8(texts.at("DESKTOPUI.NOTIFICATIONS.STARLINKERROR.CAPTION"), &caption));
    // Lengths are counted in code points, not bytes, so multi-byte scripts compare fairly; the
    // title must be the longer text.
    EXPECT_GT(title.size(), caption.size());
  }
}

using CodeRanges = std::vector<std::pair<char32_t, char32_t>>;

// Bounds are inclusive; an empty range list matches nothing.
bool InRanges(char32_t cp, const CodeRanges& ranges) {
  for (const auto& [low, high] : ranges) {
    if (cp >= low && cp <= high) return true;
  }
  return false;
}

// For each non-Latin language, a text that is empty or one of the Latin terms must equal English;
// any other text must differ from English and hold at least one code point of that language's
// script.
TEST(TextTablesTest, NonLatinLanguagesWriteInTheirOwnScript) {
  // Terms these languages write in Latin letters too.
  const std::set<std::string> latinTerms = {"Braidnet", "VPN", "Wi-Fi", "Bluetooth", "Ethernet"};
  // Unicode blocks for each language: Arabic; Hiragana and Katakana plus CJK ideographs; Hangul
  // syllables; Cyrillic for Russian and Ukrainian; CJK ideographs for Chinese.
  const std::map<std::string, CodeRanges> scripts = {
      {"ar", {{0x0600, 0x06FF}}}, {"ja", {{0x3040, 0x30FF}, {0x4E00, 0x9FFF}}},
      {"ko", {{0xAC00, 0xD7AF}}}, {"ru", {{0x0400, 0x04FF}}},
      {"uk", {{0x0400, 0x04FF}}}, {"zh", {{0x4E00, 0x9FFF}}}};
  for (const TableCase& t : kTables) {
    const TextMap& english = t.table->at("en");
    for (const auto& [language, ranges] : scripts) {
      for (const auto& [key, text] : t.table->at(language)) {
        SCOPED_TRACE(std::string(t.name) + " " + language + " " + key + " " + text);
        // latinTerms matches whole texts only, so "Wi-Fi" inside a longer text does not exempt
        // that text.
        if (text.empty() || latinTerms.count(text)) {
          EXPECT_EQ(text, english.at(key));
          continue;
        }
        EXPECT_NE(text, english.at(key));
        std::u32string decoded;
        ASSERT_TRUE(DecodeUtf8(text, &decoded));
        // One code point of the script is enough; Latin words mixed in are allowed.
        EXPECT_TRUE(std::any_of(decoded.begin(), decoded.end(),
                                [&](char32_t cp) { return InRanges(cp, ranges); }));
      }
    }
  }
}

// Only the interface table is checked, because location names such as "New York City" may equal
// English in these languages.
TEST(TextTablesTest, LatinLanguagesTranslateEveryInterfaceText) {
  const TextMap& english = DesktopUiTranslations.at("en");
  for (const char* language : {"de", "es", "fr", "it", "nb", "pl", "pt", "ro", "sv", "tr"}) {
    for (const auto& [key, text] : DesktopUiTranslations.at(language)) {
      // The product name is the one key whose text equals English everywhere.
      if (key != "BRAIDNET") {
        EXPECT_NE(text, english.at(key)) << language << " " << key;
      }
    }
  }
}

}  // namespace
