// Partitioned tables in the catalog: the rows that describe a table's
// partitions (SYS_TABLES' partition columns and one SYS_PARTIS row per
// partition, each with its own store chain), loading them into a cached
// table, and routing: which partition holds a row or a key, and which
// partitions a set of key ranges can touch.
//
// A partition's bound is kept as text (PARTI_VAL: "(v1,v2)", "MAXVALUES",
// "OTHERVALUES", or the hash partition's number). Turning that text into
// values needs SQL analysis, above this layer (g_sql_up.eval_parti_bound:
// the n comma-separated constant expressions of a bound text without its
// parentheses, converted to types[i] with mods[i], into out[i] in the
// current context; it raises when the text does not parse or a value does
// not convert); a table whose bounds cannot be read fails to load with the
// evaluator's error, or ERR_NO_SUPPORT without one.
//
// Bounds: a range partition p holds the keys k with bound(p-1) <= k <
// bound(p) (a key at or above a last bound that is a value fits none;
// MAXVALUES takes everything above the bound before it); a list partition holds the one tuple of its bound, a last
// partition flagged OTHERVALUES everything the others do not; a hash
// partition holds the keys whose tag_hash over the key columns, taken as
// unsigned, leaves p modulo the count. A NULL key value sorts above every
// value. Subpartitions follow the same rules over the subpartition key,
// one set of them in every partition.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "access/btree/btree.h"
#include "catalog/part/cata_part_layout.h"
#include "catalog/table/cata_store_free.h"

namespace zv::runtime { struct MemCtx; }
namespace zv::access { struct Record; }
namespace zv::types { struct TType; }
namespace zv::access { struct Table; }

