#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <string.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/api/file_cache.h"
#include "app/api/webroot_index.h"
#include "tests/app_api/server_fixture.h"
#include "tests/app_api/test_clients.h"

namespace {

using test_clients::Fetch;
using test_clients::HttpResponse;
using test_clients::LogCapture;
using test_clients::RunningServer;
using testing_util::ReadFile;
using testing_util::WriteFile;

const char kNoCache[] = "no-cache";
const char kOneYear[] = "public, max-age=31536000, immutable";
const char kGzip[] = "Accept-Encoding: deflate, gzip;q=1.0, br\r\n";

class HttpServingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = server_.WaitForPort();
    ASSERT_NE(port_, 0);
  }
  std::string file(const std::string& relative) { return ReadFile(server_.web().file(relative)); }

  RunningServer server_;
  int port_ = 0;
};

TEST_F(HttpServingTest, FilesComeWithTypeCacheHeaderAndCompressedCompanion) {
  struct Case {
    const char* target;
    bool acceptsGzip;
    const char* type;
    const char* cache;
    const char* served;  // the file whose bytes are the body
  };
  const Case cases[] = {
      {"/", false, "text/html", kNoCache, "index.html"},
      {"/", true, "text/html", kNoCache, "index.html.gz"},
      {"/index.html", false, "text/html", kNoCache, "index.html"},
      {"/index.html", true, "text/html", kNoCache, "index.html.gz"},
      {"/index.html?wsPort=9330", true, "text/html", kNoCache, "index.html.gz"},
      {"/app.js", false, "application/javascript", kOneYear, "app.js"},
      {"/app.js", true, "application/javascript", kOneYear, "app.js"},  // no companion
      {"/styles/site.css", false, "text/css", kOneYear, "styles/site.css"},
      {"/index.html.gz", false, "application/gzip", kOneYear, "index.html.gz"},
      {"/dir.js/notes.txt", false, "text/plain", kOneYear, "dir.js/notes.txt"},
  };
  // Twice: once whatever the index holds, once with the index surely built.
  for (int round = 0; round < 2; ++round) {
    if (round == 1) JoinWebRootIndexing();
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.target) + (c.acceptsGzip ? " gzip" : ""));
      const HttpResponse r = Fetch(port_, c.target, c.acceptsGzip ? kGzip : "");
      EXPECT_EQ(r.status, 200);
      EXPECT_EQ(r.header("content-type"), c.type);
      EXPECT_EQ(r.header("cache-control"), c.cache);
      const bool compressed = std::string(c.served).find(".gz") != std::string::npos &&
                              std::string(c.target) != "/index.html.gz";
      EXPECT_EQ(r.headers.count("content-encoding"), compressed ? 1u : 0u);
      if (compressed) {
        EXPECT_NE(r.headerText.find("Cache-Control: " + std::string(c.cache) +
                                    "\r\nContent-Encoding: gzip\r\n"),
                  std::string::npos);
      }
      EXPECT_EQ(r.body, file(c.served));
    }
  }
}

// A plain GET is answered without the library, with the library's answer
// byte for byte: a query sends the same request to the library.
TEST_F(HttpServingTest, PlainGetsGetTheLibrarysAnswerByteForByte) {
  std::string large;
  for (int i = 0; large.size() < 300 * 1024; ++i) large += "line " + std::to_string(i) + "\n";
  ASSERT_TRUE(WriteFile(server_.web().file("large.js"), large));
  StartWebRootIndexing(server_.web().root());
  JoinWebRootIndexing();
  for (const char* target : {"/", "/index.html", "/app.js", "/styles/site.css", "/large.js"}) {
    for (const char* extra : {"", kGzip}) {
      HttpResponse answers[2];
      for (int library = 0; library < 2; ++library) {
        const std::string request = std::string("GET ") + target + (library ? "?v=1" : "") +
                                    " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                                    "\r\n" + extra + "\r\n";
        test_clients::HttpConnection connection;
        ASSERT_TRUE(connection.Open(port_));
        ASSERT_TRUE(connection.Send(request));
        answers[library] = connection.Next();
        // The connection is kept for the next request.
        ASSERT_TRUE(connection.Send(request));
        EXPECT_TRUE(connection.Next().body == answers[library].body) << target;
      }
      EXPECT_EQ(answers[0].status, 200) << target;
      EXPECT_EQ(answers[0].headerText, answers[1].headerText) << target << " " << extra;
      EXPECT_TRUE(answers[0].body == answers[1].body) << target << " " << extra;
    }
  }
  EXPECT_TRUE(Fetch(port_, "/large.js").body == large);
}

TEST_F(HttpServingTest, RefusalsCarryTheirStatus) {
  struct Case {
    const char* target;
    int status;
    const char* logged;  // a line the refusal writes, or ""
  };
  const Case cases[] = {
      {"/README", 415, "Unknown mimetype for "},
      {"/font.WOFF2", 415, "Unknown mimetype for "},
      {"/missing.js", 404, "File not found: "},
      {"/dir.js", 404, "File not found: "},  // a folder is not a file
      {"/styles", 415, "Unknown mimetype for "},
      {"/RPC2", 403, ""},
      {"/sub/%1b[31mred.js", 400, ""},  // a control character never names a file
  };
  JoinWebRootIndexing();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    LogCapture log;
    EXPECT_EQ(Fetch(port_, c.target).status, c.status);
    if (*c.logged) {
      EXPECT_EQ(log.Count(c.logged), 1);
    }
  }
  // The connection stays usable after a refusal, and the server keeps serving.
  EXPECT_EQ(Fetch(port_, "/app.js").status, 200);
}

