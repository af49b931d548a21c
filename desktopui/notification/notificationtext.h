#ifndef DESKTOPUI_NOTIFICATION_NOTIFICATIONTEXT_H_
#define DESKTOPUI_NOTIFICATION_NOTIFICATIONTEXT_H_

#include <string>

// Escapes '&', '<' and '>' as entities, so that servers which interpret
// markup in bodies show the text as written.
std::string escapeBodyMarkup(const std::string& text);

// The text to put into a notification body when it holds text from outside
// (stream names, peer names, message subtitles): escaped when the
// notification server lists "body-markup", unchanged otherwise. The server is
// asked once per process, on the first call that finds it.
std::string notificationBodyText(const std::string& text);

#endif  // DESKTOPUI_NOTIFICATION_NOTIFICATIONTEXT_H_
