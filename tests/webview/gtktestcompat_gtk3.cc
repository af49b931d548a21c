/*
 * Answers the window tests' questions through GTK 3 calls: the bin child, the style context, the
 * preferred width, and the GdkWindow's state, size and X11 id. isFullscreen returns false and
 * surfaceSize returns 0 by 0 when the widget has no GdkWindow yet, that is, before it is realized.
 */
#include <gdk/gdkx.h>

#include "tests/webview/gtktestcompat.h"

namespace webview_test {

GtkWidget* windowChild(GtkWindow* window) { return gtk_bin_get_child(GTK_BIN(window)); }

bool hasStyleClass(GtkWidget* widget, const char* styleClass) {
  return gtk_style_context_has_class(gtk_widget_get_style_context(widget), styleClass);
}

int minimumWidth(GtkWidget* widget) {
  int minimum = 0, natural = 0;
  // The natural width is computed too, but only the minimum is returned.
  gtk_widget_get_preferred_width(widget, &minimum, &natural);
  return minimum;
}

bool isFullscreen(GtkWindow* window) {
  GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(window));
  return gdkWindow && (gdk_window_get_state(gdkWindow) & GDK_WINDOW_STATE_FULLSCREEN);
}

std::pair<int, int> surfaceSize(GtkWindow* window) {
  GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(window));
  if (!gdkWindow) return {0, 0};
  return {gdk_window_get_width(gdkWindow), gdk_window_get_height(gdkWindow)};
}

unsigned long x11Window(GtkWindow* window) {
  return gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(window)));
}

const char kScriptMessageError[] = "Error handline message: ";

}  // namespace webview_test
