// One field of a text file as a value of its column's type, for the scans
// of external text files (text_file_scan.h).
#pragma once

#include <cstdint>

#include "exec/ns.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "types/type_var.h"

namespace zv::types { struct CharSet; }

namespace zv::exec {

// Converts the text from begin up to end into out, a cell of the type
// with id type under modifier mod (a NUMERIC's precision << 16 | scale, a
// time type's fraction digits, -1 none). An empty text is NULL for every
// type. Otherwise:
//   BOOLEAN      TRUE when the text is "TRUE" or "T" in any letter case,
//                else FALSE;
//   the integer types, NUMERIC, FLOAT and DOUBLE
//                the number the text reads as (blanks around it, a sign,
//                for the integer types a fraction that is dropped), within
//                the type's range and the modifier's precision;
//   DATE, TIME, DATETIME
//                year-month-day, hours:minutes:seconds and the two
//                together with the modifier's fraction digits;
//   CHAR         the text itself, out pointing into it; converted into
//                the thread's database character set (in out's own
//                buffer) when source names another set;
//   CLOB         the same, held by a large-object handle out owns;
//   BINARY       the bytes as they are, out pointing into them;
//   BLOB         the same, held by a large-object handle out owns;
//   another type the text cast to the type as CAST would.
// A CHAR or CLOB text with a zero byte in it, a number out of range and
// any text the type does not read leave out NULL and answer false; true
// otherwise. out's owned object is released first; its owned buffer is
// kept for reuse. Raises nothing: the errors of a cast to a type outside
// the list and of a conversion of text are caught (converts).
bool str2var(int32_t type, int32_t mod, const char* begin, const char* end, const CharSet* source, ZVVar* out);

// Runs f, a conversion that may raise for a value it cannot take: true
// when f returned. An error below level 19 ends here, and the request's
// pending cancel, which a raise clears, is kept.
template <class F>
bool converts(F&& f) {
    Thd* thd = curr_thd();
    const uint32_t pending = __atomic_load_n(&thd->interrupt, __ATOMIC_ACQUIRE);
    if (!ex_run(f)) return true;
    if (pending) __atomic_store_n(&thd->interrupt, pending, __ATOMIC_RELEASE);
    return false;
}

}  // namespace zv::exec
