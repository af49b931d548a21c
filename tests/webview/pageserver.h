#ifndef TESTS_WEBVIEW_PAGESERVER_H_
#define TESTS_WEBVIEW_PAGESERVER_H_

#include <sys/types.h>

#include <string>

namespace webview_test {

// Serves the fixture pages of tests/webview/pages on 127.0.0.1:9550, the
// origin of the application's own page, and on 127.0.0.1:9551, a foreign
// origin, with pageserver.py (which adds slow, dropped and redirected
// addresses). Tests that use it hold the "port9550" lock.
class PageServer {
 public:
  PageServer() = default;
  ~PageServer();
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  // Starts the server and waits until it accepts connections.
  bool Start();
  void Stop();

  static std::string Url(const std::string& page);
  static std::string ForeignUrl(const std::string& page);

 private:
  pid_t pid_ = -1;
};

}  // namespace webview_test

#endif  // TESTS_WEBVIEW_PAGESERVER_H_
