// Linked into a test program, opens the process-wide UI settings in a
// fresh folder before the tests run.

#include <gtest/gtest.h>

#include "desktopui/uisettings.h"
#include "tests/testing/tempdir.h"

namespace {

class UiSettingsEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { initUiSettings(dir_.file("uisettings.txt")); }

 private:
  testing_util::TempDir dir_;
};

::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new UiSettingsEnvironment());

}  // namespace
