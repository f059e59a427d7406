// The conversion matrix: one routine per (source type, target type) pair of
// built-in types, the tests around it (can a value convert, implicitly and
// at what cost, may ALTER COLUMN change a type) and the common type of
// operands.
#pragma once

#include <cstdint>

#include "types/type_var.h"

namespace zv::runtime { struct List; }

namespace zv::types {

// A type with its modifier, as the analyser passes it.
struct DType {
    const TType* type;
    int32_t mod;
};

// One row of the conversion table.
struct ConvRow {
    TypeID src;
    TypeID dst;
    ConvFn fn;
    int32_t narrowing;  // may lose information or fail on range
};

// Fills the matrix from the rows; called once at start-up.
void init_converts_map();
// The row for a pair, or null.
const ConvRow* get_conv_row(TypeID src, TypeID dst);

bool can_convert(TypeID src, int src_mod, TypeID dst, int dst_mod);
bool can_convert(const TType* src, const TType* dst);
// Converts src (of type src_id) into dst (of type dst_id under dst_mod):
// 1 done, 0 no conversion (both cells unchanged).
int convert_data(ZVVar* src, TypeID src_id, ZVVar* dst, TypeID dst_id, int dst_mod);

// The common type of two operands; None or null when there is none.
TypeID get_common_type(TypeID a, TypeID b);
const TType* get_common_type(const TType* a, const TType* b);
// The common type of a list of TType pointers, each of which must convert
// to it; null when there is none.
const TType* get_common_type(const List* types);
DType get_common_dtype(const DType& a, const DType& b);

// For ALTER COLUMN: 0 no, 1 yes, 2 yes after checking the column's data.
int can_convert_alt(TypeID src, int src_mod, TypeID dst, int dst_mod);
// The score of an implicit conversion (25 for the same type, 25 - cost for
// an implicit one, 0 when none).
int get_conver_core(const TType* src, const TType* dst);

}  // namespace zv::types
