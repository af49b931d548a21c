#ifndef DESKTOPUI_ALERTSWITCH_H_
#define DESKTOPUI_ALERTSWITCH_H_

#include <json/json.h>

// Reads a notification switch from the service's vendor settings object: a
// bool as it is, a number as nonzero. A member of any other type (a text
// "true", an object) is logged and leaves |value| as it is, and so does an
// absent one. True when the switch was read.
bool readAlertSwitch(const Json::Value& settings, const char* key, bool* value);

#endif  // DESKTOPUI_ALERTSWITCH_H_
