// Evaluation of executable expressions (node.h) into one value cell.
//
// compute_expr evaluates with the state buffer of the plan the expression
// belongs to (exec_scan.h), because child columns, ROWNUM and sub-query
// links read the current rows of plan operators from it; compute_expr_st
// evaluates without one (ejector outputs, checks, defaults, index keys):
// those node kinds then leave the result as it was.
//
// The caller supplies the result cell, normally zero-filled, or one it
// reuses: the evaluator may reuse or release its own buffer and object.
// Long column values are delivered by pointer into the row they come from
// and stay valid as long as that row does; constants by pointer into the
// node. Errors are raised (conversions, operators, functions, parameters);
// an expression nested deeper than the thread's stack allows raises
// TANTO_NEST_LEVEL.
//
// Truth values are BOOLEAN cells of length 1: value byte 1 TRUE, 0 FALSE,
// all ones UNKNOWN. AND, OR, NOT and CASE take a NULL operand as UNKNOWN;
// IN answers UNKNOWN for a NULL tested value, and for a value matching no
// member of a list that held a NULL (IN and NOT IN alike). A filter passes
// a row only when its value is TRUE.
#pragma once

#include "access/row/row_fmt.h"
#include "exec/eval/node.h"

namespace zv::exec {

void compute_expr(const Eval* node, ZVVar* result, char* state);
// compute_expr of nodes[i] into results[i] for each i below n, in order:
// one call for a row of outputs.
void compute_exprs(Eval* const* nodes, int32_t n, ZVVar* results, char* state);
// The cell a column reader of a child's current row (d) reads, in place;
// null when the row or the column reads as NULL.
struct ScanData;
const ZVVar* scan_data_cell(const ScanData* d, char* state);
void compute_expr_st(const Eval* node, ZVVar* result);
// compute_expr_st with the thread's NEW row set to row for the call (an
// index's function key, its columns read from the NEW row), restored on
// every way out.
void compute_on_row(const Eval* node, const Record* row, ZVVar* result);

// Evaluates a filter with the state buffer: true only for TRUE.
bool filter_passes(const Eval* filter, char* state);

// Truth of a cell as AND, OR, NOT and CASE read it.
enum class Truth { False, True, Unknown };
Truth truth_of(const ZVVar* c);
// Writes a truth value into a cell (its owned object released).
void set_truth(ZVVar* c, Truth t);

// --- Values read from outside the expression (param.cpp) -------------------

// A statement parameter from the thread's list: by name when the node has
// one and an entry carries it (ASCII case folded unless dictionary names
// are case-sensitive), else by position; NULL past the list's end. A value
// of another type is converted to the node's type; ERR_TYPE_CONVER when no
// conversion exists.
void get_param_data(const ParamVal* node, ZVVar* result);
// A cursor parameter: as get_param_data, except that a named node whose
// name is not found is NULL.
void get_cursor_param(const CurParamVal* node, ZVVar* result);
// A column of the row a cursor's current result row came from, as the
// current snapshot sees it; NULL when that row is no longer visible.
void get_cursor_col(const CursorData* node, ZVVar* result);

}  // namespace zv::exec
