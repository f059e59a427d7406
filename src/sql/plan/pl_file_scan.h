// The scan of an external table's file (exec/scan/heap_file_scan.h,
// exec/scan/text_file_scan.h), with what it reads from the table's catalog
// record.
#pragma once

#include <cstdint>

#include "sql/ns.h"

namespace zv::exec { class Scan; }
namespace zv::exec { struct Eval; }
namespace zv::runtime { struct MemCtx; }
namespace zv::access { struct Table; }

namespace zv::sql {

// The scan of external table t: a heap-file scan for file type ROW, else a
// text-file scan whose missing fields take the table's missing-field
// value compiled for each column's type. Null for a system table's file,
// which no scan reads.
Scan* new_file_scan(MemCtx* ctx, const Table* t, Eval** targets, int32_t n, Eval* filter);

}  // namespace zv::sql
