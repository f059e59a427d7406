// Rows of the virtual system tables that show global store records:
// SYS_GSTORES (the records of the active master of the session's master
// group, as that master lists them) and SYS_LGSTORES (this node's cache of
// global store records). The catalog binds each table to its maker by name
// and turns the rows into rows of its virtual tables.
//
// The 13 INTEGER columns, in table order: GSTO_NO, HEAD_NO, NEXT_NO,
// SPLIT_NUM, STORE_STA, STORE_NUM, NODE_ID1, NODE_ID2, NODE_ID3,
// STORE_NO1, STORE_NO2, STORE_NO3, LSN.
//
// Thread-safe: the cache is read partition by partition under each
// partition's mutex.
#pragma once

#include <cstdint>
#include <vector>

#include "access/ns.h"

namespace zv::access {

struct GStore;

constexpr int GSTORE_ROW_COLS = 13;

struct GStoreRow {
    int32_t col[GSTORE_ROW_COLS];
};

extern const char* const gstore_row_cols[GSTORE_ROW_COLS];

GStoreRow gstore_row(const GStore& g);

// The records the active master of group (db_id - 1) mod the master count
// lists: read here when this node is that master, else asked of it through
// the remote entry get_gstores (no rows when it cannot be reached).
std::vector<GStoreRow> sys_gstores_rows_maker(uint32_t db_id);
std::vector<GStoreRow> sys_lgstores_rows_maker();

// What a master lists for SYS_GSTORES: for each master group whose
// directory is open on this node, its cached records with at least one
// copy, in group and number order.
std::vector<GStore> get_master_gstores();

}  // namespace zv::access
