#include "desktopui/basicmessagehandler.h"

#include "base/safejson.h"
#include "rtc_base/logging.h"

void BasicMessageHandler::HandleMessage(const std::string& text) {
  Json::Value root;
  if (!braidnet::json::parseObject(text, &root)) {
    RTC_LOG(LS_ERROR) << "could not parse message";
    return;
  }
  const Json::Value& cmd = braidnet::json::member(root, "cmd");
  if (!cmd.isString()) {
    RTC_LOG(LS_ERROR) << "data in bad format";
    return;
  }
  HandleCommand(cmd.asString(), braidnet::json::member(root, "data"));
}

void BasicMessageHandler::HandleCommand(const std::string& cmd, const Json::Value& data) {}

std::string makeMessage(const std::string& type, const Json::Value& data) {
  Json::Value message(Json::objectValue);
  message["type"] = type;
  message["data"] = data;
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  // Non-ASCII characters are written as \u escapes, as the page expects.
  builder["emitUTF8"] = false;
  return Json::writeString(builder, message) + "\n";
}
