#ifndef DESKTOPUI_LINKHANDLER_H_
#define DESKTOPUI_LINKHANDLER_H_

#include <string>

// Where "V2.0" product links go: the service on 127.0.0.1 at |port|.
struct LinkForwarding {
  int port = 9330;
  // How long the link's short-lived client waits for the service connection
  // before it goes: a request queued on a connection that never opened is
  // lost. A service that isn't running costs this long.
  int connectWaitMs = 1000;
};

// Offered every command-line argument. Returns true when it is a product
// link, a text beginning with "braidnet://" (consumed, whatever becomes of
// it); false otherwise. Of the link's pieces (split at "/", empty ones
// dropped) the third picks the action: "V2.0" sends the link to the service
// as "handle_url_scheme" {"url": link}; "in-app" sets |link| to it, for the
// page; anything else, or fewer than four pieces, drops it. Nothing is
// logged. GTK main thread; a forwarded link blocks until it has been written
// out or the wait is over.
bool handleUrlScheme(const std::string& argument, std::string& link);
bool handleUrlScheme(const std::string& argument, std::string& link, const LinkForwarding& forwarding);

#endif  // DESKTOPUI_LINKHANDLER_H_
