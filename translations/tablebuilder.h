#ifndef TRANSLATIONS_TABLEBUILDER_H_
#define TRANSLATIONS_TABLEBUILDER_H_

#include <cstddef>

#include "sdk/translation.h"

// One key-text pair of a generated table.
struct TableEntry {
  const char* key;
  const char* text;
};

// The pairs of one language.
struct TableLanguage {
  const char* code;
  const TableEntry* entries;
  size_t count;
};

// Builds a table from generated pairs. The first pair of a key (or of a
// language) wins; later repeats are ignored.
TranslationTable BuildTranslationTable(const TableLanguage* languages, size_t count);

#endif  // TRANSLATIONS_TABLEBUILDER_H_
