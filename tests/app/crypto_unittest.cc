#include "base/crypto.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/keyring.h"
#include "base/safejson.h"
#include "rtc_base/base64.h"

namespace {

// Vectors made with the openssl command by testdata/make_crypto_vectors.py.
struct Vector {
  std::string name;
  std::string key;
  int bufferSize = -1;
  std::string plain;
  std::string padded;
  std::string cut;
};

std::string fromHex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

std::string field(const std::string& text) { return text == "-" ? std::string() : text; }

const std::vector<Vector>& vectors() {
  static const std::vector<Vector>* all = [] {
    auto* list = new std::vector<Vector>();
    std::ifstream in(APP_TESTDATA_DIR "crypto_vectors.txt");
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      Vector v;
      std::string key, plain, cut;
      fields >> v.name >> key >> v.bufferSize >> plain >> v.padded >> cut;
      v.key = fromHex(key);
      v.plain = fromHex(field(plain));
      v.cut = field(cut);
      list->push_back(v);
    }
    return list;
  }();
  return *all;
}

const Vector& vector(const std::string& name) {
  for (const Vector& v : vectors()) {
    if (v.name == name) return v;
  }
  ADD_FAILURE() << "no vector " << name;
  static const Vector none;
  return none;
}

const unsigned char* keyBytes(const Vector& v) {
  return reinterpret_cast<const unsigned char*>(v.key.data());
}

// The text up to its first zero byte.
std::string upToZero(const std::string& text) { return text.substr(0, text.find('\0')); }

TEST(LegacyCipherTest, MatchesIndependentVectors) {
  ASSERT_EQ(vectors().size(), 14u);
  for (const Vector& v : vectors()) {
    SCOPED_TRACE(v.name);
    EXPECT_EQ(braidnet::encryptString(v.plain, keyBytes(v), true, v.bufferSize), v.padded);
    const std::string cut = braidnet::encryptString(v.plain, keyBytes(v), false, v.bufferSize);
    EXPECT_EQ(cut, v.cut);
    EXPECT_EQ(cut.size() % 16, 0u);
    EXPECT_EQ(braidnet::decryptString(v.cut, keyBytes(v)), upToZero(v.plain));
  }
}

TEST(LegacyCipherTest, BuiltInKeyIsTheDefaultBuildSetting) {
  const Vector& v = vector("settings");
  EXPECT_EQ(braidnet::encryptStringWithBuiltInKey(v.plain), v.cut);
  EXPECT_EQ(braidnet::decryptStringWithBuiltInKey(v.cut), v.plain);
  EXPECT_NE(braidnet::decryptString(v.cut, keyBytes(vector("other_key"))), v.plain);
}

TEST(LegacyCipherTest, BufferIsWholeKilobytesPlusOneBlock) {
  const std::pair<size_t, size_t> cases[] = {{0, 16},      {1, 1040},    {1023, 1040}, {1024, 1040},
                                             {1025, 2064}, {2048, 2064}, {4000, 4112}};
  for (const auto& c : cases) {
    const std::string padded =
        braidnet::encryptStringWithBuiltInKey(std::string(c.first, 'x'), true);
    EXPECT_EQ(rtc::Base64::Decode(padded).size(), c.second) << c.first << " bytes";
  }
}

TEST(LegacyCipherTest, RoundTripsEveryByteValueAndLength) {
  std::string text;
  for (int n = 1; n <= 2100; ++n) {
    text.push_back(static_cast<char>(1 + (n * 37) % 255));
    if (n % 7 != 0 && n != 1024 && n != 1025) continue;
    const std::string cipher = braidnet::encryptStringWithBuiltInKey(text);
    ASSERT_EQ(cipher.size() % 16, 0u) << n;
    ASSERT_EQ(braidnet::decryptStringWithBuiltInKey(cipher), text) << n;
  }
}

TEST(LegacyCipherTest, RefusesWhatItCannotDo) {
  const std::string text = "hello";
  EXPECT_EQ(braidnet::encryptString(text, nullptr, false, -1), "");
  EXPECT_EQ(braidnet::decryptString(vector("settings").cut, nullptr), "");
  EXPECT_EQ(braidnet::encryptStringWithBuiltInKey(""), "");
  EXPECT_EQ(braidnet::decryptStringWithBuiltInKey(""), "");
  // Buffer sizes that are not a positive multiple of 16 holding the text.
  for (int size : {0, -2, 15, 17}) {
    EXPECT_EQ(braidnet::encryptStringWithBuiltInKey(text, false, size), "") << size;
  }
  EXPECT_EQ(braidnet::encryptStringWithBuiltInKey(std::string(17, 'a'), false, 16), "");
  // Text that isn't Base64 decrypts to whatever its decodable part and the
  // zero fill give: nothing usable, and no more than the buffer.
  EXPECT_LE(braidnet::decryptStringWithBuiltInKey("%%%%not base64%%%%").size(), 1024u);
}

Json::Value object(const std::string& json) {
  Json::Value v;
  EXPECT_TRUE(braidnet::json::parse(json, &v)) << json;
  return v;
}

TEST(SecretValueTest, DecodesEverySchemeAndShape) {
  const Vector& v = vector("settings");
  const std::string doc = v.plain;
  const std::string cipher = '"' + v.cut + '"';
  const struct {
    std::string json;
    std::string expected;
  } cases[] = {
      {"{\"scheme\":1,\"value\":" + cipher + "}", doc},
      {"{\"scheme\":0,\"value\":" + cipher + "}", doc},
      {"{\"value\":" + cipher + "}", doc},
      {cipher, doc},  // a bare string has no scheme
      {"{\"scheme\":2,\"value\":" + cipher + "}", ""},
      {"{\"scheme\":2,\"value\":\"keyctl.AAAA\"}", ""},
      {"{\"scheme\":3,\"value\":" + cipher + "}", ""},
      {"{\"scheme\":-1,\"value\":" + cipher + "}", ""},
      // Read as jsoncpp reads them: a string scheme is 0, a wide number
      // keeps its low 32 bits, an array value is an empty text.
      {"{\"scheme\":\"1\",\"value\":" + cipher + "}", doc},
      {"{\"scheme\":4294967297,\"value\":" + cipher + "}", doc},
      {"{\"scheme\":4294967298,\"value\":" + cipher + "}", ""},
      {"{\"scheme\":1,\"value\":[" + cipher + "]}", ""},
      {"{\"scheme\":1}", ""},
      {"[" + cipher + "]", ""},
      {"null", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(braidnet::decodeSecretValue(object(c.json)), c.expected) << c.json;
  }
}

TEST(SecretValueTest, EncodesWithTheLegacySchemeWhenKeyringIsOff) {
  braidnet::disableKeyringEncryption();
  const Vector& v = vector("settings");
  const Json::Value secret = braidnet::encodeSecretValue(v.plain);
  EXPECT_EQ(secret, object("{\"scheme\":1,\"value\":\"" + v.cut + "\"}"));
  EXPECT_EQ(braidnet::decodeSecretValue(secret), v.plain);
}

}  // namespace
