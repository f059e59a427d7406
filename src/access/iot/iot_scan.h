// The cursor over one index-organized let: every row in key order, or the
// rows between a low and a high Key, each the version the current
// transaction sees, filtered, and for a locking scan (UPDATE, DELETE,
// SELECT ... FOR UPDATE) locked.
//
// A leaf is read whole under a shared lock: the rows it yields are copied
// into the cursor's batch, and the next leaf is the one the leaf linked to
// when it was read, so a split of a leaf already read (which moves its
// upper rows to a new leaf linked after it) repeats no row. A locking
// cursor reads the current versions, then locks each candidate in turn,
// finding it again by its record id: it waits for a row locked by another
// active transaction, reads it again and filters it again before it writes
// its own row-lock stamp (in place, not logged), as the heap scan does.
// When the let splits under a locking cursor, the cursor stops with moved
// set and the key of the row it was about to lock: the caller reads on
// from that key in the lets it routes to now (iot_key_fields).
#pragma once

#include <cstdint>
#include <vector>

#include "access/btree/btree.h"
#include "access/heap/heap_scan.h"
#include "access/iot/iot.h"

namespace zv::access {

struct IotScan {
    Store* store;
    IotKeyDef kd;
    const Key* low;   // null: from the first row
    const Key* high;  // null: to the last row
    bool lock_rows;
    HeapScanFilter filter;  // on the row as a heap row (stamp and packed row); null: every row
    void* filter_arg;
    uint32_t cmd;
    int32_t next_blk;  // the leaf to read next; -1 at the end
    bool first_leaf;   // the next leaf is the one the descent found
    bool past_high;    // a row above high was met: no leaf follows
    // The batch: the images (whole BRows) of the rows the last leaf gave,
    // their ends and their places.
    RowImage batch;
    std::vector<uint32_t> ends;
    std::vector<IotRowRef> refs;
    uint32_t at;
    // The current row: its image as a heap row (stamp and packed row), its
    // place (gstore << 32 | block << 16 | slot) and record id.
    RowImage row;
    uint64_t pos;
    uint64_t rec_id;
    // A row passed over (the last one a cursor stopped by a split
    // returned, should the rest of the scan meet it again).
    uint64_t skip_rec;
    // Set when a locking cursor stopped because its let split; resume is
    // the key (leaf layout) to read on from.
    bool moved;
    std::vector<uint8_t> resume;
};

// Starts a scan of the let held in s. ERR_STORE_CREATE when s is null. A
// locking scan answers HEAP_SCAN_MOVED when s is not the primary copy (a
// split moves rows with their lock stamps, so it holds no store lock).
int iot_scan_begin(IotScan& sc, Store* s, const IotKeyDef& kd, const Key* low, const Key* high, bool lock_rows,
                   HeapScanFilter filter, void* arg);
// The next row into sc.row, sc.pos and sc.rec_id; false at the end, or
// with sc.moved set when the let split under a locking cursor. Raises
// ERR_BI_LOST, ERR_LOCK_WAIT, ERR_SERIALIZE.
bool iot_scan_next(IotScan& sc);
// The search key of a key in leaf layout (iot_key_of), its values owned
// by out: the caller releases them (var_release).
void iot_key_fields(const IotKeyDef& kd, const uint8_t* key, std::vector<KeyField>& out);

}  // namespace zv::access
