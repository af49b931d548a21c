#ifndef DESKTOPUI_NOTIFICATION_NOTIFICATIONTEXT_H_
#define DESKTOPUI_NOTIFICATION_NOTIFICATIONTEXT_H_

#include <string>

// Escapes '&', '<' and '>' as entities, so that servers which interpret
// markup in bodies show the text as written.
std::string escapeBodyMarkup(const std::string& text);

#endif  // DESKTOPUI_NOTIFICATION_NOTIFICATIONTEXT_H_
