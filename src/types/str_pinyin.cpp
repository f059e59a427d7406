// PINYIN and PINYIN1 over the generated reading tables (py_tables/, written
// by tools/gen_pinyin.cpp). One walk over the text serves both: run once to
// measure the result and once to write it.
#include "types/str_pinyin.h"

#include <cstring>
#include <iterator>

#include "types/str_func.h"
#include "types/type_buf.h"
#include "types/type_nchar.h"

namespace zv::types {

namespace {

#include "types/py_tables/big_py.inc"
#include "types/py_tables/gb_py.inc"

// A reading table: rows by lead byte from lead_first to 0xFE, in each row
// the codes of the two trail ranges one after the other.
struct PyTable {
    const char* const* entries;
    uint8_t lead_first;
    int per_row;
    uint8_t trail_lo[2], trail_hi[2];
};

const PyTable gbk_table = {gb_py, 0x81, 190, {0x40, 0x80}, {0x7E, 0xFE}};
const PyTable big5_table = {big_py, 0xA1, 157, {0x40, 0xA1}, {0x7E, 0xFE}};
static_assert(std::size(gb_py) == 126 * 190 && std::size(big_py) == 94 * 157);

bool same_ascii_name(const char* a, const char* b) {
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (; *a && *b; ++a, ++b) {
        if (fold(*a) != fold(*b)) return false;
    }
    return *a == *b;
}

// The table of a database set, chosen by the set's name; null for sets
// without one.
const PyTable* table_of(const CharSet* cs) {
    if (same_ascii_name(cs->csname, "gbk") || same_ascii_name(cs->csname, "gb2312")) return &gbk_table;
    if (same_ascii_name(cs->csname, "big5")) return &big5_table;
    return nullptr;
}

// The reading of the code lead, trail: the entry's text, or null when the
// code has none; *in_table tells whether trail is in the table's ranges.
const char* reading_of(const PyTable& t, uint8_t lead, uint8_t trail, bool* in_table) {
    int entry = 0;
    for (int r = 0; r < 2; ++r) {
        if (trail >= t.trail_lo[r] && trail <= t.trail_hi[r]) {
            *in_table = true;
            return t.entries[(lead - t.lead_first) * t.per_row + entry + (trail - t.trail_lo[r])];
        }
        entry += t.trail_hi[r] - t.trail_lo[r] + 1;
    }
    *in_table = false;
    return nullptr;
}

// Counts the bytes of the result.
struct Measure {
    uint64_t n = 0;
    void put(const char*, size_t k) { n += k; }
};

struct Write {
    char* p;
    void put(const char* s, size_t k) {
        std::memcpy(p, s, k);
        p += k;
    }
};

template <class Out>
void walk(const PyTable& t, const char* s, uint32_t len, bool spaced, Out* out) {
    bool after_copy = false;  // the last byte written came from the input
    for (uint32_t i = 0; i < len;) {
        auto lead = static_cast<uint8_t>(s[i]);
        bool in_table = false;
        const char* r = nullptr;
        if (lead >= t.lead_first && lead != 0xFF && i + 1 < len)
            r = reading_of(t, lead, static_cast<uint8_t>(s[i + 1]), &in_table);
        uint32_t code_len = in_table ? 2 : 1;
        if (r) {
            if (spaced && after_copy) out->put(" ", 1);
            out->put(r, std::strlen(r));
            if (spaced) out->put(" ", 1);
            after_copy = false;
        } else {
            out->put(s + i, code_len);
            after_copy = true;
        }
        i += code_len;
    }
}

void to_pinyin(ZVVar* args, ZVVar* result, bool spaced) {
    if (var_is_null(&args[0])) {
        var_set_null(result);
        return;
    }
    const PyTable* t = table_of(thd_charset());
    if (!t) {
        var_share(result, &args[0]);
        return;
    }
    const char* s = var_data(&args[0]);
    uint32_t len = var_len(&args[0]);
    Measure m;
    walk(*t, s, len, spaced, &m);
    check_text_len(m.n);
    auto n = static_cast<uint32_t>(m.n);
    char small[8];
    Write w{text_room(result, n, small)};
    char* start = w.p;
    walk(*t, s, len, spaced, &w);
    text_done(result, start, n);
}

const MethodParam p_c[] = {{"CHAR", nullptr}};

Method pinyin_methods[] = {
    {"PINYIN", "CHAR", 1, p_c, str_to_py, 0},
    {"PINYIN1", "CHAR", 1, p_c, str_to_py1, 0},
};

}  // namespace

void str_to_py(ZVVar* args, ZVVar* result) { to_pinyin(args, result, false); }
void str_to_py1(ZVVar* args, ZVVar* result) { to_pinyin(args, result, true); }

TypeRows get_pinyin_rows() {
    return TypeRows{nullptr, 0, pinyin_methods, static_cast<int>(std::size(pinyin_methods)), nullptr, 0};
}

}  // namespace zv::types
