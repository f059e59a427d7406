// Test value cells for the cell-argument formatter: a small record standing
// in for the value layer's cells, and hooks that read it. The hooks check
// that the formatter never asks past the count it was given.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "runtime/err_format.h"
#include "runtime/upcall.h"

using namespace zv::runtime;

struct TestCell {
    int type;  // 5 INTEGER, 30 CHAR, 1 NULL
    int64_t i;
    const char* s;
};

struct TestCells {
    static inline int count = 0;
    static inline int max_index = -1;

    static const TestCell* at(const ZVVar* cells, int i) {
        if (i > max_index) max_index = i;
        return reinterpret_cast<const TestCell*>(cells) + i;
    }
    static bool text(const ZVVar* cells, int i, char* out, uint32_t size) {
        const TestCell* c = at(cells, i);
        if (c->type != 30 || !c->s || size == 0) return false;
        size_t n = std::strlen(c->s);
        if (n > size - 1) n = size - 1;
        std::memcpy(out, c->s, n);
        out[n] = 0;
        return true;
    }
    static int64_t number(const ZVVar* cells, int i) {
        const TestCell* c = at(cells, i);
        return c->type == 30 ? std::atoll(c->s) : c->type == 1 ? 0 : c->i;
    }
    static int32_t to_i4(const ZVVar* cells, int i) { return static_cast<int32_t>(number(cells, i)); }
    static int64_t to_i8(const ZVVar* cells, int i) { return number(cells, i); }

    static void install() {
        g_types_up.cell_text = text;
        g_types_up.cell_i4 = to_i4;
        g_types_up.cell_i8 = to_i8;
        max_index = -1;
    }
};

inline const ZVVar* as_cells(const TestCell* c) { return reinterpret_cast<const ZVVar*>(c); }
