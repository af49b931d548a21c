#include <unistd.h>

#include "app/api/ws_server.h"
#include "base/descriptorlimit.h"
#include "base/quitsignalmask.h"
#include "desktopui/uimodule.h"
#include "desktopui/zuzazuzeza.h"

// The application, loaded by the program's first stage (uilauncher.cc) with
// the quit signals already blocked: a logout's or a terminal's signal waits
// until the application takes it, which ends the run through its shutdown
// however early it came. Started from a terminal, the program detaches: the
// parent returns the prompt at once and the child runs the application.
extern "C" __attribute__((visibility("default"))) int braidnetUiModuleMain(
    int argc, char** argv, const sigset_t* startMask) {
  // What the children get back.
  braidnet::KeepStartMask(*startMask);
  // Before anything opens descriptors; the local web server fits its
  // connections to what this leaves it.
  braidnet::RaiseDescriptorLimit(WebsocketServer::kDescriptorsWanted);
  if (!isatty(STDIN_FILENO)) {
    desktopUiMain(argc, argv);
    return 0;
  }
  if (fork() == 0) desktopUiMain(argc, argv);
  return 0;
}

// The entry has the type the first stage calls.
[[maybe_unused]] static constexpr UiModuleEntry kEntry = braidnetUiModuleMain;
