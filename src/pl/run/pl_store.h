// Internal to pl/run: the stores that check what they store. A NUMERIC
// store brings the value to the variable's scale and checks its precision,
// a character store checks the variable's length in characters (trailing
// blanks beyond it are dropped); a value that does not fit raises
// ERR_DATA_LEN or ERR_STR_TRUNC, with the variable unchanged and the popped
// cell cleared. Nothing is ever cut silently.
#pragma once

#include <cstdint>

#include "pl/ns.h"
#include "types/type_var.h"

namespace zv::pl {

// STO_N: mod is the variable's modifier (-1 or a scale of 0xFFFF: the
// value's own scale, no precision).
void store_numeric(ZVVar* t, ZVVar* s, int32_t mod);
// STO_STR: len is the variable's length in characters (0 or less: any).
void store_text(ZVVar* t, ZVVar* s, int32_t len);

}  // namespace zv::pl
