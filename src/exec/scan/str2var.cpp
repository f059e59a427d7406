// Text fields to values. The types a file commonly holds are read by the
// type kits' readers that answer a status, so a field that does not
// convert costs no raise; the other types go through the conversion table,
// whose raise is caught.
#include "exec/scan/str2var.h"

#include <cmath>
#include <cstring>

#include "runtime/error.h"
#include "runtime/thd.h"
#include "types/charset/cs_convert.h"
#include "types/charset/cs_sets.h"
#include "types/datetime/dt_text.h"
#include "types/numeric.h"
#include "types/type_conver.h"
#include "types/type_float.h"
#include "types/type_lob.h"
#include "types/type_numeric.h"

namespace zv::exec {

namespace {

// A len of 0 lacks the VAR_NOTNULL bit, which makes the cell NULL. The release comes first, while
// len and v still describe what the cell holds.
void clear_cell(ZVVar* c) {
    var_release_obj(c);
    c->len = 0;
    c->v.u64 = 0;
}

// Or-ing 0x20 folds an ASCII capital to its small letter: 'T' is 0x54 and becomes 0x74. Blanks are
// not trimmed, so " true" is FALSE, as is "1", and no text is refused.
bool read_bool(const char* b, size_t n, ZVVar* out) {
    const bool t = (n == 1 && (b[0] | 0x20) == 't') ||
                   (n == 4 && (b[0] | 0x20) == 't' && (b[1] | 0x20) == 'r' && (b[2] | 0x20) == 'u' &&
                    (b[3] | 0x20) == 'e');
    out->v.u64 = 0;
    out->v.u8 = t ? BOOL_TRUE : BOOL_FALSE;
    out->len = VAR_NOTNULL | 1;
    return true;
}

// The width of T picks the reader, and that reader's status carries the range check. The final
// cast therefore only narrows a value already accepted: 300 for a one-byte column has to fail at
// the status test, since the cast itself would not notice.
template <class T>
bool read_int(const char* b, size_t n, ZVVar* out) {
    int32_t st = DEC_OK;
    const auto len = static_cast<int32_t>(n);
    int64_t v;
    if constexpr (sizeof(T) == 8) v = str2i8(b, len, &st);
    else if constexpr (sizeof(T) == 4) v = str2i4(b, len, &st);
    else if constexpr (sizeof(T) == 2) v = str2i2(b, len, &st);
    else v = str2i1(b, len, &st);
    if (st != DEC_OK) return false;
    var_set<T>(out, static_cast<T>(v));
    return true;
}

template <class T>
bool read_real(const char* b, size_t n, ZVVar* out) {
    double v;
    // A negative answer is the success case here; zero or more means the text did not read as a
    // number.
    if (parse_real_text(b, static_cast<int32_t>(n), sizeof(T) == 4, &v) >= 0) return false;
    // The check follows the cast because a value can fit a double and still not fit T: 1e39 is
    // finite as a double but infinite as a float. NaN is refused as well.
    const T x = static_cast<T>(v);
    if (!std::isfinite(x)) return false;  // beyond the type's range
    var_set<T>(out, x);
    return true;
}

bool read_numeric(const char* b, size_t n, int32_t mod, ZVVar* out) {
    Decimal d;
    // The modifier carries precision and scale in one number: 10 digits with 2 after the point is
    // 10 * 65536 + 2 = 655362.
    if (str2numeric(b, static_cast<int32_t>(n), &d, mod) != DEC_OK) return false;
    set_numeric(out, &d);
    return true;
}

// The fraction digits of a time type's modifier: its own, else all six.
int fraction_digits(int32_t mod) { return mod >= 0 && mod <= 6 ? mod : 6; }

// A date takes no modifier. For the other two, fraction_digits turns -1 into 6 digits and leaves 0
// to 6 as they are. out is set only after a successful parse.
bool read_time_type(TypeID type, const char* b, size_t n, int32_t mod, ZVVar* out) {
    if (type == TypeID::Date) {
        int32_t days;
        if (dt_parse_date(b, n, TF_YYYY_MM_DD, &days) != DT_OK) return false;
        var_set<int32_t>(out, days);
    } else if (type == TypeID::Time) {
        int32_t t;
        if (dt_parse_time(b, n, fraction_digits(mod), &t) != DT_OK) return false;
        var_set<int32_t>(out, t);
    } else {
        int64_t dt;
        if (dt_parse_dt(b, n, TF_YYYY_MM_DD_TIME, fraction_digits(mod), &dt) != DT_OK) return false;
        var_set<int64_t>(out, dt);
    }
    return true;
}

bool read_bytes(const char* b, size_t n, bool lob, ZVVar* out) {
    if (lob) {
        lob_make_owned(out, b, static_cast<uint32_t>(n));
    } else if (n <= 8) {
        SetStrVar(out, b, static_cast<uint32_t>(n));
    } else {
        // From 9 bytes on the cell only points at the caller's text and does not own it. It must
        // not be used once that buffer changes, as when TextFileScan::read_record moves its unread
        // rest to the front.
        out->v.ptr = const_cast<char*>(b);
        out->len = VAR_NOTNULL | VAR_PTR | static_cast<uint32_t>(n);
    }
    return true;
}

// Text of a set other than the database's, converted; a text that holds
// a zero byte is not text.
bool read_text(const char* b, size_t n, const CharSet* source, bool lob, ZVVar* out) {
    if (std::memchr(b, 0, n)) return false;
    const CharSet* db = curr_thd()->charset;
    // With no source set, or one equal to the database's, the bytes need no conversion and take
    // the same path as binary data.
    if (source && db && !cs_same_set(source, db)) {
        return converts([&] {
            ConvText t = ccs2ndbs(source, b, static_cast<int>(n), nullptr, 0);
            if (lob) lob_make_owned(out, t.text, static_cast<uint32_t>(t.len));
            else SetStrVar(out, t.text, static_cast<uint32_t>(t.len));
        });
    }
    return read_bytes(b, n, lob, out);
}

// Any other type: the text cast as CAST casts it.
bool read_by_cast(TypeID type, int32_t mod, const char* b, size_t n, ZVVar* out) {
    ZVVar src{};
    src.v.ptr = const_cast<char*>(b);
    src.len = VAR_NOTNULL | VAR_PTR | static_cast<uint32_t>(n);
    // Two failures are told apart from success: a raise, which makes converts answer false, and a
    // return of 0 from convert_data, which leaves done false.
    bool done = false;
    return converts([&] { done = convert_data(&src, TypeID::Char, out, type, mod) != 0; }) && done;
}

}  // namespace

bool str2var(int32_t type, int32_t mod, const char* begin, const char* end, const CharSet* source, ZVVar* out) {
    clear_cell(out);
    // The cell is already cleared, so an empty field is a NULL and counts as success. A field of
    // blanks is not empty and goes to its type's reader.
    if (begin >= end) return true;
    const auto n = static_cast<size_t>(end - begin);
    bool ok;
    switch (static_cast<TypeID>(type)) {
    case TypeID::Bool: ok = read_bool(begin, n, out); break;
    case TypeID::TinyInt: ok = read_int<int8_t>(begin, n, out); break;
    case TypeID::SmallInt: ok = read_int<int16_t>(begin, n, out); break;
    case TypeID::Integer: ok = read_int<int32_t>(begin, n, out); break;
    case TypeID::BigInt: ok = read_int<int64_t>(begin, n, out); break;
    case TypeID::Numeric: ok = read_numeric(begin, n, mod, out); break;
    case TypeID::Float: ok = read_real<float>(begin, n, out); break;
    case TypeID::Double: ok = read_real<double>(begin, n, out); break;
    case TypeID::Date:
    case TypeID::Time:
    case TypeID::DateTime: ok = read_time_type(static_cast<TypeID>(type), begin, n, mod, out); break;
    case TypeID::Char: ok = read_text(begin, n, source, false, out); break;
    case TypeID::Clob: ok = read_text(begin, n, source, true, out); break;
    case TypeID::Binary: ok = read_bytes(begin, n, false, out); break;
    case TypeID::Blob: ok = read_bytes(begin, n, true, out); break;
    default: ok = read_by_cast(static_cast<TypeID>(type), mod, begin, n, out); break;
    }
    // A reader may have failed after writing part of its result, so the cell is cleared again to
    // keep a refused field NULL.
    if (!ok) clear_cell(out);
    return ok;
}

}  // namespace zv::exec