TEST_F(HttpServingTest, PostIsAnswered200AndItsBodyLoggedBounded) {
  LogCapture log;
  const HttpResponse r =
      Fetch(port_, "/api", "", "", "POST", std::string("line1\nline2\x1b") + std::string(5000, 'z'));
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(log.WaitFor("LWS_CALLBACK_HTTP_BODY_COMPLETION"));
  EXPECT_EQ(log.Count("LWS_CALLBACK_HTTP_BODY: line1\\x0aline2\\x1bzzzzzzzz... len "), 1);
  EXPECT_EQ(log.Count(std::string(21, 'z')), 0);
  EXPECT_EQ(Fetch(port_, "/api", "", "", "POST", "").status, 200);
}

TEST_F(HttpServingTest, FileAddedAfterStartIsServed) {
  JoinWebRootIndexing();
  ASSERT_TRUE(WriteFile(server_.web().file("late.js"), "late();"));
  HttpResponse r = Fetch(port_, "/late.js", kGzip);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "late();");
  EXPECT_EQ(r.header("cache-control"), kOneYear);
  // Its companion is used once it is there.
  ASSERT_TRUE(WriteFile(server_.web().file("late.js.gz"), "gz bytes"));
  r = Fetch(port_, "/late.js", kGzip);
  EXPECT_EQ(r.body, "gz bytes");
  EXPECT_EQ(r.header("content-encoding"), "gzip");
  EXPECT_EQ(Fetch(port_, "/late.js").body, "late();");
}

TEST_F(HttpServingTest, ChangedFilesAreServedAsTheyAreNow) {
  JoinWebRootIndexing();
  EXPECT_EQ(Fetch(port_, "/app.js").body, file("app.js"));
  const std::string same_length(file("app.js").size(), 'a');
  for (const std::string& text : {std::string("shorter();"), same_length}) {
    ASSERT_TRUE(WriteFile(server_.web().file("app.js"), text));
    EXPECT_EQ(Fetch(port_, "/app.js").body, text);
  }
  // Indexed, but now a folder: not served.
  ASSERT_EQ(unlink(server_.web().file("app.js").c_str()), 0);
  ASSERT_EQ(mkdir(server_.web().file("app.js").c_str(), 0755), 0);
  EXPECT_EQ(Fetch(port_, "/app.js").status, 404);
  // Installed page files may be links.
  ASSERT_EQ(symlink(server_.web().file("styles/site.css").c_str(),
                    server_.web().file("linked.css").c_str()),
            0);
  EXPECT_EQ(Fetch(port_, "/linked.css").body, file("styles/site.css"));
}

TEST_F(HttpServingTest, LargeFilesAreServedWholeAndHeadSendsNoBody) {
  // Kept in memory and written from there, and too big to keep (from disk).
  for (size_t size : {size_t{300} * 1024, size_t{5} * 1024 * 1024}) {
    std::string large;
    for (int i = 0; large.size() < size; ++i) large += "line " + std::to_string(i) + "\n";
    ASSERT_TRUE(WriteFile(server_.web().file("large.js"), large));
    HttpResponse r = Fetch(port_, "/large.js");
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(r.body == large) << r.body.size();
    EXPECT_EQ(r.header("cache-control"), kOneYear);
    // Changed in place with the same length: the new bytes are served.
    std::string changed = large;
    changed[changed.size() / 2] = '#';
    ASSERT_TRUE(WriteFile(server_.web().file("large.js"), changed));
    r = Fetch(port_, "/large.js");
    EXPECT_TRUE(r.body == changed) << size;
    for (const char* target : {"/large.js", "/index.html"}) {
      r = Fetch(port_, target, "", "", "HEAD");
      EXPECT_EQ(r.status, 200) << target;
      EXPECT_EQ(r.header("content-length"), std::to_string(ReadFile(server_.web().file(target + 1)).size()));
      EXPECT_EQ(r.body, "") << target;
    }
  }
}

