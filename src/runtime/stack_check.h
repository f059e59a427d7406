// A guard for the recursive tree routines (the parser's copy, equality,
// walks and SQL text; the executor's expression evaluation): trees built by
// the grammars can be deeper than the thread's stack allows (a long chain of
// a + b + ... is one level per operator), so each level checks the room left
// on the stack and raises a statement error instead of running off its end.
#pragma once

// Raises TANTO_NEST_LEVEL (level 11) with depth when less than a safety
// margin of the calling thread's stack is left.
void check_stack_room(int depth);
