// The evaluation registers of a thread: the rows that column nodes read,
// set by the code that owns each row (store-level cursors, the catalog's
// cursors, the ejectors, the scans that produce records) and read by the
// evaluator. The trigger rows (NEW, OLD), the bound parameters and the
// current transaction stay in the thread record (runtime/thd.h).
//
// Each thread has its own registers; a register points at memory its
// setter owns and is valid until the setter moves on. The ROWID too: a
// value read from it refers to the setter's copy, as a long column refers
// to the row image, so reading it allocates nothing.
#pragma once

#include <cstdint>

#include "exec/ns.h"
#include "access/row/row_fmt.h"

namespace zv::exec {

struct EvalRegs {
    const Record* record;         // current record (scans producing records)
    const uint8_t* srow;          // current packed row (store-level cursors)
    const uint8_t* eject_rows[2]; // first and second ejector input rows
    const uint8_t* stamp;         // the current stored row's version stamp (null: none)
    const RowId* rowid;           // ROWID of the current stored row (null: none)
};

// Constant-initialized: a read from another file is a plain thread-local
// access, with no test for a dynamic initializer.
extern thread_local constinit EvalRegs g_eval_regs;
inline EvalRegs& eval_regs() { return g_eval_regs; }

}  // namespace zv::exec
