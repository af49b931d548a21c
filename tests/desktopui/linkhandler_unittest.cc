/*
 * Tests handleUrlScheme, which decides whether a command-line argument is a link for the app. A
 * matching link is either handed to the page through the out string or forwarded to a local
 * service. A table drives the cases against a started StandinService whose port goes into
 * LinkForwarding, and forwarded links are checked through the requests that service records. The
 * other tests check two things. A consumed link that is not in-app leaves an earlier page link in
 * place. Forwarding to a port with no listener still consumes the link within a bounded time.
 */
#include "desktopui/linkhandler.h"

#include <chrono>
#include <string>

#include "base/safejson.h"
#include "gtest/gtest.h"
#include "standins/service/standinservice.h"
#include "tests/sdk/sdktestutil.h"

namespace {

TEST(LinkHandlerTest, LinkCases) {
  standin::StandinService service;
  ASSERT_TRUE(service.Start());
  LinkForwarding forwarding;
  forwarding.port = service.port();

  struct Case {
    const char* argument;
    bool consumed;
    const char* link;  // what the page gets; "" for nothing
    bool forwarded;
  } cases[] = {
      {"braidnet://x/in-app/settings", true, "braidnet://x/in-app/settings", false},
      {"braidnet://x/V2.0/y", true, "", true},
      // Only three pieces: braidnet:, in-app and settings.
      {"braidnet://in-app/settings", true, "", false},
      {"braidnet://x/V2.0", true, "", false},
      {"braidnet://", true, "", false},
      // The scheme is compared case-sensitively, and so is the action.
      {"BRAIDNET://x/in-app/y", false, "", false},
      {"Braidnet://x/V2.0/y", false, "", false},
      {"braidnet://x/v2.0/y", true, "", false},
      {"braidnet://x/IN-APP/y", true, "", false},
      // Repeated slashes don't count; the link stays whole.
      {"braidnet:///x//in-app/y", true, "braidnet:///x//in-app/y", false},
      {"braidnet:///x//V2.0//y?q=\"a b\"&r=\\", true, "", true},
      {"braidnet://x/other/y", true, "", false},
      {"braidnet:/x/in-app/y", false, "", false},
      {" braidnet://x/in-app/y", false, "", false},
      {"maximized", false, "", false},
      {"", false, "", false},
  };
  size_t forwardedCount = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    // Taken before the call, so a case that forwards nothing can be shown to have opened no new
    // connection.
    const size_t handshakes = service.Handshakes().size();
    std::string link;
    EXPECT_EQ(c.consumed, handleUrlScheme(c.argument, link, forwarding));
    EXPECT_EQ(c.link, link);
    if (!c.forwarded) {
      // No client was made for it.
      EXPECT_EQ(handshakes, service.Handshakes().size());
      continue;
    }
    // The count only grows, so each forwarded case waits for exactly one request more than the one
    // before it. The wait is bounded at 5000 ms.
    ASSERT_TRUE(service.WaitForRequests("handle_url_scheme", ++forwardedCount, 5000));
    const standin::ReceivedRequest request = service.RequestsNamed("handle_url_scheme").back();
    EXPECT_EQ("braidnet_sdk", request.tag);
    ASSERT_TRUE(request.payload.isObject());
    // The payload holds a single member, url, with the argument unchanged.
    EXPECT_EQ(1u, request.payload.size());
    EXPECT_EQ(c.argument, braidnet::json::getString(request.payload, "url"));
  }
  // Catches a case that was not meant to forward but sent a request after its own check had
  // passed.
  EXPECT_EQ(forwardedCount, service.RequestsNamed("handle_url_scheme").size());
}

TEST(LinkHandlerTest, AnInAppLinkKeepsAnEarlierLinkOtherwise) {
  std::string link = "braidnet://x/in-app/first";
  // A consumed link that is not in-app leaves the out string as it was.
  EXPECT_TRUE(handleUrlScheme("braidnet://x/other/y", link));
  EXPECT_EQ("braidnet://x/in-app/first", link);
  EXPECT_TRUE(handleUrlScheme("braidnet://x/in-app/second", link));
  EXPECT_EQ("braidnet://x/in-app/second", link);
}

TEST(LinkHandlerTest, WithoutAServiceTheLinkIsConsumedAfterABoundedWait) {
  // A reserved port with no listener, so the forward has nothing to connect to.
  sdktest::ReservedPort nowhere;
  ASSERT_NE(0, nowhere.port());
  LinkForwarding forwarding;
  forwarding.port = nowhere.port();
  forwarding.connectWaitMs = 100;
  std::string link;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(handleUrlScheme("braidnet://x/V2.0/y", link, forwarding));
  // Three seconds leaves slack over the 100 ms connect wait, while still catching a wait that
  // ignores that limit.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_EQ("", link);
}

}  // namespace
