/*
 * Decodes a chunked body as a byte-at-a-time state machine that keeps its place between Feed
 * calls, so a piece may end anywhere, even inside a size line or CR LF. Chunk data is copied in
 * bulk. Any failure goes through Stop, which records the result so that every later Feed returns
 * it and takes nothing.
 */
#include "app/api/chunked_body.h"

#include <algorithm>

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

ChunkedBodyDecoder::Result ChunkedBodyDecoder::Stop(Result result) {
  state_ = State::kEnded;
  ended_ = result;
  return result;
}

ChunkedBodyDecoder::Result ChunkedBodyDecoder::Feed(const char* data, size_t length,
                                                    size_t maxBody, std::string* body,
                                                    size_t* used) {
  size_t i = 0;
  *used = 0;
  if (state_ == State::kEnded) return ended_;
  while (i < length) {
    const char c = data[i];
    switch (state_) {
      case State::kSize: {
        const int digit = HexValue(c);
        if (digit >= 0) {
          // Anything beyond the body limit is refused anyway.
          if (chunkLeft_ > maxBody) return Stop(Result::kTooLarge);
          // Checked before the shift, so chunkLeft_ stays at most 16 * maxBody + 15.
          chunkLeft_ = chunkLeft_ * 16 + static_cast<uint64_t>(digit);
          sizeDigits_ = true;
        } else if (!sizeDigits_) {
          return Stop(Result::kMalformed);
        } else if (c == ';' || c == ' ' || c == '\t') {
          state_ = State::kExtension;
        } else if (c == '\r') {
          state_ = State::kSizeLf;
        } else {
          return Stop(Result::kMalformed);
        }
        break;
      }
      case State::kExtension:
        if (c == '\r') {
          state_ = State::kSizeLf;
        } else if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f) {
          return Stop(Result::kMalformed);
        }
        break;
      case State::kSizeLf:
        if (c != '\n') return Stop(Result::kMalformed);
        // Checked before any data is read: with 60000 bytes held and maxBody 65536, a chunk size
        // of 2000 (8192) is refused.
        if (body->size() + chunkLeft_ > maxBody) return Stop(Result::kTooLarge);
        state_ = chunkLeft_ == 0 ? State::kTrailer : State::kData;
        sizeDigits_ = false;
        lineBytes_ = 0;
        trailerLineEmpty_ = true;
        // These states step past their own byte and skip the line count below.
        ++i;
        continue;
      case State::kData: {
        const size_t taken = static_cast<size_t>(std::min<uint64_t>(chunkLeft_, length - i));
        body->append(data + i, taken);
        chunkLeft_ -= taken;
        i += taken;
        if (chunkLeft_ == 0) state_ = State::kDataCr;
        continue;
      }
      case State::kDataCr:
        if (c != '\r') return Stop(Result::kMalformed);
        state_ = State::kDataLf;
        break;
      case State::kDataLf:
        if (c != '\n') return Stop(Result::kMalformed);
        state_ = State::kSize;
        lineBytes_ = 0;
        ++i;
        continue;
      case State::kTrailer:
        if (c == '\r') {
          state_ = State::kTrailerLf;
        } else if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f) {
          return Stop(Result::kMalformed);
        } else {
          trailerLineEmpty_ = false;
        }
        // Counted over all trailer lines together, CR included, not per line.
        if (++trailerBytes_ > kMaxTrailerBytes) return Stop(Result::kMalformed);
        ++i;
        continue;
      case State::kTrailerLf:
        if (c != '\n') return Stop(Result::kMalformed);
        ++i;
        if (trailerLineEmpty_) {
          *used = i;
          state_ = State::kEnded;
          ended_ = Result::kDone;
          return Result::kDone;
        }
        trailerLineEmpty_ = true;
        state_ = State::kTrailer;
        continue;
      case State::kEnded:
        return ended_;
    }
    // Only bytes of size lines, extensions and the CR after data are counted here. The reset at
    // each LF starts a new line.
    if (++lineBytes_ > kMaxLineBytes) return Stop(Result::kMalformed);
    ++i;
  }
  *used = i;
  return Result::kMore;
}