namespace zv::catalog {

class CScan;
struct CataTable;

// Partitioning kinds (PARTI_TYPE).
constexpr int32_t PT_NONE = 0;
constexpr int32_t PT_RANGE = 1;
constexpr int32_t PT_LIST = 2;
constexpr int32_t PT_HASH = 3;

// The partitions of a new table, checked, named and in partition order
// (range and list bounds sorted ascending).
struct PartiDef {
    int32_t type = PT_NONE;
    std::vector<std::string> keys;   // key column names, in key order
    std::vector<std::string> names;  // one per partition
    std::vector<std::string> vals;   // their PARTI_VAL texts
    // Range only: 0, or the span of the partitions made on insert: n
    // months, or n years with PARTI_SPAN_YEARS set.
    int32_t interval = 0;
    // Subpartitions (none for type PT_NONE): the same set in every
    // partition, named and ordered as the partitions are.
    int32_t sub_type = PT_NONE;
    std::vector<std::string> sub_keys;
    std::vector<std::string> sub_names;
    std::vector<std::string> sub_vals;
};
// Subpartitions per partition at most: a partition's row keeps one chain
// number of each in GSTO_NOS.
constexpr size_t MAX_SUBPARTIS = 256;
constexpr int32_t PARTI_SPAN_YEARS = 0x10000000;

// --- Texts (cata_part.cpp) ---------------------------------------------------

// The key-column text: each name in double quotes (quotes doubled, each
// '.' written as quote-dot-quote), joined by "," without blanks.
std::string form_parti_key_str(const std::vector<std::string>& keys);
// "(" the value texts joined by "," ")".
std::string parti_key2str(const std::vector<std::string>& vals);

// The types of the table's partition key columns and their modifiers
// (length, or precision and scale), in key order, appended.
void parti_key_types(const CataTable* t, std::vector<const TType*>& types, std::vector<int32_t>& mods);

// Whether column col is one of t's partition or subpartition key columns.
bool is_parti_key(const Table* t, int32_t col);

// --- Rows (cata_part.cpp) ----------------------------------------------------

// For create_table: one store chain per partition and subpartition (freed
// again by a rollback), one SYS_PARTIS row per partition (GSTO_NOS: its
// chains in subpartition order) and one SYS_SUBPARTIS row per
// subpartition. The SYS_TABLES columns are the caller's.
void write_table_partis(int32_t db, int32_t table_id, const PartiDef& d, int32_t copies, int32_t chunk);
// For a table being loaded (its columns loaded): the partitions of the
// SYS_TABLES row (type, count, key text; the same for subpartitions, type
// PT_NONE without), its SYS_PARTIS rows with their chains loaded (one per
// subpartition, partition major) and its SYS_SUBPARTIS rows, their bounds
// evaluated. Catalog damage (ERR_CATA_DAMAGED) when the rows do not match
// the counts or name a column the table lacks.
struct PartiRowInfo {
    int32_t type;
    int32_t count;
    const char* key_text;
    int32_t sub_type;
    int32_t sub_count;
    const char* sub_key_text;
};
void load_table_partis(CataTable* t, const PartiRowInfo& info);
// The span of PartiDef::interval from AUTO_PARTI_TYPE (1 years, 2 months)
// and AUTO_PARTI_SPAN; 0 for anything else.
int32_t load_parti_span(int32_t auto_type, int32_t span);
// Deletes the table's SYS_PARTIS and SYS_SUBPARTIS rows, adding their
// chains to stores.
void delete_parti_rows(int32_t db, int32_t table_id, std::vector<OwnedStore>& stores);
// A new SYS_PARTIS row at number no, the rows at or above it moved up by
// one first; PARTI_NUM of the table's row becomes count. Returns the new
// partition's chains, one per subpartition (each freed again by a
// rollback).
std::vector<uint32_t> add_parti_row(const CataTable* t, int32_t no, const std::string& name, const std::string& val);
// Deletes the row of partition no, moves the rows above it down by one and
// sets PARTI_NUM; the dropped chain is freed after the commit.
void drop_parti_row(const CataTable* t, int32_t no);

// Sets ONLINE of the row of partition no. A table loads its partitions'
// ONLINE flags into tab.parti_online (null when all are online).
void set_parti_online(const CataTable* t, int32_t no, bool online);

// Rewrites the key-column texts of t's row with column col named new_name;
// nothing when col is no partition or subpartition key column.
void rename_parti_key(const CataTable* t, int32_t col, const char* new_name);
// Gives partition p (every partition for p < 0) a new empty store in its
// row, freed again by a rollback; the old chains join old.
void swap_parti_stores(const CataTable* t, int32_t p, std::vector<OwnedStore>& old);

// --- Routing (cata_part_route.cpp) -------------------------------------------

// The table's partition and subpartition layouts (its arrays, read in
// place; no pieces for a table without subpartitions).
PartiLayout table_parti_layout(const CataTable* t);
PartiLayout table_subparti_layout(const CataTable* t);

// -1, 0 or +1: field by field, a's bound flag, then b's negated, a NULL in
// a below, then a NULL in b above, then a's type's compare function.
int key_cmp(const Key* a, const Key* b);
// The partition of a full row, or of a key with one field per key column;
// -1 when none takes it.
int get_parti_no(const Table* t, const Record* rec);
int get_parti_no(const CataTable* t, const Key* key);
// The subpartition of a full row, or of a key with one field per
// subpartition key column; -1 when none takes it.
int get_subparti_no(const Table* t, const Record* rec);
int get_subparti_no(const CataTable* t, const Key* key);
// Whether subpartition n can hold a key of one of the k ranges (one field
// per subpartition key column each; strict: as in layout_may_hold).
bool test_subparti_cond(const CataTable* t, const Key* low, const Key* high, int k, int n,
                        const RangeStrict* strict = nullptr);
// -1, 0 or +1: the key's values (one per key column) against the bound of
// range or list partition p, as routing compares them.
int parti_bound_cmp(const CataTable* t, const Key* key, int p);
// Whether partition n can hold a key of one of the k ranges [low[i],
// high[i]] (each Key with one field per key column; strict: as in
// layout_may_hold); false for k < 1.
bool test_parti_cond(const CataTable* t, const Key* low, const Key* high, int k, int n,
                     const RangeStrict* strict = nullptr);
// The partition whose name equals name (catalog name rule), or -1.
int find_parti(const CataTable* t, const char* name);

}  // namespace zv::catalog
