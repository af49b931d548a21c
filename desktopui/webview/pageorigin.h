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

// The page bridge inside the web view.
//
// The "braidnet" script message handler lives in a script world of its own
// (kBridgeWorld), which no page script can reach. Two user scripts, injected
// only into a top-level document on our own page's origin, connect our page
// to it:
// - in the page's world, window.webkit.messageHandlers.braidnet.postMessage
//   posts the text to the document's own window (window.postMessage);
// - in the bridge world, a listener takes such posts only when they come
//   from that same window on our origin and hands them to the handler.
// A frame inside our page, a foreign top-level document (also one still
// running while a navigation to our origin is under way) or a sandboxed
// frame has neither script, and whatever it posts to our window carries its
// own origin or source, so nothing it sends reaches the application.
extern const char kBridgeWorld[];
// The user-script allow-list pattern of our own page's host ("http://host/*":
// WebKit's patterns name no port, so both scripts also check the origin).
std::string uiPageUriPattern();
// The page world's half of the bridge.
std::string bridgePageScript();
// The bridge world's half.
std::string bridgeWorldScript();
// The script that hands |json| (a PageMessage) to the page's
// window.__nativeDispatch, run in the page only while its document is on
// our origin: a document that replaced ours in the meantime gets nothing.
std::string pageDispatchScript(const std::string& json);

#endif  // DESKTOPUI_WEBVIEW_PAGEORIGIN_H_
