// BOOLEAN: a three-valued truth value in one byte (1 true, 0 false, 0xFF
// unknown; unknown is a value, not NULL). Descriptor, wire form, operators,
// functions and the conversions into BOOLEAN; rows from get_bool_rows().
#pragma once

#include "types/type_var.h"

namespace zv::types {

TType* make_type_bool();
TypeRows get_bool_rows();

int bool_cmp(const void* a, int alen, const void* b, int blen);
void bool_output(ZVVar* v, DBC* s);  // "T", "F" or "U" in every session

void bool_equ_bool(ZVVar* args, ZVVar* r);
void bool_ne_bool(ZVVar* args, ZVVar* r);
void bool_is_true(ZVVar* args, ZVVar* r);
void bool_is_false(ZVVar* args, ZVVar* r);
void bool2str(ZVVar* args, ZVVar* r);  // "TRUE", "FALSE", "UNKNOW"

void i1_to_bool(ZVVar* src, int mod, ZVVar* dst);
void i2_to_bool(ZVVar* src, int mod, ZVVar* dst);
void i4_to_bool(ZVVar* src, int mod, ZVVar* dst);
void str_to_bool(ZVVar* src, int mod, ZVVar* dst);
void bin_to_bool(ZVVar* src, int mod, ZVVar* dst);

}  // namespace zv::types