namespace {

// "row 0\n", "row 1\n", ... up to at least |bytes|.
std::string NumberedRows(size_t bytes) {
  std::string rows;
  for (int i = 0; rows.size() < bytes; ++i) rows += "row " + std::to_string(i) + "\n";
  return rows;
}

// A keep-alive connection whose reader is slow: a tiny receive buffer, and
// nothing read until the test says so.
class SlowReader {
 public:
  explicit SlowReader(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int small = 4096;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
    timeval timeout{5, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  }
  ~SlowReader() { close(fd_); }
  // Sends |times| requests for |target| in one write.
  bool Send(const std::string& target, int port, int times = 1) {
    std::string requests;
    for (int i = 0; i < times; ++i) {
      requests += "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                  "\r\n\r\n";
    }
    return connected_ && send(fd_, requests.data(), requests.size(), MSG_NOSIGNAL) ==
                             static_cast<ssize_t>(requests.size());
  }
  // Makes the server's end of this connection take about |bytes| at a
  // time. True when the end was found.
  bool LimitServerSendBuffer(int bytes) {
    return test_clients::LimitServerSendBuffers({fd_}, bytes);
  }
  // The body of one answer, read by its Content-Length; "" on failure.
  std::string ReadBody() {
    size_t end;
    while ((end = buffered_.find("\r\n\r\n")) == std::string::npos) {
      if (!ReadMore()) return "";
    }
    const size_t at = buffered_.find("content-length: ");
    if (at == std::string::npos || at > end) return "";
    const size_t length = std::stoul(buffered_.substr(at + 16));
    while (buffered_.size() < end + 4 + length) {
      if (!ReadMore()) return "";
    }
    std::string body = buffered_.substr(end + 4, length);
    buffered_.erase(0, end + 4 + length);
    return body;
  }

 private:
  bool ReadMore() {
    char chunk[65536];
    const ssize_t n = recv(fd_, chunk, sizeof(chunk), 0);
    if (n <= 0) return false;
    buffered_.append(chunk, static_cast<size_t>(n));
    return true;
  }
  int fd_;
  bool connected_ = false;
  std::string buffered_;
};

}  // namespace

TEST_F(HttpServingTest, SlowReaderGetsTheWholeBodyWithoutHoldingUpOthers) {
  const std::string big = NumberedRows(2 * 1024 * 1024);
  ASSERT_TRUE(WriteFile(server_.web().file("big.js"), big));
  SlowReader slow(port_);
  // Two answers asked for at once on the connection: both are sent whole,
  // one after the other.
  ASSERT_TRUE(slow.Send("/big.js", port_));
  ASSERT_TRUE(slow.Send("/app.js", port_));
  // The server can't hand the body over at once; others are served meanwhile.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Fetch(port_, "/app.js").status, 200);
  // Changed in place while being sent: the answer under way keeps the bytes
  // it started with, and later requests get the new ones.
  std::string changed = big;
  changed.replace(changed.size() - 4, 4, "####");
  ASSERT_TRUE(WriteFile(server_.web().file("big.js"), changed));
  EXPECT_TRUE(Fetch(port_, "/big.js").body == changed);
  EXPECT_TRUE(slow.ReadBody() == big);
  EXPECT_EQ(slow.ReadBody(), file("app.js"));
  // A connection asking one request at a time is kept for the next one,
  // also where the file is indexed and the reader answers itself: a file
  // as large as the cache keeps is more than the socket takes at once.
  std::string huge = changed;
  huge.resize(PageFileCache::kMaxFileBytes, '=');
  ASSERT_TRUE(WriteFile(server_.web().file("huge.js"), huge));
  StartWebRootIndexing(server_.web().root());
  JoinWebRootIndexing();
  SlowReader next(port_);
  ASSERT_TRUE(next.Send("/big.js", port_));
  EXPECT_TRUE(next.ReadBody() == changed);
  ASSERT_TRUE(next.Send("/huge.js", port_));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Fetch(port_, "/app.js").status, 200);
  EXPECT_TRUE(next.ReadBody() == huge);
  ASSERT_TRUE(next.Send("/app.js", port_));
  EXPECT_EQ(next.ReadBody(), file("app.js"));
}

// A socket that takes little at a time: the answer goes out over many turns
// of the loop, whether the library or the head reader sends it.
TEST_F(HttpServingTest, AnAnswerTheSocketTakesPieceByPieceArrivesWhole) {
  const std::string big = NumberedRows(2 * 1024 * 1024);
  ASSERT_TRUE(WriteFile(server_.web().file("big.js"), big));
  StartWebRootIndexing(server_.web().root());
  JoinWebRootIndexing();
  ASSERT_TRUE(Fetch(port_, "/big.js").body == big);  // now cached
  // With a query the library answers; without, the reader does.
  for (const char* target : {"/big.js?v=1", "/big.js"}) {
    SlowReader reader(port_);
    ASSERT_TRUE(reader.Send(target, port_)) << target;
    ASSERT_TRUE(reader.ReadBody() == big) << target;
    ASSERT_TRUE(reader.LimitServerSendBuffer(32 * 1024)) << target;
    ASSERT_TRUE(reader.Send(target, port_)) << target;
    EXPECT_TRUE(reader.ReadBody() == big) << target;
  }
}

TEST_F(HttpServingTest, OnlyLoopbackHostsAreServedWhileProtected) {
  struct Case {
    const char* host;  // "-": no Host header
    int status;
  };
  const Case cases[] = {
      {"127.0.0.1:9550", 200},
      {"localhost:9550", 200},
      {"127.0.0.2", 200},
      {"-", 400},  // HTTP/1.1 requires a Host
      {"localhost", 403},
      {"127.0.0.1.example.com", 403},
      {"127.0.0.1.attacker.example:9550", 403},
      {"[::1]:9550", 403},
      {"braidnet.example:9550", 403},
  };
  for (const Case& c : cases) EXPECT_EQ(Fetch(port_, "/app.js", "", c.host).status, c.status) << c.host;
  // Over-long: refused whatever it starts with.
  EXPECT_EQ(Fetch(port_, "/app.js", "", "127.0.0.1:" + std::string(300, '1')).status, 403);
  EXPECT_EQ(Fetch(port_, "/", "", "localhost").status, 403);
}

