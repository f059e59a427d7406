// Partition pruning: a scan of a partitioned table reads only the
// partitions its filter can reach. The filter is turned into boxes, one per
// alternative, each holding for every partition key column the greatest
// lower and least upper bound it sets (each inclusive or strict; unset:
// open); the union of the boxes covers every row the filter can pass.
// Whenever the filter cannot be turned completely into boxes, none are
// made and every partition is read. The filter still runs on every row
// read.
#pragma once

#include <cstdint>
#include <vector>

#include "sql/ns.h"
#include "types/type_var.h"

namespace zv::exec { class Scan; }
namespace zv::runtime { struct MemCtx; }
namespace zv::access { struct Table; }
namespace zv::sql::nodes { struct Expr; }
namespace zv::sql::nodes { struct Relation; }

namespace zv::sql {

// A box: per key column its bounds (null: none), by key position, and
// which of them leave their value out (bit i for key column i; x > 5).
struct PruneBox {
    std::vector<const ZVVar*> low;
    std::vector<const ZVVar*> high;
    uint32_t low_strict = 0;
    uint32_t high_strict = 0;
};

// The partition kind (0: not partitioned) and key columns of the pieces
// scan op of t reads: the index's own partitions for an index scan over an
// index that has them, else the table's.
struct PruneKeys {
    int32_t type = 0;
    std::vector<int32_t> cols;
};
PruneKeys prune_keys(const Scan* op, const Table* t);

// The boxes of filter over rel (the scan of t); empty: no restriction.
std::vector<PruneBox> prune_boxes(const PruneKeys& keys, const Relation* rel, const Expr* filter);

// Marks a sequential scan op of partitioned table t, an index scan of one
// of its local indexes, or an index scan of an index with partitions of
// its own, to read only the partitions one of boxes (made over
// prune_keys(op, t)) can touch (in ctx); no boxes, or another scan: every
// partition.
void prune_scan(MemCtx* ctx, Scan* op, const Table* t, const std::vector<PruneBox>& boxes);

// The same one level down, for a sequential scan or a scan of a local index
// of a table with subpartitions, or a scan of an index with subpartitions
// of its own: the subpartition key (type 0 for any other scan), and the
// subpartitions every partition read keeps to.
PruneKeys prune_sub_keys(const Scan* op, const Table* t);
void prune_sub_scan(MemCtx* ctx, Scan* op, const Table* t, const std::vector<PruneBox>& boxes);

}  // namespace zv::sql
