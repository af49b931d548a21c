#ifndef SDK_SDKRESULT_H_
#define SDK_SDKRESULT_H_

#include <cstdint>
#include <string>

namespace braidnetsdk {

// Ids of handler registrations, from one counter for the whole process.
using SubscriptionId = uint64_t;

// Result codes: 0 is success, 1-13 come from the service, 3584 and
// 3840-3846 from the client itself.
enum ErrorCode : int32_t {
  kNoError = 0,
  kNetworkError = 1,
  kServerError = 2,
  kInvalidCredentials = 3,
  kDirectoryError = 4,
  kAccountError = 5,
  kTooManyRequests = 6,
  kOauthTokenExpired = 7,
  kAdapterError = 8,
  kUnknownError = 9,
  kDeviceLimitReached = 10,
  kSettingLockedByServer = 11,
  kSettingLockedByAccount = 12,
  kInvalidArgument = 13,
  kAsyncCall = 3584,
  kSdkError = 3840,
  kTimeout = 3841,
  kSdkInvalidArgument = 3842,
  kCallbackRequired = 3843,
  kNotSupported = 3844,
  kUnableToConnect = 3845,
  kSyncCallFromCallback = 3846,
};

// The text of a result code; "Unknown error" for codes not in the table.
const char* ErrorText(int32_t code);

// The service's states. A reported value outside 0-7 is stored as kUnknown.
enum State : int32_t {
  LOGGED_OUT = 0,
  LOGGING_IN = 1,
  LOGGED_IN = 2,
  AUTO_CONNECTING = 3,
  CONNECTING = 4,
  DISCONNECTING = 5,
  CONNECTED = 6,
  OVERLIMIT = 7,
  UNKNOWN = 8,
};

// The name of a state; "UNKNOWN" for anything outside 0-7.
const char* StateName(int32_t state);

// The head of every call's result record. Typed records derive from it and
// add the call's payload; they are plain and copied whole.
struct SdkResult {
  static constexpr size_t kMessageSize = 200;

  bool isError;
  int32_t code;
  char message[kMessageSize];
  SubscriptionId subscriptionId;

  // isError follows the code (true when not 0); the text is cut to 199 bytes.
  static void Set(SdkResult& result, int32_t code, const std::string& text);
  // One of the client's own codes with its table text. For kAsyncCall the
  // record is not an error.
  static void SetSdkError(SdkResult& result, int32_t code);
};

// Writes |text| into a fixed array of |size| bytes, cut to size - 1 bytes and
// always terminated.
void CopyText(char* dest, size_t size, const std::string& text);

}  // namespace braidnetsdk

#endif  // SDK_SDKRESULT_H_
