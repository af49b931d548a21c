/*
 * Swaps in an X I/O error handler that logs the lost connection, then calls the handler it
 * replaced, or exits with status 1 when there was none.
 */
#include "desktopui/singleton/displayloss.h"

#include <X11/Xlib.h>
#include <gtk/gtk.h>
#include <unistd.h>
#if GTK_MAJOR_VERSION >= 4
#include <gdk/x11/gdkx.h>
#else
#include <gdk/gdkx.h>
#endif

#include "rtc_base/logging.h"

namespace {

// The toolkit's own handler, which ends the process.
XIOErrorHandler toolkitHandler = nullptr;

int onConnectionLost(Display* display) {
  RTC_LOG(LS_WARNING) << "the display's connection was lost during the shutdown: the process "
                         "ends here, with status 1";
  if (toolkitHandler) return toolkitHandler(display);
  _exit(1);
}

}  // namespace

void logDisplayLossDuringShutdown() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return;
  XIOErrorHandler previous = XSetIOErrorHandler(onConnectionLost);
  // On a second call the previous handler is this one, and storing it would make the handler call
  // itself.
  if (previous != onConnectionLost) toolkitHandler = previous;
}
