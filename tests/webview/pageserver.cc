#include "tests/webview/pageserver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tests/testing/childsetup.h"

namespace webview_test {
namespace {

constexpr int kPort = 9550;
constexpr int kForeignPort = 9551;

bool portAnswers(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  close(fd);
  return ok;
}

}  // namespace

PageServer::~PageServer() { Stop(); }

bool PageServer::Start() {
  // Someone else is on a port.
  if (portAnswers(kPort) || portAnswers(kForeignPort)) return false;
  const std::string dir = std::string(BRAIDNET_SOURCE_DIR) + "/tests/webview/pages";
  pid_ = fork();
  if (pid_ == 0) {
    testing_util::UnblockSignalsInChild();
    // The server's request log stays out of the test output.
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, STDOUT_FILENO);
    dup2(devnull, STDERR_FILENO);
    const std::string script = std::string(BRAIDNET_SOURCE_DIR) + "/tests/webview/pageserver.py";
    execl("/usr/bin/python3", "python3", script.c_str(), dir.c_str(),
          std::to_string(kPort).c_str(), std::to_string(kForeignPort).c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  if (pid_ < 0) return false;
  for (int i = 0; i < 200; ++i) {
    if (portAnswers(kPort) && portAnswers(kForeignPort)) return true;
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return false;
}

void PageServer::Stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

std::string PageServer::Url(const std::string& page) {
  return "http://127.0.0.1:" + std::to_string(kPort) + "/" + page;
}

std::string PageServer::ForeignUrl(const std::string& page) {
  return "http://127.0.0.1:" + std::to_string(kForeignPort) + "/" + page;
}

}  // namespace webview_test
