// The three entry points of row changes: protection bits, row triggers,
// immediate and deferred constraint checks, label policies and large-object
// columns around the storage step of the table's kind.
#include "access/gstore/gstore.h"
#include "access/gstore/gstore_node.h"
#include "access/heap/heap.h"
#include "access/iot/iot_table.h"
#include "access/store/store.h"
#include "access/table/mview_log.h"
#include "access/table/table.h"
#include "access/table/table_int.h"
#include "access/table/table_lob.h"
#include "access/table/table_up.h"
#include "runtime/setup.h"
#include "txn/lock/lock.h"
#include "txn/trans/trans.h"
#include "types/type_table.h"

namespace zv::access {

TableUpcalls g_table_up = {};

namespace {

// Runs the row triggers of event whose time is in times, in list order;
// true when an INSTEAD OF trigger took the row.
bool run_row_triggers(const Table* t, int event, int times, Record* rec, Record* old) {
    bool taken = false;
    for (int i = 0; i < t->trig_num; ++i) {
        const Trigger& tr = t->trigs[i];
        if (!tr.enable || tr.type != TRIG_ROW || !(tr.event & event) || !(tr.time & times)) continue;
        if (event == TRIG_UPDATE && tr.col_num > 0) {
            bool listed = false;
            for (int k = 0; k < tr.col_num && !listed; ++k)
                listed = tr.cols[k] < rec->count && (record_cells(rec)[tr.cols[k]].cap & CAP_ASSIGNED);
            if (!listed) continue;
        }
        if (tr.has_cond && !table_up(g_table_up.check_trig_cond)(&tr, rec, old)) continue;
        const int r = table_up(g_table_up.run_trigger)(&tr, rec, old, event, tr.time);
        if (tr.time == TRIG_INSTEAD && r) taken = true;
    }
    return taken;
}

// Most tables have no triggers: each row change then costs a test, not a
// call.
inline bool fire_triggers(const Table* t, int event, int times, Record* rec, Record* old) {
    return t->trig_num > 0 && run_row_triggers(t, event, times, rec, old);
}

// A row changed through a view's trigger shell goes to its INSTEAD OF
// triggers; one that none of its row triggers took (an UPDATE of none of
// their columns) is refused rather than lost. Statement triggers alone
// replace the whole statement.
void change_view_row(const Table* t, int event, Record* rec, Record* old) {
    if (fire_triggers(t, event, TRIG_INSTEAD, rec, old)) return;
    for (int i = 0; i < t->trig_num; ++i) {
        const Trigger& tr = t->trigs[i];
        if (tr.enable && tr.type == TRIG_ROW && tr.time == TRIG_INSTEAD && (tr.event & event))
            rk_throw(LV_ERROR, ERR_NO_MODI_VIEW, t->name ? t->name : "");
    }
}

ConsCheckFn cons_check_fn(int32_t kind) {
    switch (kind) {
        case CONS_UNIQUE: return table_up(g_table_up.check_ukey);
        case CONS_FKEY: return table_up(g_table_up.check_fkey);
        case CONS_REFERENCED: return table_up(g_table_up.on_fk_chged);
        case CONS_CHECK: return table_up(g_table_up.check_val);
        default: rk_throw(LV_ERROR, ERR_CONSTRAINT);
    }
}

void check_cons(const Constraint& c, const Table* t, Record* rec, Record* old, char op) {
    if (!cons_check_fn(c.kind)(&c, t, rec, old, op)) rk_throw(LV_ERROR, ERR_CONSTRAINT);
}

// Registers the check of c on the row for the commit, or for the end of
// the statement.
void delay_check(const Constraint& c, const Table* t, RowId id, bool at_commit) {
    TransCtl* tr = curr_trans();
    const TransCbFn fn = table_up(g_table_up.delay_chk_cons);
    auto* d = static_cast<DelayCheck*>(mc_alloc(as_ctx(tr->mem), sizeof(DelayCheck)));
    *d = DelayCheck{&c, t, id.pos, id.extra};
    if (at_commit) on_trans_commit(fn, d);
    else on_cmd_ok(fn, d);
}

// Whether an UPDATE changes a unique key: some key column assigned, not
// NULL, and different from its old value by its type's comparison (a type
// without one counts as unchanged).
bool ukey_changed(const Table* t, const Constraint& c, const Record* old, const Record* rec) {
    const ZVVar* nc = record_cells(rec);
    const ZVVar* oc = record_cells(old);
    for (int k = 0; k < c.key_num; ++k) {
        const int col = c.keys[k];
        if (col >= rec->count || col >= t->field_num) continue;
        const ZVVar* v = &nc[col];
        if (!(v->cap & CAP_ASSIGNED) || var_is_null(v)) continue;
        const TType* ty = type_by_id(static_cast<TypeID>(t->fields[col].type_id));
        if (!ty || !ty->cmp) continue;
        if (col >= old->count || var_is_null(&oc[col])) return true;
        if (ty->cmp(var_data(v), static_cast<int>(var_len(v)), var_data(&oc[col]), static_cast<int>(var_len(&oc[col]))))
            return true;
    }
    return false;
}

void mark_cmd_wrote() {
    if (TransCtl* tr = curr_trans()) tr->cmd_wrote = 1;
}

// The old row's labels must be the user's: a row is deleted, or replaced
// by an update, only by a user of its own label (err: the refusal).
void check_old_labels(const Table* t, const Record* old, ErrRow<> err) {
    const ZVVar* cells = record_cells(old);
    for (int i = 0; i < t->field_num && i < old->count; ++i) {
        const Field& f = t->fields[i];
        if (!f.policy_id) continue;
        const uint64_t u = table_up(g_table_up.get_user_policy)(t->db_id, f.policy_id);
        uint64_t v = 0;
        if (var_is_null(&cells[i]) || var_len(&cells[i]) != 8) rk_throw(LV_ERROR, err);
        std::memcpy(&v, var_data(&cells[i]), 8);
        if (v != u) rk_throw(LV_ERROR, err);
    }
}

}  // namespace

RowId insert_table_row(const Table* t, Record* rec) {
    if (!(t->acl_mask & ACL_INSERT)) rk_throw(LV_ERROR, ERR_TAB_NO_INSERT, t->name ? t->name : "");
    check_record_width(t, rec);
    mark_cmd_wrote();
    if (t->kind == TAB_VIEW) {
        change_view_row(t, TRIG_INSERT, rec, nullptr);
        return NO_ROWID;
    }
    const bool taken = fire_triggers(t, TRIG_INSERT, TRIG_BEFORE | TRIG_INSTEAD, rec, nullptr);
    const ConsView cons = table_cons(t);
    RowId id = NO_ROWID;
    {
        // The unique keys checked free stay claimed until the row's
        // entries are in.
        ClaimScope claims;
        for (const Constraint& c : cons)
            if (c.enabled && !c.deferred) check_cons(c, t, rec, nullptr, 'i');
        if (!taken) {
            check_insert_record(t, rec);
            try_insert_blob(t, rec);
            if (t->kind == TAB_HEAP) id = insert_heap_table(t, rec);
            else if (t->kind == TAB_IOT) id = insert_iot_table(t, rec);
            else if (t->kind == TAB_FILE && t->file_kind == FILE_ROW) id = insert_file_table(t, rec);
        }
    }
    if (!is_no_rowid(id))
        for (const Constraint& c : cons)
            if (c.enabled && c.deferred) delay_check(c, t, id, true);
    fire_triggers(t, TRIG_INSERT, TRIG_AFTER, rec, nullptr);
    return id;
}

RowId update_table_row(const Table* t, RowId id, Record* old, Record* rec, bool checks) {
    if (!(t->acl_mask & ACL_UPDATE)) rk_throw(LV_ERROR, ERR_TAB_NO_UPDATE, t->name ? t->name : "");
    if (t->kind == TAB_VIEW) {
        mark_cmd_wrote();
        change_view_row(t, TRIG_UPDATE, rec, old);
        return id;
    }
    // A file table's rows are only ever appended.
    if (t->kind != TAB_HEAP && t->kind != TAB_IOT) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    check_record_width(t, rec);
    mark_cmd_wrote();
    bool taken = false;
    const ConsView cons = table_cons(t);
    if (checks) taken = fire_triggers(t, TRIG_UPDATE, TRIG_BEFORE | TRIG_INSTEAD, rec, old);
    {
        // The unique keys checked free stay claimed until the row's
        // entries are in.
        ClaimScope claims;
        if (checks)
            for (const Constraint& c : cons) {
                if (!c.enabled || c.deferred || (c.kind == CONS_UNIQUE && g_delay_check_unique)) continue;
                check_cons(c, t, rec, old, 'u');
            }
        if (!taken) {
            if (t->has_policy) check_old_labels(t, old, ERR_UPDATE_SSO);
            try_update_blob(t, old, rec);
            id = t->kind == TAB_HEAP ? update_heap_table_row(t, id, old, rec)
                                     : update_iot_table_row(t, id, old, rec);
        }
    }
    if (!taken)
        for (const Constraint& c : cons) {
            if (!c.enabled) continue;
            if (c.kind != CONS_UNIQUE) {
                if (c.deferred) delay_check(c, t, id, true);
            } else if ((c.deferred || g_delay_check_unique) && ukey_changed(t, c, old, rec)) {
                delay_check(c, t, id, c.deferred);
            }
        }
    if (checks) fire_triggers(t, TRIG_UPDATE, TRIG_AFTER, rec, old);
    return id;
}

void delete_table_row(const Table* t, RowId id, Record* old) {
    if (!(t->acl_mask & ACL_DELETE)) rk_throw(LV_ERROR, ERR_TAB_NO_DELETE, t->name ? t->name : "");
    if (t->kind == TAB_VIEW) {
        mark_cmd_wrote();
        return change_view_row(t, TRIG_DELETE, nullptr, old);
    }
    if (t->kind != TAB_HEAP && t->kind != TAB_IOT) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    mark_cmd_wrote();
    const bool taken = fire_triggers(t, TRIG_DELETE, TRIG_BEFORE | TRIG_INSTEAD, nullptr, old);
    for (const Constraint& c : table_cons(t))
        if (c.enabled && c.kind == CONS_REFERENCED) check_cons(c, t, nullptr, old, 'd');
    if (!taken) {
        if (t->has_policy) check_old_labels(t, old, ERR_DELETE_SSO);
        try_delete_blob(t, old);
        if (t->kind == TAB_HEAP) delete_heap_table_row(t, id, old);
        else delete_iot_table_row(t, id, old);
        if (t->mview_log) reg_mview_log(t, id, MVLOG_DELETE, old, nullptr);
    }
    fire_triggers(t, TRIG_DELETE, TRIG_AFTER, nullptr, old);
}

}  // namespace zv::access
