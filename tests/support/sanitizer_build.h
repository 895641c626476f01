#pragma once

// Whether this build runs under a sanitizer, and how much slower its code runs there: bounds on
// elapsed time are stretched by that factor, never dropped.

namespace kestro_test {

#if defined(__SANITIZE_THREAD__)
constexpr bool thread_sanitizer_build = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool thread_sanitizer_build = true;
#else
constexpr bool thread_sanitizer_build = false;
#endif
#else
constexpr bool thread_sanitizer_build = false;
#endif

#if defined(__SANITIZE_ADDRESS__)
constexpr bool address_sanitizer_build = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool address_sanitizer_build = true;
#else
constexpr bool address_sanitizer_build = false;
#endif
#else
constexpr bool address_sanitizer_build = false;
#endif

constexpr int sanitizer_slowdown = thread_sanitizer_build ? 10 : address_sanitizer_build ? 3 : 1;

}  // namespace kestro_test
