// The catalog's description of an index: CataIndex, which begins with the
// access layer's Index (what the row operations hand to the index layer's
// insert and delete upcalls), and IndexItem, one key part. A B-tree index
// carries the B-tree layer's description (BtIndex) as the Index's object;
// its let-list slots (one per partition and subpartition) are zeroed here
// and filled by the index layer when it opens a piece (open_btidx_parti).
//
// Key items are table columns or function items: a call over up to 8
// columns and constants, whose analysis needs SQL analysis, above this
// layer (g_sql_up.parse_func_idx_elem; unset, ERR_NO_SUPPORT). The row
// layer's view (Index) then carries each function item's compiled form and
// the columns the items read.
//
// Memory: the record comes from its table's memory; names, key arrays,
// items and let lists live in the index's own LinkMem, a child of the
// table's. free_idx releases both; closing the table releases them too.
#pragma once

#include <cstdint>

#include "access/btree/btidx.h"
#include "access/table/table.h"
#include "catalog/table/cata_table.h"

namespace zv::exec { struct Eval; }

namespace zv::catalog {

// One key part.
struct IndexItem {
    int32_t col;      // table column of a column item (0 for a function item)
    int32_t type_id;  // TypeID of the values; 0 for R-tree and loaded full-text items
    RawCmpFn cmp;     // the type's raw compare; null when type_id is 0
    void* expr;       // function items: the analysed expression; null: a column item
    Eval* eval;       // function items: the compiled expression
    int32_t ref_count;  // function items: referenced columns, 1 to 8
    uint16_t refs[8];
    const char* text;   // function items: the key's SQL text, as KEYS holds it
};

struct CataIndex {
    Index idx;  // first: the row layer's view (kind, key columns, BtIndex)
    int32_t db_id;
    int32_t table_id;
    int32_t index_id;
    int32_t temp_kind;  // the table's TEMP_TYPE
    const char* name;
    CataTable* table;
    LinkMem* mem;
    uint8_t* item_types;  // low byte of each item's type id
    int32_t field_num;    // items
    bool usable;
    bool is_local;
    bool is_primary;
    bool is_unique;
    bool enable_trans;
    int32_t parti_type;
    int32_t parti_num;
    int32_t parti_key_num;
    int32_t* parti_keys;
    const char** parti_names;
    Key** parti_bounds;
    int32_t subparti_type;
    int32_t subparti_num;
    int32_t subparti_key_num;
    int32_t* subparti_keys;
    const char** subparti_names;
    Key** subparti_bounds;
    BtParti* lets;  // parti_num × subparti_num let-list slots
    int32_t copy_num;
    int32_t chunk_size;
    void* vocable;  // full text
    void* filter;
    void* lexer;
    int32_t word_len;
    IndexItem* items;  // field_num of them
    int32_t* key_cols;  // idx.keys: each item's column (KEY_FUNC_COL for a function item)
    const void** exprs;  // idx.exprs: each function item's evaluator; null without function items
    int32_t* reads;      // idx.reads: the columns the items read
    BtIndex bt;         // a B-tree index's description: idx.obj
};

// A zeroed index of table t with its own memory (a child of the table's):
// id, name (copied), kind IDX_BTREE .. IDX_BITMAP, unpartitioned, usable.
CataIndex* new_cata_index(CataTable* t, int32_t id, const char* name, int32_t kind);
// Fills the items from a KEYS text (items separated by commas: a column
// name, plain or quoted, or a function item's SQL text), then the item
// types and, for a B-tree, the BtIndex and its zeroed let-list slots.
// ERR_FIELD_NO_EXIST for a name the table does not have; a function item
// raises what its analysis raises (ERR_NO_SUPPORT when none is
// registered).
void parse_index_keys(CataTable* t, CataIndex* idx, const char* keys);
// Sets a full-text index's vocabulary (null: none) and word length, in
// the record and in its BtIndex.
void set_ft_settings(CataIndex* ci, const VocableTable* voc, int32_t word_len);
// Appends idx to t's index list and renews the row layer's array of heads.
void add_table_index(CataTable* t, CataIndex* idx);
// Unlinks idx from t's list (the caller frees it with free_idx).
void remove_table_index(CataTable* t, CataIndex* idx);
// Releases the index's memory and the record.
void free_idx(CataIndex* idx);

// The index of a heap table with that id; an index-organized table's
// organizing index when the id matches; null for other kinds.
CataIndex* find_index(const CataTable* t, int32_t id);
// The index best suited to seek rows by the given column set: the one
// whose leading column items are most columns of the set (the earliest on
// a tie); null when none leads with one, or n < 1. A table of another kind
// than heap answers its organizing index.
CataIndex* find_index(const CataTable* t, const int* cols, int n);
// The position of the first item whose column is named name, or -1.
int get_idx_field_no(const CataIndex* idx, const char* name);
// Whether the index has function items.
inline bool has_func_items(const CataIndex* idx) { return idx->exprs != nullptr; }

}  // namespace zv::catalog
