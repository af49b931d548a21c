#ifndef DESKTOPUI_SINGLETON_APPCOMMANDLINE_H_
#define DESKTOPUI_SINGLETON_APPCOMMANDLINE_H_

#include <cstdint>
#include <functional>
#include <string>

// Offered every command-line argument first: returns true when it is a
// product link (consumed), and may set |link| to a link for the page.
using UrlSchemeHandler = std::function<bool(const std::string& argument, std::string& link)>;

// Installs the link handler (start-up, before the main loop). Without one no
// argument is a link.
void setUrlSchemeHandler(UrlSchemeHandler handler);

// Reads one command line, the program path included. The caller sets the
// outputs first (false, 1, empty). Every argument is looked at: with several
// mode words the last wins, and the hardware-acceleration words are applied
// and saved at once, also beside "exit". Unknown words are ignored.
void parseAppArguments(int argc, char** argv, bool& exitRequested, int32_t& mode,
                       std::string& link);

#endif  // DESKTOPUI_SINGLETON_APPCOMMANDLINE_H_
