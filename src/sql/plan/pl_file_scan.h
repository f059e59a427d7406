// The planner's door to the scans of external tables' files
// (exec/scan/heap_file_scan.h, exec/scan/text_file_scan.h), beside pl_ev.h.
#pragma once

#include <cstdint>

#include "sql/ns.h"

namespace zv::exec { class Scan; }
namespace zv::exec { struct Eval; }
namespace zv::runtime { struct MemCtx; }
namespace zv::access { struct Table; }

namespace zv::sql {

namespace ev {

constexpr int32_t KIND_FILE = 2;

// The scan of external table t: a heap-file scan for file type ROW, else a
// text-file scan whose missing fields take the table's missing-field
// value compiled for each column's type. Null for a system table's file,
// which no scan reads.
Scan* file_scan(MemCtx* ctx, const Table* t, Eval** targets, int32_t n, Eval* filter);

}  // namespace ev

}  // namespace zv::sql
