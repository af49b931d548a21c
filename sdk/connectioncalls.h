#ifndef SDK_CONNECTIONCALLS_H_
#define SDK_CONNECTIONCALLS_H_

#include <json/json.h>

#include <cstdint>
#include <string>
#include <type_traits>

#include "sdk/sdkcall.h"
#include "sdk/sdkclient.h"
#include "sdk/sdkresult.h"
#include "sdk/serverinfo.h"
#include "sdk/statecalls.h"

namespace braidnetsdk {

struct ServerResult : SdkResult {
  ServerInfo server;
};

static_assert(std::is_trivially_copyable<ServerResult>::value, "ServerResult is copied byte for byte");

// How Connect picks the server; the value's text goes into the request.
// Values not listed connect like kConnectAuto; 6 and 7 are refused.
enum ConnectMethod : int32_t {
  kConnectUser = 0,
  kConnectUserPrivate = 1,
  kConnectUserPublic = 2,
  kConnectLast = 3,
  kConnectP2p = 4,
  kConnectAuto = 5,
  kConnectIgnoreLast = 9,
};

constexpr int64_t kConnectTimeoutMs = 60000;
constexpr int64_t kDisconnectTimeoutMs = 10000;

// The "server" text of a connect request; null for the refused methods.
const char* ConnectMethodText(int32_t method);

// Fills |info| from a server object of the service. Anything that is not an
// object, and members of the wrong type, leave the defaults.
void ParseServerInfo(const Json::Value& payload, ServerInfo* info);

// The reply parser of Connect: login and connect errors complete the call
// with the service's code and text; the connected server is stored without
// completing; the state report (only "CONNECTED" reaches it) completes it.
bool ParseConnectReply(const std::string& name, const std::string& text, const Json::Value& message,
                       ServerResult& result);

// "report_connected_server" fills the server and completes.
bool ParseConnectedServerReply(const std::string& name, const std::string& text, const Json::Value& message,
                               ServerResult& result);

// Asks the service to connect (one-shot, 60 s). It completes when the state
// becomes "CONNECTED", with the server reported before it, or with the
// service's login, connect or "server_auto_connect" settings error.
ServerResult Connect(SdkClient* client, int32_t method, ResultCallback<ServerResult> callback, void* userData);

// Asks the service to disconnect (one-shot, 10 s); a non-empty |reason| goes
// along as "extendedDisconnectReason". It completes when the state becomes
// "LOGGED_IN" or "LOGGED_OUT".
StateResult Disconnect(SdkClient* client, const char* reason, ResultCallback<StateResult> callback, void* userData);

// Disconnect for a program that is ending: a service that is gone (its port
// refuses connections) ends the call at once with "Unable to connect" (3845)
// instead of at the time-out; a silent service still has the 10 s.
StateResult DisconnectAtExit(SdkClient* client, const char* reason, ResultCallback<StateResult> callback,
                             void* userData);

// Asks for the connected server and follows every later report (persistent).
// Without a callback it returns the first report.
ServerResult RequestConnectedServer(SdkClient* client, ResultCallback<ServerResult> callback, void* userData);

}  // namespace braidnetsdk

#endif  // SDK_CONNECTIONCALLS_H_
