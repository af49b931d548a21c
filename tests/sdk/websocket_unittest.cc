#include "sdk/websocket.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "standins/service/standinservice.h"
#include "standins/service/wsframes.h"
#include "tests/sdk/sdktestutil.h"

namespace braidnetsdk {
namespace {

using standin::EncodeFrame;
using standin::HandshakeMode;
using standin::ReceivedFrame;
using testing_util::WaitBoundMs;

constexpr char kOrigin[] = "easywsclient://";

class WebSocketTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(service_.Start()); }

  std::string Url(const std::string& path = "") {
    return "ws://127.0.0.1:" + std::to_string(service_.port()) + "/" + path;
  }

  // Waits until the service counts the connection as open, so any raw bytes sent next reach this
  // client.
  std::unique_ptr<WebSocket> Open() {
    auto ws = WebSocket::FromUrl(Url(), kOrigin);
    EXPECT_TRUE(ws);
    if (ws) {
      EXPECT_TRUE(service_.WaitForOpenClients(1, WaitBoundMs(5000)));
    }
    return ws;
  }

  // Polls and dispatches until |done| holds; false after |seconds|.
  bool Pump(WebSocket& ws, const std::function<bool()>& done, int seconds = 5) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      ws.Poll(5);
      ws.Dispatch([this](const std::string& message) { messages_.push_back(message); });
    }
    return true;
  }

  // The frames the service received with this opcode.
  std::vector<ReceivedFrame> FramesWith(uint8_t opcode) {
    std::vector<ReceivedFrame> found;
    for (const ReceivedFrame& frame : service_.Frames()) {
      if (frame.opcode == opcode) found.push_back(frame);
    }
    return found;
  }

  // Pumps the client until the service has |count| frames with |opcode|.
  bool PumpUntilFrames(WebSocket& ws, uint8_t opcode, size_t count) {
    return Pump(ws, [&] { return FramesWith(opcode).size() >= count; });
  }

  standin::StandinService service_;
  std::vector<std::string> messages_;
};

// The key line holds the same constant on every handshake. The request line carries the URL's
// path, with an empty path giving /. An empty origin leaves out the Origin header altogether.
TEST_F(WebSocketTest, HandshakeSendsFixedKeySubprotocolAndRootPath) {
  auto ws = Open();
  ASSERT_TRUE(ws);
  EXPECT_EQ(WebSocket::OPEN, ws->GetReadyState());
  const std::vector<std::string> heads = service_.Handshakes();
  ASSERT_EQ(1u, heads.size());
  const std::string& head = heads[0];
  EXPECT_EQ(0u, head.find("GET / HTTP/1.1\r\n")) << head;
  for (const std::string& line :
       {"Host: 127.0.0.1:" + std::to_string(service_.port()), std::string("Upgrade: websocket"),
        std::string("Connection: Upgrade"), std::string("Origin: easywsclient://"),
        std::string("Sec-WebSocket-Key: pT7wQe2LzR5nKd8yVh3sAg=="), std::string("Sec-WebSocket-Version: 13"),
        std::string("Sec-WebSocket-Protocol: event-protocol")}) {
    // Wrapping each header in CRLFs matches it as a whole line, not as part of a longer one.
    EXPECT_NE(std::string::npos, head.find("\r\n" + line + "\r\n")) << line;
  }

  auto chat = WebSocket::FromUrl(Url("chat"), "");
  ASSERT_TRUE(chat);
  ASSERT_TRUE(service_.WaitUntil([&] { return service_.Handshakes().size() == 2; },
                                 WaitBoundMs(5000)));
  const std::string second = service_.Handshakes()[1];
  EXPECT_EQ(0u, second.find("GET /chat HTTP/1.1\r\n"));
  EXPECT_EQ(std::string::npos, second.find("Origin:"));
}

TEST_F(WebSocketTest, HostLineLeavesOutPort80) {
  standin::StandinService port80(80);
  // The test needs to listen on port 80 itself; where that bind fails it is skipped rather than
  // failed.
  if (!port80.Start()) GTEST_SKIP() << "port 80 is taken";
  auto ws = WebSocket::FromUrl("ws://127.0.0.1/chat", kOrigin);
  ASSERT_TRUE(ws);
  ASSERT_TRUE(port80.WaitUntil([&] { return port80.Handshakes().size() == 1; }, WaitBoundMs(5000)));
  const std::string head = port80.Handshakes()[0];
  EXPECT_EQ(0u, head.find("GET /chat HTTP/1.1\r\nHost: 127.0.0.1\r\n")) << head;
}

