#ifndef TESTS_DESKTOPUI_MESSAGESERVER_H_
#define TESTS_DESKTOPUI_MESSAGESERVER_H_

#include <json/json.h>
#include <sys/types.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/testing/sanitizerbuild.h"
#include "tests/testing/tempdir.h"

namespace desktopui_test {

// The message server stand-in (standins/messageserver) as a child process:
// HTTPS on 127.0.0.1 with a test CA made at start with openssl. It records
// every request and answers as the test sets.
class MessageServer {
 public:
  MessageServer() = default;
  ~MessageServer();
  MessageServer(const MessageServer&) = delete;
  MessageServer& operator=(const MessageServer&) = delete;

  // Makes the certificates and starts the server; false when either fails.
  bool Start();
  void Stop();
  int port() const { return port_; }
  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_); }
  // The CA that signed the server's certificate, and an unrelated one.
  std::string caFile() const { return dir_.file("ca.pem"); }
  std::string otherCaFile() const { return dir_.file("otherca.pem"); }

  // Every later request gets this answer, after |delayMs|.
  bool Answer(int status, const std::string& body, int delayMs = 0);

  // The requests so far: {"method", "path", "headers" (lower-case names),
  // "body"}.
  std::vector<Json::Value> Requests();
  bool WaitForRequests(size_t count, int timeoutMs = testing_util::WaitBoundMs(10000));

 private:
  bool Send(const std::string& command);
  void Read();

  testing_util::TempDir dir_;
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int port_ = 0;
  int bodies_ = 0;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Json::Value> requests_;
  int oks_ = 0;
  bool listening_ = false;
  bool ended_ = false;
};

}  // namespace desktopui_test

#endif  // TESTS_DESKTOPUI_MESSAGESERVER_H_
