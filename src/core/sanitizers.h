// Which sanitizer the build runs under, as GCC (__SANITIZE_*__) and clang (__has_feature) each
// tell it: TOVALEN_ASAN_BUILD under AddressSanitizer, TOVALEN_TSAN_BUILD under ThreadSanitizer,
// TOVALEN_SANITIZER_BUILD under either (the sanitizers then own the heap).
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define TOVALEN_ASAN_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TOVALEN_ASAN_BUILD 1
#endif
#endif

#if defined(__SANITIZE_THREAD__)
#define TOVALEN_TSAN_BUILD 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TOVALEN_TSAN_BUILD 1
#endif
#endif

#if defined(TOVALEN_ASAN_BUILD) || defined(TOVALEN_TSAN_BUILD)
#define TOVALEN_SANITIZER_BUILD 1
#endif
