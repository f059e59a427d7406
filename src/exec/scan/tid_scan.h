// Scans that do not walk a table's stores block by block: TidScan reads
// the rows of a heap table whose ROWIDs the query names as constants
// (WHERE ROWID = ... or ROWID IN (...)); VTScan reads a virtual system
// table, whose rows its row maker makes on demand as a list in memory.
#pragma once

#include "access/row/rowpos.h"
#include "exec/scan/held.h"
#include "exec/exec_scan.h"

namespace zv::access { struct RowId; }
namespace zv::access { struct Table; }
namespace zv::access { struct TmpRow; }

namespace zv::exec {

// Reads the rows at the named positions, sorted ascending and without
// duplicates at construction, one global store (a run of positions) at a
// time. A position that holds no row the snapshot sees yields nothing; a
// store that cannot be found raises. The targets and the filter are
// evaluated on each fetched row, the post filter with the state buffer.
class TidScan : public TabScan {
public:
    uint32_t table_id;
    RowPosList positions;
    Eval* post_filter;

    // ids: the constant ROWIDs; positions are copied into ctx. With the
    // update flag the rows would have to be locked as they are fetched,
    // which the index layer's fetch cursor does: begin raises
    // ERR_NO_SUPPORT until it exists.
    TidScan(MemCtx* ctx, const Table* t, Eval** targets, int32_t target_count, const RowId* ids, int32_t n,
            Eval* filter, Eval* post_filter, bool update, uint16_t step = 0, uint8_t side = 0);
    void init(char* state) override;
    bool begin(char* state) override;
    bool next(char* state) override;
    void stop(char* state) override;
    void clean(char* state) override;

private:
    struct Slice;
    Slice* slice(char* state) const;
    // Starts the run of positions from index first: its store located.
    void start_run(char* state, uint32_t first);
};

// A virtual table: its row maker builds, in ctx, a circular list of rows
// whose head is an empty TmpRow; the rows follow the head's next links in
// the order the maker added them.
struct VTable;
using VTRowMaker = TmpRow* (*)(MemCtx* ctx, const VTable* vt);
struct VTable {
    uint32_t id;
    const char* name;
    VTRowMaker make_rows;
};

// Reads a virtual table. The rows are made once per execution, at the
// first begin, and dropped at stop with their memory.
class VTScan : public Scan {
public:
    const VTable* vt;

    VTScan(const VTable* vt, Eval** targets, int32_t target_count, Eval* filter, uint16_t step = 0, uint8_t side = 0);
    void init(char* state) override;
    bool begin(char* state) override;
    bool next(char* state) override;
    void stop(char* state) override;
    void clean(char* state) override;

private:
    struct Slice;
    Slice* slice(char* state) const;
    bool end_rows(char* state);
};

}  // namespace zv::exec
