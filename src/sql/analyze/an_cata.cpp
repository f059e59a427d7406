/*
 * Connects a statement's analysis with the catalog: lock_wait_ms turns the statement's wait word
 * into the timeout for an_open_table, and the Table that this opens is what the column and
 * privilege queries take. Those two go back from the Table to its catalog record through
 * cata_table. Session, user and default database come from the current thread.
 */
#include "sql/analyze/an_cata.h"

#include "catalog/auth/auth_audit.h"
#include "catalog/auth/auth_check.h"
#include "catalog/cache/cata_rec.h"
#include "catalog/table/cata_tab_open.h"
#include "catalog/table/cata_table.h"
#include "runtime/dbc.h"
#include "runtime/thd.h"
#include "txn/lock/lock.h"

namespace zv::sql {

thread_local AnOpenSink* an_open_sink = nullptr;

int32_t lock_wait_ms(int32_t lock_wait) {
    // Tested before the general negative case, which would turn -2 into no limit: with a
    // LOCK_TIMEOUT of 3000, -2 gives 3000, while -1 gives -1 and 0 stays 0.
    if (lock_wait == -2) {
        const DBC* s = curr_thd()->session;
        return s && s->lock_timeout > 0 ? s->lock_timeout : -1;
    }
    return lock_wait < 0 ? -1 : lock_wait;
}

bool an_open_table(int32_t db, const char* name, uint32_t mode, int32_t timeout_ms, AnTable* out) {
    CataTable* t = open_table(db, name, static_cast<LockType>(mode), timeout_ms);
    if (!t) return false;
    // A failed open has already returned, so the sink hears only of tables really opened, and out
    // is left unwritten on failure.
    if (an_open_sink) an_open_sink->opened(an_open_sink, &t->tab);
    *out = {&t->tab, t->tab.db_id, static_cast<uint32_t>(t->obj.schema_id), t->tab.id, t->tab.name, t->tab.field_num};
    return true;
}

AnColumn an_table_column(const Table* t, int32_t n) {
    const Field& f = t->fields[n];
    // Without catalog columns only the Field's data is reported: type null, not hidden, no
    // sequence. n is not checked here, so the caller must keep it within the table's fields.
    const CataField* c = cata_table(t)->cols ? &cata_table(t)->cols[n] : nullptr;
    int32_t mod = 0;
    switch (static_cast<TypeID>(f.type_id)) {
    case TypeID::Numeric: mod = f.decl_len > 0 ? make_num_mod(f.decl_len, f.scale) : 0; break;
    case TypeID::Char:
    case TypeID::Binary: mod = f.decl_len > 0 ? f.decl_len : 0; break;
    default: break;
    }
    return AnColumn{f.name, c ? c->type : nullptr, mod, f.deleted, c && c->hidden,
                    c && f.serial ? c->serial_id : 0};
}

bool an_table_auth(const Table* t, int32_t col, int32_t code) {
    const CataTable* ct = cata_table(t);
    const auto db = static_cast<int32_t>(t->db_id);
    const auto id = static_cast<int32_t>(t->id);
    const int32_t obj = col < 0 ? id : column_auth_id(id, col);
    return sys_check_auth(db, curr_thd()->session, obj, ct->obj.schema_id, ct->obj.owner_id,
                          col < 0 ? AOBJ_TABLE : AOBJ_COLUMN, code);
}

void an_audit(int32_t event, uint32_t db, uint32_t schema, uint32_t obj, const char* name, int32_t obj_type,
              int32_t action) {
    const Thd* t = curr_thd();
    // The definition is looked up for the thread's database and user, not for db; 0 registers
    // nothing.
    const int32_t setting = find_audit_def(static_cast<int32_t>(t->db_id), static_cast<int32_t>(t->user_id),
                                           static_cast<int32_t>(obj), event);
    if (setting)
        audit_reg(event, static_cast<int32_t>(db), static_cast<int32_t>(schema), static_cast<int32_t>(obj), name,
                  obj_type, action, setting);
}

}  // namespace zv::sql
