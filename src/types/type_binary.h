// The BINARY type: a byte string of any length held in the value cell.
// Descriptor, wire output and the functions on binary values.
#pragma once

#include "types/type_var.h"

namespace zv::types {

TType* make_type_binary();

void binary_output(ZVVar* v, DBC* session);

void binary_upper(ZVVar* args, ZVVar* result);
void binary_lower(ZVVar* args, ZVVar* result);
void base64_encode_func(ZVVar* args, ZVVar* result);
void base64_decode_func(ZVVar* args, ZVVar* result);
void binary_md5_func(ZVVar* args, ZVVar* result);
// = of two BINARY values: true when lengths and bytes are equal, unknown
// when either is NULL. No operator row names it.
void binary_e_cmp(ZVVar* args, ZVVar* result);

// The registry rows of this file.
TypeRows get_binary_rows();

}  // namespace zv::types
