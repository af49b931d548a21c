// Saves the settings file given as the only argument over and over, each
// save with the next "theme", until it is killed. The first number comes
// from the file, as a new start of the program would read it.

#include <string>

#include "app/settings.h"
#include "base/safejson.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  Settings settings(argv[1], std::string());
  int theme;
  {
    rtc::CritScope lock(settings.GetLock());
    theme = braidnet::json::asInt(settings.Get("theme"));
    // Some bulk, so that a kill can land inside a write.
    settings.Get("request_post_data") = std::string(20000, 'p');
  }
  for (;;) {
    {
      rtc::CritScope lock(settings.GetLock());
      settings.Get("theme") = ++theme;
    }
    if (!settings.Save(false)) return 1;
  }
}
