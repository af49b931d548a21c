#include "desktopui/webview/gtkcompat.h"

namespace gtkcompat {

void destroyWindow(GtkWidget* window) { gtk_window_destroy(GTK_WINDOW(window)); }

void presentDialog(GtkWidget* dialog) { gtk_window_present(GTK_WINDOW(dialog)); }

void addStyleClass(GtkWidget* widget, const char* styleClass) {
  gtk_widget_add_css_class(widget, styleClass);
}

GtkCssProvider* addCss(GtkWidget* widget, const char* css) {
  GtkCssProvider* provider = gtk_css_provider_new();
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

void runScript(WebKitWebView* view, const std::string& script) {
  webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
}

void setNoProxy(WebKitWebView* view) {
  WebKitNetworkSession* session = webkit_web_view_get_network_session(view);
  if (session) {
    webkit_network_session_set_proxy_settings(session, WEBKIT_NETWORK_PROXY_MODE_NO_PROXY, nullptr);
  }
}

void setHardwareAcceleration(WebKitWebView* view, bool on) {
  webkit_settings_set_hardware_acceleration_policy(
      webkit_web_view_get_settings(view),
      on ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

bool hardwareAccelerationIsOn(WebKitWebView* view) {
  return webkit_settings_get_hardware_acceleration_policy(webkit_web_view_get_settings(view)) ==
         WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS;
}

}  // namespace gtkcompat
