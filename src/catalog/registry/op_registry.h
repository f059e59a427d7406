// The registry of built-in operators: every operator SQL text or procedure
// code can apply (arithmetic, comparison, concatenation, patterns, label
// comparisons, catalog-name equality, spatial predicates) is one Operator
// row of a compiled-in table. At start-up the rows get their type
// descriptors and bodies, are put in order by symbol and numbered 1 to
// BUILDIN_OP_COUNT; afterwards the registry answers which row applies to a
// symbol and operand types, and which row has a number.
//
// The bodies are the value types' own routines. The records outside the
// registry that only serve as commutator links (POLYLINE on the left of a
// spatial word: no expression resolves to them) call op_not_supported,
// which raises ERR_NO_SUPPORT: no row is without a body.
//
// Thread safety: init_buildin_ops runs once, before worker threads; the
// rows are read-only afterwards and every lookup may run on any thread
// without a lock. Rows live as long as the process; callers keep pointers
// to them in expression trees and plans.
#pragma once

#include <cstdint>

#include "catalog/ns.h"
#include "types/type_var.h"

namespace zv::catalog {

// Prepares the registry; called once at start-up, after the type table
// (init_dtype_tab) and before anything resolves an operator. A type name
// no built-in descriptor carries leaves that type unset (the operand then
// matches only a missing operand) and prints one line naming it.
void init_buildin_ops();

// The row that applies to symbol (A-Z compared without case) with operands
// of the given types; left is null for a prefix operator. The row whose
// types are the very descriptors passed wins; otherwise the best score of
// implicit conversions of both operands (get_conver_core), the first row in
// registry order among equals. Null when no row fits. Never raises.
const Operator* get_operator(const char* symbol, const TType* left, const TType* right);
// As get_operator, but raises ERR_OP_NO_EXIST (left type name, symbol,
// right type name; the empty text for a missing operand) when no row fits.
const Operator* need_operator(const char* symbol, const TType* left, const TType* right);
// The row numbered id (1 to BUILDIN_OP_COUNT), as numbered on every node
// running this program; an id out of range is a caller's bug.
const Operator* get_operator(int32_t id);
// The number of rows.
int32_t buildin_op_count();

// The body of the link-only records: raises ERR_NO_SUPPORT.
[[noreturn]] void op_not_supported(ZVVar* args, ZVVar* result);

// Compares two operator symbols as the registry orders them: byte by byte
// as signed bytes, A-Z folded to lower case, a prefix before the longer
// symbol. Negative, zero or positive.
int op_symbol_cmp(const char* a, const char* b);

}  // namespace zv::catalog
