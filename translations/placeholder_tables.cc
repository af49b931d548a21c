#include "translations/desktopuitranslations.h"
#include "translations/locationnames.h"

// Empty tables until the generated ones replace this file.
const TranslationTable LocationNames;
const TranslationTable DesktopUiTranslations;

void RegisterLocationNames() { RegisterTranslationTable(&LocationNames); }
void RegisterDesktopUiTranslations() { RegisterTranslationTable(&DesktopUiTranslations); }
