#ifndef RTC_BASE_BASE64_H_
#define RTC_BASE_BASE64_H_

#include <cstddef>
#include <string>

namespace rtc {

// Standard alphabet, "=" padding.
class Base64 {
 public:
  enum DecodeFlags {
    // Lenient: blanks and unknown characters are skipped, padding optional,
    // the rest of the input after the data may be anything.
    DO_LAX = 0,
    // Strict: only alphabet characters, padding required, the whole input
    // consumed. Decoding stops at the first fault; what was decoded up to
    // there stays in the result and the call returns false.
    DO_STRICT = 1,
  };

  static std::string Encode(const std::string& data);
  static std::string Encode(const unsigned char* data, size_t len);

  // Appends nothing: |result| is replaced by the decoded bytes. |data_used|
  // (may be null) receives how many input characters were read.
  static bool DecodeFromArray(const char* data, size_t len, DecodeFlags flags,
                              std::string* result, size_t* data_used);
  static bool Decode(const std::string& data, DecodeFlags flags,
                     std::string* result, size_t* data_used) {
    return DecodeFromArray(data.data(), data.size(), flags, result, data_used);
  }
  // Strict decode; the decodable part, whatever the success.
  static std::string Decode(const std::string& data) {
    std::string result;
    Decode(data, DO_STRICT, &result, nullptr);
    return result;
  }
};

}  // namespace rtc

#endif  // RTC_BASE_BASE64_H_
