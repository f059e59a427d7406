// Literals and conversions of the analysis: raw constants become typed
// ExprConst nodes with the smallest fitting type, a minus sign written
// before a numeric literal is folded into it, and cast_expr converts any
// analysed expression to a type, folding constants and wrapping the rest.
#pragma once

#include <cstdint>

#include "sql/nodes/sql_nodes.h"

namespace zv::types { struct Decimal; }

namespace zv::sql {

// The constant of a raw literal. A typed literal ('BOOLEAN 'x'', 'DATE
// '...'') converts its text as CAST would.
ExprConst* parse_const(Query* q, const ConstNode* c);
// The constant of a literal without a type name (an integer, a numeric
// text, a string, a truth value or NULL) into c, a zeroed ExprConst; negated
// as parse_neg_const when a minus sign stood before it.
void literal_const(ExprConst* c, const Value& v, bool negated);
// The constants of a run of rows of literals, in one block.
ConstRowVals* parse_const_rows(const ConstRows* r);
// The constant of a minus sign before the literal c: an integer gives
// INTEGER, a numeric text NUMERIC (or DOUBLE past the decimal range, with
// the same range check as without the sign); any other literal CONST_ERR.
ExprConst* parse_neg_const(Query* q, const ConstNode* c);
// Stores d in its shortest length and marks the cell not-null.
void pack_num_var(ZVVar* cell, const Decimal* d);
// Bytes of the hexadecimal digit pairs of hex into out; an unpaired last
// digit is dropped. The number of bytes written.
uint32_t hex2bin(const char* hex, char* out);

// e converted to t with mod where needed (the same node when it already
// has that type); ERR_TYPE_CONVER when there is no conversion.
Expr* cast_expr(Expr* e, const TType* t, int32_t mod);
// Whether a value of type from (not the NULL type) takes a conversion to t
// with mod; ERR_TYPE_CONVER when it needs one that does not exist.
bool needs_cast(const TType* from, const TType* t, int32_t mod);
// The value of the constant src converted to t with mod into out (a zeroed
// cell, left null for a null value; its bytes in the current context);
// ERR_TYPE_CONVER when the value does not convert.
void convert_const(const ExprConst* src, const TType* t, int32_t mod, ZVVar* out);
// The conversion cast_expr decided on: a constant is converted now, any
// other expression gets a cast node (a parameter a typed copy).
Expr* make_expr_cast(Expr* e, const TType* t, int32_t mod);
// An explicit CAST.
Expr* parse_typecast(Query* q, const CastNode* c);

}  // namespace zv::sql
