// The BLOB type and what BLOB and CLOB share: descriptor, wire output,
// length, comparison and the conversions between BINARY and large objects.
#pragma once

#include "types/type_lob.h"

namespace zv::types {

TType* make_type_blob();

void blob_output(ZVVar* v, DBC* session);

// The order of two handles' contents: bytes as unsigned numbers, a proper
// prefix before the longer content. Both handles must be readable.
int lob_cmp(const Blob* a, const Blob* b);

void lob_length(ZVVar* args, ZVVar* result);
void lob_compare(ZVVar* args, ZVVar* result);
void lob_equ(ZVVar* args, ZVVar* result);
void lob_ne(ZVVar* args, ZVVar* result);

// BINARY to BLOB or CLOB; CLOB or BLOB to BINARY.
void bin2lob(ZVVar* src, int mod, ZVVar* dst);
void lob2bin(ZVVar* src, int mod, ZVVar* dst);

// Sends a stored object's reference: marker, base64 of its id, a blank and
// its length. The CLOB output shares it.
void send_lob_ref(DBC* session, char marker, const Blob* h);

// The registry rows of this file.
TypeRows get_blob_rows();

}  // namespace zv::types
