// One partition layout, whoever is cut by it: a table's partitions, its
// subpartitions, or a global index's own partitions. The owner hands in a
// view of its arrays; the bound search, the hash and the pruning test
// below are the only ones, so a table and an index can never route the
// same key differently.
//
// Rules (see cata_part.h): a range partition p holds the keys k with
// bound(p-1) <= k < bound(p), and a key at or above a last bound that is a
// value fits none; a list partition holds its one tuple, a last flagged
// (OTHERVALUES) partition everything the others do not; a hash partition
// the keys whose tag_hash over the key columns, taken as unsigned, leaves p
// modulo the count. A NULL key value sorts above every value.
#pragma once

#include <cstdint>

#include "catalog/ns.h"
#include "access/btree/btree.h"

namespace zv::access { struct Record; }
namespace zv::access { struct Table; }

namespace zv::catalog {

struct PartiLayout {
    int32_t type = 0;            // PT_RANGE, PT_LIST or PT_HASH
    int32_t count = 0;           // pieces
    int32_t key_num = 0;
    const int32_t* keys = nullptr;  // key columns of the owner's table
    Key* const* bounds = nullptr;   // count of them; null for hash
};

// The piece of a full row of tab (its values from the layout's key
// columns), or of a key with one field per key column (a CHAR value hashes
// without its padding in both); -1 when none takes it.
int layout_route_row(const PartiLayout& l, const Table* tab, const Record* rec);
int layout_route_key(const PartiLayout& l, const Key* key);
// -1, 0 or +1: a key (one field per key column) against the bound of
// range or list piece p.
int layout_bound_cmp(const PartiLayout& l, const Key* key, int p);
// Which ends of a key range leave their value out (x > 5, x < 9): bit c
// for key column c (columns past 32 count as inclusive, which reads more).
struct RangeStrict {
    uint32_t low = 0;
    uint32_t high = 0;
};

// Whether piece n can hold a key of one of the k ranges [low[i], high[i]]
// (one field per key column each; a bound field open at that end; strict,
// k of them or null for all inclusive, says which ends are open
// intervals); false for k < 1. A range is a box: each key column lies
// between its own two ends, and a column bounded on either side is not
// NULL. Range and list pieces are kept exactly when some key of the box
// routes to them (integers taken as they are; other types as if a value
// lay between any two); a hash piece is told apart only by a range that is
// a single key.
bool layout_may_hold(const PartiLayout& l, const Key* low, const Key* high, int k, int n,
                     const RangeStrict* strict = nullptr);

}  // namespace zv::catalog
