#include <unistd.h>

#include "app/api/ws_server.h"
#include "base/descriptorlimit.h"
#include "base/quitsignalmask.h"
#include "desktopui/zuzazuzeza.h"

// From the program's load on, a logout's or a terminal's signal waits until
// the application takes it, which ends the run through its shutdown however
// early it came.
BRAIDNET_BLOCK_QUIT_SIGNALS_AT_LOAD();

// Started from a terminal, the program detaches: the parent returns the
// prompt at once and the child runs the application.
int main(int argc, char** argv) {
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
