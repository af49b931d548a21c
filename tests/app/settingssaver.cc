// Saves the settings file given as the first argument over and over, each
// save with the next "theme", until it is killed. The first number comes
// from the file, as a new start of the program would read it. Writes one
// byte to the descriptor given as the second argument once it runs, before
// it loads the file.

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "app/settings.h"
#include "base/safejson.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const int ready = atoi(argv[2]);
  if (write(ready, "r", 1) != 1) return 3;
  close(ready);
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
