#ifndef APP_API_CHUNKED_BODY_H_
#define APP_API_CHUNKED_BODY_H_

#include <cstddef>
#include <cstdint>
#include <string>

// Decodes a request body sent with "Transfer-Encoding: chunked" as its
// bytes arrive, in pieces of any size: chunk sizes in hexadecimal (with
// extensions after ';' ignored), each chunk's data followed by CR LF, a
// last chunk of size 0, trailer lines, and an empty line. Lines end in
// CR LF only.
class ChunkedBodyDecoder {
 public:
  enum class Result { kMore, kDone, kMalformed, kTooLarge };
  // A size line, or a trailer line, longer than this is malformed.
  static constexpr size_t kMaxLineBytes = 1024;
  static constexpr size_t kMaxTrailerBytes = 8192;

  // Reads up to |length| bytes of the body, appending its data to |body|,
  // whose size may not pass |maxBody| (kTooLarge). |*used| tells how many
  // bytes were taken: on kDone the bytes after them belong to the next
  // request. After kDone, kMalformed or kTooLarge the decoder takes nothing.
  Result Feed(const char* data, size_t length, size_t maxBody, std::string* body, size_t* used);

 private:
  enum class State { kSize, kExtension, kSizeLf, kData, kDataCr, kDataLf, kTrailer, kTrailerLf,
                     kEnded };
  Result Stop(Result result);

  State state_ = State::kSize;
  uint64_t chunkLeft_ = 0;
  size_t lineBytes_ = 0;
  size_t trailerBytes_ = 0;
  bool sizeDigits_ = false;
  bool trailerLineEmpty_ = true;
  Result ended_ = Result::kMore;
};

#endif  // APP_API_CHUNKED_BODY_H_
