#ifndef TESTS_WEBVIEW_GTKTESTCOMPAT_H_
#define TESTS_WEBVIEW_GTKTESTCOMPAT_H_

#include <gtk/gtk.h>

#include <utility>

// What the window tests look at that GTK 3 and GTK 4 spell differently; one
// implementation per toolkit (gtktestcompat_gtk3.cc, gtktestcompat_gtk4.cc).
namespace webview_test {

// The window's only child (the stack).
GtkWidget* windowChild(GtkWindow* window);
bool hasStyleClass(GtkWidget* widget, const char* styleClass);
bool isFullscreen(GtkWindow* window);
// The least width the widget asks for, styles included.
int minimumWidth(GtkWidget* widget);
// The window's size on the screen.
std::pair<int, int> surfaceSize(GtkWindow* window);
// The X11 window of a realized window.
unsigned long x11Window(GtkWindow* window);

// The start of the line logged for a script message that is not a text.
extern const char kScriptMessageError[];

}  // namespace webview_test

#endif  // TESTS_WEBVIEW_GTKTESTCOMPAT_H_
