// The anchor of the start-up, memory and idle benchmarks: a bare GTK 4
// window with a WebKitGTK 6.0 view that loads one page and nothing else.
// It answers the page's "braidnet" messages by printing "page loaded" once
// the page says so, as the app logs it.
//   bare_webview URL
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <cstdio>
#include <cstring>

namespace {

void OnScriptMessage(WebKitUserContentManager*, JSCValue* value, gpointer) {
  char* text = jsc_value_to_string(value);
  if (text && strstr(text, "page loaded")) {
    printf("page loaded\n");
    fflush(stdout);
  }
  g_free(text);
}

void OnActivate(GtkApplication* app, gpointer url) {
  GtkWidget* window = gtk_application_window_new(app);
  gtk_window_set_default_size(GTK_WINDOW(window), 1024, 768);
  GtkWidget* view = webkit_web_view_new();
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(view));
  webkit_user_content_manager_register_script_message_handler(manager, "braidnet", nullptr);
  g_signal_connect(manager, "script-message-received::braidnet", G_CALLBACK(OnScriptMessage), nullptr);
  gtk_window_set_child(GTK_WINDOW(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), static_cast<const char*>(url));
  gtk_window_present(GTK_WINDOW(window));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s URL\n", argv[0]);
    return 2;
  }
  GtkApplication* app = gtk_application_new(nullptr, G_APPLICATION_NON_UNIQUE);
  g_signal_connect(app, "activate", G_CALLBACK(OnActivate), argv[1]);
  char* args[] = {argv[0], nullptr};
  const int status = g_application_run(G_APPLICATION(app), 1, args);
  g_object_unref(app);
  return status;
}
