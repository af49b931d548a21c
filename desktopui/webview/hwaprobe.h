#ifndef DESKTOPUI_WEBVIEW_HWAPROBE_H_
#define DESKTOPUI_WEBVIEW_HWAPROBE_H_

#include <string>

// What the machine probe of the automatic hardware-acceleration choice
// found. Either finding switches acceleration off.
struct HwaProbeFindings {
  bool noDri = false;       // no "/dev/dri"
  bool armDisable = false;  // an ARM board whose graphics stack misdraws
};

// Where the probe looks; tests point it at their own files.
struct HwaProbeSources {
  std::string driPath = "/dev/dri";
  std::string osReleasePath = "/etc/os-release";
  std::string modelPath = "/sys/firmware/devicetree/base/model";
  // The machine field of uname; empty when uname failed.
  std::string machine;
};

// The sources of this machine (uname included).
HwaProbeSources machineHwaProbeSources();
HwaProbeFindings probeHwaFindings(const HwaProbeSources& sources);
// The findings of this machine, probed once per process (UI thread only).
const HwaProbeFindings& cachedHwaFindings();

// The web view policy for a hardware-acceleration state.
enum class HwaPolicy { kLeave, kAlways, kNever };
HwaPolicy hwaPolicyFor(int state, const HwaProbeFindings& findings);

#endif  // DESKTOPUI_WEBVIEW_HWAPROBE_H_
