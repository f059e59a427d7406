/*
 * Turns the raw bytes of a query's reply into text cells that the runner can format and compare.
 * slt_decode_result walks the buffer once with a bounds-checked cursor, first keeping the type id
 * of each column and then using those ids to decode each row through cell_of. The description must
 * therefore come first, and exactly once. A short read, a wrong size or an unexpected message ends
 * the walk with a reason, and rows already decoded stay in the reply, so the caller must discard
 * them.
 */
#include "slt/slt_local_rows.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

namespace zv::slt {

namespace {

// Type ids of the values decoded from binary.
enum : int32_t { T_BOOL = 2, T_TINY = 3, T_SMALL = 4, T_INT = 5, T_BIG = 6, T_FLOAT = 8, T_DOUBLE = 9, T_CHAR = 30 };

struct Reader {
    const uint8_t* p;
    const uint8_t* end;

    // Fails without moving when fewer than four bytes are left.
    bool u32(uint32_t* v) {
        if (end - p < 4) return false;
        *v = uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
        p += 4;
        return true;
    }
    bool bytes(uint32_t n, const uint8_t** out) {
        // Compares n with the bytes left instead of forming p + n, which could point far outside
        // the buffer. The pointer handed out refers to the caller's buffer, with no copy.
        if (static_cast<uint64_t>(end - p) < n) return false;
        *out = p;
        p += n;
        return true;
    }
};

uint64_t be_value(const uint8_t* b, uint32_t n) {
    uint64_t v = 0;
    for (uint32_t i = 0; i < n; ++i) v = v << 8 | b[i];
    return v;
}

// The cell's text, or NULL for an unknown truth value.
bool cell_of(int32_t type, const uint8_t* b, uint32_t n, SltCell* cell) {
    std::string* out = &cell->text;
    char buf[40];
    auto fixed = [&](uint32_t want) { return n == want; };
    switch (type) {
    case T_TINY:
    case T_SMALL:
    case T_INT:
    case T_BIG: {
        const uint32_t size = type == T_TINY ? 1 : type == T_SMALL ? 2 : type == T_INT ? 4 : 8;
        if (!fixed(size)) return false;
        uint64_t raw = be_value(b, n);
        // Moves the value's top bit to bit 63 so that the right shift extends the sign: the one
        // byte 0xFE, shifted by 56 both ways, gives -2.
        const int shift = static_cast<int>(64 - 8 * size);
        const int64_t v = static_cast<int64_t>(raw << shift) >> shift;
        std::snprintf(buf, sizeof buf, "%" PRId64, v);
        *out = buf;
        return true;
    }
    case T_FLOAT: {
        if (!fixed(4)) return false;
        const uint32_t raw = static_cast<uint32_t>(be_value(b, 4));
        float f;
        std::memcpy(&f, &raw, 4);
        // Nine significant digits are enough to tell any two floats apart, as 17 are for doubles
        // below.
        std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(f));
        *out = buf;
        return true;
    }
    case T_DOUBLE: {
        if (!fixed(8)) return false;
        const uint64_t raw = be_value(b, 8);
        double d;
        std::memcpy(&d, &raw, 8);
        std::snprintf(buf, sizeof buf, "%.17g", d);
        *out = buf;
        return true;
    }
    case T_BOOL:
        if (!fixed(1)) return false;
        // Any byte other than 'T' or 'F' is the unknown truth value and becomes NULL with empty
        // text.
        cell->is_null = b[0] != 'T' && b[0] != 'F';
        *out = b[0] == 'T' ? "1" : b[0] == 'F' ? "0" : "";
        return true;
    case T_CHAR:
        // The empty text comes as one zero byte, apart from NULL.
        if (n == 1 && b[0] == 0) {
            out->clear();
            return true;
        }
        [[fallthrough]];
    default: out->assign(reinterpret_cast<const char*>(b), n); return true;
    }
}

}  // namespace

bool slt_decode_result(const uint8_t* bytes, uint32_t len, SltReply* out, std::string* why) {
    Reader r{bytes, bytes + len};
    uint32_t count = 0;
    if (len == 0 || bytes[0] != 'A') return *why = "the result does not begin with its column description", false;
    ++r.p;
    // Each column takes at least 16 bytes, so a count above the whole length is refused before the
    // loop starts.
    if (!r.u32(&count) || count > len) return *why = "a column description without a sound count", false;
    std::vector<int32_t> types;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t name_len = 0, type = 0, mod = 0, flags = 0;
        const uint8_t* name;
        // Only the type is kept; the other fields are read to move past them.
        if (!r.u32(&name_len) || !r.bytes(name_len, &name) || !r.u32(&type) || !r.u32(&mod) || !r.u32(&flags))
            return *why = "column " + std::to_string(i + 1) + " of the description is cut short", false;
        types.push_back(static_cast<int32_t>(type));
    }
    // A description with no rows after it is a well-formed empty result.
    while (r.p < r.end) {
        if (*r.p++ != 'R') return *why = "a message other than a row follows the description", false;
        std::vector<SltCell> row;
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t n = 0;
            const uint8_t* b;
            if (!r.u32(&n) || !r.bytes(n, &b))
                return *why = "row " + std::to_string(out->rows.size() + 1) + " is cut short", false;
            SltCell c;
            // Length 0 is NULL whatever the type, so cell_of is not asked to check a size.
            if (n == 0) c.is_null = true;
            else if (!cell_of(types[i], b, n, &c))
                return *why = "row " + std::to_string(out->rows.size() + 1) + ": column " + std::to_string(i + 1) +
                              " has " + std::to_string(n) + " bytes, not its type's size",
                       false;
            row.push_back(std::move(c));
        }
        out->rows.push_back(std::move(row));
    }
    return true;
}

}  // namespace zv::slt
