#ifndef DESKTOPUI_TRAYMENUITEM_H_
#define DESKTOPUI_TRAYMENUITEM_H_

#include <atomic>
#include <functional>
#include <string>

// One entry of the tray menu. The label is translated once by the caller;
// an optional label provider gives a fresh label at each publication.
class TrayMenuItem {
 public:
  TrayMenuItem(const std::string& label, std::function<void()> action, int group,
               bool enabled, const std::string& icon);
  virtual ~TrayMenuItem() = default;

  std::string GetLabel() const;
  // Stores the flag only: the caller then tells the tray the menu changed.
  // Written by the service's thread, read by the GTK thread.
  virtual void SetEnabled(bool enabled) { enabled_.store(enabled); }
  bool IsEnabled() const { return enabled_.load(); }

  std::string label;
  std::function<std::string()> labelProvider;
  std::function<void()> action;
  int group;
  std::string icon;

 private:
  std::atomic<bool> enabled_;
};

#endif  // DESKTOPUI_TRAYMENUITEM_H_
