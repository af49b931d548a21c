#ifndef TESTS_TRAY_MENULAYOUT_H_
#define TESTS_TRAY_MENULAYOUT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/tray/trayclient.h"

namespace tray_test {

// One entry of the tray's menu as "GetLayout" gives it.
struct Entry {
  int32_t id = -1;
  std::string label;
  bool enabled = false;
  bool visible = false;
  size_t children = 0;
};

struct Layout {
  uint32_t revision = 0;
  int32_t rootId = -1;
  std::string rootProperties;
  std::vector<Entry> entries;
};

// The tray's "GetLayout" reply; an empty layout on an error.
Layout getLayout(TrayClient& client, int32_t parentId = 0, int32_t depth = -1,
                 const char* property = nullptr);

// Sends one "Event"; true when its empty reply came.
bool sendEvent(TrayClient& client, int32_t id, const char* eventId);

}  // namespace tray_test

#endif  // TESTS_TRAY_MENULAYOUT_H_
