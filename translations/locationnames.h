#ifndef TRANSLATIONS_LOCATIONNAMES_H_
#define TRANSLATIONS_LOCATIONNAMES_H_

#include "sdk/translation.h"

// Country, city, server-function and adapter-type names in 17 languages.
extern const TranslationTable LocationNames;
// Registers LocationNames with the translation core (repeats change nothing).
void RegisterLocationNames();

#endif  // TRANSLATIONS_LOCATIONNAMES_H_
