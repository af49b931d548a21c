#include "desktopui/webview/pageorigin.h"

#include <gtest/gtest.h>

namespace {

TEST(PageOriginTest, OnlyOurOwnPageCounts) {
  struct Case {
    const char* uri;
    bool ours;
  };
  const Case cases[] = {
      {"http://127.0.0.1:9550/index.html?wsPort=9330", true},
      {"http://127.0.0.1:9550", true},
      {"HTTP://127.0.0.1:9550/other.html#x", true},
      {"http://127.0.0.1:9551/index.html", false},
      {"http://127.0.0.1/index.html", false},
      {"https://127.0.0.1:9550/index.html", false},
      {"http://localhost:9550/index.html", false},
      {"http://127.0.0.2:9550/index.html", false},
      {"http://127.0.0.1:9550@evil.example/", false},
      {"http://user@127.0.0.1:9550/", false},
      {"http://evil.example/?u=http://127.0.0.1:9550/", false},
      {"file:///usr/share/zuzazuzeza/files/index.html", false},
      {"about:blank", false},
      {"", false},
      {"127.0.0.1:9550/index.html", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isUiPageUri(c.uri), c.ours) << c.uri;
}

TEST(PageOriginTest, OriginText) {
  EXPECT_EQ(uriOrigin("http://Example.COM/a"), "http://example.com:80");
  EXPECT_EQ(uriOrigin("https://example.com:8443/"), "https://example.com:8443");
  EXPECT_EQ(uriOrigin("data:text/html,x"), "");
}

}  // namespace
