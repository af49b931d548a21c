#include "desktopui/notification/notificationtext.h"

#include <libnotify/notify.h>

#include <mutex>

#include "rtc_base/logging.h"

std::string escapeBodyMarkup(const std::string& text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

namespace {

// Whether the server interprets body markup. Unknown until a server answers:
// while no server is there nothing is cached, and the text is escaped, which
// is the safe reading for a server that comes later.
bool serverUsesBodyMarkup() {
  static std::mutex mutex;
  static bool known = false;
  static bool markup = true;
  std::lock_guard<std::mutex> lock(mutex);
  if (known) return markup;
  if (!notify_is_initted()) return true;
  GList* caps = notify_get_server_caps();
  if (!caps) return true;
  markup = false;
  for (GList* cap = caps; cap; cap = cap->next) {
    if (g_strcmp0(static_cast<const char*>(cap->data), "body-markup") == 0) markup = true;
  }
  g_list_free_full(caps, g_free);
  known = true;
  RTC_LOG(LS_INFO) << "Notification server " << (markup ? "uses" : "does not use")
                   << " body markup";
  return markup;
}

}  // namespace

std::string notificationBodyText(const std::string& text) {
  return serverUsesBodyMarkup() ? escapeBodyMarkup(text) : text;
}
