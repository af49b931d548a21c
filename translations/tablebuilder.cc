/*
 * Converts generated per-language key-text arrays into a table mapping each language code to its
 * own key-to-text map.
 */
#include "translations/tablebuilder.h"

TranslationTable BuildTranslationTable(const TableLanguage* languages, size_t count) {
  TranslationTable table;
  for (size_t i = 0; i < count; ++i) {
    std::map<std::string, std::string> texts;
    for (size_t j = 0; j < languages[i].count; ++j) {
      // emplace leaves an existing key untouched, so a repeated key keeps its first text.
      texts.emplace(languages[i].entries[j].key, languages[i].entries[j].text);
    }
    table.emplace(languages[i].code, std::move(texts));
  }
  return table;
}
