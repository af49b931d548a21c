/*
 * Reads one on/off switch from a parsed settings object, accepting a bool, an integer or a
 * floating number, and keeping the caller's value when the member is absent or of another type.
 */
#include "desktopui/alertswitch.h"

#include "base/safejson.h"
#include "rtc_base/logging.h"

bool readAlertSwitch(const Json::Value& settings, const char* key, bool* value) {
  if (!braidnet::json::hasMember(settings, key)) return false;
  const Json::Value& member = braidnet::json::member(settings, key);
  // For example, 2 or 0.5 read as true, while 0 and 0.0 read as false.
  if (member.isBool()) {
    *value = member.asBool();
  } else if (member.isIntegral()) {
    // Any bit set counts, also beyond 32 bits.
    *value = braidnet::json::asUInt64(member) != 0;
  } else if (member.isDouble()) {
    *value = braidnet::json::asDouble(member) != 0.0;
  } else {
    RTC_LOG(LS_WARNING) << "setting " << key << " is not a bool; kept " << *value;
    return false;
  }
  return true;
}
