// Global indexes with partitions of their own (GLOBAL PARTITION BY): the
// index is cut by range, list or hash of table columns of its own choice,
// independent of how (or whether) its table is partitioned. Its
// SYS_INDEXES row holds PARTI_TYPE, PARTI_NUM and the key-column text
// PARTI_KEY (IS_LOCAL false, GSTO_NO 0); each partition has a
// SYS_IDX_PARTIS row with its name, its bound text (PARTI_VAL: "(v1,v2)",
// "MAXVALUES", "OTHERVALUES", or the hash partition's number) and its own
// store chain (GSTO_NOS). Such an index may be subpartitioned as well
// (SUBPARTITION BY): its row then holds SUBPARTI_TYPE, SUBPARTI_NUM and
// SUBPARTI_KEY, each subpartition has a SYS_IDX_SUBPARTIS row with its name
// and bound text, and each partition's GSTO_NOS holds one chain per
// subpartition, in subpartition order (piece p × count + s).
//
// Routing follows the table's rules (cata_part.h): a range partition p
// holds the keys k with bound(p-1) <= k < bound(p), and a key at or above a
// last bound that is a value fits none; a list partition holds its one
// tuple, a last OTHERVALUES partition the rest; a hash partition the keys
// whose tag_hash over the key columns leaves p modulo the count. A NULL
// key value sorts above every value.
//
// Every change runs in the caller's transaction: a new chain is freed again
// by a rollback, a dropped one after the commit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "access/btree/btree.h"
#include "catalog/part/cata_part_layout.h"

namespace zv::access { struct Record; }

namespace zv::catalog {

struct CataIndex;

// Gives idx the layout (kind PT_RANGE .. PT_HASH, key columns of its
// table, names and bound texts in partition order), its bounds evaluated
// into the index's memory, and marks it global. Raises what the bound
// evaluator raises.
void set_own_partis(CataIndex* idx, int32_t type, const std::vector<int32_t>& cols,
                    const std::vector<std::string>& names, const std::vector<std::string>& vals);

// After set_own_partis, before the index's keys are parsed: the same for
// its subpartitions (one set in every partition).
void set_own_subpartis(CataIndex* idx, int32_t type, const std::vector<int32_t>& cols,
                       const std::vector<std::string>& names, const std::vector<std::string>& vals);

// Gives to the layout of from, subpartitions included (sharing its arrays,
// which must outlive to).
void share_own_partis(CataIndex* to, const CataIndex* from);

// One SYS_IDX_PARTIS row per partition, in order, each with subs new
// chains (one per subpartition); the chains by piece (partition major).
std::vector<uint32_t> write_own_idx_partis(int32_t db, int32_t index_id, const std::vector<std::string>& names,
                                           const std::vector<std::string>& vals, int32_t subs, int32_t copies,
                                           int32_t chunk);
// One SYS_IDX_SUBPARTIS row per subpartition, in order.
void write_own_idx_subpartis(int32_t db, int32_t index_id, const std::vector<std::string>& names,
                             const std::vector<std::string>& vals);

// The SYS_IDX_PARTIS rows of an index, by partition number; catalog damage
// (naming table) unless they are exactly 0 .. count-1, each with chains
// (none 0) and, with texts (an index with partitions of its own), a name
// and a bound text. A local index's rows carry no texts: theirs are the
// table's. The caller checks the number of chains.
struct OwnIdxParti {
    std::string name;
    std::string val;
    std::vector<uint32_t> chains;
};
std::vector<OwnIdxParti> read_own_idx_partis(int32_t db, int32_t index_id, int32_t count, const char* table,
                                             bool texts);
// The SYS_IDX_SUBPARTIS rows of an index (name, bound text; no chains), by
// subpartition number; catalog damage unless they are exactly 0 ..
// count-1, each with a name and a bound text.
std::vector<OwnIdxParti> read_own_idx_subpartis(int32_t db, int32_t index_id, int32_t count, const char* table);

// A new partition no (name, bound text val): the rows at or above no move
// up by one, a row with new chains (one per subpartition) is written at
// no, and PARTI_NUM of the index's row counts it.
void add_own_idx_parti(const CataIndex* idx, int32_t no, const std::string& name, const std::string& val);

// Rewrites PARTI_KEY and SUBPARTI_KEY of the index's row with its key
// column col named new_name; nothing when col is not one of its own key
// columns.
void rename_own_parti_key(const CataIndex* idx, int32_t col, const char* new_name);
// Whether col is one of the index's own partition or subpartition key
// columns.
bool is_own_parti_key(const CataIndex* idx, int32_t col);

// --- Routing (cata_idx_route.cpp) --------------------------------------------

// The index's own partition and subpartition layouts (its arrays, read
// in place; no pieces for an index without subpartitions).
PartiLayout index_parti_layout(const CataIndex* idx);
PartiLayout index_subparti_layout(const CataIndex* idx);

// The partition of a table row (values from the index's key columns), or
// of a key with one field per key column; -1 when none takes it.
int get_parti_no(const CataIndex* idx, const Record* rec);
int get_parti_no(const CataIndex* idx, const Key* key);
// -1, 0 or +1: a key (one field per key column) against the bound of
// range or list partition p.
int parti_bound_cmp(const CataIndex* idx, const Key* key, int p);
// Whether partition n can hold a key of one of the k ranges [low[i],
// high[i]] (one field per key column each; strict: as in layout_may_hold);
// false for k < 1.
bool test_parti_cond(const CataIndex* idx, const Key* low, const Key* high, int k, int n,
                     const RangeStrict* strict = nullptr);
// The subpartition of a table row (values from the index's subpartition
// key columns): 0 for an index without subpartitions of its own, -1 when
// none takes it.
int get_subparti_no(const CataIndex* idx, const Record* rec);
// Whether subpartition n can hold a key of one of the k ranges (one field
// per subpartition key column each; strict: as in layout_may_hold).
bool test_subparti_cond(const CataIndex* idx, const Key* low, const Key* high, int k, int n,
                        const RangeStrict* strict = nullptr);
// The partition whose name equals name (catalog name rule), or -1.
int find_parti(const CataIndex* idx, const char* name);

}  // namespace zv::catalog
