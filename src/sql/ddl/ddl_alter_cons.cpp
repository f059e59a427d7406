// DROP CONSTRAINT, and ENABLE or DISABLE CONSTRAINT, on the table's named
// SYS_CONSTRAINTS rows. Every name must exist before anything changes.
// The cached table is closed at the end: its next load gives each
// constraint its own row's state.
#include "catalog/cache/cata_close.h"
#include "catalog/cache/cata_name.h"
#include "catalog/cons/cata_cons.h"
#include "catalog/cons/cata_cons_maint.h"
#include "catalog/dep/cata_dep.h"
#include "catalog/dict/cata_sys_open.h"
#include "catalog/index/cata_idx_def.h"
#include "catalog/index/cata_index.h"
#include "catalog/scan/cata_scan.h"
#include "catalog/table/cata_store_free.h"
#include "catalog/table/cata_tab_def.h"
#include "catalog/table/cata_tab_open.h"
#include "catalog/table/cata_table.h"
#include "runtime/error.h"
#include "sql/ddl/ddl_alter_int.h"
#include "sql/stmt/stmt_cons.h"

namespace zv::sql {

namespace {

// Both handlers open the table in mode X, resolve the requested names through a read-only scan
// into ConsFound copies, and only then change anything. A second scan, opened for update, removes
// the matching rows or sets their ENABLE field. Between the two scans the copied type and
// definition drive the work a row alone cannot express: indexes, referencing foreign keys,
// nullability and tests of stored rows.
struct ConsFound {
    std::string name;
    char type;
    std::string define;
};

const CataTable* cons_table() { return cata_table(get_sys_table(0, "SYS_CONSTRAINTS")); }

CScanPtr table_cons(const AlterTarget& a, bool update) {
    ZVVar key{};
    var_set<int32_t>(&key, a.id);
    return CScanPtr(new CScan(a.db, cons_table(), "TABLE_ID", &key, update));
}

// An empty list or a null name matches nothing. Comparison goes through cata_name_eq, the same
// test find_named uses, so both scans pick the same rows.
bool named(const std::vector<std::string>& names, const char* name) {
    for (const std::string& n : names)
        if (name && cata_name_eq(n.c_str(), name)) return true;
    return false;
}

// The table's rows of those names; ERR_CONS_NO_EXIST with every missing
// name, quoted and joined by ','.
std::vector<ConsFound> find_named(const AlterTarget& a, const std::vector<std::string>& names) {
    std::vector<ConsFound> found;
    CScanPtr c = table_cons(a, false);
    if (c->begin())
        while (c->next()) {
            const char* name = get_field_str(c.get(), "CONS_NAME");
            if (!named(names, name)) continue;
            // A null DEFINE is kept as empty text, so later code can use it without a null test.
            const char* d = get_field_str(c.get(), "DEFINE");
            found.push_back({name, static_cast<char>(get_field_char(c.get(), "CONS_TYPE")), d ? d : ""});
        }
    std::string missing;
    for (const std::string& n : names) {
        bool seen = false;
        // Testing each requested name against the rows found means a name given twice is accepted
        // and still yields one ConsFound. With A, B and C requested and only B present, the error
        // lists A and C.
        for (const ConsFound& f : found) seen = seen || cata_name_eq(f.name.c_str(), n.c_str());
        if (seen) continue;
        if (!missing.empty()) missing += ',';
        missing += quote_name(n.c_str());
    }
    if (!missing.empty()) rk_throw(LV_ERROR, ERR_CONS_NO_EXIST, missing.c_str());
    return found;
}

// Folds a to z only and leaves other characters alone, so a type letter compares alike in either
// case: 'u' is 117 - 97 + 65 = 85, 'U'.
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

// Side effects come first, by constraint type, and the rows go last. Types other than primary,
// unique and not null need nothing beyond the removal of their row.
void alter_drop_constraints(AlterTarget& a, const std::vector<std::string>& names, bool cascade, bool keep_index) {
    CataTable* t = open_table(a.db, a.id, LOCK_X);
    if (!t) rk_throw(LV_ERROR, ERR_TAB_NO_EXIST, a.name.c_str());
    const std::vector<ConsFound> found = find_named(a, names);
    undo_reg_open_obj(a.db, a.id);
    std::vector<OwnedStore> stores;
    for (const ConsFound& f : found) {
        const char type = upper(f.type);
        if (type == CONS_T_PRIMARY || type == CONS_T_UNIQUE) {
            // DEFINE serves as the key text here: it identifies both the foreign keys that refer
            // to this key and the index behind it. Without cascade one such reference stops the
            // statement.
            if (have_fk_depend(a.db, a.id, f.define.c_str())) {
                if (!cascade) rk_throw(LV_ERROR, ERR_KEY_REFERENCED);
                drop_fk_constraints(a.db, a.id, f.define.c_str());
            }
            if (keep_index) {
                set_index_not_uk(a.db, a.id, f.define.c_str());
            } else {
                // The index is recognised by its key text, which must equal DEFINE exactly.
                for (int32_t i = 0; i < t->index_count; ++i)
                    if (form_idx_key(t->indexes[i]) == f.define) disk_drop_index(a.db, t->indexes[i]->index_id, &stores);
            }
        } else if (type == CONS_T_NOT_NULL) {
            const std::vector<std::string> cols = key_names(f.define.c_str());
            // Only the first column in DEFINE counts. An empty list or an unknown column gives -1,
            // and then just the constraint's row is removed.
            const int32_t no = cols.empty() ? -1 : get_field_no(t, cols[0].c_str());
            if (no >= 0) {
                // A column of a primary or unique index has to stay not null.
                if (in_unique_key(t, no)) rk_throw(LV_ERROR, ERR_KEY_COL_NULL);
                set_field_not_null(a.db, a.id, no, false);
            }
        }
    }
    // Storage of the dropped indexes is released at commit, not here, since a rollback brings
    // those indexes back.
    free_stores_at_commit(a.db, stores);
    CScanPtr c = table_cons(a, true);
    if (c->begin())
        while (c->next())
            if (named(names, get_field_str(c.get(), "CONS_NAME"))) c->remove();
    rebuild_tab_depends(a.db, a.id);
    close_table(t, true);
}

// The two row tests sit on opposite sides of the update. A CHECK is tested from its text, so that
// can happen before ENABLE changes; foreign keys are tested from the loaded definition, which must
// first be reloaded with the new state. Disabling tests no rows.
void alter_enable_constraints(AlterTarget& a, const std::vector<std::string>& names, bool enable) {
    CataTable* t = open_table(a.db, a.id, LOCK_X);
    if (!t) rk_throw(LV_ERROR, ERR_TAB_NO_EXIST, a.name.c_str());
    const std::vector<ConsFound> found = find_named(a, names);
    // A check switched on must hold for the rows stored while it was off.
    if (enable)
        for (const ConsFound& f : found)
            if (upper(f.type) == CONS_T_CHECK) check_rows_meet(t, f.define);
    undo_reg_open_obj(a.db, a.id);
    const CataTable* ct = cons_table();
    CScanPtr c = table_cons(a, true);
    if (c->begin())
        while (c->next())
            if (named(names, get_field_str(c.get(), "CONS_NAME"))) {
                Record* r = new_cata_row(ct);
                set_field_bool(r, ct, "ENABLE", enable ? 1 : 0);
                c->update(r);
            }
    close_table(t, true);
    if (!enable) return;
    // A foreign key switched on must hold for the rows stored while it was
    // off.
    t = open_table(a.db, a.id, LOCK_X);
    if (!t) rk_throw(LV_ERROR, ERR_TAB_NO_EXIST, a.name.c_str());
    undo_reg_open_obj(a.db, a.id);
    open_fk_tables(&t->tab);
    // This covers every foreign key in force on the table, not only the ones named, and needs the
    // related tables opened by the line before.
    check_rows_keys(t);
}

}  // namespace zv::sql
