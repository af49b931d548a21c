// braidnet_standin_service: the stand-in bonding service as a program, for
// running the desktop application against a live service and for tests
// that drive it from outside. Commands come one per line on standard input;
// each is answered "ok COMMAND", or "error ..." (a line the command can't
// read gets its form, "error usage: state N", and changes nothing):
//   state N          store state N and report it to every client (a number
//                    outside the int range is only reported, as written)
//   push NAME JSON   send [NAME, JSON] to every client: "ok push: sent to N
//                    client(s)", or "error push: no client is connected"
//   set REPORT JSON  store the payload later requests are answered with
//                    (a "type" other than 0 stored under
//                    report_networksharing_peer_status_change makes pairing
//                    answers refusals; a stored report_login_error,
//                    report_connect_error or report_settings_error fails
//                    connects until set to null)
//   text RAW         send RAW as one text frame
//   silent on|off    answer requests or only record them
//   reading on|off   read from the clients, or stop reading (they are
//                    still written to)
//   ping SIZE [N]    send N (1) pings of SIZE bytes to every client
//   close | drop | restart
//   quit
// Every request received is printed as "received TEXT", on standard output
// or, with --requests FILE, appended to FILE (so that a person typing the
// commands sees only the answers to them).
#include <errno.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/safejson.h"
#include "standins/service/standinservice.h"

namespace {

void Usage() {
  fprintf(stderr, "usage: braidnet_standin_service [--port N] [--state N] [--requests FILE]\n");
}

bool ParseJson(const std::string& text, Json::Value* value) {
  std::string error;
  if (braidnet::json::parse(text, value, &error)) return true;
  printf("error bad JSON: %s\n", error.c_str());
  fflush(stdout);
  return false;
}

// A line the command can't read: answered with the command's form, and
// nothing is done.
void AnswerForm(const char* form) {
  printf("error usage: %s\n", form);
  fflush(stdout);
}

std::vector<std::string> Words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  std::string word;
  while (in >> word) words.push_back(word);
  return words;
}

// Decimal digits, with a sign when |sign| allows one.
bool IsWhole(const std::string& word, bool sign) {
  size_t first = sign && !word.empty() && (word[0] == '-' || word[0] == '+') ? 1 : 0;
  if (word.size() == first) return false;
  for (size_t i = first; i < word.size(); ++i) {
    if (word[i] < '0' || word[i] > '9') return false;
  }
  return true;
}

// One word, "on" or "off", into |value|.
bool OnOff(const std::vector<std::string>& words, bool* value) {
  if (words.size() != 1 || (words[0] != "on" && words[0] != "off")) return false;
  *value = words[0] == "on";
  return true;
}

void RunCommand(standin::StandinService& service, const std::string& line) {
  std::istringstream in(line);
  std::string command;
  in >> command;
  std::string rest;
  std::getline(in >> std::ws, rest);
  const std::vector<std::string> words = Words(rest);
  Json::Value value;
  bool flag = false;
  if (command == "state") {
    if (words.size() != 1 || !IsWhole(words[0], true)) return AnswerForm("state N");
    errno = 0;
    const long long number = strtoll(words[0].c_str(), nullptr, 10);
    if (errno == 0 && number >= INT_MIN && number <= INT_MAX) {
      service.SetState(static_cast<int>(number));
    } else {
      // Beyond what the service could store: reported verbatim, to see
      // what a client makes of it.
      service.SendText("[\"report_current_state\",{\"state\":" + words[0] + "}]");
    }
  } else if (command == "reading") {
    if (!OnOff(words, &flag)) return AnswerForm("reading on|off");
    service.SetReading(flag);
  } else if (command == "ping") {
    if (words.empty() || words.size() > 2 || !IsWhole(words[0], false) ||
        (words.size() == 2 && !IsWhole(words[1], false))) {
      return AnswerForm("ping SIZE [N]");
    }
    // Digits beyond the range saturate at its top, and are cut to the limits.
    const unsigned long long size = strtoull(words[0].c_str(), nullptr, 10);
    const unsigned long long count = words.size() == 2 ? strtoull(words[1].c_str(), nullptr, 10) : 1;
    service.SendPings(size > standin::StandinService::kMaxMessageBytes
                          ? standin::StandinService::kMaxMessageBytes
                          : static_cast<size_t>(size),
                      count < 1 ? 1 : count > 1000 ? 1000 : static_cast<int>(count));
  } else if (command == "push" || command == "set") {
    if (words.empty()) return AnswerForm(command == "push" ? "push NAME JSON" : "set REPORT JSON");
    const std::string& name = words[0];
    std::istringstream after(rest);
    std::string skipped;
    after >> skipped;  // the name
    std::string json;
    std::getline(after >> std::ws, json);
    if (!ParseJson(json.empty() ? "null" : json, &value)) return;
    if (command == "push") {
      // A push typed before the app has connected reaches nobody: the
      // person typing it must not take it for delivered.
      const int reached = service.PushEvent(name, value);
      if (reached == 0) {
        printf("error push: no client is connected, nothing was sent\n");
      } else {
        printf("ok push: sent to %d client%s\n", reached, reached == 1 ? "" : "s");
      }
      fflush(stdout);
      return;
    }
    service.SetReport(name, value);
  } else if (command == "text") {
    service.SendText(rest);
  } else if (command == "silent") {
    if (!OnOff(words, &flag)) return AnswerForm("silent on|off");
    service.SetSilent(flag);
  } else if (command == "close") {
    service.CloseClients();
  } else if (command == "drop") {
    service.DropClients();
  } else if (command == "restart") {
    if (!service.Restart()) {
      printf("error restart failed\n");
      fflush(stdout);
      return;
    }
  } else if (command == "quit") {
    kill(getpid(), SIGTERM);
    return;
  } else if (command.empty()) {
    return;
  } else {
    printf("error unknown command %s\n", command.c_str());
    fflush(stdout);
    return;
  }
  printf("ok %s\n", command.c_str());
  fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  int port = standin::StandinService::kDefaultPort;
  int state = -1;
  const char* requestsPath = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      port = atoi(argv[++i]);
    } else if (arg == "--state" && i + 1 < argc) {
      state = atoi(argv[++i]);
    } else if (arg == "--requests" && i + 1 < argc) {
      requestsPath = argv[++i];
    } else {
      Usage();
      return 2;
    }
  }

  // Signals are taken by sigwait below; every thread inherits the mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  FILE* requests = stdout;
  if (requestsPath) {
    requests = fopen(requestsPath, "a");
    if (!requests) {
      fprintf(stderr, "braidnet_standin_service: cannot open %s: %s\n", requestsPath,
              strerror(errno));
      return 2;
    }
  }

  standin::StandinService service(port);
  if (state >= 0) service.SetState(state, false);
  service.SetRequestObserver([requests](const standin::ReceivedRequest& request) {
    std::string text = request.text;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    fprintf(requests, "received %s\n", text.c_str());
    fflush(requests);
  });
  if (!service.Start()) {
    fprintf(stderr, "braidnet_standin_service: cannot listen on 127.0.0.1:%d\n", port);
    return 1;
  }
  printf("listening %d\n", service.port());
  fflush(stdout);

  // Without commands (standard input closed) the service runs until a signal.
  std::thread commands([&service] {
    std::string line;
    while (std::getline(std::cin, line)) RunCommand(service, line);
  });
  commands.detach();
  int received = 0;
  sigwait(&signals, &received);
  service.Stop();
  return 0;
}
