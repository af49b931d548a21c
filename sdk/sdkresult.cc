/*
 * Turns result codes and service states into fixed texts and fills the head of every result
 * record. Set derives isError from the code and copies the message through CopyText, which cuts it
 * to the array size; SetSdkError pairs one of the client's own codes with its table text and makes
 * kAsyncCall the one code that is not an error.
 */
#include "sdk/sdkresult.h"

#include <cstring>

namespace braidnetsdk {

// kUnknownError (9) has no case of its own, so it falls to the default and reads "Unknown error"
// like any code outside the table; kInvalidArgument and kSdkInvalidArgument share one text.
const char* ErrorText(int32_t code) {
  switch (code) {
    case kNoError: return "No error";
    case kNetworkError: return "Network related error";
    case kServerError: return "An error occurred on the server";
    case kInvalidCredentials: return "Invalid credentials";
    case kDirectoryError: return "Directory related error";
    case kAccountError: return "An issue with the account being used";
    case kTooManyRequests: return "Too many requests are being made by this device";
    case kOauthTokenExpired: return "The provided OAUTH token is expired";
    case kAdapterError: return "Error opening or configuring the VPN adapter";
    case kDeviceLimitReached: return "Device limit has been reached";
    case kSettingLockedByServer: return "Setting locked by server configuration";
    case kSettingLockedByAccount: return "Setting locked by account configuration";
    case kInvalidArgument: return "An invalid argument was supplied";
    case kAsyncCall: return "Result is an async call SDK";
    case kSdkError: return "An error in the SDK";
    case kTimeout: return "Timeout waiting for result";
    case kSdkInvalidArgument: return "An invalid argument was supplied";
    case kCallbackRequired: return "A callback is required for this call";
    case kNotSupported: return "Platform does not support this call";
    case kUnableToConnect: return "Not able to establish connection to daemon";
    case kSyncCallFromCallback:
      return "Synchronous call used from within asynchronous callback. Not supported";
    default: return "Unknown error";
  }
}

const char* StateName(int32_t state) {
  switch (state) {
    case LOGGED_OUT: return "LOGGED_OUT";
    case LOGGING_IN: return "LOGGING_IN";
    case LOGGED_IN: return "LOGGED_IN";
    case AUTO_CONNECTING: return "AUTO_CONNECTING";
    case CONNECTING: return "CONNECTING";
    case DISCONNECTING: return "DISCONNECTING";
    case CONNECTED: return "CONNECTED";
    case OVERLIMIT: return "OVERLIMIT";
    default: return "UNKNOWN";
  }
}

// The cut is by bytes, not characters: size 5 and text "abcdefg" copy "abcd" and then the
// terminator. Size 0 writes nothing at all, not even a terminator.
void CopyText(char* dest, size_t size, const std::string& text) {
  if (size == 0) return;
  const size_t n = text.size() < size - 1 ? text.size() : size - 1;
  memcpy(dest, text.data(), n);
  dest[n] = '\0';
}

void SdkResult::Set(SdkResult& result, int32_t code, const std::string& text) {
  result.isError = code != 0;
  result.code = code;
  CopyText(result.message, kMessageSize, text);
}

void SdkResult::SetSdkError(SdkResult& result, int32_t code) {
  Set(result, code, ErrorText(code));
  // kAsyncCall (3584) is not 0, so Set has just marked it an error; this clears only the flag and
  // keeps the code and its text.
  if (code == kAsyncCall) result.isError = false;
}

}  // namespace braidnetsdk
