/*
 * Implements the gtkcompat calls for GTK 3 with WebKit2GTK 4.0, mostly as one-line forwards to the
 * GTK 3 spelling; CSS goes to the widget's screen, and proxy settings go to the website data
 * manager of the view's web context.
 */
#include "desktopui/webview/gtkcompat.h"

namespace gtkcompat {

GtkWidget* newWindow() { return gtk_window_new(GTK_WINDOW_TOPLEVEL); }

void destroyWindow(GtkWidget* window) { gtk_widget_destroy(window); }

// Every child must be shown too, because GTK 3 widgets start hidden.
void presentDialog(GtkWidget* dialog) { gtk_widget_show_all(dialog); }

void addStyleClass(GtkWidget* widget, const char* styleClass) {
  gtk_style_context_add_class(gtk_widget_get_style_context(widget), styleClass);
}

const char kMessageDialogSelector[] = "messagedialog";
void wrapLabel(GtkWidget* label) { gtk_label_set_line_wrap(GTK_LABEL(label), TRUE); }

GtkCssProvider* addCss(GtkWidget* widget, const char* css) {
  GtkCssProvider* provider = gtk_css_provider_new();
  // With no error argument, CSS that fails to parse is not reported; the provider is added either
  // way.
  gtk_css_provider_load_from_data(provider, css, -1, nullptr);
  gtk_style_context_add_provider_for_screen(gtk_widget_get_screen(widget),
                                            GTK_STYLE_PROVIDER(provider),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The caller owns this reference and takes the provider away with removeCss on a widget of the
  // same screen; EndDialog unrefs it after doing so.
  return provider;
}

void removeCss(GtkWidget* widget, GtkCssProvider* provider) {
  gtk_style_context_remove_provider_for_screen(gtk_widget_get_screen(widget),
                                               GTK_STYLE_PROVIDER(provider));
}

void setNoProxy(WebKitWebView* view) {
  WebKitWebsiteDataManager* data =
      webkit_web_context_get_website_data_manager(webkit_web_view_get_context(view));
  // A context without a data manager keeps its proxy settings.
  if (data) {
    webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_NO_PROXY,
                                                           nullptr);
  }
}

void registerScriptHandlerInWorld(WebKitUserContentManager* manager, const char* name,
                                  const char* world) {
  // The 4.0 API has a separate in-world variant of the registration call.
  webkit_user_content_manager_register_script_message_handler_in_world(manager, name, world);
}

}  // namespace gtkcompat
