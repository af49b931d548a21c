/*
 * Feeds request heads to ParsePlainGet and checks which ones it accepts as plain GETs, and for
 * those, the path and gzip flag it fills into a PlainGet. Each case is a whole head ending in a
 * blank line, compared against an expected result. The accepted heads vary header-name case, the
 * space after the colon, and extra headers. Each rejected head adds or changes something: method,
 * version, Host, Connection, body or upgrade headers, a repeated Accept-Encoding, the target's
 * form, or an overlong line.
 */
#include "app/api/direct_answer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(PlainGetTest, OnlyRequestsTheLibraryWouldTakeAsTheyAreAreAnsweredDirectly) {
  // The port in this Host line is only text; no server is started.
  const std::string host = "Host: 127.0.0.1:9550\r\n";
  struct Case {
    std::string head;
    bool plain;
    // Compared only for accepted heads; the rejected cases carry "" here, which is never read.
    const char* path;  // when plain
    // True only where Accept-Encoding lists gzip, here among other codings ("br, gzip").
    bool gzip;
  };
  const Case cases[] = {
      {"GET / HTTP/1.1\r\n" + host + "\r\n", true, "/", false},
      {"GET /styles/site.css HTTP/1.1\r\nhost:127.0.0.1\r\nX-Other: ;\r\n\r\n", true,
       "/styles/site.css", false},
      {"GET /app.js HTTP/1.1\r\n" + host + "Accept-Encoding: br, gzip\r\n\r\n", true, "/app.js",
       true},
      {"GET /app.js HTTP/1.1\r\n" + host + "CONNECTION: Keep-Alive\r\n\r\n", true, "/app.js",
       false},
      // The library's own answer or checks differ for all of these.
      {"HEAD /app.js HTTP/1.1\r\n" + host + "\r\n", false, "", false},
      {"POST /app.js HTTP/1.1\r\n" + host + "\r\n", false, "", false},
      {"GET /app.js HTTP/1.0\r\n" + host + "\r\n", false, "", false},
      {"GET /app.js HTTP/1.1\r\n\r\n", false, "", false},
      {"GET /app.js HTTP/1.1\r\nHost:\r\n\r\n", false, "", false},
      {"GET /app.js HTTP/1.1\r\nHost: 127.0.0.1 \r\n\r\n", false, "", false},
      {"GET /app.js HTTP/1.1\r\nHost: " + std::string(300, 'a') + "\r\n\r\n", false, "", false},
      {"GET /app.js HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n", false, "", false},
      {"GET /app.js HTTP/1.1\r\n" + host + "Connection: keep-alive, Upgrade\r\n\r\n", false, "",
       false},
      {"GET /app.js HTTP/1.1\r\n" + host + "Content-Length: 0\r\n\r\n", false, "", false},
      {"GET /app.js HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n", false, "", false},
      {"GET /app.js HTTP/1.1\r\n" + host + "Expect: 100-continue\r\n\r\n", false, "", false},
      {"GET /app.js HTTP/1.1\r\n" + host + "Upgrade: h2c\r\n\r\n", false, "", false},
      {"GET /app.js HTTP/1.1\r\n" + host + "Accept-Encoding: gzip\r\nAccept-Encoding: br\r\n\r\n",
       false, "", false},
      {"GET /app.js?v=1 HTTP/1.1\r\n" + host + "\r\n", false, "", false},
      {"GET /app.js#top HTTP/1.1\r\n" + host + "\r\n", false, "", false},
      {"GET /a%2ejs HTTP/1.1\r\n" + host + "\r\n", false, "", false},
      {"GET /styles//site.css HTTP/1.1\r\n" + host + "\r\n", false, "", false},
      {"GET /styles/../app.js HTTP/1.1\r\n" + host + "\r\n", false, "", false},
      {"GET /./app.js HTTP/1.1\r\n" + host + "\r\n", false, "", false},
      {"GET /.hidden HTTP/1.1\r\n" + host + "\r\n", false, "", false},
      {"GET /RPC2 HTTP/1.1\r\n" + host + "\r\n", false, "", false},
      {"GET http://127.0.0.1/app.js HTTP/1.1\r\n" + host + "\r\n", false, "", false},
      {"GET  /app.js HTTP/1.1\r\n" + host + "\r\n", false, "", false},
      {"GET /app.js HTTP/1.1\r\n" + host + "X-Long: " + std::string(2100, 'x') + "\r\n\r\n", false,
       "", false},
  };
  for (const Case& c : cases) {
    PlainGet request;
    // The length is passed explicitly, so the parse covers exactly the head's bytes. Printing the
    // head on failure shows which case broke.
    EXPECT_EQ(ParsePlainGet(c.head.data(), c.head.size(), &request), c.plain) << c.head;
    // For rejected heads, the PlainGet's fields are not checked, so nothing is required of what
    // the parse leaves in them.
    if (!c.plain) continue;
    EXPECT_EQ(request.path, c.path) << c.head;
    EXPECT_EQ(request.acceptsGzip, c.gzip) << c.head;
  }
}

}  // namespace
