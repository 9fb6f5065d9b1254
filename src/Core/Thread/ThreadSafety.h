#pragma once

// Clang's thread-safety attributes, checked by the fuzz preset's clang with
// -Wthread-safety; on other compilers every macro expands to nothing.
//
// A capability (a lock type) is marked KE_CAPABILITY; data it guards
// KE_GUARDED_BY (or KE_PT_GUARDED_BY for what a pointer points at); a
// function that needs it held KE_REQUIRES, one that must not hold it
// KE_EXCLUDES; a function that takes or gives it back KE_ACQUIRE, KE_RELEASE
// or KE_TRY_ACQUIRE; a guard object that holds it for its lifetime
// KE_SCOPED_CAPABILITY. KE_NO_THREAD_SAFETY_ANALYSIS turns the check off for
// one function whose locking the analysis cannot follow.

#if defined(__clang__)
#define KE_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define KE_THREAD_ANNOTATION(x)
#endif

#define KE_CAPABILITY(name) KE_THREAD_ANNOTATION(capability(name))
#define KE_SCOPED_CAPABILITY KE_THREAD_ANNOTATION(scoped_lockable)
#define KE_GUARDED_BY(x) KE_THREAD_ANNOTATION(guarded_by(x))
#define KE_PT_GUARDED_BY(x) KE_THREAD_ANNOTATION(pt_guarded_by(x))
#define KE_REQUIRES(...) KE_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define KE_EXCLUDES(...) KE_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define KE_ACQUIRE(...) KE_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define KE_RELEASE(...) KE_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define KE_TRY_ACQUIRE(...) KE_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define KE_RETURN_CAPABILITY(x) KE_THREAD_ANNOTATION(lock_returned(x))
#define KE_NO_THREAD_SAFETY_ANALYSIS KE_THREAD_ANNOTATION(no_thread_safety_analysis)
