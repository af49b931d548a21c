#include "standins/service/wsframes.h"

#include <openssl/evp.h>
#include <strings.h>

#include "rtc_base/base64.h"

namespace standin {

// |frame| may be partly written on an incomplete or invalid result, so read it and |used| only on
// kFrameOk.
FrameParse ParseFrame(std::string_view data, size_t maxPayload, ReceivedFrame* frame, size_t* used) {
  if (data.size() < 2) return kFrameIncomplete;
  const auto* d = reinterpret_cast<const uint8_t*>(data.data());
  frame->fin = (d[0] & 0x80) != 0;
  frame->opcode = d[0] & 0x0F;
  frame->masked = (d[1] & 0x80) != 0;
  const uint8_t code = d[1] & 0x7F;
  size_t pos = 2;
  uint64_t length = code;
  frame->lengthForm = 7;
  // 126 means a big-endian 16-bit length follows, 127 a 64-bit one; bytes 0x7E 0x01 0x2C give 300.
  if (code == 126) {
    if (data.size() < 4) return kFrameIncomplete;
    length = (static_cast<uint64_t>(d[2]) << 8) | d[3];
    pos = 4;
    frame->lengthForm = 16;
  } else if (code == 127) {
    if (data.size() < 10) return kFrameIncomplete;
    length = 0;
    for (int i = 0; i < 8; ++i) length = (length << 8) | d[2 + i];
    pos = 10;
    frame->lengthForm = 64;
  }
  // Checked before the payload arrives, so an oversized frame is refused as soon as its header is
  // in.
  if (length > maxPayload) return kFrameInvalid;
  if (frame->masked) {
    if (data.size() < pos + 4) return kFrameIncomplete;
    for (int i = 0; i < 4; ++i) frame->mask[i] = d[pos + i];
    pos += 4;
  }
  if (data.size() - pos < length) return kFrameIncomplete;
  frame->payload.assign(data.data() + pos, static_cast<size_t>(length));
  if (frame->masked) {
    for (size_t i = 0; i < frame->payload.size(); ++i) frame->payload[i] ^= static_cast<char>(frame->mask[i & 3]);
  }
  *used = pos + static_cast<size_t>(length);
  return kFrameOk;
}

std::string EncodeFrame(uint8_t opcode, const std::string& payload, bool fin) {
  std::string out;
  out.push_back(static_cast<char>((fin ? 0x80 : 0x00) | opcode));
  const uint64_t size = payload.size();
  // A 300-byte text payload gives 0x81 0x7E 0x01 0x2C, then the payload; 70000 bytes take the
  // eight-byte form.
  if (size < 126) {
    out.push_back(static_cast<char>(size));
  } else if (size < 65536) {
    out.push_back(126);
    out.push_back(static_cast<char>(size >> 8));
    out.push_back(static_cast<char>(size));
  } else {
    out.push_back(127);
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>(size >> shift));
  }
  return out + payload;
}

std::string AcceptKey(const std::string& clientKey) {
  const std::string input = clientKey + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // An empty result means the SHA-1 digest failed.
  if (EVP_Digest(input.data(), input.size(), digest, &size, EVP_sha1(), nullptr) != 1) return std::string();
  return rtc::Base64::Encode(digest, size);
}

std::string HeaderValue(const std::string& head, const std::string& name) {
  // Starts after the request line, which holds no header; a last line without a break runs to the
  // end of the head.
  size_t pos = head.find("\r\n");
  while (pos != std::string::npos && pos + 2 < head.size()) {
    const size_t start = pos + 2;
    const size_t end = head.find("\r\n", start);
    const std::string line = head.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const size_t colon = line.find(':');
    // The colon must follow the name directly, so "Host" does not match "Hostname:".
    if (colon == name.size() && strncasecmp(line.c_str(), name.c_str(), name.size()) == 0) {
      size_t v = colon + 1;
      while (v < line.size() && (line[v] == ' ' || line[v] == '\t')) ++v;
      size_t e = line.size();
      while (e > v && (line[e - 1] == ' ' || line[e - 1] == '\t')) --e;
      return line.substr(v, e - v);
    }
    pos = end;
  }
  return std::string();
}

}  // namespace standin
