// Internal to the operators that keep packed rows (sorting, grouping,
// materialised results): packing a row of evaluated cells, unpacking a
// packed row into output cells by reference, and comparing packed rows by
// a chain of sort keys.
#pragma once

#include <cstdint>

#include "access/row/row_fmt.h"
#include "access/sort/sort.h"
#include "exec/exec_scan.h"

namespace zv::exec {

// Orders rows a and b by the key chain: NULL after every value, two NULLs
// equal, a descending key negates its type's comparison.
int srow_keys_cmp(const CmpItem* keys, const uint8_t* a, const uint8_t* b);

// True when a and b are the same row for grouping and duplicate removal:
// every key compares equal (by its type's comparison, so 1.0 matches
// 1.00), and each of the first n fields that no key names has the same
// NULL bit and the same bytes in both.
bool srow_keys_match(const CmpItem* keys, const uint8_t* a, const uint8_t* b, uint32_t n);

// Sets the n cells from the row's first n fields: a NULL field a NULL
// cell, up to 8 bytes inline, longer by reference into the row (valid as
// long as the row is). Releases what a cell owned before.
void unpack_srow(const uint8_t* row, ZVVar* cells, int32_t n);
void set_cells_null(ZVVar* cells, int32_t n);

// A private copy of a packed row from ctx (freed by free_srow_copy).
uint8_t* copy_srow(MemCtx* ctx, const uint8_t* row);
void free_srow_copy(uint8_t*& copy);

// Evaluates n expressions over the current child row and packs them; the
// cells and the packing buffer are kept between rows and released by
// release.
struct RowPacker {
    ZVVar* cells;
    uint8_t* buf;
    uint32_t cap;

    const uint8_t* pack(Eval* const* exprs, int32_t n, char* state);
    void release(int32_t n);
};

}  // namespace zv::exec
