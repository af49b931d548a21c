// Page files that change while they are served: shrunk or grown under an
// answer, or swapped again and again with a FIFO or with a link leading out
// of the web root. Each case runs a server process of its own (the
// benchmark's serve_webroot), so that a server that wedges fails its case,
// and is killed, rather than hanging the tests.
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "app/api/file_cache.h"
#include "tests/app_api/test_clients.h"
#include "tests/testing/sanitizerbuild.h"
#include "tests/testing/tempdir.h"

extern char** environ;

namespace {

using testing_util::WaitBoundMs;

// Files served from disk, not from memory: above the cache's limit.
constexpr size_t kChangedBytes = 6 * 1024 * 1024;
constexpr size_t kSwappedBytes = PageFileCache::kMaxFileBytes + 64 * 1024;
// A shrunk file keeps this much; a grown one gets this much more.
constexpr size_t kShrunkBytes = 1024 * 1024;
constexpr size_t kGrowthBytes = 2 * 1024 * 1024;
// What the client takes of an answer before its file changes. Its small
// receive buffer keeps the server from sending the whole file before.
constexpr size_t kTakenBeforeChange = 256 * 1024;
constexpr int kClientReceiveBuffer = 64 * 1024;
// How long the file is swapped back and forth.
constexpr int kSwapMs = 3000;
// Every answer moves on within this long (receive time-out).
const int kAnswerMs = WaitBoundMs(5000);
// A server whose clients are gone uses at most this share of a processor.
constexpr int kIdleWindowMs = 1000;
constexpr double kIdleShare = 0.2;
const int kStopMs = WaitBoundMs(10000);

const char kPage[] = "<html><body>page</body></html>\n";
const char kSecret[] = "SECRET-OUTSIDE-THE-ROOT\n";

enum class Change { kShrink, kGrow, kFifoSwap, kLinkSwap };

// Requests for /big.js.
const char kPlain[] = "GET /big.js HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
const char kClose[] = "GET /big.js HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
const char kHttp10[] = "GET /big.js HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
const char kQuery[] = "GET /big.js?v=2 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
const char kHead[] = "HEAD /big.js HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";

struct Shape {
  const char* name;
  Change change;
  const char* request;  // the one request of a change under an answer
};

const Shape kShapes[] = {
    {"ShrunkUnderClose", Change::kShrink, kClose},
    {"ShrunkUnderHttp10", Change::kShrink, kHttp10},
    {"ShrunkUnderQuery", Change::kShrink, kQuery},
    {"ShrunkUnderPlainGet", Change::kShrink, kPlain},
    {"GrownUnderClose", Change::kGrow, kClose},
    {"GrownUnderQuery", Change::kGrow, kQuery},
    // Swaps: every request shape at once, again and again.
    {"SwappedWithFifo", Change::kFifoSwap, nullptr},
    {"SwappedWithLinkOut", Change::kLinkSwap, nullptr},
};

void PrintTo(const Shape& shape, std::ostream* out) { *out << shape.name; }

std::string Pattern(size_t size) {
  std::string text(size, 'a');
  for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i % 23);
  return text;
}

