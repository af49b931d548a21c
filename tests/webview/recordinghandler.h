#ifndef TESTS_WEBVIEW_RECORDINGHANDLER_H_
#define TESTS_WEBVIEW_RECORDINGHANDLER_H_

#include <json/json.h>

#include <string>
#include <utility>
#include <vector>

#include "desktopui/basicmessagehandler.h"

namespace webview_test {

// Records the commands a page sends, with their data, in order.
struct RecordingHandler : BasicMessageHandler {
  void HandleCommand(const std::string& cmd, const Json::Value& data) override {
    commands.push_back({cmd, data});
  }
  int Count(const std::string& cmd) const {
    int n = 0;
    for (const auto& c : commands) n += c.first == cmd;
    return n;
  }
  std::vector<Json::Value> Data(const std::string& cmd) const {
    std::vector<Json::Value> all;
    for (const auto& c : commands) {
      if (c.first == cmd) all.push_back(c.second);
    }
    return all;
  }
  std::vector<std::pair<std::string, Json::Value>> commands;
};

}  // namespace webview_test

#endif  // TESTS_WEBVIEW_RECORDINGHANDLER_H_
