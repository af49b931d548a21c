/*
 * Tests the hardware-acceleration probe in two layers. probeHwaFindings reads the paths and
 * machine name given in HwaProbeSources and reports whether DRI is missing and whether ARM rules
 * disable acceleration. hwaPolicyFor turns a user setting and those findings into a policy. The
 * findings test writes its files into a temporary folder for each case, so no system file is read.
 */
#include "desktopui/webview/hwaprobe.h"

#include <gtest/gtest.h>

#include "desktopui/webview/iwebwindow.h"
#include "tests/testing/logcollector.h"
#include "tests/testing/tempdir.h"

namespace {

TEST(HwaProbeTest, FindingsTable) {
  struct Case {
    const char* name;
    bool dri;
    const char* machine;
    const char* osRelease;  // null: no file
    const char* model;      // null: no file
    bool noDri, armDisable;
    const char* logLine;
  };
  // ARM disabling needs a listed codename on a VERSION_CODENAME or UBUNTU_CODENAME line, and case
  // is ignored ("Impish"); "jammy" under another key doesn't count. A Pi 5 model disables and a Pi
  // 4 doesn't. An empty machine name (uname failed) disables nothing, and x86 never does.
  const Case cases[] = {
      {"x86 with DRI", true, "x86_64", "VERSION_CODENAME=jammy\n", nullptr, false, false, nullptr},
      {"no DRI", false, "x86_64", nullptr, nullptr, true, false, "no DRI, disabling"},
      {"arm jammy", true, "armv7l", "NAME=Ubuntu\nVERSION_CODENAME=jammy\n", nullptr, false, true,
       "found ubuntu 21.04/21.10/22.04 on arm"},
      {"aarch64 upper case", true, "aarch64", "UBUNTU_CODENAME=Impish\n", nullptr, false, true,
       "found ubuntu"},
      {"codename on another line", true, "aarch64", "VERSION_CODENAME=focal\nX=jammy\n", nullptr,
       false, false, nullptr},
      {"raspberry pi 5", true, "aarch64", "VERSION_CODENAME=bookworm\n",
       "Raspberry Pi 5 Model B Rev 1.0", false, true, "found raspberry pi 5"},
      {"raspberry pi 4", true, "aarch64", nullptr, "Raspberry Pi 4 Model B", false, false, nullptr},
      {"arm without files or DRI", false, "arm64", nullptr, nullptr, true, false, nullptr},
      {"uname failed", true, "", "VERSION_CODENAME=jammy\n", "Raspberry Pi 5", false, false,
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_util::TempDir dir;
    HwaProbeSources sources;
    // Only whether the DRI path exists matters: the temporary folder itself when present, or a
    // name that is never created when absent.
    sources.driPath = c.dri ? dir.path() : dir.file("missing");
    sources.osReleasePath = dir.file("os-release");
    sources.modelPath = dir.file("model");
    sources.machine = c.machine;
    // A null field leaves the file out, so the probe has to cope with a missing os-release or
    // model.
    if (c.osRelease) testing_util::WriteFile(sources.osReleasePath, c.osRelease);
    if (c.model) testing_util::WriteFile(sources.modelPath, c.model);
    testing_util::LogCollector log;
    HwaProbeFindings findings = probeHwaFindings(sources);
    EXPECT_EQ(findings.noDri, c.noDri);
    EXPECT_EQ(findings.armDisable, c.armDisable);
    // Cases without a log line check only the two flags, not the log.
    if (c.logLine) {
      EXPECT_EQ(log.Count(c.logLine), 1);
    }
  }
}

TEST(HwaProbeTest, PolicyTable) {
  HwaProbeFindings none, noDri, arm;
  noDri.noDri = true;
  arm.armDisable = true;
  // Under AUTO, either finding gives kNever. ON overrides a missing DRI, and OFF always gives
  // kNever. Any other value, such as 3 or -1, gives kLeave.
  EXPECT_EQ(hwaPolicyFor(HWA_AUTO, none), HwaPolicy::kAlways);
  EXPECT_EQ(hwaPolicyFor(HWA_AUTO, noDri), HwaPolicy::kNever);
  EXPECT_EQ(hwaPolicyFor(HWA_AUTO, arm), HwaPolicy::kNever);
  EXPECT_EQ(hwaPolicyFor(HWA_ON, noDri), HwaPolicy::kAlways);
  EXPECT_EQ(hwaPolicyFor(HWA_OFF, none), HwaPolicy::kNever);
  EXPECT_EQ(hwaPolicyFor(3, none), HwaPolicy::kLeave);
  EXPECT_EQ(hwaPolicyFor(-1, none), HwaPolicy::kLeave);
}

}  // namespace
