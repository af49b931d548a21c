#include "desktopui/webview/pageorigin.h"

#include <glib.h>

#include "desktopui/directories.h"

const char kBridgeWorld[] = "braidnet-bridge";

namespace {

// The member of a window.postMessage that carries a page command's text.
#define BRIDGE_KEY "__braidnetCommand"

const std::string& uiOrigin() {
  static const std::string origin = uriOrigin(getUiIndexPath());
  return origin;
}

// Our origin as the page's location.origin writes it: the scheme's default
// port left out.
std::string uiLocationOrigin() {
  const std::string& origin = uiOrigin();
  if (origin.compare(0, 7, "http://") == 0 && origin.size() > 3 &&
      origin.compare(origin.size() - 3, 3, ":80") == 0) {
    return origin.substr(0, origin.size() - 3);
  }
  if (origin.compare(0, 8, "https://") == 0 && origin.size() > 4 &&
      origin.compare(origin.size() - 4, 4, ":443") == 0) {
    return origin.substr(0, origin.size() - 4);
  }
  return origin;
}

// |text| as a JavaScript string literal.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20 || c == '<' || c == '>') {
      char escape[8];
      g_snprintf(escape, sizeof(escape), "\\u%04x", u);
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace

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
  const std::string origin = uriOrigin(uri);
  return !origin.empty() && origin == uiOrigin();
}

std::string uiPageUriPattern() {
  // WebKit's patterns name no port: the scripts check the whole origin.
  const std::string& origin = uiOrigin();
  const size_t colon = origin.rfind(':');
  return (colon == std::string::npos ? origin : origin.substr(0, colon)) + "/*";
}

std::string bridgePageScript() {
  // Defined before any script of the page runs, and fixed, so that nothing
  // later swaps the function behind the page's back.
  return "(function () {\n"
         "  if (window.location.origin !== " +
         quoted(uiLocationOrigin()) +
         ") return;\n"
         "  var post = function (text) {\n"
         "    window.postMessage({" BRIDGE_KEY ": text}, window.location.origin);\n"
         "  };\n"
         "  var handler = Object.freeze({postMessage: post});\n"
         "  var handlers = Object.freeze({braidnet: handler});\n"
         "  Object.defineProperty(window, 'webkit', {\n"
         "    value: Object.freeze({messageHandlers: handlers}), configurable: false,\n"
         "    writable: false, enumerable: false});\n"
         "})();\n";
}

std::string bridgeWorldScript() {
  // Runs in the bridge world: the page can't reach this handler or replace
  // anything used here. The origin and source of a message event are set by
  // the browser, not by the sender.
  return "(function () {\n"
         "  var origin = " +
         quoted(uiLocationOrigin()) +
         ";\n"
         "  if (window.location.origin !== origin) return;\n"
         "  var handler = window.webkit.messageHandlers.braidnet;\n"
         "  window.addEventListener('message', function (event) {\n"
         "    var data = event.data;\n"
         "    if (!data || typeof data !== 'object' || !('" BRIDGE_KEY "' in data)) return;\n"
         "    event.stopImmediatePropagation();\n"
         "    if (event.source !== window || event.origin !== origin ||\n"
         "        window.location.origin !== origin || window.top !== window) return;\n"
         "    handler.postMessage(data." BRIDGE_KEY ");\n"
         "  }, true);\n"
         "})();\n";
}

std::string pageDispatchScript(const std::string& json) {
  return "if (window.location.origin === " + quoted(uiLocationOrigin()) +
         ") window.__nativeDispatch(" + json + ");";
}
