// Answers that are no query result but reach the client as reply
// messages: a single named value ('A' with one column of modifier -1 and
// flags 0, then one 'R'), and the OUT parameters of a request ('P', one per
// parameter whose direction has the OUT bit). None of them sends 'K' or
// flushes: the end of the request does. Names and texts given here are
// UTF-8 and go to the client in its character set.
#pragma once

#include <cstdint>

#include "net/ns.h"


namespace zv::runtime { struct DBC; }
namespace zv::exec { struct ZVParam; }

namespace zv::net {

void send_int_var(DBC* s, const char* name, int32_t value);
void send_double_var(DBC* s, const char* name, double value);
void send_float_var(DBC* s, const char* name, float value);
void send_bool_var(DBC* s, const char* name, bool value);
void send_str_var(DBC* s, const char* name, const char* text);
void send_lob_var(DBC* s, const char* name, const char* bytes, int32_t n);

// 'P' for every OUT parameter of the request, in array order: its
// position, type id and value (NULL: length 0; types without a wire form
// end after the type id). Nothing for a null array. A REFCUR parameter's
// 'P' ends after its type id; a session that asked for cursors by name
// gets a second 'P' of the same position carrying the cursor's name and
// zero byte (pl/run/pl_result_cursor.h leaves them as the value).
void send_qry_out_params(DBC* s, ZVParam* params, uint32_t count);

}  // namespace zv::net
