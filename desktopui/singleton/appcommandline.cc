/*
 * Reads every argument in turn. The URL scheme handler looks first and may claim an argument into
 * |link|. Otherwise an exact word requests exit, sets a window show mode or sets the default
 * hardware-acceleration state, and anything else is ignored. A later mode word overwrites an
 * earlier one, so "max normal" ends windowed.
 */
#include "desktopui/singleton/appcommandline.h"

#include <cstring>
#include <utility>

#include "desktopui/webview/iwebwindow.h"
#include "rtc_base/logging.h"

namespace {

UrlSchemeHandler& urlSchemeHandler() {
  // Allocated and never freed, so no destructor runs on it at exit.
  static UrlSchemeHandler* handler = new UrlSchemeHandler();
  return *handler;
}

struct ModeWord {
  const char* word;
  int32_t mode;
  const char* log;
};

const ModeWord kModeWords[] = {
    {"autorun", WINDOW_SHOW_NONE, "requested autorun"},
    {"normal", WINDOW_SHOW_WINDOWED, "requested windowed"},
    {"windowed", WINDOW_SHOW_WINDOWED, "requested windowed"},
    {"restore", WINDOW_SHOW_WINDOWED, "requested windowed"},
    {"max", WINDOW_SHOW_MAXIMIZED, "requested maximized"},
    {"maximized", WINDOW_SHOW_MAXIMIZED, "requested maximized"},
    {"kiosk", WINDOW_SHOW_KIOSK, "requested kiosk"},
    {"fullscreen", WINDOW_SHOW_KIOSK, "requested kiosk"},
};

struct HwaWord {
  const char* word;
  int32_t state;
};

const HwaWord kHwaWords[] = {
    {"hwaon", HWA_ON},
    {"hwaoff", HWA_OFF},
    {"hwaauto", HWA_AUTO},
};

// Matching is exact and case-sensitive: "Max" or "--max" change nothing.
void applyWord(const char* arg, bool& exitRequested, int32_t& mode) {
  if (strcmp(arg, "exit") == 0) {
    RTC_LOG(LS_INFO) << "requested exit";
    exitRequested = true;
    return;
  }
  for (const ModeWord& word : kModeWords) {
    if (strcmp(arg, word.word) == 0) {
      RTC_LOG(LS_INFO) << word.log;
      mode = word.mode;
      return;
    }
  }
  for (const HwaWord& word : kHwaWords) {
    if (strcmp(arg, word.word) == 0) {
      IWebWindow::SetDefaultHwaState(word.state, true);
      return;
    }
  }
}

}  // namespace

void setUrlSchemeHandler(UrlSchemeHandler handler) { urlSchemeHandler() = std::move(handler); }

void parseAppArguments(int argc, char** argv, bool& exitRequested, int32_t& mode,
                       std::string& link) {
  const UrlSchemeHandler& handler = urlSchemeHandler();
  for (int i = 0; i < argc; ++i) {
    // argv[0] is not skipped: it goes through the handler and the words like any other argument.
    if (!argv[i]) continue;
    // An argument the handler claims is never read as a word too, and an empty handler is passed
    // over.
    if (handler && handler(argv[i], link)) continue;
    applyWord(argv[i], exitRequested, mode);
  }
}
