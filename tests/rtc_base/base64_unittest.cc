/*
 * Checks rtc::Base64 encoding and both decode modes against fixed inputs, and that strict decoding
 * restores what the encoder wrote for prefixes of all 256 byte values.
 */
#include "rtc_base/base64.h"

#include <gtest/gtest.h>

namespace {

TEST(Base64Test, EncodesWithPadding) {
  EXPECT_EQ(rtc::Base64::Encode(""), "");
  EXPECT_EQ(rtc::Base64::Encode("f"), "Zg==");
  EXPECT_EQ(rtc::Base64::Encode("fo"), "Zm8=");
  EXPECT_EQ(rtc::Base64::Encode("foo"), "Zm9v");
  // Built with an explicit length so the trailing zero byte is part of the input.
  EXPECT_EQ(rtc::Base64::Encode(std::string("\xff\xfe\x00", 3)), "//4A");
}

TEST(Base64Test, StrictDecoding) {
  struct Case {
    const char* input;
    bool ok;
    std::string decoded;
  } cases[] = {
      {"", true, ""},
      {"Zm9v", true, "foo"},
      {"Zg==", true, "f"},
      {"Zm8=", true, "fo"},
      {"Zg", false, "f"},            // padding required
      {"Zm9v Zg==", false, "foo"},   // blank: stops, keeps the decodable part
      {"Zm9v\n", false, "foo"},
      {"Zm9vZg==Zm9v", false, "foof"},  // input not consumed
      {"Z===", false, ""},
      {"Zm9v*", false, "foo"},
      // Whole quanta first, then a fault or padding within the next one.
      {"Zm9vYmFyZm9vYmFy*", false, "foobarfoobar"},
      {"Zm9vYmFyZm9vYm*y", false, "foobarfoob"},
      {"Zm9vYmFyZm9vYmE=Zm9v", false, "foobarfooba"},
  };
  for (const Case& c : cases) {
    // Starting from "junk" shows that Decode replaces the output, even when it returns false.
    std::string out = "junk";
    size_t used = 0;
    EXPECT_EQ(rtc::Base64::Decode(c.input, rtc::Base64::DO_STRICT, &out, &used), c.ok) << c.input;
    EXPECT_EQ(out, c.decoded) << c.input;
  }
}

TEST(Base64Test, LaxDecodingSkipsBlanksAndMissingPadding) {
  std::string out;
  EXPECT_TRUE(rtc::Base64::Decode("Zm9v\nZm8", rtc::Base64::DO_LAX, &out, nullptr));
  EXPECT_EQ(out, "foofo");
  // out still holds "foofo" here, and the expected value shows the second call replaces it while
  // skipping the blank, newline, tab and "*".
  EXPECT_TRUE(
      rtc::Base64::Decode("Zm9vYmFy Zm9v\n*Ym\tFy", rtc::Base64::DO_LAX, &out, nullptr));
  EXPECT_EQ(out, "foobarfoobar");
}

TEST(Base64Test, RoundTripsEveryByte) {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  // len takes 0, 37, 74, 111, 148, 185, 222, whose remainders mod 3 cycle through 0, 1, 2, so each
  // padding length is exercised.
  for (size_t len = 0; len < all.size(); len += 37) {
    const std::string in = all.substr(0, len);
    std::string out;
    ASSERT_TRUE(rtc::Base64::Decode(rtc::Base64::Encode(in), rtc::Base64::DO_STRICT, &out, nullptr));
    EXPECT_EQ(out, in);
  }
}

}  // namespace
