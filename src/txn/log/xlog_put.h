// Placing log records. The log, once open, installs the function that
// places a record in its ring buffer and returns its position (xlog.h:
// it writes the position stamp in place of the record's first four bytes,
// and waits while the ring is full or the record would overwrite a log file
// still needed); while the log is not open, reg_redo_item places nothing and
// returns 0, which callers read as "not logged" (start-up before the log is
// open). Tests of the record owners install a function that keeps the
// records.
//
// Thread-safe: any thread may place records; the function is installed and
// removed while no other thread logs.
#pragma once

#include <cstdint>

#include "txn/ns.h"

namespace zv::txn {

// Places one record of len bytes (header included, XLOG_HDR_SIZE to
// XLOG_REC_MAX); its position, 0 when nothing was placed.
using XPutFn = uint64_t (*)(const void* rec, uint16_t len);

// Installs the writer's placing function (null removes it).
void set_xlog_put(XPutFn fn);
uint64_t reg_redo_item(const void* rec, uint16_t len);
// Whether a placing function is installed: reg_redo_item places records.
bool xlog_put_ready();

}  // namespace zv::txn
