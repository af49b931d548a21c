#ifndef TESTS_DESKTOPUI_STANDINREQUESTS_H_
#define TESTS_DESKTOPUI_STANDINREQUESTS_H_

#include <json/json.h>

#include <string>
#include <vector>

#include "base/safejson.h"
#include "sdk/settingscalls.h"
#include "standins/service/standinservice.h"

namespace desktopui_test {

// The compact JSON text of the |index|th request called |name| that the
// stand-in service received; "" when there is none.
inline std::string compactRequest(const standin::StandinService& service, const std::string& name,
                                  size_t index = 0) {
  const std::vector<standin::ReceivedRequest> requests = service.RequestsNamed(name);
  Json::Value request;
  if (requests.size() <= index || !braidnet::json::parse(requests[index].text, &request)) {
    return std::string();
  }
  return braidnet::json::write(request);
}

// Returns once the service has answered every request |client| sent before
// and sent every event pushed before, and the client has handled all of
// them: the service answers in order, and nothing in these tests but this
// asks for the vendor's remote settings. False when the call failed.
inline bool serviceRoundTrip(braidnetsdk::SdkClient* client) {
  return !braidnetsdk::RequestVendorRemoteSettings(client, nullptr, nullptr).isError;
}

}  // namespace desktopui_test

#endif  // TESTS_DESKTOPUI_STANDINREQUESTS_H_
