// The materialized-view log: a change becomes one row of the log table,
// inserted through the heap like any row, so its redo and undo are the
// heap's and the old view-log row record replays as done.
#include "access/table/mview_log.h"

#include "access/table/table.h"
#include "runtime/mem.h"
#include "txn/log/xlog_type.h"
#include "txn/trans/trans.h"
#include "types/type_null.h"

namespace zv::access {

namespace {

int redo_insert_mvrow(const uint8_t*, uint32_t) { return 1; }

// The packed row of t's columns for the cells.
void put_image(ZVVar* cell, const Table* t, const Record* rec) {
    const uint8_t* row = make_heap_row(t->fields, rec);
    const uint8_t* srow = row_srow(row);
    SetStrVar(cell, srow, srow_size(srow));
}

// The row after an update: the cells the update gave, else the old ones.
Record* merge_row(const Table* t, const Record* old, const Record* rec) {
    Record* out = new_record(curr_mem(), t->field_num);
    ZVVar* cells = record_cells(out);
    for (int i = 0; i < t->field_num; ++i) {
        const ZVVar* c = i < rec->count ? &record_cells(rec)[i] : nullptr;
        const bool given = c && ((c->cap & CAP_ASSIGNED) || !var_is_null(c));
        const ZVVar* from = given ? c : (i < old->count ? &record_cells(old)[i] : nullptr);
        if (from) var_head_copy(&cells[i], from);
    }
    return out;
}

// A record of exactly t's width: the builders lay out one cell per column.
Record* fit_row(const Table* t, const Record* rec) {
    if (rec->count == t->field_num) return const_cast<Record*>(rec);
    Record* out = new_record(curr_mem(), t->field_num);
    for (int i = 0; i < t->field_num && i < rec->count; ++i)
        var_head_copy(&record_cells(out)[i], &record_cells(rec)[i]);
    return out;
}

}  // namespace

void reg_mview_log(const Table* t, RowId id, char letter, const Record* old, const Record* rec) {
    const MViewLog* log = t->mview_log;
    // The images and the log row live for this call only.
    LinkMem* mem = create_link_mem(curr_mem(), false);
    struct Drop {
        LinkMem* m;
        ~Drop() { destroy_mem(as_ctx(m)); }
    } drop{mem};
    MemSwitch sw(as_ctx(mem));
    Record* row = new_record(curr_mem(), MVL_COL_NUM);
    ZVVar* c = record_cells(row);
    const TransCtl* tr = curr_trans();
    var_set<int64_t>(&c[MVL_TRANS_ID], static_cast<int64_t>(tr ? tr->tid : 0));
    var_set<int64_t>(&c[MVL_CHG_TIME], sys_func_now_us());
    SetStrVar(&c[MVL_ROWID], &id, sizeof id);
    SetStrVar(&c[MVL_CHG_TYPE], &letter, 1);
    var_set<int64_t>(&c[MVL_SYNC_POS], log->last_pos.fetch_add(1) + 1);
    if (old) put_image(&c[MVL_OLD_ROW], t, fit_row(t, old));
    if (rec) put_image(&c[MVL_NEW_ROW], t, old ? merge_row(t, old, rec) : fit_row(t, rec));
    insert_heap_table(log->log_tab, row);
}

void init_mview_xlog() { register_xlog_type(X_MVROW_INS, "insert view-log row", redo_insert_mvrow); }

}  // namespace zv::access
