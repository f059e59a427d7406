// The CLOB type: a large object whose bytes are text in the database
// character set. Descriptor, wire output in the client's set, lengths,
// CONTAINS and the conversions between CHAR and CLOB.
#pragma once

#include "types/type_lob.h"

namespace zv::types {

TType* make_type_clob();

void clob_output(ZVVar* v, DBC* session);

void clob_len(ZVVar* args, ZVVar* result);
void clob_blen(ZVVar* args, ZVVar* result);
// CONTAINS(CLOB, CHAR): the full-text match of the text (str_contains).
void clob_contain_str(ZVVar* args, ZVVar* result);

// CHAR to CLOB; CLOB to CHAR and to BINARY (the bytes as they are).
void str2clob(ZVVar* src, int mod, ZVVar* dst);
void clob2str(ZVVar* src, int mod, ZVVar* dst);
void clob2bin(ZVVar* src, int mod, ZVVar* dst);

// The registry rows of this file.
TypeRows get_clob_rows();

}  // namespace zv::types
