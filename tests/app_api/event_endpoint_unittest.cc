#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/api/protocol_event.h"
#include "app/api/request_checks.h"
#include "base/safejson.h"
#include "rtc_base/event.h"
#include "tests/app_api/server_fixture.h"
#include "tests/app_api/test_clients.h"

namespace {

using test_clients::LogCapture;
using test_clients::RunningServer;
using test_clients::WsClient;

// Collects what the subscribers of "greet" receive.
class Received {
 public:
  Received() {
    AddEventSubscriber("greet", [this](const Json::Value& message) {
      std::lock_guard<std::mutex> lock(mutex_);
      messages_.push_back(braidnet::json::write(message));
      arrived_.Set();
    });
  }
  ~Received() { ClearEventSubscribers(); }
  bool WaitNext() { return arrived_.Wait(10000); }
  std::vector<std::string> messages() {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> messages_;
  rtc::Event arrived_;
};

class EventEndpointTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = server_.WaitForPort();
    ASSERT_NE(port_, 0);
    page_origin_ = "http://127.0.0.1:" + std::to_string(port_);
  }
  RunningServer server_;
  int port_ = 0;
  std::string page_origin_;
};

TEST_F(EventEndpointTest, OnlyLocalOriginsAndHostsOpenASession) {
  struct Case {
    std::string origin;  // "-": none
    std::string host;    // "": 127.0.0.1:port
    const char* refusal;  // the refusal's log line, or "" when accepted
  };
  const Case cases[] = {
      {page_origin_, "", ""},
      {"http://localhost:9550", "localhost:9550", ""},
      {"null", "", ""},
      {"file://", "", ""},
      {kMobileAppOrigin, "", ""},
      {"-", "", "rejecting missing origin"},
      {"https://braidnet.example", "", "rejecting origin https://braidnet.example"},
      {"http://127.0.0.1.attacker.example:9550", "",
       "rejecting origin http://127.0.0.1.attacker.example:9550"},
      {"http://localhost", "", "rejecting origin http://localhost"},
      {page_origin_, "127.0.0.1.attacker.example", "Refusing request for Host 127.0.0.1.attacker.example"},
      {page_origin_, "localhost", "Refusing request for Host localhost"},
      // The local-client origins are whole origins, not prefixes.
      {"nullevil", "", "rejecting origin nullevil"},
      {"null.evil.example", "", "rejecting origin null.evil.example"},
      {"chrome-extension://aapocclcgogkmnckokdopfmhonfmgoek", "", ""},
      {"chrome-extension://x/../evil", "", "rejecting origin chrome-extension://x/../evil"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.origin + " " + c.host);
    LogCapture log;
    WsClient client;
    const bool accepted = !*c.refusal;
    EXPECT_EQ(client.Connect(port_, c.origin, c.host), accepted ? 101 : 0);
    if (!accepted) {
      EXPECT_EQ(log.Count(c.refusal), 1);
      // The refused session still ends with CLOSED, which finds nothing to free.
      EXPECT_TRUE(log.WaitFor("LWS_CALLBACK_CLOSED: "));
    }
  }
  // Sessions refused or closed left the server working.
  EXPECT_EQ(test_clients::Fetch(port_, "/app.js").status, 200);
}

TEST_F(EventEndpointTest, SessionsAreBounded) {
  LogCapture log;
  std::vector<std::unique_ptr<WsClient>> clients;
  for (size_t i = 0; i < kMaxEventSessions; ++i) {
    clients.push_back(std::make_unique<WsClient>());
    ASSERT_EQ(clients.back()->Connect(port_, page_origin_), 101) << i;
  }
  WsClient refused;
  EXPECT_EQ(refused.Connect(port_, page_origin_), 0);
  EXPECT_EQ(log.Count("rejecting session: "), 1);
  // A session that ends makes room for another.
  clients.pop_back();
  ASSERT_TRUE(log.WaitFor("LWS_CALLBACK_CLOSED: ", 2));
  WsClient next;
  EXPECT_EQ(next.Connect(port_, page_origin_), 101);
}

TEST_F(EventEndpointTest, FragmentedMessageIsParsedOnceWhole) {
  Received received;
  LogCapture log;
  WsClient client;
  ASSERT_EQ(client.Connect(port_, page_origin_), 101);
  ASSERT_TRUE(log.WaitFor("LWS_CALLBACK_ESTABLISHED: "));
  // The middle piece is longer than the protocol's receive buffer.
  const std::string filler(3000, 'f');
  ASSERT_TRUE(client.SendFragments({"[\"greet\",", "{\"filler\":\"" + filler + "\"}", ",3]"}));
  ASSERT_TRUE(received.WaitNext());
  // An empty last fragment ends a message too.
  ASSERT_TRUE(client.SendFragments({"[\"greet\",", "4]", ""}));
  ASSERT_TRUE(received.WaitNext());
  ASSERT_TRUE(client.SendFragments({"[\"greet\",5]"}));
  ASSERT_TRUE(received.WaitNext());
  EXPECT_EQ(received.messages(),
            (std::vector<std::string>{"[\"greet\",{\"filler\":\"" + filler + "\"},3]",
                                      "[\"greet\",4]", "[\"greet\",5]"}));
  EXPECT_EQ(log.Count("Failed to parse JSON"), 0);
}

