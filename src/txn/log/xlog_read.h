// Reading the log back by position: records for recovery and undo, bytes
// for anything else. Bytes still in the ring are read from it, older ones
// from the log files or, for files already reused, their archives.
//
// Thread-safe; readers take the placing mutex, so they never see a record
// half placed. Outside recovery (system state 5) nothing past the end of
// the log is read.
#pragma once

#include <cstdint>

#include "txn/ns.h"

namespace zv::txn {

// Reads n bytes forward from *pos (dir > 0) or the n bytes ending at *pos
// (dir <= 0) into buf, and moves *pos past them or to their start. False
// when they cannot all be read: past the end of the log outside recovery
// (buf zeroed), or in a file that neither the group nor the archives hold.
bool read_x_bytes(int dir, uint32_t n, uint64_t* pos, void* buf);

// Reads the record starting at *pos (dir > 0; *pos moves past it) or ending
// at *pos (dir < 0; *pos moves to its start; dir 0 the same without the
// stamp check). The record is allocated in the calling thread's current
// memory context with 4 bytes to spare after it; *len gets its length.
// Null, with *pos unchanged, when there is no record: a zero length, two
// length fields that differ, a stamp that does not match its position, or
// the log not open.
uint8_t* read_x(int dir, uint64_t* pos, uint16_t* len);

// At start-up, before anything is placed: whether the log files hold a
// record of this database (its stamp checked, with the sum the database's
// identity seeds) where the control file says the log stands: the
// checkpoint record the roll-forward starts from at pos, or after a clean
// stop (clean) the record that ends the log at pos. Read from the files,
// whatever the end of the log.
bool xlog_files_agree(uint64_t pos, bool clean);

}  // namespace zv::txn
