// The sequential table scan. SeqScan reads every row of a heap table,
// partition by partition and, within each, store by store along the chain
// of global stores, and passes on the rows its filters accept. The per-store
// work (walking blocks and slots, choosing the version the snapshot sees,
// the targets and the store-level filter, row locks for an UPDATE or
// DELETE) is done by the embedded store-level cursor USeqScan over the
// access layer's heap scan; SeqScan adds the table, its partitions, the
// chains, the retry when a store copy has migrated, and a post filter
// evaluated with the plan's state.
//
// A scan that cannot start raises, never answers "no rows": a store whose
// primary copy cannot be found or no longer exists raises
// ERR_STORE_CREATE, a lock wait that fails ERR_LOCK_WAIT, a copy still
// migrating after 1000 retries ERR_STORE_MOVED.
#pragma once

#include "exec/scan/held.h"
#include "exec/exec_scan.h"

namespace zv::access { struct HeapScan; }
namespace zv::access { struct Table; }

namespace zv::exec {

// The store-level sequential cursor. The embedding scan sets its
// keep-block flag before init and writes the node and node-local store to
// read into its slice (locate) before begin. begin answers false with the
// pending error ERR_STORE_MOVED when a locking scan meets a copy that is
// no longer the primary one; any other failure raises.
class USeqScan : public Scan {
public:
    USeqScan(Eval** targets, int32_t target_count, Eval* filter, bool update, bool cur_version);
    void init(char* state) override;
    bool begin(char* state) override;
    bool next(char* state) override;
    void stop(char* state) override;
    void clean(char* state) override;

    void locate(char* state, uint16_t node, uint32_t store) const;

private:
    struct Slice;
    Slice* slice(char* state) const;
};

class SeqScan : public TabScan {
public:
    int32_t db_id;
    int32_t table_id;
    const Table* table;  // the catalog's cached table
    Eval* post_filter;
    USeqScan cur;
    // Partitions to read (bit p % 8 of byte p / 8), chosen by the planner
    // for a table of parti_map_num partitions; null, or a table whose
    // count has changed since: every partition.
    const uint8_t* parti_map = nullptr;
    int32_t parti_map_num = 0;
    // The same for the subpartitions of every partition read.
    const uint8_t* subparti_map = nullptr;
    int32_t subparti_map_num = 0;

    // The plain form: targets and the filter go to the embedded cursor,
    // which evaluates them on each stored row; the post filter runs here
    // with the state buffer.
    SeqScan(const Table* t, Eval** targets, int32_t target_count, Eval* filter, Eval* post_filter, bool update,
            bool cur_version, uint16_t step = 0, uint8_t side = 0);
    void init(char* state) override;
    bool begin(char* state) override;
    bool next(char* state) override;
    void pause(char* state) override;
    void stop(char* state) override;
    void clean(char* state) override;

    // Moves to the next partition (and sub-partition) to read; false when
    // none is left. Offline partitions, and those the planner pruned, are
    // skipped.
    bool switch_parti(char* state);

private:
    struct Slice;
    Slice* slice(char* state) const;
    // Begins the cursor on the current global store, retrying while the
    // store's copy migrates.
    void start_store(char* state);
};

}  // namespace zv::exec
