#ifndef TESTS_TESTING_SANITIZERBUILD_H_
#define TESTS_TESTING_SANITIZERBUILD_H_

namespace testing_util {

// True in an address or thread sanitizer build, whose own work (checking
// every access, symbolising reports) makes timings meaningless.
constexpr bool SanitizerBuild() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  return true;
#else
  return false;
#endif
#else
  return false;
#endif
}

}  // namespace testing_util

#endif  // TESTS_TESTING_SANITIZERBUILD_H_
