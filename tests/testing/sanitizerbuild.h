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

// How many times longer a sanitizer build's test waits for work of other
// threads and processes: the sanitizer's own slowdown, multiplied by what a
// machine loaded several times over its processors adds to it.
constexpr int kSanitizerWaitFactor = 6;

// The bound of a test's wait for what another thread or process does, given
// its bound |ms| in a plain build: kSanitizerWaitFactor times as long in a
// sanitizer build. For waits that end as soon as what they wait for has
// happened, which a longer bound never slows when the test passes, and for
// the time allowed to a call that must return promptly (the plain build
// keeps the tight bound). Never for a wait that checks that something does
// not happen, nor for a time limit of the program's own.
constexpr int WaitBoundMs(int ms) { return SanitizerBuild() ? ms * kSanitizerWaitFactor : ms; }

}  // namespace testing_util

#endif  // TESTS_TESTING_SANITIZERBUILD_H_
