// Building the rows of a virtual table: a list head, one record per row
// with the table's dictionary columns (every cell NULL at first) filled by
// column name, and each record packed and appended to the list in ctx.
// ctx is the current context while the builder lives: texts are copied
// into it, so a maker may pass texts it frees later.
#pragma once

#include <cstdint>

#include "access/row/row_fmt.h"
#include "catalog/dict/cata_systable.h"
#include "runtime/mem.h"

namespace zv::catalog {

// The dictionary row of a virtual table by name (it must exist).
const SysTabDef& vt_def(const char* name);

struct VtRows {
    MemSwitch in;
    MemCtx* ctx;
    const SysTabDef& def;
    TmpRow* head;
    Record* rec = nullptr;

    VtRows(MemCtx* ctx, const char* table);
    // A new row, every cell NULL.
    void begin_row();
    void set_i4(const char* col, int32_t v);
    void set_i8(const char* col, int64_t v);
    void set_bool(const char* col, bool v);
    // Null text leaves the cell NULL.
    void set_text(const char* col, const char* text);
    void set_text(const char* col, const char* text, uint32_t len);
    // Packs the row and links it at the end of the list.
    void end_row();
};

}  // namespace zv::catalog