// Only a status line of HTTP/1.1 with 101 opens the connection. The reason phrase and the headers
// shown, even a wrong Sec-WebSocket-Accept, make no difference. The third argument to FromUrl
// bounds the wait for the answer.
TEST_F(WebSocketTest, OnlyStatus101OpensWhateverTheHeaders) {
  struct Case {
    const char* answer;
    bool opens;
  } cases[] = {
      {"HTTP/1.1 101 Whatever\r\nSec-WebSocket-Accept: wrong\r\nX-Other: 1\r\n\r\n", true},
      {"HTTP/1.1 101 Switching Protocols\r\n\r\n", true},
      {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", false},
      {"HTTP/1.0 101 Switching Protocols\r\n\r\n", false},
      {"garbage\r\n\r\n", false},
  };
  for (const Case& c : cases) {
    service_.SetHandshakeAnswer(c.answer);
    auto ws = WebSocket::FromUrl(Url(), kOrigin, 1000);
    EXPECT_EQ(c.opens, ws != nullptr) << c.answer;
  }
}

// The service reads the request and never answers. FromUrl gives up by its timeout argument, well
// inside the scaled two seconds, and the handshake was still sent exactly once.
TEST_F(WebSocketTest, SilentListenerFailsTheOpenAfterTheHandshakeTimeout) {
  service_.SetHandshakeMode(HandshakeMode::kSilent);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(WebSocket::FromUrl(Url(), kOrigin, 100));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(WaitBoundMs(2000)));
  EXPECT_EQ(1u, service_.Handshakes().size());
}

// Each of these is refused before any handshake is sent: a scheme other than ws, no host, a
// 120-character path and a 200-character origin.
TEST_F(WebSocketTest, UrlsThatCannotOpen) {
  EXPECT_FALSE(WebSocket::FromUrl("http://127.0.0.1:1/", kOrigin));
  EXPECT_FALSE(WebSocket::FromUrl("ws://", kOrigin));
  EXPECT_FALSE(WebSocket::FromUrl("ws://127.0.0.1:" + std::to_string(service_.port()) + "/" + std::string(120, 'a'),
                                  kOrigin));
  EXPECT_FALSE(WebSocket::FromUrl(Url(), std::string(200, 'o')));
  EXPECT_TRUE(service_.Handshakes().empty());
}

// Sizes 0 and 125 use the 7-bit length, 126 and 65535 the 16-bit form, and 65536 the 64-bit form.
// Every frame is final and masked with the same four bytes, and the payload the service unmasks
// must equal the letters sent.
TEST_F(WebSocketTest, LengthFormsAndMask) {
  auto ws = Open();
  ASSERT_TRUE(ws);
  struct Case {
    size_t size;
    int form;
  } cases[] = {{0, 7}, {125, 7}, {126, 16}, {65535, 16}, {65536, 64}};
  size_t sent = 0;
  for (const Case& c : cases) {
    std::string payload(c.size, '\0');
    for (size_t i = 0; i < c.size; ++i) payload[i] = static_cast<char>('a' + i % 26);
    ws->Send(payload);
    // ++sent makes the target the running total of text frames sent so far.
    ASSERT_TRUE(PumpUntilFrames(*ws, 0x1, ++sent));
    const ReceivedFrame frame = FramesWith(0x1).back();
    EXPECT_TRUE(frame.fin);
    EXPECT_TRUE(frame.masked);
    EXPECT_EQ(c.form, frame.lengthForm) << c.size;
    EXPECT_EQ(0xA7, frame.mask[0]);
    EXPECT_EQ(0xC3, frame.mask[1]);
    EXPECT_EQ(0xE9, frame.mask[2]);
    EXPECT_EQ(0x1D, frame.mask[3]);
    EXPECT_EQ(payload, frame.payload);
  }
  // Binary data goes out under opcode 2 with its bytes unchanged.
  ws->SendBinary(std::vector<uint8_t>{1, 2, 3});
  ASSERT_TRUE(PumpUntilFrames(*ws, 0x2, 1));
  EXPECT_EQ(std::string("\x01\x02\x03"), FramesWith(0x2)[0].payload);
}