TEST_F(HttpServingTest, TraversalNeverLeavesTheRoot) {
  const char* const targets[] = {
      "/../secret.txt",         "/%2e%2e/secret.txt",      "/..%2fsecret.txt",
      "/%2e%2e%2fsecret.txt",   "/styles/../../secret.txt", "/styles/%2e%2e/%2e%2e/secret.txt",
      "/..\\secret.txt",        "/%5c..%5csecret.txt",     "/..%5csecret.txt",
      "//../secret.txt",        "/./../secret.txt",        "/%2e%2e/%2e%2e/root/../secret.txt",
      "/secret.txt%00.js",      "../secret.txt",
  };
  for (const char* target : targets) {
    const HttpResponse r = Fetch(port_, target);
    EXPECT_NE(r.status, 200) << target;
    EXPECT_EQ(r.body.find(test_clients::FixtureRoot::kSecret), std::string::npos) << target;
  }
  EXPECT_EQ(Fetch(port_, "/app.js").status, 200);
}

TEST_F(HttpServingTest, MalformedHostsAndUpgradesAreRefused) {
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
  struct Case {
    const char* name;
    std::string request;
    int status;
  };
  const Case cases[] = {
      {"plain", "GET /app.js HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n", 200},
      {"no Host", "GET /app.js HTTP/1.1\r\nConnection: close\r\n\r\n", 400},
      {"space before colon", "GET /app.js HTTP/1.1\r\nHost : evil.example\r\n\r\n", 400},
      {"two Hosts", "GET /app.js HTTP/1.1\r\n" + host + "Host: evil.example\r\n\r\n", 400},
      {"tab in Host", "GET /app.js HTTP/1.1\r\nHost: 127.0.0.1\tevil\r\n\r\n", 403},
      {"HTTP/2 upgrade",
       "GET /app.js HTTP/1.1\r\n" + host +
           "Connection: Upgrade, HTTP2-Settings\r\nUpgrade: h2c\r\n"
           "HTTP2-Settings: AAMAAABkAARAAAAAAAIAAAAA\r\n\r\n",
       400},
      {"HTTP/2 upgrade, huge settings",
       "GET / HTTP/1.1\r\n" + host + "Connection: Upgrade, HTTP2-Settings\r\nUpgrade: h2c\r\n"
           "HTTP2-Settings: " + std::string(2000, '/') + "\r\n\r\n",
       400},
      {"other upgrade", "GET /app.js HTTP/1.1\r\n" + host + "Connection: Upgrade\r\nUpgrade: x\r\n\r\n",
       403},
  };
  for (const Case& c : cases) {
    const HttpResponse r = test_clients::SendRaw(port_, c.request);
    EXPECT_EQ(r.status, c.status) << c.name;
    // Every answer is plain HTTP/1.x.
    EXPECT_EQ(r.headerText.rfind("HTTP/1.", 0), 0u) << c.name;
  }
  EXPECT_EQ(Fetch(port_, "/app.js").status, 200);
}

// Through the library (a query string keeps a request from the direct
// answer), a last header line whose name begins one the library knows, and
// heads up to the size the reader takes, get the answer they get without:
// the file, or the WebSocket handshake's 101.
TEST_F(HttpServingTest, TheLibraryAnswersEveryHeadTheReaderPasses) {
  const std::string port = std::to_string(port_);
  const std::string host = "Host: 127.0.0.1:" + port + "\r\n";
  const std::string get = "GET /app.js?v=1 HTTP/1.1\r\n" + host;
  const std::string handshake = "GET /?v=1 HTTP/1.1\r\n" + host + "Origin: http://127.0.0.1:" +
                                port + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Protocol: event-protocol\r\n";
  std::vector<std::string> last_lines = {""};
  for (const char* name : {"X", "A", "Ac", "Con", "Content", "Content-Lengt", "Ho", "Origi", "U",
                           "Upgrad", "Sec-WebSocket-", "Cookie2", "Hostx", "X-Custom"}) {
    last_lines.push_back(std::string(name) + ": 1\r\n");
  }
  for (const bool upgrade : {false, true}) {
    const std::string& request = upgrade ? handshake : get;
    std::vector<std::string> heads;
    for (const std::string& line : last_lines) heads.push_back(request + line + "\r\n");
    // Padded to the size in a line the library doesn't read, and in one it
    // does.
    for (size_t size : {size_t{4096}, size_t{6000}, size_t{8000}}) {
      for (const char* name : {"X-Pad", "Accept-Encoding"}) {
        const size_t bare = request.size() + strlen(name) + 6;
        heads.push_back(request + name + ": " + std::string(size - bare, 'a') + "\r\n\r\n");
        EXPECT_EQ(heads.back().size(), size);
      }
    }
    for (const std::string& head : heads) {
      test_clients::HttpConnection connection;
      ASSERT_TRUE(connection.Open(port_));
      ASSERT_TRUE(connection.Send(head));
      const HttpResponse r = connection.Next();
      const std::string last = head.substr(head.rfind("\r\n", head.size() - 5) + 2, 20);
      if (upgrade) {
        EXPECT_EQ(r.status, 101) << last << " " << head.size();
      } else {
        EXPECT_EQ(r.status, 200) << last << " " << head.size();
        EXPECT_EQ(r.body, file("app.js")) << last;
      }
    }
  }
}

