// Rows of the virtual system tables that show this node's stores:
// SYS_STORES (the cached records of this node's copies of global stores),
// and SYS_FREE_STORES, SYS_DROPED_STORES and SYS_DELAY_STORES (the records
// of the directory's free chain, dropped chain and delayed-drop queue, in
// chain order). The catalog binds each table to its maker by name and
// turns the rows into rows of its virtual tables.
//
// The 22 columns, in table order: STORE_NO, PREV_NO, NEXT_NO, GSTO_NO,
// CHUNK_NO, BLK_SIZE, BLK_NUM, SPACE_ID, HOT_BLK_NO, ROOT_BLK_NO,
// STORE_TYPE, HAVE_OV, STORE_STA, MIRROR_STA, MIRROR_NID1, MIRROR_NID2,
// MIRROR_STO1, MIRROR_STO2, ROW_NUM, DEL_NUM, LSN, DELAY_DROP. All are
// INTEGER but HAVE_OV and DELAY_DROP, BOOLEAN (0 or 1); DELAY_DROP is NULL
// in every table but SYS_STORES.
//
// Thread-safe. The chain makers hold the system space's mutex while they
// walk, so the chains do not change under them.
#pragma once

#include <cstdint>
#include <vector>

#include "access/ns.h"

namespace zv::access {

constexpr int STORE_ROW_COLS = 22;
constexpr int STORE_COL_HAVE_OV = 11;
constexpr int STORE_COL_DELAY_DROP = 21;

struct StoreRow {
    int32_t col[STORE_ROW_COLS];
    uint32_t nulls;  // bit i set: column i is NULL
};

extern const char* const store_row_cols[STORE_ROW_COLS];

std::vector<StoreRow> sys_stores_rows_maker();
// At most 10000 rows.
std::vector<StoreRow> sys_free_stores_rows_maker();
std::vector<StoreRow> sys_droped_stores_rows_maker();
std::vector<StoreRow> sys_delay_stores_rows_maker();

}  // namespace zv::access
