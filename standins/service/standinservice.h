#ifndef STANDINS_SERVICE_STANDINSERVICE_H_
#define STANDINS_SERVICE_STANDINSERVICE_H_

#include <json/json.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "standins/service/wsframes.h"

namespace standin {

// One request as the service received it: [name, payload, tag].
struct ReceivedRequest {
  std::string name;
  Json::Value payload;
  std::string tag;   // "braidnet_sdk" from the desktop client
  std::string text;  // the whole message text
};

enum class HandshakeMode {
  kAnswer,  // answer 101 (or the scripted answer)
  kSilent,  // accept the connection and never answer
  kReject,  // answer 503 and close
};

// A stand-in for the bonding service: a WebSocket server on 127.0.0.1 with
// the subprotocol "event-protocol". It reads [name, payload, tag] requests,
// answers them with [name, payload] reports from a table of responders
// (state, connected server, settings, networks, statistics, sharing), pushes
// events, and records everything it received. Tests script it: replace
// responders and stored reports, go silent, close, drop, restart, flood.
// All methods are safe from any thread; responders run on the server's
// thread without its lock held, so they may call the service.
class StandinService {
 public:
  // Builds the [name, payload] messages answering one request.
  using Responder = std::function<std::vector<Json::Value>(const Json::Value& payload)>;
  using RequestObserver = std::function<void(const ReceivedRequest& request)>;

  static constexpr int kDefaultPort = 9330;
  static constexpr size_t kMaxMessageBytes = 16 * 1024 * 1024;

  // |port| 0 takes a free port at Start.
  explicit StandinService(int port = 0);
  ~StandinService();
  StandinService(const StandinService&) = delete;
  StandinService& operator=(const StandinService&) = delete;

  // Listens on 127.0.0.1 and starts serving. False when the port is taken.
  bool Start();
  // Closes every connection and the listener.
  void Stop();
  // Stop, then Start on the same port.
  bool Restart();
  int port() const;

  // Scripting.
  void SetResponder(const std::string& request, Responder responder);  // null: no answer
  // Stores the payload requests are answered with. A stored
  // "report_login_error", "report_connect_error" or "report_settings_error"
  // (none at start; null clears) fails every connect with that report.
  void SetReport(const std::string& report, const Json::Value& payload);
  Json::Value Report(const std::string& report) const;
  // Stores the state; with |announce| every client gets report_current_state.
  void SetState(int state, bool announce = true);
  int state() const;
  void SetSilent(bool silent);  // record requests, answer none
  // Off: stop reading from open connections (their bytes pile up in the
  // sockets) while still writing to them.
  void SetReading(bool reading);
  // Sends |count| pings of |size| bytes to every open connection.
  void SendPings(size_t size, int count);
  void SetHandshakeMode(HandshakeMode mode);
  // Raw bytes sent in place of the proper handshake answer (empty: proper).
  // An answer that is not a 101 closes the connection after it.
  void SetHandshakeAnswer(const std::string& raw);
  void SetRequestObserver(RequestObserver observer);

  // Sending to every open connection; each returns how many it reached.
  int PushEvent(const std::string& name, const Json::Value& payload);
  int SendText(const std::string& text);
  int SendRaw(const std::string& bytes);
  // Keeps every connection's send buffer full of this event until StopFlood.
  void StartFlood(const std::string& name, const Json::Value& payload);
  void StopFlood();
  void CloseClients();  // close frame, then the TCP connection
  void DropClients();   // the TCP connection at once

  // What arrived (the newest 100000 requests and 10000 frames, at most 64 MiB of
  // frame payload, are kept).
  std::vector<ReceivedRequest> Requests() const;
  std::vector<ReceivedRequest> RequestsNamed(const std::string& name) const;
  std::vector<ReceivedFrame> Frames() const;
  std::vector<std::string> Handshakes() const;        // request heads
  std::vector<int64_t> HandshakeTimesMs() const;      // monotonic milliseconds
  int OpenClients() const;
  void ClearRecords();

  // Waits until |condition| holds, re-checking whenever something arrives
  // or a connection comes or goes; false after |timeoutMs|.
  bool WaitUntil(const std::function<bool()>& condition, int timeoutMs);
  bool WaitForRequests(const std::string& name, size_t count, int timeoutMs);
  bool WaitForOpenClients(int count, int timeoutMs);  // exactly count

 private:
  struct Client {
    int fd = -1;
    bool open = false;      // handshake answered
    bool ignoring = false;  // silent handshake: everything is dropped
    bool closeAfterFlush = false;
    bool dead = false;
    std::string in;
    std::string out;
    size_t outSent = 0;  // bytes at the front of |out| already written
    std::string fragments;
  };

  void InstallDefaultResponders();
  void Loop();
  void Wake();
  void AcceptLocked();
  void ReadLocked(Client& client);
  void ProcessLocked(Client& client, std::vector<ReceivedRequest>* requests);
  void HandshakeLocked(Client& client);
  void HandleMessageLocked(const std::string& text, std::vector<ReceivedRequest>* requests);
  void WriteLocked(Client& client);
  int BroadcastLocked(const std::string& frame);  // the connections reached
  void RefillFloodLocked();
  void ChangedLocked();
  void CloseAllLocked();

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t generation_ = 0;

  int port_;
  int listenFd_ = -1;
  int wakeFd_ = -1;
  bool stopping_ = false;
  bool dropAll_ = false;
  std::thread thread_;
  std::vector<std::unique_ptr<Client>> clients_;

  std::map<std::string, Responder> responders_;
  std::map<std::string, Json::Value> reports_;
  int state_ = 2;
  bool silent_ = false;
  bool reading_ = true;
  HandshakeMode handshakeMode_ = HandshakeMode::kAnswer;
  std::string handshakeAnswer_;
  RequestObserver observer_;
  std::string floodFrame_;

  std::deque<ReceivedRequest> requests_;
  std::deque<ReceivedFrame> frames_;
  size_t framesBytes_ = 0;
  std::vector<std::string> handshakes_;
  std::vector<int64_t> handshakeTimes_;
};

// [name, payload] as a JSON array.
Json::Value MakeMessage(const std::string& name, const Json::Value& payload);

// The stored reports a fresh service starts with, by report name.
std::map<std::string, Json::Value> DefaultReports();

}  // namespace standin

#endif  // STANDINS_SERVICE_STANDINSERVICE_H_
