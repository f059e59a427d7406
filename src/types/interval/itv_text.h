// The text and wire forms of the interval kinds: the reader of interval
// texts under a modifier, the one text layout of each kind, and the wire
// output.
#pragma once

#include <cstdint>

#include "types/interval/itv_kind.h"

namespace zv::types {

// Interval modifier: -1 none; else the leading precision in the high half
// (0: the default) and the fraction precision in the low half, read only by
// the microsecond kinds.
constexpr int32_t itv_mod(int lead, int frac) { return lead << 16 | frac; }

// Reads a NUL-terminated text as a count of the kind (32-bit kinds return a
// value within 32 bits). Raises ERR_VALUE_RANGE when a leading field has
// more digits than the precision or the count leaves the kind's width, and
// ERR_INTERVAL_CONST for any other malformed text or a field out of its
// range. A leading precision above 9 is read as 9, a fraction precision
// above 6 as 6.
int64_t str2tl(const ItvKind& k, const char* text, int32_t mod);

// Longest layout, with its terminator.
constexpr int ITV_TEXT_SIZE = 48;
// Writes the kind's layout of a count, NUL-terminated; returns its length.
// A minus and the fields of the magnitude, the leading field unpadded and
// the others two digits with zeros, the fraction of a second as six digits
// with trailing zeros removed, and no "." when it is 0: "-1-06",
// "1 03", "1 02:03:04.5", "2:05", "12".
int tl2str(const ItvKind& k, int64_t count, char* buf);

// Wire output of a kind: binary sessions the 4- or 8-byte big-endian count,
// text sessions the layout; NULL as the length 0.
void tl_output(const ItvKind& k, ZVVar* v, DBC* session);
template <int ID>
void tl_output(ZVVar* v, DBC* session) {
    tl_output(itv_kind(ID), v, session);
}

// The count of a cell of the kind, widened.
inline int64_t tl_count(const ItvKind& k, const ZVVar* c) {
    return itv_wide(k) ? var_get<int64_t>(c) : var_get<int32_t>(c);
}
// Sets a count of the kind; ERR_VALUE_RANGE when it leaves the width.
void tl_set(const ItvKind& k, ZVVar* c, int64_t count);

}  // namespace zv::types