TEST_F(EventEndpointTest, OverlongMessageClosesItsSession) {
  Received received;
  LogCapture log;
  WsClient client;
  ASSERT_EQ(client.Connect(port_, "null"), 101);
  const std::string half(kMaxEventMessageBytes / 2 + 1, 'x');
  client.SendFragments({"[\"greet\",\"" + half, half + "\"]"});
  EXPECT_TRUE(client.WaitClosed(10000));
  EXPECT_EQ(log.Count("Dropping an event message over 65536 bytes"), 1);

  // A message at the limit still goes through, on a new session.
  WsClient next;
  ASSERT_EQ(next.Connect(port_, "null"), 101);
  const std::string prefix = "[\"greet\",\"";
  const std::string body(kMaxEventMessageBytes - prefix.size() - 2, 'y');
  ASSERT_TRUE(next.SendFragments({prefix + body.substr(0, 40000), body.substr(40000) + "\"]"}));
  ASSERT_TRUE(received.WaitNext());
  ASSERT_EQ(received.messages().size(), 1u);
  EXPECT_EQ(received.messages()[0].size(), kMaxEventMessageBytes);
}

// Large messages sent back to back pass the frame checks whole and in
// order.
TEST_F(EventEndpointTest, MessagesBackToBackArriveWholeAndInOrder) {
  Received received;
  WsClient client;
  ASSERT_EQ(client.Connect(port_, page_origin_), 101);
  const std::string filler(60000, 'z');
  std::vector<std::string> expected;
  for (int i = 0; i < 12; ++i) {
    expected.push_back("[\"greet\"," + std::to_string(i) + ",\"" + filler + "\"]");
    ASSERT_TRUE(client.SendFragments({expected.back()}));
  }
  ASSERT_TRUE(test_clients::WaitUntil([&] { return received.messages().size() == expected.size(); }));
  EXPECT_EQ(received.messages(), expected);
}

// A client's frame without a mask ends its session with 1002, before
// anything of it reaches a subscriber; masked frames before it still count.
TEST_F(EventEndpointTest, UnmaskedFramesCloseTheSessionWithProtocolError) {
  Received received;
  struct Case {
    const char* name;
    bool maskedFirstPiece;  // a masked first fragment before the unmasked one
  };
  const Case cases[] = {{"unmasked message", false}, {"unmasked continuation", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    WsClient client;
    ASSERT_EQ(client.Connect(port_, page_origin_), 101);
    if (c.maskedFirstPiece) {
      ASSERT_TRUE(client.SendFrame(0x1, false, "[\"greet\","));
    }
    ASSERT_TRUE(client.SendFrame(c.maskedFirstPiece ? 0x0 : 0x1, true, "[\"greet\",1]", false));
    EXPECT_TRUE(client.WaitClosed(10000));
    EXPECT_EQ(client.closeStatus(), 1002);
    EXPECT_EQ(log.Count("the client sent an unmasked frame"), 1);
  }
  // A masked message on a new session arrives, and is the only one.
  WsClient next;
  ASSERT_EQ(next.Connect(port_, page_origin_), 101);
  ASSERT_TRUE(next.SendFragments({"[\"greet\",2]"}));
  ASSERT_TRUE(received.WaitNext());
  EXPECT_EQ(received.messages(), std::vector<std::string>{"[\"greet\",2]"});
}

// Text messages must be UTF-8: a session sending anything else is closed
// with 1007 before the message reaches a subscriber, wherever the fault
// lies among the fragments; valid texts, characters split between
// fragments included, arrive unchanged.
TEST_F(EventEndpointTest, TextThatIsNotUtf8ClosesTheSessionWith1007) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;  // the message's fragments
    bool valid;
  };
  const std::string open = "[\"greet\",\"";
  const std::string end = "\"]";
  const Case cases[] = {
      {"two-byte character", {open + "\xC3\xA9" + end}, true},
      {"U+D7FF, below the surrogates", {open + "\xED\x9F\xBF" + end}, true},
      {"U+E000, above the surrogates", {open + "\xEE\x80\x80" + end}, true},
      {"U+10FFFF, the last code point", {open + "\xF4\x8F\xBF\xBF" + end}, true},
      {"character split between fragments", {open + "\xF0\x9F", "\x98", "\x80" + end}, true},
      {"character split before an empty last fragment", {open + "\xE2\x82", "\xAC" + end, ""}, true},
      {"overlong two-byte form", {open + "\xC0\xAF" + end}, false},
      {"overlong three-byte form", {open + "\xE0\x80\xAF" + end}, false},
      {"overlong four-byte form", {open + "\xF0\x80\x80\xAF" + end}, false},
      {"surrogate", {open + "\xED\xA0\x80" + end}, false},
      {"above U+10FFFF", {open + "\xF4\x90\x80\x80" + end}, false},
      {"lead byte above F4", {open + "\xF5\x80\x80\x80" + end}, false},
      {"continuation byte without a lead", {open + "\x80" + end}, false},
      {"truncated before another character", {open + "\xE2\x82" + end}, false},
      {"truncated at the end of the message", {open + "\xC3"}, false},
      {"truncated before an empty last fragment", {open + "\xC3", ""}, false},
      {"invalid across fragments", {open + "\xE0", "\x80\xAF" + end}, false},
      {"truncated at a fragment's end", {open + "\xC3", "A" + end}, false},
  };
  Received received;
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    WsClient client;
    ASSERT_EQ(client.Connect(port_, page_origin_), 101);
    ASSERT_TRUE(client.SendFragments(c.pieces));
    if (c.valid) {
      ASSERT_TRUE(received.WaitNext());
      std::string whole;
      for (const std::string& piece : c.pieces) whole += piece;
      expected.push_back(whole);
      // The session stays open for the next message.
      ASSERT_TRUE(client.SendFragments({open + "next" + end}));
      ASSERT_TRUE(received.WaitNext());
      expected.push_back(open + "next" + end);
    } else {
      EXPECT_TRUE(client.WaitClosed(10000));
      EXPECT_EQ(client.closeStatus(), 1007);
      EXPECT_EQ(log.Count("a text message is not valid UTF-8"), 1);
    }
  }
  EXPECT_EQ(received.messages(), expected);
}