// Every request gets an answer at once: the library's where it gives one,
// whatever the method, and the reader's own 501 for a CONNECT, which the
// library would hold unanswered. A POST without a length has an empty body.
TEST_F(HttpServingTest, EveryMethodIsAnsweredAtOnce) {
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
  struct Case {
    std::string request;
    int status;
  };
  std::vector<Case> cases = {
      {"CONNECT 127.0.0.1:9550 HTTP/1.1\r\n" + host + "\r\n", 501},
      {"connect 127.0.0.1:9550 HTTP/1.0\r\n" + host + "\r\n", 501},
      {"CONNECT /app.js HTTP/1.1\r\n" + host + "Content-Length: 2\r\n\r\nab", 501},
      {"POST /api HTTP/1.1\r\n" + host + "\r\n", 200},
      {"post /api HTTP/1.0\r\n" + host + "\r\n", 200},
      {"POST /api HTTP/1.1\r\n" + host + "Content-Length: 2\r\n\r\nab", 200},
      {"TRACE /app.js HTTP/1.1\r\n" + host + "\r\n", 403},
      {"PROPFIND /app.js HTTP/1.1\r\n" + host + "\r\n", 403},
  };
  for (const char* method : {"GET", "PUT", "PATCH", "DELETE", "OPTIONS"}) {
    cases.push_back({std::string(method) + " /missing.js?v=1 HTTP/1.1\r\n" + host + "\r\n", 404});
  }
  for (const Case& c : cases) {
    const std::string line = c.request.substr(0, c.request.find('\r'));
    test_clients::HttpConnection connection;
    ASSERT_TRUE(connection.Open(port_));
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(connection.Send(c.request));
    const HttpResponse r = connection.Next();
    EXPECT_EQ(r.status, c.status) << line;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << line;
    if (c.status == 501) {
      EXPECT_EQ(r.header("connection"), "close") << line;
      EXPECT_TRUE(connection.Closed()) << line;
    }
  }
}

