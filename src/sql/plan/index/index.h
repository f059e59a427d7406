// B-tree index paths of one stored table: the cheapest index scan its
// restriction allows (every usable B-tree index whose keys the restriction
// bounds, costed by the entries it visits), and the scan operator built
// from such a path with one inclusive key range per key alternative.
#pragma once

#include <cstdint>

#include "sql/nodes/sql_nodes.h"

namespace zv::exec { class Scan; }
namespace zv::exec { struct Eval; }
namespace zv::exec { struct IKey; }
namespace zv::access { struct Index; }
namespace zv::runtime { struct MemCtx; }

namespace zv::sql {

struct Path;

// The cheapest B-tree index path of rt (a heap table) under its
// restriction, or null when no usable index gets a bound; the other fields
// (relation, outputs, mask) are copied from the sequential path seq.
Path* path_index_scan(MemCtx* ctx, Query* q, RTable* rt, const Path* seq);

// The B-tree path of idx for the key alternatives keys (from
// get_btscan_ikeys), or null without a valid key.
Path* make_btscan_path(MemCtx* ctx, Query* q, RTable* rt, const Index* idx, bool unique, List* keys);

// Estimated entries of t's index a key node (BtIKey or IKeySet) visits;
// unique: the index is primary or unique.
double compute_btscan_visit_num(const Table* t, Node* key, bool unique);

// The index scan of an index path, over the compiled targets and filter:
// one key range per alternative of its key node, or one open at both ends
// without a key node (a scan whose keys come at run time).
// The type id of the values of key column k of a B-tree index.
int32_t index_key_type(const Index* idx, int32_t k);

Scan* plan_btree_scan(MemCtx* ctx, Path* path, Eval** targets, int32_t n, Eval* filter, bool update);
// The key ranges of an index path (in ctx): one per alternative of its key
// node, or one open at both ends without one; their count.
int32_t plan_ikey_ranges(MemCtx* ctx, const Path* path, IKey** lows, IKey** highs);

}  // namespace zv::sql
