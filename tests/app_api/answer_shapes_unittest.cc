// The answer to each shape of request for a page file: its status line and
// header lines exactly, its body, and whether the connection goes on after
// it, for files sent from memory, from a memory file and from disk.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/api/file_cache.h"
#include "app/api/webroot_index.h"
#include "tests/app_api/server_fixture.h"
#include "tests/app_api/test_clients.h"

namespace {

using testing_util::ReadFile;
using testing_util::WriteFile;

struct Shape {
  const char* name;
  const char* request;  // %s: the target
  const char* version;  // of the answer's status line
  bool body;            // the answer carries one (not a HEAD)
  bool gzip;            // the compressed companion, where there is one
  bool closes;          // the connection ends with the answer
};

const Shape kShapes[] = {
    {"plain", "GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "1.1", true, false, false},
    {"gzip", "GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept-Encoding: gzip\r\n\r\n", "1.1", true,
     true, false},
    {"close", "GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", "1.1", true,
     false, true},
    {"close gzip",
     "GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept-Encoding: gzip\r\nConnection: close\r\n\r\n",
     "1.1", true, true, true},
    {"HTTP/1.0", "GET %s HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n", "1.0", true, false, true},
    {"HTTP/1.0 keep-alive", "GET %s HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: keep-alive\r\n\r\n",
     "1.0", true, false, true},
    {"query", "GET %s?v=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "1.1", true, false, false},
    {"HEAD", "HEAD %s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "1.1", false, false, false},
    {"HEAD close", "HEAD %s HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", "1.1",
     false, false, true},
    {"HEAD HTTP/1.0", "HEAD %s HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n", "1.0", false, false, true},
    {"dot segments", "GET /styles/..%s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "1.1", true, false,
     false},
};

struct File {
  const char* target;
  const char* type;
  const char* cache;
  bool hasGz;
};

const File kFiles[] = {
    {"/index.html", "text/html", "no-cache", true},
    {"/app.js", "application/javascript", "public, max-age=31536000, immutable", false},
    {"/mid.js", "application/javascript", "public, max-age=31536000, immutable", false},
    {"/big.js", "application/javascript", "public, max-age=31536000, immutable", false},
};

std::string Request(const Shape& shape, const std::string& target) {
  std::string text = shape.request;
  return text.replace(text.find("%s"), 2, target);
}

// Reads one answer from |fd| into |*answer|: its head, and its body by its
// Content-Length when |body|. Nothing is read beyond it. False when the
// stream ended or stopped first.
bool ReadAnswer(int fd, bool body, std::string* answer) {
  answer->clear();
  char byte;
  while (answer->size() < 4 || answer->compare(answer->size() - 4, 4, "\r\n\r\n") != 0) {
    if (recv(fd, &byte, 1, 0) != 1) return false;
    *answer += byte;
  }
  if (!body) return true;
  const size_t at = answer->find("content-length: ");
  if (at == std::string::npos) return false;
  size_t left = strtoull(answer->c_str() + at + 16, nullptr, 10);
  std::vector<char> buffer(64 * 1024);
  while (left > 0) {
    const ssize_t n = recv(fd, buffer.data(), std::min(left, buffer.size()), 0);
    if (n <= 0) return false;
    answer->append(buffer.data(), static_cast<size_t>(n));
    left -= static_cast<size_t>(n);
  }
  return true;
}

class AnswerShapesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Beside the fixture's small files, one kept in a memory file and one
    // too large to keep.
    std::string mid(300 * 1024, 'm'), big(PageFileCache::kMaxFileBytes + 4096, 'b');
    ASSERT_TRUE(WriteFile(server_.web().file("mid.js"), mid));
    ASSERT_TRUE(WriteFile(server_.web().file("big.js"), big));
    StartWebRootIndexing(server_.web().root());
    JoinWebRootIndexing();
    port_ = server_.WaitForPort();
    ASSERT_NE(port_, 0);
  }

  test_clients::RunningServer server_;
  int port_ = 0;
};

TEST_F(AnswerShapesTest, EachShapeGetsItsHeadItsBodyAndItsEnd) {
  for (const File& file : kFiles) {
    for (const Shape& shape : kShapes) {
      SCOPED_TRACE(std::string(shape.name) + " " + file.target);
      const bool compressed = shape.gzip && file.hasGz;
      const std::string served =
          ReadFile(server_.web().file(std::string(file.target + 1) + (compressed ? ".gz" : "")));
      const std::string head = std::string("HTTP/") + shape.version + " 200 OK\r\n" +
                               "content-type: " + file.type + "\r\n" +
                               "content-length: " + std::to_string(served.size()) + "\r\n" +
                               "Cache-Control: " + file.cache + "\r\n" +
                               (compressed ? "Content-Encoding: gzip\r\n" : "") + "\r\n";
      const int fd = test_clients::ConnectTo(port_);
      ASSERT_GE(fd, 0);
      ASSERT_TRUE(test_clients::SendAll(fd, Request(shape, file.target)));
      std::string got;
      EXPECT_TRUE(ReadAnswer(fd, shape.body, &got));
      EXPECT_EQ(got.substr(0, got.find("\r\n\r\n") + 4), head);
      EXPECT_TRUE(got.substr(head.size()) == (shape.body ? served : ""))
          << got.size() - head.size() << " body bytes";
      if (shape.closes) {
        char byte;
        EXPECT_EQ(recv(fd, &byte, 1, 0), 0) << "the connection goes on";
      } else {
        // Nothing more came for it, and the connection takes the next request.
        ASSERT_TRUE(
            test_clients::SendAll(fd, "GET /app.js HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
        std::string next;
        EXPECT_TRUE(ReadAnswer(fd, true, &next));
        EXPECT_EQ(next.compare(0, 15, "HTTP/1.1 200 OK"), 0) << next.substr(0, 100);
        EXPECT_TRUE(next.size() > 4 &&
                    next.substr(next.size() - ReadFile(server_.web().file("app.js")).size()) ==
                        ReadFile(server_.web().file("app.js")));
      }
      close(fd);
    }
  }
}

}  // namespace
