// Placing log records. The log writer, once it runs, installs the function
// that places a record in the log buffer and returns its position; while no
// writer runs, reg_redo_item places nothing and returns 0, which callers
// read as "not logged" (start-up before the log is open).
//
// Thread-safe: any thread may place records; the writer is installed and
// removed while no other thread logs.
#pragma once

#include <cstdint>

// Places one record of len bytes (header included); its position, 0 when
// nothing was placed.
using XPutFn = uint64_t (*)(const void* rec, uint16_t len);

// Installs the writer's placing function (null removes it).
void set_xlog_put(XPutFn fn);
uint64_t reg_redo_item(const void* rec, uint16_t len);
