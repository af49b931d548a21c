#ifndef DESKTOPUI_UIMODULE_H_
#define DESKTOPUI_UIMODULE_H_

#include <signal.h>

// The entry of the application module (every line of the application and
// every library it links) that the program's first stage loads: it gets the
// program's arguments and the signal mask the program started with, which
// the first stage has already changed, and returns the program's status.
extern "C" {
typedef int (*UiModuleEntry)(int argc, char** argv, const sigset_t* startMask);
}

// Its name in the module.
#define BRAIDNET_UI_MODULE_ENTRY "braidnetUiModuleMain"

#endif  // DESKTOPUI_UIMODULE_H_
