// The change-capture scan: SyncScan delivers the changes of one table that
// its materialized-view log recorded after a peer's position, in the order
// they were made, for a snapshot refresh or a replication pull. Each change
// is a row of the table's columns: an insert gives the new row, a delete
// the row as it was (isdel true), an update both, the old row first, so
// that a peer that applies them by unique key in order ends with the
// table's rows. A row is made visible to the plan's column readers as the
// table scans make theirs (the row registers), with the change's ROWID.
//
// Consistency: begin locks the table in share mode for the rest of the
// transaction, which waits for every writer of the table to end and keeps
// new ones out, and then reads the log as committed now; every change logged up to
// the log's current position is then either committed and read, or rolled
// back and gone. That position is what the scan reports, so the next
// capture from it misses nothing and repeats nothing.
//
// A position the log cannot serve raises ERR_MVLOG_POS_LOST naming the
// table: the table has no log, or the log was made again or emptied since
// the position was reported (the changes in between are not in it). The
// peer then has to copy the table whole. A negative position asks for no
// change: the scan only reports the current position (a peer about to copy
// the table whole learns where to go on from).
#pragma once

#include <cstdint>

#include "exec/exec_scan.h"
#include "exec/scan/held.h"

namespace zv::access { struct Table; }
namespace zv::runtime { struct MemCtx; }

namespace zv::exec {

// A peer's progress in a table's change stream: the highest transaction id
// it has seen and the log position it has reached.
struct SyncCtl {
    int64_t last_trans_id;
    int64_t last_sync_pos;
};

class SyncScan : public TabScan {
public:
    const Table* table;
    SyncCtl from;
    Eval* post_filter;  // a condition on each change row; null: none

    SyncScan(MemCtx* mem, const Table* t, const SyncCtl& progress, Eval* filter);
    void init(char* state) override;
    bool begin(char* state) override;
    bool next(char* state) override;
    bool isdel(char* state) override;
    void stop(char* state) override;
    void clean(char* state) override;

    // Whether the current row is known to the peer already: never here,
    // the scan starts after the peer's position.
    bool is_sync() const { return false; }
    // The transaction that made the current change.
    uint64_t get_trans_id(char* state) const;
    // The log position the stream has reached; valid after begin.
    uint64_t get_mvlog_pos(char* state) const;

private:
    struct Slice;
    struct Changes;
    Slice* slice(char* state) const;
};

}  // namespace zv::exec
