#include "desktopui/mainloop.h"

#include <glib.h>

#include <utility>

void runOnMainLoop(std::weak_ptr<void> owner, std::function<void()> task) {
  struct Posted {
    std::weak_ptr<void> owner;
    std::function<void()> task;
  };
  // Invoking the context instead could run the task on this thread while no
  // one iterates it.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        Posted* posted = static_cast<Posted*>(data);
        if (std::shared_ptr<void> alive = posted->owner.lock()) posted->task();
        return G_SOURCE_REMOVE;
      },
      new Posted{std::move(owner), std::move(task)},
      [](gpointer data) { delete static_cast<Posted*>(data); });
}
