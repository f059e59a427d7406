// The system-table dictionary: the 66 system tables (41 stored in global
// stores of database 1, 25 virtual), their columns, the 9 built-in B-tree
// indexes on stored system tables, the large-object columns of stored
// system tables and the 45 built-in view texts. It is constant data compiled
// into the server, never stored and never changed by DDL; every catalog
// reader and writer names tables and columns as given here.
//
// Storage: each stored system table, built-in index and large-object column
// lives in the global store of a storage slot (1 to 69). sys_gstore_no gives
// a slot's store number; init_sys_table_gstores creates the stores of a new
// system database, check_sys_table_gstores verifies them on every later
// start: a store that has gone missing is catalog damage, never made again
// (an empty table would silently replace the lost rows).
//
// Everything here is read without locks and is thread-safe.
#pragma once

#include <cstdint>

#include "catalog/ns.h"

namespace zv::catalog {

// Column flags.
constexpr uint8_t SYS_COL_LOB = 0x01;   // large-object flag of the column
constexpr uint8_t SYS_COL_TS_I = 0x02;  // timestamp kind 'i' (else 'n')

// One column: upper-case name, type name (INTEGER, BIGINT, BOOLEAN, DOUBLE,
// DATETIME, TIME, CHAR, VARCHAR, BINARY or CLOB; VARCHAR is CHAR varying),
// declared length (-1 none) and flags.
struct SysColDef {
    const char* name;
    const char* type;
    int32_t len = -1;
    uint8_t flags = 0;
};

// One system table. slot > 0: stored, its storage slot (equal to its id);
// slot < 0: virtual, minus its position among the virtual tables (-1 DUAL
// to -25 SYS_TRANS). Tables that show the same columns share one column
// array (SYS_SYSTEM_TABLES that of SYS_TABLES, and so on).
struct SysTabDef {
    const char* name;
    int32_t schema_id;  // 1 catalog, 2 label policies, 3 audit; also the owner
    int32_t id;
    int32_t col_num;
    const SysColDef* cols;
    int32_t slot;
};

// A built-in B-tree index on a stored system table: two key columns, named
// by "A,B" without blanks.
struct SysIdxDef {
    const char* name;
    const char* table;
    int32_t key_num;
    const char* keys;
    int32_t seed;  // master seed: whose master group gets the store at creation
    int32_t id;
    int32_t slot;
};

// A large-object column of a stored system table and its storage slot.
struct SysLobDef {
    const char* table;
    const char* column;
    int32_t slot;
};

// A built-in view: its name and CREATE VIEW text, shown as data only; its
// position is the VIEW_ID that SYS_SYSTEM_VIEWS shows.
struct SysViewDef {
    const char* name;
    const char* text;
};

constexpr int SYS_TAB_NUM = 66;
constexpr int SYS_STORED_NUM = 41;  // positions 0 to 40; the virtual ones follow
constexpr int SYS_IDX_NUM = 9;
constexpr int SYS_LOB_NUM = 7;
constexpr int SYS_VIEW_NUM = 45;
// Storage slots: 1-40 tables of schema 1 (34-40 unused), 41-50 large
// objects (48-50 unused), 51-60 tables of schemas 2 and 3 (59, 60 unused),
// 61-69 the built-in indexes in dictionary order.
constexpr int SYS_LAST_TAB_SLOT = 60;
constexpr int SYS_FIRST_LOB_SLOT = 41;
constexpr int SYS_LAST_LOB_SLOT = 50;
constexpr int SYS_SLOT_NUM = 69;

extern const SysTabDef sys_tab_defs[SYS_TAB_NUM];
extern const SysIdxDef idx_attrs[SYS_IDX_NUM];
extern const SysLobDef sys_lob_defs[SYS_LOB_NUM];
extern const SysViewDef sys_view_defs[SYS_VIEW_NUM];

// Names are compared under the catalog case rule: ASCII letters folded
// while g_cata_fold_case is set, bytes otherwise.
bool sys_name_eq(const char* a, const char* b);
// The dictionary position of the first table of that name, or -1 (also
// for a null name).
int find_sys_tab_def(const char* name);
// The column number of a dictionary column (names compared as stored), or -1.
int sys_col_no(const SysTabDef& t, const char* col);

// The built-in indexes of the named table in dictionary order, into out
// (room for SYS_IDX_NUM); their count, 0 for a missing name.
int get_sys_idx_defs(const char* table, const SysIdxDef** out);

// The slot rule: the global store of slot placed with the master group of
// object t, with m master groups: ((slot-1) div m + 1) * m + (t-1) mod m + 1.
// With one group, slot + 1.
uint32_t sys_gstore_no(int32_t slot, int32_t t, uint32_t m);
// The same with the cluster's master-group count.
uint32_t sys_gstore_no(int32_t slot, int32_t t);

// Every storage slot with the object whose master group the bootstrap gives
// its store (the slot itself for slots 1 to 60, an index's master seed) and
// its store type (0 tables and indexes, 2 large objects).
struct SysSlot {
    int32_t slot;
    int32_t seed;
    int32_t type;
};
// Fills out (room for SYS_SLOT_NUM) in creation order.
void list_sys_slots(SysSlot* out);

// Creates every missing store of the slot table (3 copies, 8 MB units) in
// slot order; an existing store is left alone. The number of stores made.
// Needs the calling thread's transaction (global store locks).
int init_sys_table_gstores();
// Raises ERR_CATA_DAMAGED (catalog damage), after a trace line naming the slot,
// its store and what it holds, when a store of the slot table does not
// exist or belongs to another object. init_sys_table_gstores raises the
// same for a slot whose number another object holds, or whose new store
// was given another number.
void check_sys_table_gstores();

}  // namespace zv::catalog
