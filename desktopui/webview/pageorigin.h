#ifndef DESKTOPUI_WEBVIEW_PAGEORIGIN_H_
#define DESKTOPUI_WEBVIEW_PAGEORIGIN_H_

#include <string>

// The origin of an absolute http(s) URI as "scheme://host:port" (the port
// always written, the scheme and host in lower case); empty for anything
// else, a URI with user information included.
std::string uriOrigin(const std::string& uri);

// True when |uri| is on the origin of our own page (getUiIndexPath). Only
// such a page may send commands to the application.
bool isUiPageUri(const std::string& uri);

#endif  // DESKTOPUI_WEBVIEW_PAGEORIGIN_H_
