#ifndef TESTS_SDK_SERVICEFIXTURE_H_
#define TESTS_SDK_SERVICEFIXTURE_H_

#include <json/json.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/safejson.h"
#include "gtest/gtest.h"
#include "sdk/sdkclient.h"
#include "sdk/typedcall.h"
#include "standins/service/standinservice.h"
#include "tests/sdk/sdktestutil.h"

namespace sdktest {

// The JSON value of |text|; a test failure when it is not JSON.
inline Json::Value Json(const std::string& text) {
  Json::Value value;
  EXPECT_TRUE(braidnet::json::parse(text, &value)) << text;
  return value;
}

// A ResultCallback that records each result and keeps the subscription.
template <typename R>
bool RecordResult(void* recorder, R result) {
  static_cast<Recorder<R>*>(recorder)->Add(result);
  return true;
}

// A client connected to a fresh stand-in service, on a clock the test moves.
class ServiceFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    service_.SetResponder("settle", [](const Json::Value&) {
      return std::vector<Json::Value>{standin::MakeMessage("settled", Json::Value())};
    });
    ASSERT_TRUE(service_.Start());
    client_ = MakeClient(service_.port(), clock_, statsRenewalMs_);
    ASSERT_TRUE(service_.WaitForOpenClients(1, 5000));
  }

  // Moves the client's clock and lets its connection thread see it.
  void Advance(int64_t ms) {
    clock_->Advance(ms);
    client_->connection()->Wake();
  }

  // Returns once the client has dispatched everything the service sent
  // before: a round trip whose answer queues behind it.
  void Settle() {
    braidnetsdk::HandlerSpec spec;
    braidnetsdk::HandlerSpec::AddRequest(spec, "settle");
    braidnetsdk::HandlerSpec::AddReplyName(spec, "settled");
    const braidnetsdk::SdkResult result = braidnetsdk::RunCall<braidnetsdk::SdkResult>(
        client_.get(), std::move(spec), braidnetsdk::CallOptions::OneShot(false),
        [](const std::string& name, const std::string&, const Json::Value&, braidnetsdk::SdkResult& record) {
          record.isError = false;
          return name == "settled";
        },
        nullptr);
    ASSERT_FALSE(result.isError);
  }

  standin::StandinService service_;
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
  int64_t statsRenewalMs_ = 45000;
  std::unique_ptr<braidnetsdk::SdkClient> client_;
};

}  // namespace sdktest

#endif  // TESTS_SDK_SERVICEFIXTURE_H_
