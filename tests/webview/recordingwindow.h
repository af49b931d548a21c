#ifndef TESTS_WEBVIEW_RECORDINGWINDOW_H_
#define TESTS_WEBVIEW_RECORDINGWINDOW_H_

#include <mutex>
#include <string>
#include <vector>

#include "desktopui/webview/gtkwebkitwindow.h"

namespace webview_test {

// A real window that keeps what would go to the page.
class RecordingWindow : public GtkWebkitWindow {
 public:
  RecordingWindow() : GtkWebkitWindow(-1, -1) {}
  void PostMessage(const std::string& json) override {
    std::lock_guard<std::mutex> lock(postedMutex_);
    posted_.push_back(json);
  }
  std::vector<std::string> Posted() {
    std::lock_guard<std::mutex> lock(postedMutex_);
    return posted_;
  }
  void ClearPosted() {
    std::lock_guard<std::mutex> lock(postedMutex_);
    posted_.clear();
  }

 private:
  std::mutex postedMutex_;
  std::vector<std::string> posted_;
};

}  // namespace webview_test

#endif  // TESTS_WEBVIEW_RECORDINGWINDOW_H_
