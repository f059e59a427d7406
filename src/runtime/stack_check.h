// A guard for the recursive tree routines (the parser's copy, equality,
// walks and SQL text; the executor's expression evaluation): trees built by
// the grammars can be deeper than the thread's stack allows (a long chain of
// a + b + ... is one level per operator), so each level checks the room left
// on the stack and raises a statement error instead of running off its end.
#pragma once

#include <cstdint>

#include "runtime/ns.h"

namespace zv::runtime {

// The lowest stack address a check accepts on this thread; 0 until read.
extern thread_local uintptr_t g_stack_floor;
// The slow path: reads the floor on the thread's first check, raises when
// the frame lies below it.
void check_stack_floor(int depth);

// Raises TANTO_NEST_LEVEL (level 11) with depth when less than a safety
// margin of the calling thread's stack is left. One comparison: it runs at
// every level of every evaluated expression.
inline void check_stack_room(int depth) {
    const auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    if (here < g_stack_floor || g_stack_floor == 0) check_stack_floor(depth);
}

}  // namespace zv::runtime
