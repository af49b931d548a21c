#ifndef SDK_TRANSLATION_H_
#define SDK_TRANSLATION_H_

#include <map>
#include <string>

// Key references ("{{KEY}}" with an optional "|{json parameters}") are
// translated into the current language, falling back to "en". Tables are
// registered by address and live until exit.
using TranslationTable = std::map<std::string, std::map<std::string, std::string>>;

void RegisterTranslationTable(const TranslationTable* table);
void SetLanguage(const std::string& language);
void SetProductName(const std::string& name);
std::string Translate(const std::string& text);

#endif  // SDK_TRANSLATION_H_
