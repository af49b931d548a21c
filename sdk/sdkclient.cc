#include "sdk/sdkclient.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "sdk/generalcalls.h"
#include "sdk/ispstatscache.h"
#include "sdk/statscalls.h"
#include "translations/locationnames.h"

namespace braidnetsdk {

void DefaultOptions(ClientOptions* options) {
  memset(options, 0, sizeof(*options));
  snprintf(options->host, sizeof(options->host), "%s", "127.0.0.1");
  options->port = 9330;
}

SdkClient::SdkClient(const ClientOptions& options, const ClientTuning& tuning)
    : statsMutex_(std::make_shared<std::mutex>()), statsRenewalMs_(tuning.statsRenewalMs) {
  RegisterLocationNames();
  snprintf(appName_, sizeof(appName_), "%s", options.appName);
  ConnectionParams params;
  params.clock = tuning.clock;
  params.reconnectDelayMs = tuning.reconnectDelayMs;
  params.handshakeTimeoutMs = tuning.handshakeTimeoutMs;
  char host[sizeof(options.host)];
  snprintf(host, sizeof(host), "%s", options.host);
  connection_ = std::make_unique<WebsocketImpl>(host, options.port, params);
  if (appName_[0] != '\0') SetAppName(this, appName_);
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    running_ = true;
  }
  statsThread_ = std::thread(&SdkClient::ResubscribeLoop, this);
}

SdkClient::~SdkClient() {
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    running_ = false;
    WakeStatsThread();
  }
  if (statsThread_.joinable()) statsThread_.join();
  // The connection thread runs the parsers that use the cache: it stops
  // first (or, when this runs in one of its callbacks, calls nothing more).
  WebsocketImpl::Dispose(std::move(connection_));
  FreeIspStats(ispStatsCache_);
}

void SdkClient::WakeStatsThread() {
  { std::lock_guard<std::mutex> guard(*statsMutex_); }
  statsCondition_.notify_all();
}

void SdkClient::SetStatsSubscribed(bool on) {
  statsSubscribed_ = on;
  WakeStatsThread();
}

void SdkClient::ResubscribeLoop() {
  std::unique_lock<std::mutex> guard(*statsMutex_);
  while (running_) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(statsRenewalMs_);
    while (running_ && statsCondition_.wait_until(guard, deadline) != std::cv_status::timeout) {
    }
    if (!running_) break;
    // StatSubscribe wakes this thread through statsMutex_: not held here.
    // The flag is read under lock_, so a renewal cannot switch statistics
    // back on right after a caller switched them off.
    guard.unlock();
    {
      std::lock_guard<std::recursive_mutex> flagGuard(lock_);
      if (statsSubscribed_ && running_) StatSubscribe(this, 1, 0, nullptr);
    }
    guard.lock();
  }
}

SdkClient* Create(int port) {
  ClientOptions options;
  DefaultOptions(&options);
  options.port = static_cast<uint16_t>(port);
  return new SdkClient(options);
}

void Destroy(SdkClient* client) { delete client; }

}  // namespace braidnetsdk
