// Helpers of the value-type tests: text and integer cells, reading a cell
// back, and a session that records what the
// output routines send.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "runtime/dbc.h"
#include "runtime/error.h"
#include "test_thd.h"
#include "type_id_out.h"
#include "types/type_var.h"

using namespace zv::types;

inline ZVVar text_cell(const std::string& s) {
    ZVVar c{};
    SetStrVar(&c, s.data(), static_cast<uint32_t>(s.size()));
    return c;
}

inline ZVVar int_cell(int32_t v) {
    ZVVar c{};
    var_set<int32_t>(&c, v);
    return c;
}

inline ZVVar null_cell() { return ZVVar{}; }

inline std::string bytes_of(const ZVVar& c) { return std::string(var_data(&c), var_len(&c)); }

// The value of a cell for comparisons in tables: "<NULL>" or its bytes.
inline std::string shown(const ZVVar& c) { return var_is_null(&c) ? "<NULL>" : bytes_of(c); }

inline std::string truth_of(const ZVVar& c) {
    if (var_is_null(&c)) return "<NULL>";
    uint8_t t = var_truth(&c);
    return t == BOOL_TRUE ? "T" : t == BOOL_FALSE ? "F" : t == BOOL_UNKNOWN ? "U" : "?";
}

// A session whose send appends to out.
struct CaptureDbc : DBC {
    std::string out;
    std::vector<uint32_t> sends;  // the length of every send

    CaptureDbc() : DBC{} {
        static const DBCOps ops = {
            nullptr,
            [](DBC* s, const void* b, uint32_t n) {
                auto* c = static_cast<CaptureDbc*>(s);
                c->out.append(static_cast<const char*>(b), n);
                c->sends.push_back(n);
            },
            nullptr, nullptr, nullptr, nullptr,
        };
        this->ops = &ops;
    }
};

// "00 00 00 24 ..." for comparing wire bytes.
inline std::string hex_of(const std::string& s) {
    static const char d[] = "0123456789ABCDEF";
    std::string r;
    for (unsigned char c : s) {
        if (!r.empty()) r += ' ';
        r += d[c >> 4];
        r += d[c & 15];
    }
    return r;
}

// The wire header of a value of n bytes.
inline std::string len_word(uint32_t n) {
    std::string r(4, '\0');
    r[0] = static_cast<char>(n >> 24);
    r[1] = static_cast<char>(n >> 16);
    r[2] = static_cast<char>(n >> 8);
    r[3] = static_cast<char>(n);
    return r;
}

// A raised row as a test expects it: the prefix then the row number ("!73").
inline std::string row_mark(const char* prefix, int row) {
    std::string s(prefix);
    s += std::to_string(row);
    return s;
}
