/*
 * Copies a body byte by byte, replacing '&', '<' and '>' with their entities.
 */
#include "desktopui/notification/notificationtext.h"

std::string escapeBodyMarkup(const std::string& text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    switch (c) {
      // Escaping '&' as well keeps a typed "&lt;" visible as typed, since it becomes "&amp;lt;".
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}
