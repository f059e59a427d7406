// How duplicate removal and set operations match a row of evaluated cells
// against a stored packed row.
#pragma once

#include <cstdint>

#include "exec/ns.h"
#include "access/row/row_fmt.h"
#include "access/sort/sort.h"
#include "types/type_var.h"

namespace zv::exec {

// Whether the cells match the stored row on every key of the chain: by the
// key's comparison (so 1.0 matches 1.00), a NULL matching only a NULL.
inline bool cells_match(const CmpItem* keys, const ZVVar* cells, const uint8_t* row) {
    for (const CmpItem* k = keys; k; k = k->next) {
        const auto col = static_cast<uint32_t>(k->col);
        const ZVVar* c = &cells[k->col];
        const bool nc = var_is_null(c), nr = srow_is_null(row, col);
        if (nc || nr) {
            if (nc != nr) return false;
            continue;
        }
        uint32_t len;
        const uint8_t* p = srow_field(row, col, &len);
        if (k->cmp(var_data(c), static_cast<int>(var_len(c)), p, static_cast<int>(len)) != 0) return false;
    }
    return true;
}

}  // namespace zv::exec
