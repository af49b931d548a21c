#ifndef TRANSLATIONS_DESKTOPUITRANSLATIONS_H_
#define TRANSLATIONS_DESKTOPUITRANSLATIONS_H_

#include "sdk/translation.h"

// The desktop application's own texts (tray, notifications, sharing) in 17
// languages.
extern const TranslationTable DesktopUiTranslations;
// Registers DesktopUiTranslations with the translation core.
void RegisterDesktopUiTranslations();

#endif  // TRANSLATIONS_DESKTOPUITRANSLATIONS_H_
