// The index-source scan, which feeds index builds: every version of every
// row of a heap table that a transaction may still reach through an index
// (the access layer's HeapSrcScan), with its row position and the values
// of the index's key columns. UISrcScan is the store-level cursor over one
// heap store; ISrcScan walks the table's partitions, sub-partitions and
// store chains with it. Neither is planned: index builds construct them.
//
// fill_index_rows is the row-by-row build over it: one entry per distinct
// key of a row's versions, so that an index made while other transactions
// are open finds each row by every key a snapshot may see it with.
#pragma once

#include "exec/scan/held.h"
#include "exec/exec_scan.h"

namespace zv::access { struct HeapSrcScan; }
namespace zv::access { struct Index; }
namespace zv::runtime { struct MemCtx; }
namespace zv::access { struct Table; }

namespace zv::exec {

// What the source knows of the version it yielded last.
struct SrcVersion {
    uint64_t writer;  // the transaction that wrote it
    bool current;     // the row's current image, not an older version
    bool deleted;     // the current image, marked deleted
};

class UISrcScan : public Scan {
public:
    UISrcScan(Eval** keys, int32_t count, Eval* filter);
    void init(char* state) override;
    bool begin(char* state) override;
    bool next(char* state) override;
    void stop(char* state) override;
    void clean(char* state) override;

    void locate(char* state, uint16_t node, uint32_t store) const;
    const SrcVersion& version(char* state) const;

private:
    struct Slice;
    Slice* slice(char* state) const;
};

class ISrcScan : public TabScan {
public:
    const Table* table;
    int32_t parti;  // -1: every partition
    UISrcScan cur;

    // Targets: the row position, the index's key columns in key order (with
    // function keys every column its keys read), then the table's partition
    // key columns (built in ctx).
    ISrcScan(MemCtx* ctx, const Table* t, const Index* idx, int32_t partition);
    ISrcScan(const Table* t, Eval** targets, int32_t target_count, int32_t partition);
    void init(char* state) override;
    bool begin(char* state) override;
    bool next(char* state) override;
    void stop(char* state) override;
    void clean(char* state) override;

    const SrcVersion& version(char* state) const { return cur.version(state); }

private:
    struct Slice;
    Slice* slice(char* state) const;
    bool next_chain(char* state);
    void start_store(char* state);
};

// Adds an entry to idx (a B-tree or bitmap index of t, its lets open) for each
// distinct key of the versions the index-source scan yields for a row
// (function keys evaluated on the columns they read); a version whose
// first key column is NULL makes none. With check_unique, a
// current, undeleted version whose key (no NULL in it) another live row
// already holds raises ERR_DUP_VAL_ON_INDEX.
void fill_index_rows(const Table* t, const Index* idx, bool check_unique);

}  // namespace zv::exec
