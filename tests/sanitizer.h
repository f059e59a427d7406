// Whether the tests run under the thread sanitizer: it slows the code
// under test a dozen times or more, and the threads of a child forked from
// a process running threads take no signal under it.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define ZV_TEST_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZV_TEST_TSAN 1
#endif
#endif

#ifdef ZV_TEST_TSAN
inline constexpr bool under_thread_sanitizer = true;
#else
inline constexpr bool under_thread_sanitizer = false;
#endif
