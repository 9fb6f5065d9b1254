#pragma once

// KE_ADDRESS_SANITIZER and KE_THREAD_SANITIZER are 1 in a build compiled with
// that sanitizer and 0 otherwise. GCC defines __SANITIZE_ADDRESS__ and
// __SANITIZE_THREAD__; clang defines neither and answers through
// __has_feature instead, so code that asks one compiler's way misses the other.

#if defined(__has_feature)
#define KE_HAS_FEATURE(x) __has_feature(x)
#else
#define KE_HAS_FEATURE(x) 0
#endif

#if defined(__SANITIZE_ADDRESS__) || KE_HAS_FEATURE(address_sanitizer)
#define KE_ADDRESS_SANITIZER 1
#else
#define KE_ADDRESS_SANITIZER 0
#endif

#if defined(__SANITIZE_THREAD__) || KE_HAS_FEATURE(thread_sanitizer)
#define KE_THREAD_SANITIZER 1
#else
#define KE_THREAD_SANITIZER 0
#endif