// Sends |requests| on a new connection and reads until what came ends in
// |tail| or the server stops sending.
std::string PipelinedAnswers(int port, const std::string& requests, const std::string& tail) {
  const int fd = test_clients::ConnectTo(port);
  if (fd < 0 || !test_clients::SendAll(fd, requests)) {
    if (fd >= 0) close(fd);
    return "";
  }
  std::string received;
  char buffer[16384];
  while (received.size() < tail.size() ||
         received.compare(received.size() - tail.size(), tail.size(), tail) != 0) {
    const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
    if (n <= 0) break;
    received.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return received;
}

// An answer to HEAD carries no body, whoever makes it: the library's 404
// ends the connection right after its head, and a pipelined request after
// the library's answer for a file gets its own answer right after that
// answer's head.
TEST_F(HttpServingTest, HeadAnswersCarryNoBody) {
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
  const std::string index = file("index.html");
  ASSERT_EQ(Fetch(port_, "/index.html").status, 200);  // cached: answered without the library
  struct Case {
    std::string head;  // the HEAD request's target
    int status;
    std::string next;  // the pipelined GET's target
    std::string body;  // its answer's; "": none, the first answer ends the connection
  };
  const Case cases[] = {
      {"/missing.js", 404, "/index.html", ""},
      {"/no/such/dir/x.css", 404, "/index.html", ""},
      {"/app.js?v=1", 200, "/app.js?v=2", file("app.js")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head);
    const std::string answers = PipelinedAnswers(
        port_, "HEAD " + c.head + " HTTP/1.1\r\n" + host + "\r\nGET " + c.next + " HTTP/1.1\r\n" +
                   host + "\r\n",
        c.body.empty() ? index : c.body);  // read to the end when no answer follows
    const size_t first_end = answers.find("\r\n\r\n");
    ASSERT_NE(first_end, std::string::npos) << answers;
    EXPECT_EQ(answers.compare(0, 12, "HTTP/1.1 " + std::to_string(c.status)), 0) << answers;
    if (c.body.empty()) {
      EXPECT_EQ(answers.size(), first_end + 4) << answers;
      continue;
    }
    EXPECT_EQ(answers.compare(first_end + 4, 15, "HTTP/1.1 200 OK"), 0) << answers;
    const size_t second_end = answers.find("\r\n\r\n", first_end + 4);
    ASSERT_NE(second_end, std::string::npos) << answers;
    EXPECT_TRUE(answers.substr(second_end + 4) == c.body) << answers.substr(second_end + 4, 200);
  }
}

// Where a connection ends is decided in one place, whichever side answers:
// after a request that asks to close and after an answer that closes, a
// pipelined request gets no answer, whether the reader would answer it
// (a plain GET of a cached file) or the library, and the connection ends
// right after the answer before it. An answer that closes on the server's
// own account says so.
TEST_F(HttpServingTest, NothingIsAnsweredAfterTheAnswerThatEndsTheConnection) {
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
  JoinWebRootIndexing();
  ASSERT_EQ(Fetch(port_, "/index.html").status, 200);  // cached: answered without the library
  struct Case {
    std::string first;
    int status;
    bool saysClose;  // the answer carries "Connection: close"
  };
  const Case firsts[] = {
      {"GET /app.js HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n", 200, false},
      {"GET /app.js HTTP/1.1\r\n" + host + "Connection: Keep-Alive, CLOSE\r\n\r\n", 200, false},
      {"GET /app.js HTTP/1.1\r\n" + host + "Connection: keep-alive\r\nConnection: close\r\n\r\n",
       200, false},
      {"GET /app.js HTTP/1.0\r\n" + host + "\r\n", 200, false},
      {"GET /app.js HTTP/1.0\r\n" + host + "Connection: x-other\r\n\r\n", 200, false},
      {"GET /missing.js HTTP/1.1\r\n" + host + "\r\n", 404, true},
      {"GET /README HTTP/1.1\r\n" + host + "\r\n", 415, true},
      {"GET /RPC2 HTTP/1.1\r\n" + host + "\r\n", 403, true},
      {"GET /app.js HTTP/1.1\r\nHost: braidnet.example\r\n\r\n", 403, true},
  };
  const std::string seconds[] = {
      "GET /index.html HTTP/1.1\r\n" + host + "\r\n",                         // the reader's
      "GET /index.html HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n",  // the library's
  };
  for (const Case& c : firsts) {
    for (const std::string& second : seconds) {
      SCOPED_TRACE(c.first.substr(0, c.first.find('\r')) + " then " + second.substr(0, 40));
      const auto start = std::chrono::steady_clock::now();
      const HttpResponse r = test_clients::SendRaw(port_, c.first + second);
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
      EXPECT_EQ(r.status, c.status);
      // One answer, then the end.
      EXPECT_EQ(r.body.size(), static_cast<size_t>(atol(r.header("content-length").c_str())));
      EXPECT_EQ(r.body.find("HTTP/1."), std::string::npos);
      if (c.saysClose) EXPECT_EQ(r.header("connection"), "close");
    }
  }
  // A kept connection goes on after an answer that doesn't end it.
  test_clients::HttpConnection kept;
  ASSERT_TRUE(kept.Open(port_));
  ASSERT_TRUE(kept.Send("GET /app.js HTTP/1.1\r\n" + host + "Connection: keep-alive\r\n\r\n" +
                        seconds[0]));
  EXPECT_EQ(kept.Next().status, 200);
  EXPECT_EQ(kept.Next().body, file("index.html"));
}

struct HeadCase {
  const char* name;
  std::string request;
  int status;
};

// Request heads for |port|, each with the status it gets.
std::vector<HeadCase> HeadCases(int port) {
  using namespace std::string_literals;
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  const std::string get = "GET /app.js HTTP/1.1\r\n";
  const std::string close = "Connection: close\r\n";
  const std::string post = "POST /api HTTP/1.1\r\n" + host + close;
  return {
      // Sound heads, including bytes the checks must let through.
      {"plain", get + host + close + "\r\n", 200},
      {"obs-text and tab in a value", get + host + close + "X-Note: caf\xc3\xa9\tok\r\n\r\n", 200},
      {"head and body in one segment", post + "Content-Length: 4\r\n\r\nbody", 200},
      {"a list header twice", get + host + close + "Accept: a\r\nAccept: b\r\n\r\n", 200},
      // Malformed heads.
      {"bare CR in Host", get + "Host: 127.0.0.1\revil\r\n\r\n", 400},
      {"bare CR after Host", get + host.substr(0, host.size() - 1) + "X: y\r\n\r\n", 400},
      {"bare LF", get + "Host: 127.0.0.1\nX: y\r\n\r\n", 400},
      {"NUL in Host", get + "Host: 127.0.0.1\0evil\r\n\r\n"s, 400},
      {"NUL in the request line", "GET /app.js\0 HTTP/1.1\r\n"s + host + "\r\n", 400},
      {"escape byte in a value", get + host + "X: \x1b[2J\r\n\r\n", 400},
      {"obs-fold", get + host + "X-Long: a\r\n  b\r\n\r\n", 400},
      {"folded Host", get + "Host:\r\n 127.0.0.1\r\n\r\n", 400},
      {"white space first", get + " " + host + "\r\n", 400},
      {"space before colon", get + "Host : 127.0.0.1\r\n\r\n", 400},
      {"tab before colon", get + "Host\t: 127.0.0.1\r\n\r\n", 400},
      {"empty name", get + host + ": x\r\n\r\n", 400},
      {"line without colon", get + host + "Xyz\r\n\r\n", 400},
      {"empty line first", "\r\n" + get + host + "\r\n", 400},
      {"over-long head", get + host + "X: " + std::string(9000, 'a') + "\r\n\r\n", 400},
      // Headers that must come once: the library keeps one line, another
      // reader may keep the other.
      {"the same Host twice", get + host + host + close + "\r\n", 400},
      {"Host twice, cased apart", get + host + "HOST: evil.example\r\n\r\n", 400},
      {"two Origins", get + host + "Origin: null\r\nOrigin: https://evil.example\r\n\r\n", 400},
      {"two Upgrades", get + host + "Upgrade: websocket\r\nUpgrade: h2c\r\n\r\n", 400},
      {"two WebSocket keys",
       get + host + "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n",
       400},
      {"two WebSocket versions",
       get + host + "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Version: 8\r\n\r\n", 400},
      {"two lengths", post + "Content-Length: 4\r\nContent-Length: 5\r\n\r\nbody", 400},
      {"length and chunked",
       post + "Content-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400},
      {"length not a number", post + "Content-Length: 4x\r\n\r\nbody", 400},
  };
}

TEST_F(HttpServingTest, MalformedRequestHeadsAreRefusedBeforeParsing) {
  for (const HeadCase& c : HeadCases(port_)) {
    const HttpResponse r = test_clients::SendRaw(port_, c.request);
    EXPECT_EQ(r.status, c.status) << c.name;
  }
  // A head arriving in pieces is judged whole: refused when a later piece
  // is malformed, served otherwise.
  const std::vector<std::string> start = {"GET /app.js HT", "TP/1.1\r\nHo", "st: 127.0.0.1\r"};
  std::vector<std::string> folded = start, sound = start;
  folded.push_back("\nX: a\r\n \r\n\r\n");
  sound.push_back("\nConnection: close\r\n\r\n");
  EXPECT_EQ(test_clients::SendInPieces(port_, folded, 30).status, 400);
  EXPECT_EQ(test_clients::SendInPieces(port_, sound, 30).status, 200);
  EXPECT_EQ(Fetch(port_, "/app.js").status, 200);
}

// A target with a percent-escape that is not two hex digits, that is a
// NUL, or that is a control character in the path, is refused with 400 and
// the connection ends; sound escapes are served (or not found) as ever.
TEST_F(HttpServingTest, BadPercentEscapesAreRefused) {
  JoinWebRootIndexing();
  struct Case {
    const char* target;
    int status;
  };
  const Case cases[] = {
      {"/a%00b", 400}, {"/app.js?v=%00", 400}, {"/%zz", 400}, {"/app%2", 400},
      {"/app%", 400},  {"/%0g.js", 400},       {"/%41pp.js", 404}, {"/sub/%7e.js", 404},
      // Control characters in the path, which would otherwise name a file.
      {"/index.html%0dfoo", 400}, {"/app.js%0d%0ajunk", 400}, {"/app.js%0a", 400},
      {"/app%09.js", 400},        {"/app.js%7f", 400},        {"/sub/%1b.js", 400},
      {"/app.js%1F", 400},        {"/%20app.js", 404},
      // In the query they name nothing; only a NUL is refused there.
      {"/app.js?v=%0d%0a", 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    test_clients::HttpConnection connection;
    ASSERT_TRUE(connection.Open(port_));
    ASSERT_TRUE(connection.Send(std::string("GET ") + c.target +
                                " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    const HttpResponse r = connection.Next();
    EXPECT_EQ(r.status, c.status);
    if (c.status == 400) {
      EXPECT_EQ(r.header("connection"), "close");
    }
    if (c.status != 200) {
      EXPECT_TRUE(connection.Closed());
    }
  }
}

// A kept-alive connection's later requests get the same checks as its
// first, and sound ones keep the connection going.
TEST_F(HttpServingTest, EveryRequestOnAKeptConnectionIsChecked) {
  const std::string kept = "GET /app.js HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                           "\r\n\r\n";
  for (const HeadCase& c : HeadCases(port_)) {
    test_clients::HttpConnection connection;
    ASSERT_TRUE(connection.Open(port_));
    ASSERT_TRUE(connection.Send(kept));
    EXPECT_EQ(connection.Next().status, 200) << c.name;
    ASSERT_TRUE(connection.Send(c.request));
    EXPECT_EQ(connection.Next().status, c.status) << c.name;
  }
  test_clients::HttpConnection connection;
  ASSERT_TRUE(connection.Open(port_));
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(connection.Send(kept));
    const HttpResponse r = connection.Next();
    EXPECT_EQ(r.status, 200) << i;
    EXPECT_EQ(r.body, file("app.js")) << i;
  }
  // A later head arriving in pieces is judged whole too.
  ASSERT_TRUE(connection.Send("GET /app.js HTTP/1.1\r\nHost: 127.0.0.1\r"));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  ASSERT_TRUE(connection.Send("\nX: a\r\n b\r\n\r\n"));
  EXPECT_EQ(connection.Next().status, 400);
  EXPECT_TRUE(connection.Closed());
}

// A request sent before the previous one is answered is never parsed
// without the checks: the connection ends after the answer it waits for.
TEST_F(HttpServingTest, RequestsSentBeforeTheirTurnAreNotServedUnchecked) {
  const std::string sound = "GET /app.js HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                            "\r\n\r\n";
  // The library alone would read this Host as "127.0.0.1" and serve it.
  const std::string cut = "GET /app.js HTTP/1.1\r\nHost: 127.0.0.1\revil\r\n\r\n";
  for (int round = 0; round < 20; ++round) {
    test_clients::HttpConnection connection;
    ASSERT_TRUE(connection.Open(port_));
    // Together in one write, or in two right after each other.
    if (round % 2 == 0) {
      ASSERT_TRUE(connection.Send(sound + cut));
    } else {
      ASSERT_TRUE(connection.Send(sound));
      ASSERT_TRUE(connection.Send(cut));
    }
    EXPECT_EQ(connection.Next().status, 200) << round;
    EXPECT_NE(connection.Next().status, 200) << round;
  }
}

TEST_F(HttpServingTest, LinksLeadingOutOfTheRootAreNotFollowed) {
  const std::string outside_folder = server_.web().outside("elsewhere");
  ASSERT_EQ(mkdir(outside_folder.c_str(), 0755), 0);
  ASSERT_TRUE(WriteFile(outside_folder + "/private.txt", test_clients::FixtureRoot::kSecret));
  ASSERT_EQ(symlink(outside_folder.c_str(), server_.web().file("linked").c_str()), 0);
  ASSERT_EQ(symlink(server_.web().outside("secret.txt").c_str(),
                    server_.web().file("secret.txt").c_str()),
            0);
  // A folder inside the root reached through a link stays allowed.
  ASSERT_EQ(symlink(server_.web().file("styles").c_str(), server_.web().file("alias").c_str()), 0);
  for (int round = 0; round < 2; ++round) {
    if (round == 1) JoinWebRootIndexing();
    for (const char* target : {"/linked/private.txt", "/secret.txt"}) {
      const HttpResponse r = Fetch(port_, target, kGzip);
      EXPECT_EQ(r.status, 404) << target;
      EXPECT_EQ(r.body.find(test_clients::FixtureRoot::kSecret), std::string::npos) << target;
    }
    EXPECT_EQ(Fetch(port_, "/alias/site.css").body, file("styles/site.css"));
  }
}

TEST_F(HttpServingTest, ServedFileOrRootReplacedByALinkLeadingOutIsNotFollowed) {
  JoinWebRootIndexing();
  ASSERT_TRUE(WriteFile(server_.web().outside("secret.txt"), test_clients::FixtureRoot::kSecret));
  const std::string css = server_.web().file("styles/site.css");
  ASSERT_EQ(Fetch(port_, "/styles/site.css").status, 200);
  ASSERT_EQ(unlink(css.c_str()), 0);
  ASSERT_EQ(symlink(server_.web().outside("secret.txt").c_str(), css.c_str()), 0);
  EXPECT_EQ(Fetch(port_, "/styles/site.css").status, 404);

  ASSERT_EQ(Fetch(port_, "/app.js").status, 200);
  std::string root = server_.web().root();
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  const std::string moved = server_.web().outside("moved-root");
  const std::string elsewhere = server_.web().outside("elsewhere");
  ASSERT_EQ(mkdir(elsewhere.c_str(), 0755), 0);
  ASSERT_TRUE(WriteFile(elsewhere + "/app.js", test_clients::FixtureRoot::kSecret));
  ASSERT_EQ(rename(root.c_str(), moved.c_str()), 0);
  ASSERT_EQ(symlink(elsewhere.c_str(), root.c_str()), 0);
  const HttpResponse r = Fetch(port_, "/app.js");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body.find(test_clients::FixtureRoot::kSecret), std::string::npos);
  ASSERT_EQ(unlink(root.c_str()), 0);
  ASSERT_EQ(rename(moved.c_str(), root.c_str()), 0);
  EXPECT_EQ(Fetch(port_, "/app.js").body, file("app.js"));
}

TEST(HttpServingUnprotectedTest, AnyHostIsServedWithoutProtection) {
  RunningServer server(false);
  const int port = server.WaitForPort();
  ASSERT_NE(port, 0);
  EXPECT_EQ(Fetch(port, "/app.js", "", "braidnet.example").status, 200);
  EXPECT_EQ(Fetch(port, "/app.js", "", "localhost").status, 200);
  EXPECT_EQ(Fetch(port, "/RPC2").status, 403);
}

TEST(HttpServingUnprotectedTest, NextServerStartsProtectedAgain) {
  { RunningServer unprotected(false); }
  RunningServer server;
  const int port = server.WaitForPort();
  ASSERT_NE(port, 0);
  EXPECT_EQ(Fetch(port, "/app.js", "", "braidnet.example").status, 403);
}

}  // namespace

namespace {

// The body size of one GET of |target| with "Connection: close", with
// the server's end of the connection taking about |sendBuffer| bytes at a
// time, read as fast as it comes.
size_t FetchClosingBody(int port, const std::string& target, int sendBuffer) {
  const int fd = test_clients::ConnectTo(port);
  if (fd < 0) return 0;
  const std::string request =
      "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  std::string got;
  if (test_clients::WaitUntil(
          [&] { return test_clients::LimitServerSendBuffers({fd}, sendBuffer); }) &&
      test_clients::SendAll(fd, request)) {
    std::vector<char> buffer(64 * 1024);
    for (;;) {
      const ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
      if (n <= 0) break;
      got.append(buffer.data(), static_cast<size_t>(n));
    }
  }
  close(fd);
  const size_t end = got.find("\r\n\r\n");
  return end == std::string::npos ? 0 : got.size() - end - 4;
}

// Fetches |target| |times| times with "Connection: close", one after the
// other, the server's send buffer from 64 KB to 4 MB in turn: the size of
// each body got.
std::vector<size_t> FetchClosing(int port, const std::string& target, int times) {
  const int kSendBuffers[] = {64 * 1024, 256 * 1024, 1024 * 1024, 4 * 1024 * 1024};
  std::vector<size_t> sizes;
  for (int i = 0; i < times; ++i) sizes.push_back(FetchClosingBody(port, target, kSendBuffers[i % 4]));
  return sizes;
}

}  // namespace

// A client that asks to close gets each body whole, from memory and from
// disk, whatever the server's send buffer held when the answer's last
// byte was written: the connection ends only once that byte is handed to
// the client's socket.
TEST_F(HttpServingTest, ClientsAskingToCloseGetWholeBodies) {
  const size_t cached_size = 4000000;
  const size_t disk_size = 8 * 1024 * 1024;
  ASSERT_LE(cached_size, PageFileCache::kMaxFileBytes);
  ASSERT_GT(disk_size, PageFileCache::kMaxFileBytes);
  ASSERT_TRUE(WriteFile(server_.web().file("cached.js"), std::string(cached_size, 'c')));
  ASSERT_TRUE(WriteFile(server_.web().file("disk.js"), std::string(disk_size, 'd')));
  StartWebRootIndexing(server_.web().root());
  JoinWebRootIndexing();
  for (size_t size : FetchClosing(port_, "/cached.js", 40)) EXPECT_EQ(size, cached_size);
  for (size_t size : FetchClosing(port_, "/disk.js", 20)) EXPECT_EQ(size, disk_size);
}
