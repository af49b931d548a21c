// The program's first stage: the executable itself links nothing but the C
// library, blocks the quit signals, and then loads the application (a module
// installed beside it, which links the toolkit, the web engine and the rest)
// into the same process and runs it.
//
// Before any code of a program runs, the dynamic loader maps and relocates
// every library it links: for the application's nearly two hundred (the
// toolkit, the web engine and theirs) that takes a few hundred milliseconds,
// and a logout's or a closed terminal's signal in that time would end the
// program by its default action, with no shutdown. This stage is loaded in a
// millisecond or two; from then on such a signal waits, pending, until the
// application takes it and ends the run through its shutdown.
//
// The module is found in the folder of this executable's own file (the
// installed folder, or the build tree), never through the environment or
// the library path.

#include <dlfcn.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "base/quitsignalmask.h"
#include "desktopui/uimodule.h"

// As the program is loaded, before the sanitizer's or the C library's own
// start-up code could start a thread.
BRAIDNET_BLOCK_QUIT_SIGNALS_AT_LOAD();

namespace {

// The module's path: BRAIDNET_UI_MODULE in this executable's folder; false
// if that can't be known.
bool modulePath(char (&path)[PATH_MAX]) {
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return false;
  path[length] = '\0';
  char* slash = strrchr(path, '/');
  if (slash == nullptr) return false;
  const size_t folder = static_cast<size_t>(slash - path) + 1;
  const size_t name = strlen(BRAIDNET_UI_MODULE);
  if (folder + name >= sizeof path) return false;
  memcpy(path + folder, BRAIDNET_UI_MODULE, name + 1);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  char path[PATH_MAX];
  if (!modulePath(path)) {
    fprintf(stderr, "%s: cannot find this program's own file to load the application\n",
            argv[0]);
    return 1;
  }
  // Bound as the libraries were when the program linked them: functions on
  // their first call, and every symbol global.
  void* module = dlopen(path, RTLD_LAZY | RTLD_GLOBAL);
  if (module == nullptr) {
    fprintf(stderr, "%s: cannot load the application: %s\n", argv[0], dlerror());
    return 1;
  }
  const auto entry = reinterpret_cast<UiModuleEntry>(dlsym(module, BRAIDNET_UI_MODULE_ENTRY));
  if (entry == nullptr) {
    fprintf(stderr, "%s: cannot load the application: %s has no %s\n", argv[0], path,
            BRAIDNET_UI_MODULE_ENTRY);
    return 1;
  }
  const sigset_t startMask = braidnet::QuitSignalsStartMask();
  return entry(argc, argv, &startMask);
}
