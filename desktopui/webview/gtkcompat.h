#ifndef DESKTOPUI_WEBVIEW_GTKCOMPAT_H_
#define DESKTOPUI_WEBVIEW_GTKCOMPAT_H_

// The calls the window code makes that are spelled differently in GTK 3 with
// WebKit2GTK 4.0 and in GTK 4 with WebKitGTK 6.0. Each window build links
// one implementation (gtkcompat_gtk4.cc, gtkcompat_gtk3.cc); everything
// else in the window code is written once against these.

#include <gtk/gtk.h>
#if GTK_MAJOR_VERSION >= 4
#include <webkit/webkit.h>
#else
#include <webkit2/webkit2.h>
#endif

#include <string>

namespace gtkcompat {

// Destroys a top-level window or dialog.
void destroyWindow(GtkWidget* window);
// Shows a dialog with everything in it and raises it.
void presentDialog(GtkWidget* dialog);
void addStyleClass(GtkWidget* widget, const char* styleClass);
// Loads |css| into a new provider added for the widget's display (screen in
// GTK 3) with application priority; removeCss takes it away again.
GtkCssProvider* addCss(GtkWidget* widget, const char* css);
void removeCss(GtkWidget* widget, GtkCssProvider* provider);

// Runs a script in the view's page; results and errors are ignored.
void runScript(WebKitWebView* view, const std::string& script);
// No proxy for the view's network traffic (session in 6.0, context in 4.0).
void setNoProxy(WebKitWebView* view);
void setHardwareAcceleration(WebKitWebView* view, bool on);
// True when the view's policy is "always" (tests).
bool hardwareAccelerationIsOn(WebKitWebView* view);

}  // namespace gtkcompat

#endif  // DESKTOPUI_WEBVIEW_GTKCOMPAT_H_
