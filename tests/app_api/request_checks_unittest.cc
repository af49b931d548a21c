/*
 * Each test checks one of the request-check helpers against a table of inputs and expected
 * results: the MIME type picked from a path's extension, whether a Host header names the loopback
 * address, whether an Origin may open the event socket, and whether a request path could leave the
 * web root. Every table row is checked independently, with its input streamed into the failure
 * message so that a failing row names itself.
 */
#include "app/api/request_checks.h"

#include <string.h>

#include <gtest/gtest.h>

#include "app/api/mime_types.h"

namespace {

// The extension is the text after the last dot and must match exactly: "/a/b.min.css" gives "css"
// and so text/css, and "/index.html.gz" gives gzip, not HTML. An upper-case "WOFF2", an unknown
// "tar", an empty extension after a trailing dot, and a dot only in a folder name ("/dir.d/file")
// all give no type.
TEST(MimeTypeTest, TypeComesFromTheLastDotCaseSensitively) {
  struct Case {
    const char* path;
    const char* type;  // null: no type
  };
  const Case cases[] = {
      {"/app.js", "application/javascript"},
      {"/index.html", "text/html"},
      {"/a/b.min.css", "text/css"},
      {"/x.map", "application/json"},
      {"/fonts/f.woff2", "font/woff2"},
      {"/fonts/f.woff", "font/woff"},
      {"/index.html.gz", "application/gzip"},
      {"/sound.mp3", "audio/mpeg"},
      {"/fonts/f.WOFF2", nullptr},
      {"/README", nullptr},
      {"/dir.d/file", nullptr},
      {"/archive.tar", nullptr},
      {"/trailing.", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    const char* type = MimeTypeForPath(c.path);
    if (c.type) {
      ASSERT_NE(type, nullptr) << c.path;
      EXPECT_STREQ(type, c.type) << c.path;
    } else {
      EXPECT_EQ(type, nullptr) << c.path;
    }
  }
  // A null path gives a null type.
  EXPECT_EQ(MimeTypeForPath(nullptr), nullptr);
}

// Allowed: any 127.a.b.c with every part from 0 to 255, with or without a port, and "localhost"
// only with a port. A port must be digits only and at most 65535, so "9550x", an empty port, a
// second colon and 99999 are refused. Leading zeros, a trailing dot, three parts, domains that
// merely begin with an allowed name, and IPv6 forms are all refused.
TEST(RequestChecksTest, HostMustNameTheLoopbackAddress) {
  struct Case {
    const char* host;
    bool allowed;
  };
  const Case cases[] = {
      {"127.0.0.1:9550", true},
      {"127.0.0.1", true},
      {"127.1.2.3:80", true},
      {"127.255.255.255:65535", true},
      {"localhost:9550", true},
      {"localhost", false},
      {"localhost:", false},
      {"localhost:http", false},
      {"localhost:99999", false},
      {"localhost.example.com:9550", false},
      {"127.0.0.1.example.com", false},
      {"127.0.0.1.attacker.example:9550", false},
      {"127.example.com", false},
      {"127.0.0.1:", false},
      {"127.0.0.1:9550x", false},
      {"127.0.0.1:9550:1", false},
      {"127.0.0.256", false},
      {"127.0.0", false},
      {"127.0.0.1.", false},
      {"127.0.0.01", false},
      {"128.0.0.1", false},
      {"0.0.0.0:9550", false},
      {"[::1]:9550", false},
      {"[::ffff:127.0.0.1]:9550", false},
      {"", false},
      {"evil.example", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsLocalHost(c.host), c.allowed) << c.host;
}

TEST(RequestChecksTest, EventOriginsOfLocalPagesAndLocalClients) {
  // Pins the constant's length, so that any change to the mobile origin also has to update this
  // test.
  ASSERT_EQ(strlen(kMobileAppOrigin), 31u);
  const std::string mobile = kMobileAppOrigin;
  struct Case {
    std::string origin;
    bool allowed;
  };
  // "http" is accepted but "https" is refused, and localhost is accepted only with a port.
  // Appending a domain to an allowed origin makes it fail.
  const Case cases[] = {
      {"http://127.0.0.1:9550", true},
      {"http://127.0.0.1", true},
      {"http://localhost:9550", true},
      {"null", true},
      {"file://", true},
      {"chrome-extension://abcdef", true},
      {"easywsclient://", true},
      {"wssharp://", true},
      {mobile, true},
      {"http://127.0.0.1.attacker.example", false},
      {"http://127.0.0.1.attacker.example:9550", false},
      {"http://localhost", false},
      {"http://localhost.attacker.example:9550", false},
      {"https://127.0.0.1:9550", false},
      {"https://attacker.example", false},
      {mobile + ".attacker.example", false},
      {"http://[::1]:9550", false},
      {"", false},
      // The local-client forms are whole origins, not prefixes.
      {"chrome-extension://aapocclcgogkmnckokdopfmhonfmgoek", true},
      {"file://localhost", true},
      {"easywsclient://127.0.0.1:8126", true},
      {"nullevil", false},
      {"null.evil.example", false},
      {"null ", false},
      {"NULL", false},
      {"chrome-extension://", false},
      {"chrome-extension://abc/evil", false},
      {"chrome-extension://abc@evil.example", false},
      {"file://evil.example/x", false},
      {"file:///etc", false},
      {"wssharp://evil..example", false},
      {"easywsclient://a b", false},
      {"easywsclient://host:99999", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsAllowedEventOrigin(c.origin), c.allowed) << c.origin;
}

// ".." counts only as a whole path segment: "/..data", "/a.." and "/..." stay inside the root,
// while "/..", a leading "../" and a climb above the root are refused. Paths containing a
// backslash or an embedded NUL are refused, whatever they contain.
TEST(RequestChecksTest, PathsThatCouldLeaveTheRootAreRefused) {
  struct Case {
    std::string path;
    bool safe;
  };
  const Case cases[] = {
      {"/index.html", true},
      {"/a/b/c.js", true},
      {"/..data/x.js", true},
      {"/a../x.js", true},
      {"/.../x.js", true},
      {"/", true},
      {"/..", false},
      {"/../secret.txt", false},
      {"/a/../../secret.txt", false},
      {"..", false},
      {"../x", false},
      {"/a\\..\\x", false},
      {std::string("/a\0b.js", 7), false},
  };
  for (const Case& c : cases) {
    // The pointer and length are passed together, so the NUL row's seven characters reach the
    // check whole rather than stopping at the NUL.
    EXPECT_EQ(IsSafeRequestPath(c.path.data(), c.path.size()), c.safe) << c.path;
  }
}

}  // namespace
