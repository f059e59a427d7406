// Internal invariants. ZV_ASSERT states what the code itself guarantees (a
// lock that must be held, a resource popped that must be on the stack, an
// index inside its array); a failure is a bug in the server, so it stops
// the process at once with the expression and its place on stderr. Anything
// input can cause is an error raise instead. The checks are compiled in
// debug and sanitizer builds (ZV_ASSERTS); elsewhere the expression is
// still compiled but never evaluated.
#pragma once

#include "runtime/ns.h"

#ifndef ZV_ASSERTS
#define ZV_ASSERTS 0
#endif

namespace zv::runtime {

[[noreturn]] void zv_assert_fail(const char* expr, const char* file, int line);

#if ZV_ASSERTS
#define ZV_ASSERT(cond) ((cond) ? static_cast<void>(0) : zv_assert_fail(#cond, __FILE__, __LINE__))
// A place the code never reaches, described by the text what.
#define ZV_FAIL(what) zv_assert_fail(what, __FILE__, __LINE__)
#else
#define ZV_ASSERT(cond) static_cast<void>(sizeof(!(cond)))
#define ZV_FAIL(what) static_cast<void>(0)
#endif

// Whether ZV_ASSERT checks in this build (tests of the checks skip without).
constexpr bool zv_asserts_on = ZV_ASSERTS != 0;

}  // namespace zv::runtime