// A ping is answered during Poll with a pong that is masked like data frames and echoes the ping's
// payload. The ping itself is never handed to Dispatch.
TEST_F(WebSocketTest, PingIsAnsweredWithMaskedPong) {
  auto ws = Open();
  ASSERT_TRUE(ws);
  service_.SendRaw(EncodeFrame(0x9, "abc"));
  ASSERT_TRUE(PumpUntilFrames(*ws, 0xA, 1));
  const ReceivedFrame pong = FramesWith(0xA)[0];
  EXPECT_TRUE(pong.masked);
  EXPECT_EQ(0x1D, pong.mask[3]);
  EXPECT_EQ("abc", pong.payload);
  EXPECT_TRUE(messages_.empty());
}

// A text message sent in three fragments, with a ping between them, is joined into one message.
// The ping is still answered, and the whole frame that follows is delivered after the joined
// message.
TEST_F(WebSocketTest, FragmentsAreJoinedAcrossAPing) {
  auto ws = Open();
  ASSERT_TRUE(ws);
  service_.SendRaw(EncodeFrame(0x1, "Hel", false) + EncodeFrame(0x9, "p") + EncodeFrame(0x0, "lo ", false) +
                   EncodeFrame(0x0, "world", true) + EncodeFrame(0x1, "next"));
  ASSERT_TRUE(Pump(*ws, [&] { return messages_.size() >= 2; }));
  EXPECT_EQ((std::vector<std::string>{"Hello world", "next"}), messages_);
  ASSERT_TRUE(PumpUntilFrames(*ws, 0xA, 1));
  EXPECT_EQ("p", FramesWith(0xA)[0].payload);
}

// Only three bytes of a 300-byte frame arrive at first, and five poll rounds deliver nothing; the
// remaining bytes complete the frame.
TEST_F(WebSocketTest, FrameSplitOverPollsIsDeliveredWhenComplete) {
  auto ws = Open();
  ASSERT_TRUE(ws);
  const std::string frame = EncodeFrame(0x1, std::string(300, 'x'));
  service_.SendRaw(frame.substr(0, 3));
  for (int i = 0; i < 5; ++i) {
    ws->Poll(10);
    ws->Dispatch([this](const std::string& message) { messages_.push_back(message); });
  }
  EXPECT_TRUE(messages_.empty());
  service_.SendRaw(frame.substr(3));
  ASSERT_TRUE(Pump(*ws, [&] { return !messages_.empty(); }));
  EXPECT_EQ(std::string(300, 'x'), messages_[0]);
}

// Both headers use the 64-bit length form, and topBit sets the highest bit of that length. After
// either one, the client delivers the message before it and nothing after it, sends an empty close
// frame, and the connection ends.
TEST_F(WebSocketTest, InvalidLengthsCloseAndDeliverNothingMore) {
  const std::string tooLong = std::string("\x81\x7F\x00\x00\x00\x00\x01\x00\x00\x01", 10);  // 16 MiB + 1
  const std::string topBit = std::string("\x81\x7F\x80\x00\x00\x00\x00\x00\x00\x01", 10);
  for (const std::string& header : {topBit, tooLong}) {
    service_.ClearRecords();
    messages_.clear();
    auto ws = Open();
    ASSERT_TRUE(ws);
    // A single body byte follows the bad header, then a valid frame that the client must no longer
    // deliver.
    service_.SendRaw(EncodeFrame(0x1, "before") + header + "x" + EncodeFrame(0x1, "after"));
    ASSERT_TRUE(Pump(*ws, [&] { return ws->GetReadyState() == WebSocket::CLOSED; }));
    EXPECT_EQ(std::vector<std::string>{"before"}, messages_);
    ASSERT_TRUE(service_.WaitUntil([&] { return FramesWith(0x8).size() == 1; }, WaitBoundMs(5000)));
    const ReceivedFrame close = FramesWith(0x8)[0];
    EXPECT_TRUE(close.masked);
    EXPECT_EQ(0, close.mask[0] | close.mask[1] | close.mask[2] | close.mask[3]);
    EXPECT_TRUE(close.payload.empty());
    ASSERT_TRUE(service_.WaitForOpenClients(0, WaitBoundMs(5000)));
  }
}

