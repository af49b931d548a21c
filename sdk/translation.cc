/*
 * Translates key references of the form "{{KEY}}" or "{{KEY}}|{json}" through tables kept in one
 * process-wide registry behind a mutex. Translate passes any other text through unchanged.
 * ExpandPlaceholder searches the tables in registration order, first in the current language and
 * then in "en", and fills the entry's "{name}" placeholders from the JSON parameters and the
 * product name. A location key with no entry falls back to a readable name built from the key.
 */
#include "sdk/translation.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "base/safejson.h"

namespace {

constexpr char kKeyOpen[] = "{{";
constexpr char kKeyClose[] = "}}";
constexpr char kLocationPrefix[] = "{{LOCATION.";
constexpr char kFallbackLanguage[] = "en";
constexpr char kProductNameParam[] = "braidnetProductName";

struct TranslationRegistry {
  std::mutex mutex;
  // The first table in this order that has an entry wins; only pointers are kept, so each table
  // must outlive its registration.
  std::vector<const TranslationTable*> providers;
  std::string currentLanguage = kFallbackLanguage;
  std::string productName = "Braidnet";
};

// Made on first use and never destroyed, so that it outlives every caller.
TranslationRegistry& InitTranslationGlobals() {
  static TranslationRegistry* registry = new TranslationRegistry();
  return *registry;
}

bool startsWith(const std::string& text, const char* prefix) {
  return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

// The entry for |key| in |language| of |table|, or null.
const std::string* findEntry(const TranslationTable& table, const std::string& language,
                             const std::string& key) {
  auto texts = table.find(language);
  if (texts == table.end()) return nullptr;
  auto entry = texts->second.find(key);
  return entry == texts->second.end() ? nullptr : &entry->second;
}

void ReplaceAll(std::string& text, const std::string& pattern, const std::string& replacement) {
  size_t pos = 0;
  while ((pos = text.find(pattern, pos)) != std::string::npos) {
    text.replace(pos, pattern.size(), replacement);
    // Scanning resumes after the inserted text, so a replacement that contains the pattern is not
    // expanded again.
    pos += replacement.size();
  }
}

// Fills the placeholders "{name}" of |entry| from the JSON object written
// after "}}|" in |text|. Anything that isn't an object there gives no
// parameters; the product name is always one.
std::string SubstituteParams(const std::string& text, size_t keyEnd, std::string entry,
                             const std::string& productName) {
  Json::Value params;
  const size_t paramStart = keyEnd + 2;
  // Parameters count only when the text's first '|' sits directly after "}}"; a '|' earlier in the
  // text means no parameters.
  if (text.find('|') == paramStart) braidnet::json::parse(text.substr(paramStart + 1), &params);
  if (!params.isObject()) params = Json::Value(Json::objectValue);
  // Set after parsing, so it overrides a parameter of the same name taken from the text.
  params[kProductNameParam] = productName;

  for (const std::string& name : params.getMemberNames()) {
    const std::string placeholder = "{" + name + "}";
    if (entry.find(placeholder) == std::string::npos) continue;
    // Every occurrence is replaced: "{n} of {n}" with {"n":3} gives "3 of 3".
    ReplaceAll(entry, placeholder, braidnet::json::asString(params[name]));
  }
  return entry;
}

// The last dot segment of a location key, underscores made blanks.
std::string LocationFallback(const std::string& text, size_t keyEnd) {
  const size_t lastDot = text.rfind('.');
  const size_t start = lastDot + 1;
  // For "{{LOCATION.Europe.New_York}}" the last dot lies inside the key, so the name runs up to
  // "}}" and becomes "New York"; a dot after the key makes it take the rest of the text instead.
  std::string name = lastDot > keyEnd ? text.substr(start) : text.substr(start, keyEnd - start);
  std::replace(name.begin(), name.end(), '_', ' ');
  return name;
}

std::string ExpandPlaceholder(const std::string& text) {
  TranslationRegistry& registry = InitTranslationGlobals();
  // The whole lookup holds the lock, so a concurrent registration, language change or product-name
  // change is seen either fully or not at all.
  std::lock_guard<std::mutex> lock(registry.mutex);
  const size_t keyEnd = text.find(kKeyClose);
  const std::string key = text.substr(2, keyEnd - 2);
  for (const TranslationTable* table : registry.providers) {
    const std::string* entry = findEntry(*table, registry.currentLanguage, key);
    if (!entry) entry = findEntry(*table, kFallbackLanguage, key);
    if (entry) return SubstituteParams(text, keyEnd, *entry, registry.productName);
  }
  if (startsWith(text, kLocationPrefix)) return LocationFallback(text, keyEnd);
  return text;
}

}  // namespace

void RegisterTranslationTable(const TranslationTable* table) {
  if (!table) return;
  TranslationRegistry& registry = InitTranslationGlobals();
  std::lock_guard<std::mutex> lock(registry.mutex);
  auto& providers = registry.providers;
  // Registering a table a second time has no effect, and the table keeps its first position.
  if (std::find(providers.begin(), providers.end(), table) == providers.end()) {
    providers.push_back(table);
  }
}

void SetLanguage(const std::string& language) {
  TranslationRegistry& registry = InitTranslationGlobals();
  std::lock_guard<std::mutex> lock(registry.mutex);
  registry.currentLanguage = language;
}

void SetProductName(const std::string& name) {
  TranslationRegistry& registry = InitTranslationGlobals();
  std::lock_guard<std::mutex> lock(registry.mutex);
  registry.productName = name;
}

std::string Translate(const std::string& text) {
  // Looks up only text that begins with "{{" and contains "}}"; this test takes no lock.
  if (!startsWith(text, kKeyOpen) || text.find(kKeyClose) == std::string::npos) return text;
  return ExpandPlaceholder(text);
}
