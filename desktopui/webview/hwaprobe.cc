/*
 * Decides whether the web views use hardware acceleration. machineHwaProbeSources reads the uname
 * machine field, and probeHwaFindings checks the DRI path, then, on ARM only, the OS release
 * codename and the board model. cachedHwaFindings runs that probe once per process. hwaPolicyFor
 * looks at the findings only for HWA_AUTO.
 */
#include "desktopui/webview/hwaprobe.h"

#include <sys/stat.h>
#include <sys/utsname.h>

#include <cctype>
#include <fstream>

#include "desktopui/webview/iwebwindow.h"
#include "rtc_base/logging.h"

namespace {

std::string lowerCase(std::string text) {
  // The cast to unsigned char keeps std::tolower defined for bytes above 0x7f.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// True when some lower-cased line of the file holds |what| and, when given,
// one of |anyOf|. A file that can't be opened has no lines.
bool fileHasLine(const std::string& path, const char* what,
                 std::initializer_list<const char*> anyOf) {
  std::ifstream file(path);
  std::string line;
  while (std::getline(file, line)) {
    line = lowerCase(line);
    if (line.find(what) == std::string::npos) continue;
    if (anyOf.size() == 0) return true;
    for (const char* word : anyOf) {
      if (line.find(word) != std::string::npos) return true;
    }
  }
  return false;
}

}  // namespace

HwaProbeSources machineHwaProbeSources() {
  HwaProbeSources sources;
  struct utsname name;
  // If uname fails, machine stays empty, so the ARM checks below are skipped.
  if (uname(&name) == 0) sources.machine = name.machine;
  return sources;
}

HwaProbeFindings probeHwaFindings(const HwaProbeSources& sources) {
  HwaProbeFindings findings;
  struct stat info;
  // Any stat failure counts as no DRI, whatever the cause.
  if (stat(sources.driPath.c_str(), &info) != 0) {
    findings.noDri = true;
    RTC_LOG(LS_INFO) << "no DRI, disabling hardware acceleration";
  }
  const std::string& machine = sources.machine;
  // This is a substring match, so "armv7l" and "aarch64" pass, while "x86_64" returns after the
  // DRI check.
  if (machine.find("arm") == std::string::npos && machine.find("aarch") == std::string::npos) {
    return findings;
  }
  if (fileHasLine(sources.osReleasePath, "codename", {"hirsute", "impish", "jammy"})) {
    findings.armDisable = true;
    RTC_LOG(LS_INFO) << "found ubuntu 21.04/21.10/22.04 on arm, disabling hardware acceleration";
  }
  if (fileHasLine(sources.modelPath, "raspberry pi 5", {})) {
    findings.armDisable = true;
    RTC_LOG(LS_INFO) << "found raspberry pi 5, disabling hardware acceleration";
  }
  return findings;
}

const HwaProbeFindings& cachedHwaFindings() {
  // The first call probes; every later call returns these same findings.
  static const HwaProbeFindings findings = probeHwaFindings(machineHwaProbeSources());
  return findings;
}

HwaPolicy hwaPolicyFor(int state, const HwaProbeFindings& findings) {
  switch (state) {
    case HWA_AUTO:
      // For example, noDri alone already gives kNever.
      return findings.noDri || findings.armDisable ? HwaPolicy::kNever : HwaPolicy::kAlways;
    case HWA_ON:
      return HwaPolicy::kAlways;
    case HWA_OFF:
      return HwaPolicy::kNever;
    default:
      // Any other state, such as 3, leaves the web view's own setting unchanged.
      return HwaPolicy::kLeave;
  }
}