// CPU time the process |pid| has used (all its threads), in clock ticks.
long CpuTicks(pid_t pid) {
  const std::string stat = testing_util::ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t name_end = stat.rfind(')');
  if (name_end == std::string::npos) return -1;
  // After the name: state (field 3) ... utime (14), stime (15).
  unsigned long utime = 0, stime = 0;
  if (sscanf(stat.c_str() + name_end + 2,
             "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2) {
    return -1;
  }
  return static_cast<long>(utime + stime);
}

// serve_webroot on a port of the system's choosing.
class ServerProcess {
 public:
  ~ServerProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  // Starts it on |root|, its log in |log|; the port, or 0.
  int Start(const std::string& root, const std::string& log) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::string program = SERVE_WEBROOT;
    std::string port = "0";
    std::string root_argument = root;
    char* argv[] = {&program[0], &root_argument[0], &port[0], nullptr};
    const int spawned = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
      pid_ = 0;
      close(out[0]);
      return 0;
    }
    std::string said;
    struct pollfd ready = {out[0], POLLIN, 0};
    while (said.find('\n') == std::string::npos && poll(&ready, 1, WaitBoundMs(10000)) == 1) {
      char buffer[64];
      const ssize_t n = read(out[0], buffer, sizeof(buffer));
      if (n <= 0) break;
      said.append(buffer, static_cast<size_t>(n));
    }
    close(out[0]);
    int listening = 0;
    return sscanf(said.c_str(), "port %d", &listening) == 1 ? listening : 0;
  }

  pid_t pid() const { return pid_; }

  // SIGTERM, and true once it ended within |boundMs|; else it is killed.
  // |status|: how it ended.
  bool Terminate(int boundMs, int* status) {
    kill(pid_, SIGTERM);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    while (std::chrono::steady_clock::now() < until) {
      if (waitpid(pid_, status, WNOHANG) == pid_) {
        pid_ = 0;
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

 private:
  pid_t pid_ = 0;
};

// One answer as the client got it.
struct Answer {
  int status = 0;
  size_t contentLength = 0;
  size_t bodyBytes = 0;   // body bytes got, all that came for a closing one
  bool whole = false;     // the body got all its Content-Length
  bool ended = false;     // it ended: whole, or the server ended the stream
  bool timedOut = false;  // nothing moved for kAnswerMs
  bool secret = false;    // it held bytes of the file outside the root
};

int Connect(int port, int receiveBuffer = 0) {
  const int fd = test_clients::ConnectTo(port, receiveBuffer);
  if (fd < 0) return -1;
  struct timeval timeout = {kAnswerMs / 1000, (kAnswerMs % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  return fd;
}

// Reads the answer to the request sent on |fd|: to the end of the stream
// when |toEnd| (a connection that closes), else up to its Content-Length.
// |beforeChange|, when given, runs once the head and |changeAfter| body
// bytes have come. |body| receives what came after the head.
Answer ReadAnswer(int fd, bool toEnd, bool headOnly, std::string* body,
                  size_t changeAfter = 0, const std::function<void()>& beforeChange = nullptr) {
  Answer answer;
  std::string data;
  size_t head_end = std::string::npos;
  bool changed = !beforeChange;
  std::vector<char> buffer(256 * 1024);
  for (;;) {
    if (head_end != std::string::npos) {
      answer.bodyBytes = data.size() - head_end;
      answer.whole = answer.bodyBytes >= answer.contentLength;
      if (!changed && answer.bodyBytes >= changeAfter) {
        beforeChange();
        changed = true;
      }
      if (!toEnd && answer.whole) {
        answer.ended = true;
        break;
      }
    }
    const ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      answer.timedOut = true;
      break;
    }
    if (n <= 0) {
      answer.ended = true;
      break;
    }
    data.append(buffer.data(), static_cast<size_t>(n));
    if (head_end == std::string::npos) {
      const size_t end = data.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      head_end = end + 4;
      sscanf(data.c_str(), "HTTP/1.%*d %d", &answer.status);
      std::string head = data.substr(0, end);
      for (char& c : head) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
      const size_t at = head.find("content-length: ");
      if (at != std::string::npos) answer.contentLength = strtoull(head.c_str() + at + 16, nullptr, 10);
      if (headOnly) answer.contentLength = 0;
    }
  }
  if (head_end != std::string::npos) {
    body->assign(data, head_end, std::string::npos);
    answer.bodyBytes = body->size();
    answer.whole = answer.bodyBytes == answer.contentLength;
    answer.secret = body->find("SECRET-OUTSIDE") != std::string::npos;
  }
  return answer;
}

// The page, on a connection of its own: true when it came whole in time.
bool PageAnswers(int port) {
  const int fd = Connect(port);
  if (fd < 0) return false;
  std::string body;
  const bool sent = test_clients::SendAll(
      fd, "GET /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  const Answer answer = ReadAnswer(fd, true, false, &body);
  close(fd);
  return sent && answer.status == 200 && body == kPage;
}

class ChangingFilesTest : public ::testing::TestWithParam<Shape> {
 protected:
  void SetUp() override {
    root_ = dir_.file("root");
    ASSERT_EQ(mkdir(root_.c_str(), 0755), 0);
    ASSERT_TRUE(testing_util::WriteFile(root_ + "/index.html", kPage));
    std::string secret;
    while (secret.size() < 64 * 1024) secret += kSecret;
    ASSERT_TRUE(testing_util::WriteFile(dir_.file("secret.js"), secret));
    const Change change = GetParam().change;
    const bool swapped = change == Change::kFifoSwap || change == Change::kLinkSwap;
    size_ = swapped ? kSwappedBytes : kChangedBytes;
    ASSERT_TRUE(testing_util::WriteFile(big(), Pattern(size_)));
    // The file put back after each swap: the same one.
    ASSERT_EQ(link(big().c_str(), dir_.file("big.kept").c_str()), 0);
    port_ = server_.Start(root_, dir_.file("server.log"));
    ASSERT_NE(port_, 0);
    ASSERT_TRUE(PageAnswers(port_));
  }

  // Once its clients are gone the server idles, and it ends on SIGTERM.
  void TearDown() override {
    if (server_.pid() <= 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const long before = CpuTicks(server_.pid());
    std::this_thread::sleep_for(std::chrono::milliseconds(kIdleWindowMs));
    const long used = CpuTicks(server_.pid()) - before;
    EXPECT_LE(used, static_cast<long>(kIdleShare * sysconf(_SC_CLK_TCK) * kIdleWindowMs / 1000))
        << "CPU ticks of the idle server in " << kIdleWindowMs << " ms";
    int status = 0;
    EXPECT_TRUE(server_.Terminate(kStopMs, &status)) << "the server did not end on SIGTERM";
    // Its own exit (a sanitizer's leak check at the exit of a sanitized
    // build fails now and then on its own).
    if (!testing_util::SanitizerBuild()) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "exit status " << status;
    }
    if (HasFailure()) {
      const std::string log = testing_util::ReadFile(dir_.file("server.log"));
      ADD_FAILURE() << "server log (end):\n" << log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
    }
  }

  std::string big() const { return root_ + "/big.js"; }

  // One request whose file changes once |kTakenBeforeChange| body bytes came.
  void ChangeUnderAnswer(const Shape& shape) {
    const int fd = Connect(port_, kClientReceiveBuffer);
    ASSERT_GE(fd, 0);
    const std::string request = shape.request;
    const bool closes = request.find("close") != std::string::npos ||
                        request.find("HTTP/1.0") != std::string::npos;
    ASSERT_TRUE(test_clients::SendAll(fd, request));
    std::string body;
    const Answer answer = ReadAnswer(fd, closes, false, &body, kTakenBeforeChange, [&] {
      if (shape.change == Change::kShrink) {
        EXPECT_EQ(truncate(big().c_str(), static_cast<off_t>(kShrunkBytes)), 0);
      } else {
        const int file = open(big().c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        const std::string more = Pattern(kGrowthBytes);
        EXPECT_EQ(write(file, more.data(), more.size()), static_cast<ssize_t>(more.size()));
        close(file);
      }
    });
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.contentLength, size_);
    EXPECT_FALSE(answer.timedOut) << "the answer stopped without ending";
    EXPECT_TRUE(answer.ended);
    EXPECT_LE(answer.bodyBytes, answer.contentLength);
    if (shape.change == Change::kGrow) {
      EXPECT_TRUE(answer.whole) << answer.bodyBytes;
      if (!closes && answer.whole) {
        // Nothing more came for it: the connection's next answer is the next request's.
        ASSERT_TRUE(test_clients::SendAll(
            fd, "GET /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
        std::string next;
        const Answer page = ReadAnswer(fd, true, false, &next);
        EXPECT_EQ(page.status, 200);
        EXPECT_EQ(next, kPage);
      }
    }
    close(fd);
    EXPECT_TRUE(PageAnswers(port_)) << "the page went unanswered after the change";
  }

  // The file swapped with a FIFO, or a link to a file outside the root, and
  // back, for kSwapMs, while clients fetch it with every request shape and
  // the page.
  void SwapWhileServed(Change change) {
    std::atomic<bool> swapping{true};
    std::thread swapper([&] {
      const std::string aside = root_ + "/big.swap";
      const std::string back = root_ + "/big.back";
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSwapMs);
      while (std::chrono::steady_clock::now() < until) {
        const int made = change == Change::kFifoSwap
                             ? mkfifo(aside.c_str(), 0644)
                             : symlink(dir_.file("secret.js").c_str(), aside.c_str());
        if (made != 0 || rename(aside.c_str(), big().c_str()) != 0 ||
            link(dir_.file("big.kept").c_str(), back.c_str()) != 0 ||
            rename(back.c_str(), big().c_str()) != 0) {
          ADD_FAILURE() << "swapping failed: " << strerror(errno);
          break;
        }
      }
      swapping = false;
    });
    struct Tally {
      int answers = 0, whole = 0, notFound = 0, unended = 0, overLong = 0, secret = 0;
    };
    const char* const requests[] = {kPlain, kClose, kHttp10, kQuery, kHead};
    std::vector<Tally> tallies(sizeof(requests) / sizeof(requests[0]));
    std::vector<std::thread> clients;
    for (size_t i = 0; i < tallies.size(); ++i) {
      clients.emplace_back([&, i] {
        const std::string request = requests[i];
        const bool head = request.compare(0, 5, "HEAD ") == 0;
        const bool closes = request.find("close") != std::string::npos ||
                            request.find("HTTP/1.0") != std::string::npos;
        Tally& tally = tallies[i];
        while (swapping) {
          const int fd = Connect(port_);
          if (fd < 0 || !test_clients::SendAll(fd, request)) {
            ++tally.unended;
            if (fd >= 0) close(fd);
            break;
          }
          std::string body;
          const Answer answer = ReadAnswer(fd, closes || head, head, &body);
          close(fd);
          ++tally.answers;
          if (answer.timedOut || !answer.ended) ++tally.unended;
          if (answer.bodyBytes > answer.contentLength) ++tally.overLong;
          if (answer.secret) ++tally.secret;
          if (answer.status == 404) ++tally.notFound;
          if (answer.status == 200 && answer.whole) ++tally.whole;
          if (answer.timedOut) break;
        }
      });
    }
    int pages = 0, pages_missed = 0;
    while (swapping) {
      if (PageAnswers(port_)) {
        ++pages;
      } else {
        ++pages_missed;
        break;
      }
    }
    swapper.join();
    for (std::thread& client : clients) client.join();
    for (size_t i = 0; i < tallies.size(); ++i) {
      const Tally& t = tallies[i];
      SCOPED_TRACE(requests[i]);
      EXPECT_GT(t.answers, 0);
      EXPECT_EQ(t.unended, 0) << "answers that never ended";
      EXPECT_EQ(t.overLong, 0) << "answers longer than their Content-Length";
      EXPECT_EQ(t.secret, 0) << "answers holding the file outside the root";
      // Each answer the file's whole, or not found while it was swapped.
      EXPECT_EQ(t.whole + t.notFound, t.answers);
    }
    EXPECT_GT(pages, 0);
    EXPECT_EQ(pages_missed, 0) << "the page went unanswered";
    EXPECT_TRUE(PageAnswers(port_));
  }

  testing_util::TempDir dir_;
  std::string root_;
  size_t size_ = 0;
  ServerProcess server_;
  int port_ = 0;
};

TEST_P(ChangingFilesTest, EveryAnswerEndsWithinItsLengthAndTheServerGoesOn) {
  const Shape& shape = GetParam();
  if (shape.change == Change::kShrink || shape.change == Change::kGrow) {
    ChangeUnderAnswer(shape);
  } else {
    SwapWhileServed(shape.change);
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, ChangingFilesTest, ::testing::ValuesIn(kShapes),
                         [](const ::testing::TestParamInfo<Shape>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