// The first fragment is already kMaxMessageBytes long and the second adds one byte. The bound
// applies to the joined message, so the connection closes with nothing delivered.
TEST_F(WebSocketTest, MessageLargerThanTheBoundCloses) {
  auto ws = Open();
  ASSERT_TRUE(ws);
  service_.SendRaw(EncodeFrame(0x1, std::string(WebSocket::kMaxMessageBytes, 'a'), false) +
                   EncodeFrame(0x0, "b", true));
  // 16 MiB to read: slow under the sanitizers on a busy machine.
  ASSERT_TRUE(Pump(*ws, [&] { return ws->GetReadyState() == WebSocket::CLOSED; }, 60));
  EXPECT_TRUE(messages_.empty());
}

// When the service closes the connection, the client reaches CLOSED and a later Send changes
// nothing. When closed locally, the client is CLOSING at once and drops a Send made during that
// state, so no text frame reaches the service. It reaches CLOSED after its close frame is sent.
TEST_F(WebSocketTest, CloseFromEitherSide) {
  auto ws = Open();
  ASSERT_TRUE(ws);
  service_.CloseClients();
  ASSERT_TRUE(Pump(*ws, [&] { return ws->GetReadyState() == WebSocket::CLOSED; }));
  ws->Send("ignored once closed");
  ws->Poll(0);
  EXPECT_EQ(WebSocket::CLOSED, ws->GetReadyState());
  ASSERT_TRUE(service_.WaitForOpenClients(0, WaitBoundMs(5000)));
  service_.ClearRecords();

  auto other = Open();
  ASSERT_TRUE(other);
  other->Close();
  EXPECT_EQ(WebSocket::CLOSING, other->GetReadyState());
  other->Send("dropped while closing");
  ASSERT_TRUE(Pump(*other, [&] { return other->GetReadyState() == WebSocket::CLOSED; }));
  ASSERT_TRUE(service_.WaitUntil([&] { return FramesWith(0x8).size() == 1; }, WaitBoundMs(5000)));
  EXPECT_TRUE(FramesWith(0x1).empty());
}

// Three rounds in which the service drops the connection 2 ms into a stream of 1 MiB binary sends,
// which stops once the client leaves OPEN. Each time, the client must notice the reset and reach
// CLOSED.
TEST_F(WebSocketTest, PeerGoneWhileWritingDoesNotRaiseSigpipe) {
  // With SIGPIPE at its default action a write to a reset connection would
  // end this test program.
  struct sigaction old;
  struct sigaction dfl = {};
  dfl.sa_handler = SIG_DFL;
  // The previous action is saved here and put back at the end.
  sigaction(SIGPIPE, &dfl, &old);
  for (int round = 0; round < 3; ++round) {
    auto ws = Open();
    ASSERT_TRUE(ws);
    std::thread dropper([this] {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      service_.DropClients();
    });
    const std::string chunk(1 << 20, 'z');
    for (int i = 0; i < 200 && ws->GetReadyState() == WebSocket::OPEN; ++i) {
      ws->SendBinary(chunk);
      ws->Poll(0);
    }
    dropper.join();
    ASSERT_TRUE(Pump(*ws, [&] { return ws->GetReadyState() == WebSocket::CLOSED; }));
    ASSERT_TRUE(service_.WaitForOpenClients(0, WaitBoundMs(5000)));
    service_.ClearRecords();
  }
  sigaction(SIGPIPE, &old, nullptr);
}

TEST_F(WebSocketTest, SocketIsCloseOnExec) {
  // Only the client's own descriptor: other threads (the stand-in's) open
  // and close theirs meanwhile, and a number may be reused at any moment.
  auto ws = Open();
  ASSERT_TRUE(ws);
  const int fd = ws->GetSocketFd();
  ASSERT_GE(fd, 0);
  const int flags = fcntl(fd, F_GETFD);
  ASSERT_GE(flags, 0);
  EXPECT_TRUE(flags & FD_CLOEXEC);
  ws->Close();
  ASSERT_TRUE(Pump(*ws, [&] { return ws->GetReadyState() == WebSocket::CLOSED; }));
  // Once CLOSED, the client holds no descriptor and reports -1.
  EXPECT_EQ(-1, ws->GetSocketFd());
}

}  // namespace
}  // namespace braidnetsdk
