/*
 * Ties label policies to tables through SYS_TABLE_POLICIES rows. Loading copies the rows into the
 * table record, while adding, altering and removing first turn the policy name into its id and
 * then work on the row for that table and policy. Adding and removing leave the table record alone
 * and return the column number; altering also sets the cached flag, so it registers an abort
 * callback that re-reads the rows.
 */
#include "catalog/auth/auth_tab_policy.h"

#include <cinttypes>
#include <cstdio>

#include "catalog/auth/auth_label.h"
#include "catalog/auth/auth_rows.h"
#include "catalog/cache/cata_cache.h"
#include "catalog/table/cata_table.h"
#include "runtime/error.h"
#include "runtime/trace.h"
#include "txn/trans/trans.h"

namespace zv::catalog {

namespace {

constexpr int32_t OPT_HIDE = 1;

// After a rollback, the cached record of the table (found again by id: the
// transaction may have closed the one it changed) takes its hiding flags
// from the rows, which are back as they were.
struct HideUndo {
    int32_t db;
    int32_t table_id;
};
void rehide_cached(void* arg) {
    const auto* u = static_cast<HideUndo*>(arg);
    CataTable* t = table_of_obj(cache_get_obj(u->db, u->table_id));
    if (!t) return;
    AuthCursor c(u->db, "SYS_TABLE_POLICIES", "TID", u->table_id);
    while (c.next()) {
        const int32_t col = get_field_i4(c, "COL_NO");
        // The number comes from a stored row, so it is checked before it indexes cols: with 3
        // columns, 0 to 2 pass.
        if (col >= 0 && col < t->tab.field_num) t->cols[col].hidden = (get_field_i4(c, "OPTIONS") & OPT_HIDE) != 0;
    }
}

int32_t policy_or_raise(int32_t db, const char* name) {
    const int32_t id = get_policy_id(db, name);
    if (!id) rk_throw(LV_ERROR, POLICY_NOT_EXIST, name ? name : "");
    return id;
}

bool column_taken(const CataTable* t, const char* name) {
    for (int i = 0; i < t->tab.field_num; ++i)
        if (!t->tab.fields[i].deleted && cata_name_eq(t->tab.fields[i].name, name)) return true;
    return false;
}

}  // namespace

void load_table_policy(CataTable* t, int32_t table_id) {
    auto* fields = const_cast<Field*>(t->tab.fields);
    AuthCursor c(static_cast<int32_t>(t->tab.db_id), "SYS_TABLE_POLICIES", "TID", table_id);
    while (c.next()) {
        const int32_t col = get_field_i4(c, "COL_NO");
        if (col < 0 || col >= t->tab.field_num) {
            // The row counts columns from 0 and the message from 1: COL_NO 5 in a table of 5
            // fields is reported as field 6.
            reg_sys_trace("POLICY_ERR", "表%s的安全标字段%d超过表的字段数%d", t->tab.name ? t->tab.name : "", col + 1,
                          static_cast<int>(t->tab.field_num));
            continue;
        }
        fields[col].policy_id = static_cast<uint32_t>(get_field_i4(c, "PID"));
        t->cols[col].hidden = (get_field_i4(c, "OPTIONS") & OPT_HIDE) != 0;
        t->tab.has_policy = true;
    }
}

void del_table_policies(int32_t db, int32_t table_id) {
    DefLock held(db);
    AuthCursor c(db, "SYS_TABLE_POLICIES", "TID", table_id, true);
    while (c.next()) c->remove();
}

LabelColumn add_tab_policy(int32_t db, const CataTable* t, const char* column, const char* policy, bool hide,
                           const char* def_label) {
    const int32_t pid = policy_or_raise(db, policy);
    const uint64_t label = def_label ? str_to_label(db, pid, def_label) : 0;
    char def[24];
    // Printed as signed to suit a BIGINT column: a label with all 64 bits set becomes -1. The
    // longest text, 20 characters plus the terminator, fits the buffer.
    std::snprintf(def, sizeof def, "%" PRId64, static_cast<int64_t>(label));
    const int32_t tid = static_cast<int32_t>(t->tab.id);
    {
        AuthCursor c(db, "SYS_TABLE_POLICIES", "TID", tid);
        c.add_key("PID", pid);
        if (c.next()) rk_throw(LV_ERROR, ERR_TAB_POLICY_EXIST, t->tab.name, policy);
    }
    if (column_taken(t, column)) rk_throw(LV_ERROR, ERR_FIELD_EXIST1, t->tab.name, column);
    const CataTable* pt = auth_table("SYS_TABLE_POLICIES");
    Record* r = new_cata_row(pt);
    set_field_i4(r, pt, "DB_ID", db);
    set_field_i4(r, pt, "TID", tid);
    set_field_i4(r, pt, "PID", pid);
    // Columns count from 0, so the current count is the appended column's number: after columns 0
    // to 2 it is 3. Until the caller raises the count, load_table_policy would skip this row.
    set_field_i4(r, pt, "COL_NO", t->tab.field_num);
    set_field_i4(r, pt, "OPTIONS", hide ? OPT_HIDE : 0);
    insert_table_row(&pt->tab, r);
    return LabelColumn{t->tab.field_num, def};
}

void alter_tab_policy(int32_t db, CataTable* t, const char* policy, bool hide) {
    const int32_t pid = policy_or_raise(db, policy);
    const CataTable* pt = auth_table("SYS_TABLE_POLICIES");
    AuthCursor c(db, "SYS_TABLE_POLICIES", "TID", static_cast<int32_t>(t->tab.id), true);
    c.add_key("PID", pid);
    if (!c.next()) rk_throw(LV_ERROR, TAB_NO_POLICY, t->tab.name, policy);
    const int32_t col = get_field_i4(c, "COL_NO");
    const int32_t opts = get_field_i4(c, "OPTIONS");
    Record* r = new_cata_row(pt);
    // Only bit 0 changes: options 5 become 4 when hide is false and stay 5 when it is true.
    set_field_i4(r, pt, "OPTIONS", hide ? opts | OPT_HIDE : opts & ~OPT_HIDE);
    c->update(r);
    if (col < 0 || col >= t->tab.field_num) return;
    auto* u = static_cast<HideUndo*>(trans_alloc(sizeof(HideUndo)));
    *u = {db, static_cast<int32_t>(t->tab.id)};
    // Registered before the flag changes, so a failure here leaves the cached record as it was.
    // The argument must outlive this call, hence trans_alloc.
    on_trans_abort2(rehide_cached, u);
    t->cols[col].hidden = hide;
}

int32_t del_tab_policy(int32_t db, const CataTable* t, const char* policy) {
    const int32_t pid = policy_or_raise(db, policy);
    AuthCursor c(db, "SYS_TABLE_POLICIES", "TID", static_cast<int32_t>(t->tab.id), true);
    c.add_key("PID", pid);
    if (!c.next()) rk_throw(LV_ERROR, TAB_NO_POLICY, t->tab.name, policy);
    // Read before the removal, while the cursor still stands on the row.
    const int32_t col = get_field_i4(c, "COL_NO");
    c->remove();
    return col;
}

}  // namespace zv::catalog
