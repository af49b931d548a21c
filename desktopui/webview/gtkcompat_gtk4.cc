/*
 * Implements the gtkcompat calls for GTK 4 with WebKitGTK 6.0: windows are made and closed through
 * GtkWindow calls, CSS goes to the widget's display, and proxy settings go to the view's network
 * session.
 */
#include "desktopui/webview/gtkcompat.h"

namespace gtkcompat {

GtkWidget* newWindow() { return gtk_window_new(); }

// gtk_window_destroy takes only a GtkWindow, so this suits top-level windows and dialogs alone.
void destroyWindow(GtkWidget* window) { gtk_window_destroy(GTK_WINDOW(window)); }

// No show-all step is needed, since GTK 4 widgets are visible by default; presenting shows and
// raises the window.
void presentDialog(GtkWidget* dialog) { gtk_window_present(GTK_WINDOW(dialog)); }

void addStyleClass(GtkWidget* widget, const char* styleClass) {
  gtk_widget_add_css_class(widget, styleClass);
}

const char kMessageDialogSelector[] = "window.dialog.message";
void wrapLabel(GtkWidget* label) { gtk_label_set_wrap(GTK_LABEL(label), TRUE); }

GtkCssProvider* addCss(GtkWidget* widget, const char* css) {
  GtkCssProvider* provider = gtk_css_provider_new();
  // The GTK 4 loader takes no error argument, so parse failures are not reported here.
  gtk_css_provider_load_from_data(provider, css, -1);
  gtk_style_context_add_provider_for_display(gtk_widget_get_display(widget),
                                             GTK_STYLE_PROVIDER(provider),
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  return provider;
}

void removeCss(GtkWidget* widget, GtkCssProvider* provider) {
  gtk_style_context_remove_provider_for_display(gtk_widget_get_display(widget),
                                                GTK_STYLE_PROVIDER(provider));
}

void setNoProxy(WebKitWebView* view) {
  WebKitNetworkSession* session = webkit_web_view_get_network_session(view);
  // A view with no network session keeps its proxy settings.
  if (session) {
    webkit_network_session_set_proxy_settings(session, WEBKIT_NETWORK_PROXY_MODE_NO_PROXY, nullptr);
  }
}

void registerScriptHandlerInWorld(WebKitUserContentManager* manager, const char* name,
                                  const char* world) {
  // In 6.0 the plain registration call takes the world name itself.
  webkit_user_content_manager_register_script_message_handler(manager, name, world);
}

}  // namespace gtkcompat
