// Serves a folder with the local web server until SIGINT or SIGTERM, for the
// benchmark script and tests: serve_webroot ROOT PORT. With PORT 0 the
// system chooses the port, and "port N" on standard output tells which once
// the server listens.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "app/api/ws_server.h"
#include "base/descriptorlimit.h"
#include "rtc_base/logging.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s ROOT PORT\n", argv[0]);
    return 2;
  }
  // As the program does.
  braidnet::RaiseDescriptorLimit(WebsocketServer::kDescriptorsWanted);
  // Every thread inherits the mask, so only sigwait below sees the signals.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  rtc::LogMessage::ConfigureLogging(getenv("SERVE_LOG") ? getenv("SERVE_LOG") : "tstamp thread warning");
  WebsocketServer server("127.0.0.1", atoi(argv[2]), argv[1], "");
  server.Start();
  if (atoi(argv[2]) == 0) {
    for (int i = 0; i < 1000 && server.ListeningPort() == 0; ++i) usleep(10000);
    printf("port %d\n", server.ListeningPort());
    fflush(stdout);
  }
  int signal_number = 0;
  sigwait(&signals, &signal_number);
  return 0;
}
