// Reading a row back by its ROWID, as the commit-time constraint checks and
// the executor do: the version the current transaction sees.
#include "access/gstore/gstore.h"
#include "access/gstore/gstore_node.h"
#include "access/iot/iot_table.h"
#include "access/store/store.h"
#include "access/table/table.h"
#include "access/table/table_up.h"

namespace zv::access {

void load_table_vi_row(const Table* t, RowId id, RowImage& out) {
    if (id.pos == NO_ROWID.pos) rk_throw(LV_ERROR, ERR_BAD_BOOKMARK);
    if (t->kind == TAB_IOT) return load_iot_vi_row(t, id, out);
    if (t->kind != TAB_HEAP) rk_throw(LV_ERROR, ERR_NO_BASE_ROW);
    const int blk = static_cast<int16_t>(rowpos_blk(id.pos));
    const int slot = static_cast<int16_t>(rowpos_slot(id.pos));
    uint16_t node = 0;
    uint32_t store = 0;
    get_major_info(rowpos_store(id.pos), &node, &store);
    if (node != gsto_self()) {
        table_up(g_table_up.rfc_copy_heap_vi)(node, store, blk, slot, out);
        return;
    }
    Store* s = get_store(store);
    if (!s) rk_throw(LV_ERROR, ERR_STORE_CREATE);
    copy_vi_row(s, blk, slot, out);
}

void load_table_ai_row(const Table* t, RowId id, RowImage& out) { load_table_vi_row(t, id, out); }

}  // namespace zv::access
