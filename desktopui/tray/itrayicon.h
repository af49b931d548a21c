#ifndef DESKTOPUI_TRAY_ITRAYICON_H_
#define DESKTOPUI_TRAY_ITRAYICON_H_

#include <functional>
#include <memory>
#include <mutex>
#include <string>

class TrayMenuItem;

// The tray icon with its menu. Every operation may be called from any thread.
class ITrayIcon {
 public:
  // The tray of this platform, showing |icon| (an icon-theme name, or a file
  // path) with the tooltip |title|.
  static std::shared_ptr<ITrayIcon> Create(const std::string& title, const std::string& icon);

  ITrayIcon() = default;
  ITrayIcon(const ITrayIcon&) = delete;
  ITrayIcon& operator=(const ITrayIcon&) = delete;
  virtual ~ITrayIcon() = default;

  // Appends an entry to the menu; call MenuChanged when done adding.
  virtual void AddMenuItem(std::shared_ptr<TrayMenuItem> item) = 0;
  // Run when the user clicks the icon itself.
  virtual void SetActivateCallback(std::function<void()> callback);
  virtual void SetIcon(const std::string& icon) = 0;
  // The entries' labels or enabled flags changed: publish the menu again.
  virtual void MenuChanged() {}
  virtual void SetTitle(const std::string& title) {}
  virtual void Show() {}
  // Withdraws the icon for good.
  virtual void Hide() = 0;

 protected:
  // Runs the activate callback, when one is set, without holding any lock.
  void RunActivateCallback();

 private:
  std::mutex activateMutex;  // guards activateCallback
  std::function<void()> activateCallback;
};

#endif  // DESKTOPUI_TRAY_ITRAYICON_H_
