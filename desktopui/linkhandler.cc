#include "desktopui/linkhandler.h"

#include <json/json.h>

#include <chrono>
#include <thread>
#include <vector>

#include "base/safejson.h"
#include "sdk/generalcalls.h"
#include "sdk/sdkclient.h"

namespace {

const char kSchemePrefix[] = "braidnet://";
const char kServiceAction[] = "V2.0";
const char kPageAction[] = "in-app";
constexpr size_t kMinPieces = 4;
constexpr size_t kActionPiece = 2;
constexpr int kConnectPollMs = 5;

// The non-empty pieces of |text| between slashes, in order.
std::vector<std::string> splitPieces(const std::string& text) {
  std::vector<std::string> pieces;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

// Waits until |client| is connected to the service, at most |waitMs|.
void waitForConnection(braidnetsdk::SdkClient* client, int waitMs) {
  braidnetsdk::WebsocketImpl* connection = client ? client->connection() : nullptr;
  if (!connection) return;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  while (!connection->IsConnected() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kConnectPollMs));
  }
}

// Hands |url| to the service through a client of its own. The request is
// queued at once; the client goes once it is connected (its end writes out
// what is queued) or the wait is over.
void forwardToService(const std::string& url, const LinkForwarding& forwarding) {
  Json::Value payload(Json::objectValue);
  payload["url"] = url;
  const std::string payloadText = braidnet::json::write(payload);
  braidnetsdk::SdkClient* client = braidnetsdk::Create(forwarding.port);
  braidnetsdk::SendRequestJson(client, "handle_url_scheme", payloadText.c_str());
  waitForConnection(client, forwarding.connectWaitMs);
  braidnetsdk::Destroy(client);
}

}  // namespace

bool handleUrlScheme(const std::string& argument, std::string& link) {
  return handleUrlScheme(argument, link, LinkForwarding());
}

bool handleUrlScheme(const std::string& argument, std::string& link, const LinkForwarding& forwarding) {
  if (argument.compare(0, sizeof(kSchemePrefix) - 1, kSchemePrefix) != 0) return false;
  const std::vector<std::string> pieces = splitPieces(argument);
  if (pieces.size() < kMinPieces) return true;
  const std::string& action = pieces[kActionPiece];
  if (action == kServiceAction) {
    forwardToService(argument, forwarding);
  } else if (action == kPageAction) {
    link = argument;
  }
  return true;
}
