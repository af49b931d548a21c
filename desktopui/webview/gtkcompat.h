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

// A plain top-level window.
GtkWidget* newWindow();
// Destroys a top-level window or dialog.
void destroyWindow(GtkWidget* window);
// Shows a dialog with everything in it and raises it.
void presentDialog(GtkWidget* dialog);
void addStyleClass(GtkWidget* widget, const char* styleClass);
// The CSS selector of a message dialog's own node: "messagedialog" in GTK 3;
// GTK 4 names that node "window", with the classes "dialog" and "message".
extern const char kMessageDialogSelector[];
// Lets a label's text wrap at word ends.
void wrapLabel(GtkWidget* label);
// Loads |css| into a new provider added for the widget's display (screen in
// GTK 3) with application priority; removeCss takes it away again.
GtkCssProvider* addCss(GtkWidget* widget, const char* css);
void removeCss(GtkWidget* widget, GtkCssProvider* provider);

// No proxy for the view's network traffic (session in 6.0, website data
// manager in 4.0).
void setNoProxy(WebKitWebView* view);

// Registers the script message handler |name| in the script world |world|.
void registerScriptHandlerInWorld(WebKitUserContentManager* manager, const char* name,
                                  const char* world);

// Spelled the same in both.

// Runs a script in the view's page; results and errors are ignored.
inline void runScript(WebKitWebView* view, const std::string& script) {
  webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
}

inline void setHardwareAcceleration(WebKitWebView* view, bool on) {
  webkit_settings_set_hardware_acceleration_policy(
      webkit_web_view_get_settings(view),
      on ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

// True when the view's policy is "always" (tests).
inline bool hardwareAccelerationIsOn(WebKitWebView* view) {
  return webkit_settings_get_hardware_acceleration_policy(webkit_web_view_get_settings(view)) ==
         WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS;
}

}  // namespace gtkcompat

#endif  // DESKTOPUI_WEBVIEW_GTKCOMPAT_H_
