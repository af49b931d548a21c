/*
 * Provides the helpers of the server tests: a log sink that keeps every line written while it
 * lives, a polling wait, a temporary copy of the web root, and a started server on that copy.
 * LogCapture's lines sit behind one mutex, with a condition variable notified on each new line, so
 * WaitFor sleeps between lines until enough match or its deadline passes.
 */
#include "tests/app_api/server_fixture.h"

#include <chrono>
#include <filesystem>
#include <thread>

#include "base/lograte.h"

namespace test_clients {

LogCapture::LogCapture() : state_(new Lines()) {
  // A period of 0 lets every rate-limited line through. The destructor puts back the default
  // period.
  braidnet::LogRate::SetPeriodMs(0);
  rtc::LogMessage::AddLogToStream(this, rtc::LS_INFO);
}

LogCapture::~LogCapture() {
  rtc::LogMessage::RemoveLogToStream(this);
  braidnet::LogRate::SetPeriodMs(braidnet::LogRate::kPeriodMs);
}

void LogCapture::OnLogMessage(const std::string& message) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->lines.push_back(message);
  state_->changed.notify_all();
}

std::vector<std::string> LogCapture::Matching(const std::string& text) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  std::vector<std::string> matching;
  for (const std::string& line : state_->lines) {
    if (line.find(text) != std::string::npos) matching.push_back(line);
  }
  return matching;
}

int LogCapture::Count(const std::string& text) { return static_cast<int>(Matching(text).size()); }

bool LogCapture::WaitFor(const std::string& text, int count, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::unique_lock<std::mutex> lock(state_->mutex);
  for (;;) {
    int found = 0;
    for (const std::string& line : state_->lines) {
      if (line.find(text) != std::string::npos) ++found;
    }
    if (found >= count) return true;
    // Each wake-up, spurious or not, rescans every line. Only the deadline ends the wait with
    // false.
    if (state_->changed.wait_until(lock, deadline) == std::cv_status::timeout) return false;
  }
}

bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    // done is tried before the deadline is checked, so it runs at least once even with a zero
    // timeout.
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// dir_ is declared before root_, so it exists when root_ is built from it.
FixtureRoot::FixtureRoot() : root_(dir_.file("root/")) {
  std::filesystem::copy(BRAIDNET_SOURCE_DIR "/tests/app_api/webroot", root_,
                        std::filesystem::copy_options::recursive);
  testing_util::WriteFile(dir_.file("secret.txt"), kSecret);
}

RunningServer::RunningServer(bool protect, int pingSeconds, int hangupSeconds,
                             int answerIdleSeconds, size_t maxConnections)
    : server_(new WebsocketServer("127.0.0.1", 0, web_.root(), "", protect)) {
  if (pingSeconds > 0) server_->SetSessionIdleLimits(pingSeconds, hangupSeconds);
  server_->SetConnectionLimits(maxConnections, answerIdleSeconds);
  server_->Start();
}

RunningServer::~RunningServer() { server_.reset(); }

int RunningServer::WaitForPort() {
  int port = 0;
  // WaitUntil gives up after 10 s by default. port then holds the last value read, which is 0 if
  // the server never listened.
  WaitUntil([&] { return (port = server_->ListeningPort()) != 0; });
  return port;
}

}  // namespace test_clients
