// The fast form of the commonest operator shape: a comparison (= <> < <=
// > >=) or an arithmetic operator (+ - *) of a native integer type whose two
// operands are each a column, a child operator's column, a parameter or a
// constant. The form reads the operands as machine integers and computes
// the result without operand cells, the operator's routine or the
// recursive evaluator.
//
// It answers only when both operands are non-NULL values of the operator's
// own type, read without conversion, and the arithmetic stays in range;
// for anything else (a NULL, a parameter bound as another type or by name,
// a column changed by ALTER since the row was written, an overflow) it
// declines and the general evaluator computes the node, raising what it
// raises. Whatever it answers is exactly what the general path gives: the
// same value, type and truth encoding.
#pragma once

#include <cstdint>

#include "exec/eval_node.h"

// The fast-form code of an operator routine (OperNode::fast), 0 when the
// routine has none.
uint8_t fast_op_of(OpFn fn);

// Evaluates o by its fast form into r: true when r holds the result, false
// (r untouched) when the general evaluator must compute o. state is the
// plan's state buffer, null for an evaluation without one.
bool eval_fast_oper(const OperNode* o, ZVVar* r, char* state);

// A fast-form comparison o read as a filter: 1 TRUE, 0 FALSE, -1 declined
// (an arithmetic operator, or operands the form does not take; a NULL
// operand declines, so UNKNOWN never comes from here).
int fast_filter_truth(const OperNode* o, char* state);
