#include "desktopui/webview/pageorigin.h"

#include <glib.h>

#include "desktopui/directories.h"

std::string uriOrigin(const std::string& uri) {
  GUri* parsed = g_uri_parse(uri.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return std::string();
  std::string origin;
  const char* scheme = g_uri_get_scheme(parsed);
  const char* host = g_uri_get_host(parsed);
  int port = g_uri_get_port(parsed);
  gchar* lowerScheme = scheme ? g_ascii_strdown(scheme, -1) : nullptr;
  const bool http = lowerScheme && g_strcmp0(lowerScheme, "http") == 0;
  const bool https = lowerScheme && g_strcmp0(lowerScheme, "https") == 0;
  if ((http || https) && host && *host && !g_uri_get_userinfo(parsed)) {
    if (port < 0) port = http ? 80 : 443;
    gchar* lowerHost = g_ascii_strdown(host, -1);
    origin = std::string(lowerScheme) + "://" + lowerHost + ":" + std::to_string(port);
    g_free(lowerHost);
  }
  g_free(lowerScheme);
  g_uri_unref(parsed);
  return origin;
}

bool isUiPageUri(const std::string& uri) {
  static const std::string uiOrigin = uriOrigin(getUiIndexPath());
  const std::string origin = uriOrigin(uri);
  return !origin.empty() && origin == uiOrigin;
}
