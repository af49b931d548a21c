/*
 * Registers the location-name and desktop application tables with the translation core, one
 * function per table.
 */
#include "translations/desktopuitranslations.h"
#include "translations/locationnames.h"

void RegisterLocationNames() { RegisterTranslationTable(&LocationNames); }

void RegisterDesktopUiTranslations() { RegisterTranslationTable(&DesktopUiTranslations); }
