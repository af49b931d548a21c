/*
 * Checks the legacy string cipher, with caller and built-in keys, and the JSON secret-value
 * wrapper built on it. Expected results come from a vector file and from a slow reference that
 * encrypts whole zero-filled AES-128-ECB buffers; the reference pins the cut Base64 output and its
 * decryption over odd lengths, tight buffers and damaged input.
 */
#include "base/crypto.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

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
  // -1 asks for the default buffer size.
  int bufferSize = -1;
  std::string plain;
  // Base64 of the whole encrypted buffer; |cut| is the short form without the trailing zero
  // padding.
  std::string padded;
  std::string cut;
};

std::string fromHex(const std::string& hex) {
  std::string bytes;
  // Reads two hex digits at a time; an odd final digit is ignored.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// "-" in the vector file stands for an empty field.
std::string field(const std::string& text) { return text == "-" ? std::string() : text; }

const std::vector<Vector>& vectors() {
  // Loaded once on first use and never freed, so it outlives every test; a missing file gives an
  // empty list, which the size check below reports.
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
      // |cut| stays Base64 text, but |key| and |plain| are hex in the file.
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
  // Records a failure but returns an empty vector, so a test can go on.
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
  // Guards against a truncated or missing vector file silently checking nothing.
  ASSERT_EQ(vectors().size(), 14u);
  for (const Vector& v : vectors()) {
    SCOPED_TRACE(v.name);
    EXPECT_EQ(braidnet::encryptString(v.plain, keyBytes(v), true, v.bufferSize), v.padded);
    const std::string cut = braidnet::encryptString(v.plain, keyBytes(v), false, v.bufferSize);
    EXPECT_EQ(cut, v.cut);
    EXPECT_EQ(cut.size() % 16, 0u);
    // Decryption stops at the first zero byte, so a plain text with zeros comes back only up to
    // them.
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
  // The buffer is the text rounded up to whole KiB plus 16 bytes: 1 byte gives 1024 + 16 = 1040,
  // 1025 gives 2048 + 16 = 2064, and 0 gives 16.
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
    // Bytes run over 1 to 255 and are never zero, so the round trip is not cut short by a zero.
    text.push_back(static_cast<char>(1 + (n * 37) % 255));
    // Checks every seventh length plus the two about the first 1 KiB boundary.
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

// The legacy cipher worked out over whole buffers, as its definition reads:
// what the shortcuts of encryptString and decryptString must give.
std::string aesEcb(bool encrypt, const unsigned char* key, const std::string& in) {
  // Output is as long as the input, which must be whole 16-byte blocks.
  std::string out(in.size(), '\0');
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int updated = 0;
  EVP_CipherInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key, nullptr, encrypt ? 1 : 0);
  // With padding off and whole blocks, the update call writes every output byte.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char*>(&out[0]), &updated,
                   reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

std::string wholeBufferEncrypt(const std::string& text, const unsigned char* key,
                               bool keepPadding, int bufferSize) {
  // Same default as the cipher: 17 bytes gives (17 + 1023) / 1024 * 1024 + 16 = 1040.
  if (bufferSize == -1) bufferSize = (text.size() + 1023) / 1024 * 1024 + 16;
  std::string plain(bufferSize, '\0');
  plain.replace(0, text.size(), text);
  const std::string result = rtc::Base64::Encode(aesEcb(true, key, plain));
  if (keepPadding) return result;
  // The encoding of an all-zero buffer shows which trailing characters are only padding; the cut
  // keeps characters up to the last one that differs, rounded up to 16 characters, so a difference
  // at character 37 keeps 48.
  const std::string zeros = rtc::Base64::Encode(aesEcb(true, key, std::string(bufferSize, '\0')));
  size_t differs = 0;
  for (size_t i = result.size(); i > 0 && differs == 0; --i) {
    if (result[i - 1] != zeros[i - 1]) differs = i;
  }
  return result.substr(0, (differs + 15) / 16 * 16);
}

std::string wholeBufferDecrypt(const std::string& text, const unsigned char* key) {
  if (text.empty()) return std::string();
  // The buffer size comes from the character count, so a 48-character cut decrypts 1024 bytes;
  // because ECB encrypts each block alone, the leading blocks decrypt the same whatever the buffer
  // size.
  const size_t size = (text.size() + 1023) / 1024 * 1024;
  // The cut-off tail is refilled from the encoded zero buffer, which is what the cut removed.
  std::string full = rtc::Base64::Encode(aesEcb(true, key, std::string(size, '\0')));
  full.replace(0, text.size(), text);
  std::string cipher = rtc::Base64::Decode(full);
  // Decoding damaged or short text can give a size other than |size|; the buffer is forced back to
  // it before decryption.
  cipher.resize(size, '\0');
  return upToZero(aesEcb(false, key, cipher));
}

const unsigned char kOtherKey[] = "0123456789abcdef";

// Lengths about the 16-byte block, the 3-byte Base64 group, their 48-byte
// common period and the 1 KiB chunk, and texts whose last blocks are zero
// bytes (they encrypt like the padding, so the cut comes before them).
std::vector<std::string> cipherTexts() {
  std::vector<std::string> texts;
  for (size_t n : {0, 1, 2, 3, 15, 16, 17, 47, 48, 49, 1023, 1024, 1025, 300 * 1024}) {
    std::string text;
    // Bytes 1 to 255, never zero, so only the texts added below end in zero bytes.
    for (size_t i = 0; i < n; ++i) text.push_back(static_cast<char>(1 + (i * 131) % 255));
    texts.push_back(text);
  }
  // An all-zero text encrypts like the padding itself, so its cut is empty.
  texts.push_back(std::string(1, '\0'));
  texts.push_back(std::string(40, '\0'));
  texts.push_back("abc" + std::string(13, '\0'));
  texts.push_back(std::string(16, 'x') + std::string(16, '\0'));
  texts.push_back(std::string(47, 'y') + std::string(20, '\0'));
  return texts;
}

TEST(LegacyCipherTest, EncryptionMatchesTheWholeBufferComputation) {
  for (const unsigned char* key : {keyBytes(vector("settings")), kOtherKey}) {
    for (const std::string& text : cipherTexts()) {
      // The text rounded up to whole blocks, and at least one block: 17 bytes gives 32, so the
      // sizes tried are -1, 32, 48, 64 and 2064.
      const int blocks = static_cast<int>((text.size() + 15) / 16 * 16);
      // The tight sizes end the buffer in a short Base64 group.
      for (int size : {-1, std::max(16, blocks), blocks + 16, blocks + 32, 2064}) {
        // A 2064-byte buffer cannot hold the 300 KiB text.
        if (text.size() > 2048 && size == 2064) continue;
        for (bool keepPadding : {false, true}) {
          EXPECT_EQ(braidnet::encryptString(text, key, keepPadding, size),
                    wholeBufferEncrypt(text, key, keepPadding, size))
              << text.size() << " bytes, buffer " << size << ", keepPadding " << keepPadding;
        }
      }
    }
  }
}

TEST(LegacyCipherTest, DecryptionMatchesTheWholeBufferComputation) {
  for (const unsigned char* key : {keyBytes(vector("settings")), kOtherKey}) {
    // Base64 fragments too short for a byte, early and excess padding, characters outside the
    // alphabet, and texts past one 1 KiB chunk.
    std::vector<std::string> ciphers = {"Q", "QQ", "QQ=", "QQ==", "A===", "%%%%not base64%%%%",
                                        std::string(1025, 'A'), std::string(64, '/')};
    for (const std::string& text : cipherTexts()) {
      const std::string cut = braidnet::encryptString(text, key, false, -1);
      // The padded form is decrypted too, since it must give the same text as the cut.
      ciphers.push_back(braidnet::encryptString(text, key, true, -1));
      // Texts that are empty or all zeros have an empty cut, which decryptString refuses; there is
      // nothing to shorten or spoil.
      if (cut.empty()) continue;
      ciphers.push_back(cut);
      // Cut short, mid-group or mid-block, and spoilt by a character outside
      // the alphabet or by early padding.
      for (size_t drop : {1, 2, 3, 5, 16, 17}) {
        if (drop < cut.size()) ciphers.push_back(cut.substr(0, cut.size() - drop));
      }
      for (size_t at : {cut.size() / 2, cut.size() - 1}) {
        for (char bad : {'%', '=', '\n'}) {
          std::string spoilt = cut;
          spoilt[at] = bad;
          ciphers.push_back(spoilt);
        }
      }
    }
    for (const std::string& cipher : ciphers) {
      EXPECT_EQ(braidnet::decryptString(cipher, key), wholeBufferDecrypt(cipher, key))
          << cipher.size() << " characters: " << cipher.substr(0, 40);
    }
  }
}

Json::Value object(const std::string& json) {
  Json::Value v;
  // A parse failure is recorded and a null value is returned, which decodes to "".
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
  // Called before encoding so the encoder picks the legacy scheme 1.
  braidnet::disableKeyringEncryption();
  const Vector& v = vector("settings");
  const Json::Value secret = braidnet::encodeSecretValue(v.plain);
  // The encoded value is exactly the vector's cut form, so encoding uses the built-in key with the
  // default buffer and drops the padding.
  EXPECT_EQ(secret, object("{\"scheme\":1,\"value\":\"" + v.cut + "\"}"));
  EXPECT_EQ(braidnet::decodeSecretValue(secret), v.plain);
}

}  // namespace
