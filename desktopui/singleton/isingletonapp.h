#ifndef DESKTOPUI_SINGLETON_ISINGLETONAPP_H_
#define DESKTOPUI_SINGLETON_ISINGLETONAPP_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// The application runs once per user session. The first start becomes the
// primary instance; a later start hands its command line to it and ends.
// Every command line the primary receives (its own first) becomes a show
// mode, a quit request or a product link, reported through the callbacks.
class ISingletonApp {
 public:
  // Gets the window show mode (see WindowShowMode).
  using ActivateCallback = std::function<void(int32_t mode)>;
  using OpenCallback = std::function<void(std::string link)>;

  virtual ~ISingletonApp() = default;

  // Runs the main loop; returns its result.
  virtual int Run(int argc, char** argv) = 0;
  virtual void SetActivateCallback(ActivateCallback callback);
  // Ends the main loop.
  virtual void Quit() = 0;
  virtual void Activate(int32_t mode);
  virtual void SetOpenCallback(OpenCallback callback);
  virtual void Open(const std::string& link);

  // The process-wide instance, made with |applicationId| when none is alive
  // (later calls ignore the id). The caller's pointer keeps it alive. GTK
  // main thread only.
  static std::shared_ptr<ISingletonApp> GetInstance(const std::string& applicationId);
  // The process-wide instance while one is alive, else null; makes none.
  static std::shared_ptr<ISingletonApp> GetLiveInstance();

 protected:
  ActivateCallback activateCallback;
  OpenCallback openCallback;
};

#endif  // DESKTOPUI_SINGLETON_ISINGLETONAPP_H_
