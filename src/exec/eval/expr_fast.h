// The fast form of the commonest operator shapes: a comparison (= <> < <=
// > >=) or an arithmetic operator (+ - *) of a native integer type whose two
// operands are each a column, a child operator's column, a parameter or a
// constant; and a conversion between integer types of such an operand or
// of such arithmetic (an assignment of INTEGER + INTEGER, a BIGINT, to an
// INTEGER column). The form reads the operands as machine integers and
// computes the result without operand cells, the routines or the
// recursive evaluator.
//
// It answers only when every operand is a non-NULL value of the routine's
// own operand type, read without conversion, and the result is in range.
// For anything else (a NULL, a parameter bound as another type or by name,
// a column changed by ALTER since the row was written, an overflow, a
// converted value out of the target's range) it declines and the general
// evaluator computes the node, raising what it raises. Whatever it answers
// is exactly what the general path gives: the same value, type and truth
// encoding.
#pragma once

#include <cstdint>

#include "exec/eval/node.h"

namespace zv::exec {

// The fast-form code of an operator routine (OperNode::fast), 0 when the
// routine has none.
uint8_t fast_op_of(OpFn fn);

// The fast-form code of the conversion from src to dst (CastNode::fast), 0
// when it has none. Read from the conversion table, which is complete
// once the types are started.
uint8_t fast_cast_of(TypeID src, TypeID dst);

// Evaluates o by its fast form into r: true when r holds the result, false
// (r untouched) when the general evaluator must compute o. state is the
// plan's state buffer, null for an evaluation without one.
bool eval_fast_oper(const OperNode* o, ZVVar* r, char* state);

// A fast-form comparison o read as a filter: 1 TRUE, 0 FALSE, -1 declined
// (an arithmetic operator, or operands the form does not take; a NULL
// operand declines, so UNKNOWN never comes from here).
int fast_filter_truth(const OperNode* o, char* state);
// fast_filter_truth with srow (not null) read as the current packed row in
// place of the register's: a stored row tested where it lies, before any
// register points at it.
int fast_filter_truth_on(const OperNode* o, const uint8_t* srow, char* state);

// As eval_fast_oper, for a cast with a fast form.
bool eval_fast_cast(const CastNode* c, ZVVar* r, char* state);

}  // namespace zv::exec
