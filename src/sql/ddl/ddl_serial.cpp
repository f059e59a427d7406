/*
 * Turns a serial column's seed and step into a sequence definition, and works out where numbering
 * resumes when the column is redefined. The column type sets the range that seed, start and step
 * are checked against.
 */
#include "sql/ddl/ddl_serial.h"

#include "catalog/seq/cata_seq.h"
#include "runtime/error.h"
#include "types/type_table.h"

namespace zv::sql {

namespace {

struct Range {
    int64_t lo;
    int64_t hi;
};

// An INTEGER column stores the low 32 bits of a value: its sequence must
// not pass them.
Range type_range(const DdlColumn& c) {
    if (static_cast<TypeID>(c.type_id) == TypeID::BigInt) return {INT64_MIN, INT64_MAX};
    return {INT32_MIN, INT32_MAX};
}

}  // namespace

int32_t make_serial_sequence(int32_t db, const DdlColumn& c, int64_t start) {
    if (!c.serial) return 0;
    return create_serial_sequence(db, serial_seq_def(c, start));
}

SeqDef serial_seq_def(const DdlColumn& c, int64_t start) {
    const Range r = type_range(c);
    if (c.seed < r.lo || c.seed > r.hi || start < r.lo || start > r.hi) rk_throw(LV_ERROR, ERR_SEQ_START);
    if (c.step < r.lo || c.step > r.hi) rk_throw(LV_ERROR, ERR_DATA_LEN);
    SeqDef d;
    d.start = start;
    d.step = c.step;
    d.cache = SERIAL_SEQ_CACHE;
    // For an INTEGER column with seed 10, step 5 gives the bounds 10 to 2147483647, and step -5
    // gives -2147483648 to 10.
    if (c.step > 0) {
        d.min = c.seed;
        d.max = r.hi;
    } else {
        d.min = r.lo;
        d.max = c.seed;
    }
    return d;
}

int64_t serial_restart(const DdlColumn& c, int64_t k) {
    // The 128-bit arithmetic keeps the distance from overflowing when seed and k lie at opposite
    // ends of the 64-bit range.
    const __int128 seed = c.seed, step = c.step, gap = c.step > 0 ? k - seed : seed - k;
    if (k == 0 || gap <= 0) return c.seed;
    const __int128 stride = step > 0 ? step : -step;
    // Rounds up to whole steps: seed 1, step 5 and k 12 give gap 11, three steps and 16.
    const __int128 v = seed + (gap + stride - 1) / stride * step;
    // Only the 64-bit range is tested here; serial_seq_def applies the column type's narrower one
    // to the start it is given.
    if (v < INT64_MIN || v > INT64_MAX) rk_throw(LV_ERROR, ERR_SEQ_START);
    return static_cast<int64_t>(v);
}

bool serial_same(int32_t db, int32_t seq_id, const DdlColumn& c) {
    const Sequence* s = open_sequence(db, seq_id);
    // The start is not compared, since a restart moves it away from the seed; the bound on the
    // seed's side still holds the seed.
    return s && s->step == c.step && (c.step > 0 ? s->min : s->max) == c.seed;
}

}  // namespace zv::sql
