/*
 * Implements the web window interface without any toolkit, so tests can read back what the page
 * handler asked of it. Most calls do nothing, while page messages, page readiness, alerts,
 * confirms and dialog closes each append one text line to a list. Record, Calls and ClearCalls
 * share one mutex, so the list may be filled on one thread and read on another.
 */
#ifndef TESTS_DESKTOPUI_FAKEPAGEWINDOW_H_
#define TESTS_DESKTOPUI_FAKEPAGEWINDOW_H_

#include <mutex>
#include <string>
#include <vector>

#include "desktopui/webview/iwebwindow.h"

namespace desktopui_test {

// A window without a toolkit that writes down what the page handler asks of
// it: page messages as "post <text>", the rest as one line per call.
class FakePageWindow : public IWebWindow {
 public:
  void SetMinimumSize(int, int) override {}
  void RunMainLoop() override {}
  void PostMessage(const std::string& json) override { Record("post " + json); }
  void SetHideOnClose() override {}
  void SetDeveloperExtras(bool) override {}
  void WakeUiThread() override {}
  // Always true, so the page counts as loaded from the start.
  bool IsPageLoaded() override { return true; }
  void ShowMaximized() override {}
  void ShowKiosk() override {}
  void ShowWindowed() override {}
  void Focus() override {}
  void ApplyZoom() override {}
  void ApplyHardwareAcceleration() override {}

  void SetPageReady() override { Record("pageReady"); }
  void ShowAlert(const std::string& message, int timeoutMs, const std::string& title,
                 const std::string& groupId) override {
    Record("alert " + Join({message, std::to_string(timeoutMs), title, groupId}));
  }
  void ShowConfirm(const std::string& message, int timeoutMs, const std::string& title,
                   const std::string& groupId, const std::string& yesText,
                   const std::string& noText, const std::string& maybeText,
                   bool isUrgent) override {
    // Example: ShowConfirm("Sure?", 0, "", "g", "Yes", "No", "", true) records "confirm
    // |Sure?|0||g|Yes|No||urgent|".
    Record("confirm " + Join({message, std::to_string(timeoutMs), title, groupId, yesText, noText,
                              maybeText, isUrgent ? "urgent" : "normal"}));
  }
  void CloseDialogForGroup(const std::string& groupId) override {
    Record("closeDialog " + groupId);
  }

  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns a copy made under the lock, so the caller can go through it while other threads keep
    // recording.
    return calls_;
  }
  void ClearCalls() {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
  }

 private:
  // The values between bars, so that empty ones show.
  static std::string Join(const std::vector<std::string>& values) {
    std::string joined;
    for (const std::string& value : values) joined += "|" + value;
    // No values gives "|", and one value "a" gives "|a|". The closing bar keeps an empty last
    // value visible, as in "|a||".
    return joined + "|";
  }
  void Record(const std::string& call) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(call);
  }

  std::mutex mutex_;
  std::vector<std::string> calls_;
};

}  // namespace desktopui_test

#endif  // TESTS_DESKTOPUI_FAKEPAGEWINDOW_H_
