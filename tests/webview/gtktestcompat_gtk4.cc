/*
 * Answers the same questions through GTK 4 calls: the window's child, its CSS classes, a
 * horizontal measurement, and the native surface's size and X11 id. The surface is read without a
 * null check, so surfaceSize and x11Window expect a realized window.
 */
#include <gdk/x11/gdkx.h>

#include "tests/webview/gtktestcompat.h"

namespace webview_test {

GtkWidget* windowChild(GtkWindow* window) { return gtk_window_get_child(window); }

bool hasStyleClass(GtkWidget* widget, const char* styleClass) {
  return gtk_widget_has_css_class(widget, styleClass);
}

int minimumWidth(GtkWidget* widget) {
  int minimum = 0, natural = 0;
  // A for_size of -1 asks for the minimum at any height. Baseline outputs are not wanted, so they
  // are passed as null.
  gtk_widget_measure(widget, GTK_ORIENTATION_HORIZONTAL, -1, &minimum, &natural, nullptr, nullptr);
  return minimum;
}

bool isFullscreen(GtkWindow* window) { return gtk_window_is_fullscreen(window); }

std::pair<int, int> surfaceSize(GtkWindow* window) {
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
  return {gdk_surface_get_width(surface), gdk_surface_get_height(surface)};
}

unsigned long x11Window(GtkWindow* window) {
  return gdk_x11_surface_get_xid(gtk_native_get_surface(GTK_NATIVE(window)));
}

const char kScriptMessageError[] = "Error handling message: ";

}  // namespace webview_test