// An idle session that answers the server's pings stays; one whose peer
// answers nothing is closed once the limit passes, and frees its place.
TEST(EventEndpointIdleTest, SessionsThatDoNotAnswerPingsAreClosed) {
  constexpr int kPingSeconds = 1;
  constexpr int kHangupSeconds = 3;
  RunningServer server(true, kPingSeconds, kHangupSeconds);
  const int port = server.WaitForPort();
  ASSERT_NE(port, 0);
  const std::string origin = "http://127.0.0.1:" + std::to_string(port);
  Received received;
  LogCapture log;
  WsClient silent;
  WsClient alive;
  ASSERT_EQ(silent.Connect(port, origin), 101);
  ASSERT_EQ(alive.Connect(port, origin), 101);
  // Longer than the limit; pings come every second while they are answered.
  const int answered = alive.AnswerPings((kHangupSeconds + 2) * 1000);
  EXPECT_GE(answered, 2);
  // By now the silent session is past its limit: closed, or closing.
  EXPECT_TRUE(silent.WaitClosed(kHangupSeconds * 1000));
  EXPECT_TRUE(log.WaitFor("LWS_CALLBACK_CLOSED: "));
  // The session that answered still carries messages.
  ASSERT_TRUE(alive.SendFragments({"[\"greet\",1]"}));
  ASSERT_TRUE(received.WaitNext());
  EXPECT_EQ(log.Count("LWS_CALLBACK_CLOSED: "), 1);
}

// A WebSocket handshake comes on a connection of its own: after a request
// served on the same connection it is refused.
TEST_F(EventEndpointTest, HandshakeOnAReusedConnectionIsRefused) {
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
  test_clients::HttpConnection connection;
  ASSERT_TRUE(connection.Open(port_));
  ASSERT_TRUE(connection.Send("GET /app.js HTTP/1.1\r\n" + host + "\r\n"));
  ASSERT_EQ(connection.Next().status, 200);
  ASSERT_TRUE(connection.Send("GET / HTTP/1.1\r\n" + host + "Origin: " + page_origin_ +
                              "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                              "Sec-WebSocket-Version: 13\r\n"
                              "Sec-WebSocket-Protocol: event-protocol\r\n\r\n"));
  EXPECT_EQ(connection.Next().status, 400);
}

TEST(EventEndpointUnprotectedTest, AnyOriginOpensASessionWithoutProtection) {
  RunningServer server(false);
  const int port = server.WaitForPort();
  ASSERT_NE(port, 0);
  WsClient without_origin;
  EXPECT_EQ(without_origin.Connect(port, "-"), 101);
  WsClient foreign;
  EXPECT_EQ(foreign.Connect(port, "https://braidnet.example", "braidnet.example"), 101);
}

}  // namespace
