/*
 * Builds the connect, disconnect and connected-server calls and parses their replies. Each call
 * fills a HandlerSpec with one request, its event filters and a time-out, then hands it to RunCall
 * with a parser whose true return completes the call. ParseServerInfo turns the service's server
 * object into a ServerInfo; both ParseConnectReply and ParseConnectedServerReply use it.
 * Disconnect and DisconnectAtExit share RunDisconnect and differ only in endsWhenRefused.
 */
#include "sdk/connectioncalls.h"

#include <cstdlib>
#include <string>

#include "base/safejson.h"
#include "sdk/recordfields.h"
#include "sdk/typedcall.h"

namespace braidnetsdk {
namespace {

// ReadTextList writes up to this many rows, so ServerInfo's publicIP array must hold at least 12
// rows.
constexpr int16_t kMaxPublicIPs = 12;
// Same rule for dnsIP: at least 3 rows.
constexpr int16_t kMaxDnsIPs = 3;
const char kPrivatePrefix[] = "private";
// Drops the terminating null, giving 7, the length compared and erased below.
constexpr size_t kPrivatePrefixLength = sizeof(kPrivatePrefix) - 1;

// A flag of the server object: set only by the exact text "yes".
bool ReadYes(const Json::Value& payload, const char* key) {
  // Only the exact string matches: "Yes", "true" or a JSON true all read as false.
  return braidnet::json::hasMember(payload, key) && braidnet::json::getString(payload, key) == "yes";
}

// A base-10 number at the start of |text| (after blanks, with an optional
// sign); 0 without digits, clamped to the 32-bit range.
int32_t ReadDecimal(const std::string& text) {
  // strtoll gives 0 when there are no digits and stops at the first non-digit. For example,
  // "42abc" gives 42, "" gives 0 and "5000000000" clamps to INT32_MAX.
  const long long value = strtoll(text.c_str(), nullptr, 10);
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

// Fills up to |max| rows of |rows| with the texts of |list|; the count.
template <size_t N>
int16_t ReadTextList(const Json::Value& list, char (*rows)[N], int16_t max) {
  int16_t count = 0;
  ForEachElement(list, static_cast<size_t>(max),
                 [&](const Json::Value& value) { CopyUtf8Text(rows[count++], N, braidnet::json::asString(value)); });
  return count;
}

}  // namespace

// Only 6 and 7 give null, which Connect refuses with kSdkError. Every other unlisted value, 5 and
// negatives included, gives "auto"; for example, 8 gives "auto".
const char* ConnectMethodText(int32_t method) {
  switch (method) {
    case kConnectUser: return "user";
    case kConnectUserPrivate: return "userprivate";
    case kConnectUserPublic: return "userpublic";
    case kConnectLast: return "last";
    case kConnectP2p: return "p2p";
    case 6:
    case 7: return nullptr;
    case kConnectIgnoreLast: return "ignorelast";
    default: return "auto";
  }
}

void ParseServerInfo(const Json::Value& payload, ServerInfo* info) {
  using braidnet::json::getString;
  using braidnet::json::member;
  *info = ServerInfo();
  // The reset above means members absent from this payload keep their defaults, not values left
  // from an earlier parse of the same record.
  info->isPrivate = ReadYes(payload, "private");
  info->isPremium = ReadYes(payload, "premium");
  info->selfHosted = ReadYes(payload, "selfHosted");
  info->torrent = ReadYes(payload, "torrent");
  info->residentialProxy = ReadYes(payload, "residentialProxy");

  std::string country = getString(payload, "country");
  // The prefix is stripped only when the server is marked private; a country shorter than 7 bytes
  // never matches. For example, "privateXX" becomes "XX".
  if (info->isPrivate && country.compare(0, kPrivatePrefixLength, kPrivatePrefix) == 0) {
    country.erase(0, kPrivatePrefixLength);
  }
  CopyUtf8Text(info->country, sizeof(info->country), country);
  ReadTextMember(payload, "city", info->city, sizeof(info->city));
  // "num" arrives as text: "17" gives 17, and a missing member gives 0.
  info->num = ReadDecimal(getString(payload, "num"));
  ReadTextMember(payload, "dc", info->dc, sizeof(info->dc));
  // At most 256 bytes, cut on a character boundary.
  ReadTextMember(payload, "displayName", info->displayName, sizeof(info->displayName));

  info->publicIPCount = ReadTextList(member(payload, "publicIP"), info->publicIP, kMaxPublicIPs);
  info->dnsIPCount = ReadTextList(member(payload, "dnsIP"), info->dnsIP, kMaxDnsIPs);
}

bool ParseConnectReply(const std::string& name, const std::string& text, const Json::Value& message,
                       ServerResult& result) {
  // Element 1 of the message array is the payload.
  const Json::Value& payload = braidnet::json::element(message, 1);
  if (name == "report_login_error" || name == "report_connect_error") {
    // The service's "type" becomes the result's code and "msg" its text.
    SdkResult::Set(result, braidnet::json::getInt(payload, "type"), braidnet::json::getString(payload, "msg"));
    return true;
  }
  if (name == "report_connected_server") {
    ParseServerInfo(payload, &result.server);
    // Returning false keeps the call open. The server stays in |result| so that the later state
    // report completes with it.
    return false;
  }
  if (name == "report_current_state") {
    // Connect's filter lets only the CONNECTED state through, so reaching here means the
    // connection is up.
    result.isError = false;
    return true;
  }
  return false;
}

bool ParseConnectedServerReply(const std::string& name, const std::string& text, const Json::Value& message,
                               ServerResult& result) {
  // Any other message leaves the call waiting.
  if (name != "report_connected_server") return false;
  result.isError = false;
  ParseServerInfo(braidnet::json::element(message, 1), &result.server);
  return true;
}

ServerResult Connect(SdkClient* client, int32_t method, ResultCallback<ServerResult> callback, void* userData) {
  const char* methodText = ConnectMethodText(method);
  // Refused methods fail here before anything is sent.
  if (!methodText) return SdkErrorResult<ServerResult>(kSdkError);
  Json::Value payload(Json::objectValue);
  payload["server"] = methodText;
  Json::Value connected(Json::objectValue);
  // This member filter keeps state reports other than CONNECTED away from the parser.
  connected["state"] = CONNECTED;
  HandlerSpec spec;
  HandlerSpec::AddRequest(spec, "server_auto_connect", payload);
  HandlerSpec::AddEventFilter(spec, "report_current_state", connected);
  HandlerSpec::AddEventFilter(spec, "report_connected_server");
  HandlerSpec::AddEventFilter(spec, "report_connect_error");
  HandlerSpec::AddEventFilter(spec, "report_login_error");
  spec.timeoutMs = kConnectTimeoutMs;
  return RunCall<ServerResult>(client, std::move(spec),
                               CallOptions::OneShot(callback != nullptr, "server_auto_connect"), ParseConnectReply,
                               MakeOneShotInvoker(callback, userData));
}

namespace {

StateResult RunDisconnect(SdkClient* client, const char* reason, bool endsWhenRefused,
                          ResultCallback<StateResult> callback, void* userData) {
  HandlerSpec spec;
  spec.endsWhenRefused = endsWhenRefused;
  // A null or empty reason both send the request with a null payload.
  if (reason && *reason) {
    Json::Value payload(Json::objectValue);
    payload["extendedDisconnectReason"] = reason;
    HandlerSpec::AddRequest(spec, "server_disconnect", payload);
  } else {
    HandlerSpec::AddRequest(spec, "server_disconnect");
  }
  // Two filters, so a report of either state completes the call.
  for (int32_t state : {LOGGED_IN, LOGGED_OUT}) {
    Json::Value members(Json::objectValue);
    members["state"] = state;
    HandlerSpec::AddEventFilter(spec, "report_current_state", members);
  }
  spec.timeoutMs = kDisconnectTimeoutMs;
  return RunCall<StateResult>(client, std::move(spec), CallOptions::OneShot(callback != nullptr), ParseStateReply,
                              MakeOneShotInvoker(callback, userData));
}

}  // namespace

StateResult Disconnect(SdkClient* client, const char* reason, ResultCallback<StateResult> callback, void* userData) {
  // false: a refused connection does not end the call early, so it waits for the 10 s time-out.
  return RunDisconnect(client, reason, false, callback, userData);
}

StateResult DisconnectAtExit(SdkClient* client, const char* reason, ResultCallback<StateResult> callback,
                             void* userData) {
  // true: a refused connect attempt at registration ends the call at once.
  return RunDisconnect(client, reason, true, callback, userData);
}

ServerResult RequestConnectedServer(SdkClient* client, ResultCallback<ServerResult> callback, void* userData) {
  // The request is sent once. Every later "report_connected_server" runs the parser, which
  // completes on each such report.
  return RequestAndFollow<ServerResult>(client, "request_connected_server", "report_connected_server",
                                        ParseConnectedServerReply, callback, userData);
}

}  // namespace braidnetsdk
