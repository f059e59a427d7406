// Result buffers of value cells: the owned-buffer rules that routines with
// results longer than 8 bytes follow, the ways a result takes an argument's
// value without copying it, and the byte-wise = of two values.
#pragma once

#include <cstdint>

#include "types/type_var.h"

namespace zv::types {

// Makes the cell's owned buffer hold at least size bytes: a cell without a
// buffer gets exactly size bytes, a smaller buffer is replaced by one of
// twice size (capped at VAR_MAX_LEN); the old contents are not kept.
// Returns the buffer; raises ERR_DATA_LEN above VAR_MAX_LEN and the memory
// error on failure.
char* var_room(ZVVar* c, uint32_t size);
// As var_room, but the first keep bytes of the old buffer are carried over.
char* var_room_keep(ZVVar* c, uint32_t size, uint32_t keep);

// Marks the cell as holding len bytes at its owned buffer, by pointer and
// not null; the object flag and bit 30 are kept.
void var_set_in_buf(ZVVar* c, uint32_t len);

// Copies len bytes into the cell: up to 8 inline, longer ones into the owned
// buffer under var_room's rule. bytes may not point into c's own buffer.
void var_set_bytes(ZVVar* c, const void* bytes, uint32_t len);

// Building a result of len bytes in place: text_room gives small (8 bytes
// of the caller's) for a short result and the owned buffer otherwise;
// text_done then sets the cell, inline up to 8 bytes.
char* text_room(ZVVar* c, uint32_t len, char* small);
void text_done(ZVVar* c, const char* p, uint32_t len);

// The result takes the argument's value without copying its bytes: length,
// flags and value word; it keeps its own buffer and never owns the
// argument's object.
inline void var_share(ZVVar* result, const ZVVar* arg) { var_head_copy(result, arg); }

// The result takes the argument's value and its owned buffer; the argument
// keeps no buffer afterwards. Used where a routine hands an operand over.
void var_take(ZVVar* result, ZVVar* arg);

// The = of values compared as bytes (GUID, ROWID): values of different
// lengths are different, equal lengths compare all their bytes; NULL gives
// unknown.
void bytes_e_cmp(ZVVar* args, ZVVar* result);

}  // namespace zv::types
