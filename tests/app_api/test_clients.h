#ifndef TESTS_APP_API_TEST_CLIENTS_H_
#define TESTS_APP_API_TEST_CLIENTS_H_

#include <map>
#include <string>
#include <vector>

// Small blocking clients for the local web server's tests. Every socket has
// a receive time-out, so a server that doesn't answer fails the test instead
// of hanging it.
namespace test_clients {

struct HttpResponse {
  int status = 0;                             // 0: closed without an answer
  std::map<std::string, std::string> headers;  // names in lower case
  std::string headerText;                      // the raw header block
  std::string body;

  // A header's value ("" when absent); |name| in lower case.
  std::string header(const std::string& name) const {
    auto found = headers.find(name);
    return found == headers.end() ? std::string() : found->second;
  }
};

// A socket connected to 127.0.0.1:|port| with the receive time-out, or -1;
// with a receive buffer of |receiveBuffer| bytes when above 0.
int ConnectTo(int port, int receiveBuffer = 0);
// Sends all of |data|; false when the connection failed.
bool SendAll(int fd, const std::string& data);

// Sends |request| as it is and reads until the server closes.
HttpResponse SendRaw(int port, const std::string& request);
// Sends |pieces| with a pause of |pauseMs| after each, then reads until the
// server closes.
HttpResponse SendInPieces(int port, const std::vector<std::string>& pieces, int pauseMs);

// A GET (or |method|) of |target| with Host "127.0.0.1:port" unless |host|
// is given ("-" leaves Host out), "Connection: close" and |extraHeaders|
// (each ending in CR LF).
HttpResponse Fetch(int port, const std::string& target, const std::string& extraHeaders = "",
                   const std::string& host = "", const std::string& method = "GET",
                   const std::string& body = "");

// One kept-alive connection: requests sent as they are, answers read one
// at a time (each body by its Content-Length).
class HttpConnection {
 public:
  ~HttpConnection();
  bool Open(int port);
  bool Send(const std::string& data);
  // The next answer; status 0 when the server closed without one.
  HttpResponse Next();
  // True when the server ends the connection with nothing more to read.
  bool Closed();

 private:
  int fd_ = -1;
  std::string buffered_;
};

// One client frame (opcode 1 text, 0 continuation), masked as a client's
// must be unless |masked| is false.
std::string WsFrame(unsigned char opcode, bool fin, const std::string& payload,
                    bool masked = true);

// A WebSocket client of the "event-protocol" endpoint. Small frames go out
// at once (no waiting for the server's acknowledgement).
class WsClient {
 public:
  ~WsClient();
  // Opens the session; |origin| "-" sends no Origin. The handshake status
  // (101) or 0 when the server closed without an answer.
  int Connect(int port, const std::string& origin, const std::string& host = "");
  // Sends a text message as these fragments (one piece: one frame).
  bool SendFragments(const std::vector<std::string>& pieces);
  // True once the server has closed the session (close frame or end of
  // stream) within the time-out; other frames are skipped.
  bool WaitClosed(int timeoutMs);
  // Answers each ping with a pong, as a browser does, for |durationMs|: the
  // pings answered, or -1 when the server closed the session meanwhile.
  int AnswerPings(int durationMs);
  // The status of the server's close frame, 0 when none came.
  int closeStatus() const { return closeStatus_; }
  // One frame (opcode 1 text, 0 continuation), masked as a client's must be
  // unless |masked| is false.
  bool SendFrame(unsigned char opcode, bool fin, const std::string& payload, bool masked = true);
  // Sends |data| as it is (frames made with WsFrame, several at once).
  bool SendBytes(const std::string& data);

 private:
  // The next whole frame from the server within |timeoutMs|: 1, 0 on
  // time-out, -1 at the end of the stream.
  int ReadFrame(int timeoutMs, unsigned char* opcode, std::string* payload);

  int fd_ = -1;
  int closeStatus_ = 0;
  std::string buffered_;  // received bytes not yet taken as a frame
};

// Makes the server's ends of the connections |clients| (the server runs in
// this process) take about |bytes| at a time, so that an answer goes out
// over many writable turns of its loop, or stays under way while the
// client doesn't read. True when every end was found.
bool LimitServerSendBuffers(const std::vector<int>& clients, int bytes);
// True while the server (running in this process) holds its end of the
// connection |client| open.
bool ServerEndOpen(int client);

// Names of this process's sockets that lack close-on-exec.
std::vector<std::string> InheritableSockets();

// The output of a shell command (the tests' own fixed text).
std::string CommandOutput(const std::string& command);

}  // namespace test_clients

#endif  // TESTS_APP_API_TEST_CLIENTS_H_
