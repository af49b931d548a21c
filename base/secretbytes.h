#ifndef BASE_SECRETBYTES_H_
#define BASE_SECRETBYTES_H_

#include <openssl/crypto.h>

#include <cstddef>
#include <string>

namespace braidnet {

// Bytes of key material, wiped before their memory is released. The buffer
// is never moved by a resize: shrinking keeps it, growing copies into a new
// one and wipes the old.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(size_t size) : bytes_(size, '\0') {}
  SecretBytes(const char* data, size_t size) : bytes_(data, size) {}
  ~SecretBytes() { wipe(); }
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;

  unsigned char* data() { return reinterpret_cast<unsigned char*>(&bytes_[0]); }
  const unsigned char* data() const { return reinterpret_cast<const unsigned char*>(bytes_.data()); }
  char* chars() { return &bytes_[0]; }
  size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  const std::string& str() const { return bytes_; }

  void resize(size_t size) {
    if (size <= bytes_.size()) {
      OPENSSL_cleanse(&bytes_[0] + size, bytes_.size() - size);
      bytes_.resize(size);
      return;
    }
    std::string grown(size, '\0');
    grown.replace(0, bytes_.size(), bytes_);
    wipe();
    bytes_.swap(grown);
  }

  void wipe() {
    if (!bytes_.empty()) OPENSSL_cleanse(&bytes_[0], bytes_.size());
    bytes_.clear();
  }

 private:
  std::string bytes_;
};

}  // namespace braidnet

#endif  // BASE_SECRETBYTES_H_
