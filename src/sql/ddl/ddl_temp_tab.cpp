// Temporary tables at the statement level (see ddl_temp_tab.h). A
// session's temporary tables have no catalog row, so the statements on
// them find them on the session's list before the names the registry
// holds.
#include "sql/ddl/ddl_temp_tab.h"

#include "catalog/auth/auth_cache.h"
#include "catalog/auth/auth_check.h"
#include "catalog/index/cata_idx_def.h"
#include "catalog/obj/cata_obj.h"
#include "catalog/table/cata_tab_def.h"
#include "catalog/table/cata_tab_open.h"
#include "catalog/table/cata_table.h"
#include "catalog/table/cata_temp.h"
#include "runtime/dbc.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/ddl/ddl_frame.h"
#include "sql/ddl/ddl_serial.h"
#include "sql/ddl/ddl_tab_elems.h"
#include "sql/ddl/ddl_tabdef.h"

namespace zv::sql {

namespace {

// The definition a session temporary table is made from; its serial
// columns' sequences apart.
TableDef temp_def(const DdlTable& d, std::vector<TempSerial>* serials) {
    TableDef t;
    t.schema_id = d.schema;
    t.name = d.name;
    t.temp_type = TEMP_SESSION;
    for (size_t i = 0; i < d.cols.size(); ++i) {
        const DdlColumn& c = d.cols[i];
        t.cols.push_back(to_column_def(c));
        // A file's rows take no values from a sequence.
        if (!c.serial || d.file.kind) continue;
        const SeqDef s = serial_seq_def(c, c.seed);
        serials->push_back(TempSerial{static_cast<int32_t>(i), s.start, s.step, s.min, s.max});
    }
    for (const DdlKey& k : d.keys) t.keys.push_back(KeyDef{k.name, k.type, k.cols});
    for (const DdlCheck& c : d.checks) t.checks.push_back(CheckDef{c.name, c.text});
    t.copies = d.copies;
    t.chunk = d.chunk;
    t.pctfree = d.pctfree;
    t.comment = d.comment;
    t.file = d.file;
    return t;
}

}  // namespace

void ddl_create_temp(DdlCreate* c, int32_t kind, bool on_commit_delete, DdlTable& d) {
    // -1 is no limit; 0 leaves no room for a temporary table at all.
    if (const DBC* s = curr_thd()->session; s && s->quota_limit[QUOTA_TEMP_SPACE] == 0)
        rk_throw(LV_ERROR, ERR_NO_TEMP_QUOTA);
    if (kind == TEMP_GLOBAL) {
        // Each session's copy would check its own rows against tables
        // every session shares.
        if (!d.fks.empty()) rk_throw(LV_ERROR, ERR_TEMP_CONS);
        d.temp_type = TEMP_GLOBAL;
        d.on_commit_del = on_commit_delete;
        ddl_create_finish(c, d);
        return;
    }
    std::vector<TempSerial> serials;
    const TableDef t = temp_def(d, &serials);
    ddl_step(3);
    create_temp_table(c->db, t, serials, on_commit_delete);
    ddl_step(4);
    ddl_end(c->frame);
}

bool ddl_drop_temp(int32_t db, const char* name) {
    CataTable* t = find_temp_table(db, name);
    if (!t || t->tab.temp_type != TEMP_SESSION) return false;
    ddl_check_cursors(db, static_cast<int32_t>(t->tab.id), t->tab.name, true);
    close_table(t, false);
    return true;
}

bool ddl_truncate_temp(int32_t db, const char* name) {
    CataTable* t = find_temp_table(db, name);
    if (t && t->tab.kind == TAB_FILE) rk_throw(LV_ERROR, ERR_EXT_TAB_WRITE, t->tab.name);
    int32_t id = 0;
    if (t) {
        id = static_cast<int32_t>(t->tab.id);
    } else {
        const ObjInfo info = get_obj_info(db, 0, name);
        if (info.obj_type != OBJ_TABLE || info.is_sys || table_temp_type(db, info.obj_id) != TEMP_GLOBAL)
            return false;
        id = info.obj_id;
    }
    // The rows of a global temporary table are emptied as any table's.
    if (!t || t->tab.temp_type == TEMP_GLOBAL) {
        const ObjInfo info = get_obj_info(db, id);
        if (!may_drop(db, id, info.schema_id, info.owner_id, AOBJ_TABLE)) rk_throw(LV_ERROR, ERR_NO_AUTH);
    }
    // A session that holds no copy holds none of the rows.
    if (!t) return true;
    ddl_check_cursors(db, id, t->tab.name, false);
    empty_temp_table(t);
    return true;
}

bool ddl_index_temp(int32_t db, const char* name, const char* table, const char* kind,
                    const std::vector<std::string>& cols, const std::vector<bool>& funcs, bool unique) {
    CataTable* t = find_temp_table(db, table);
    if (!t || t->tab.temp_type != TEMP_SESSION) return false;
    if (t->tab.kind == TAB_FILE) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    ddl_check_cursors(db, static_cast<int32_t>(t->tab.id), t->tab.name, false);
    IndexDef d;
    d.name = name ? name : "";
    d.kind = kind ? kind : "DEFAULT";
    d.cols = cols;
    d.funcs = funcs;
    d.unique = unique;
    create_temp_index(db, t, d);
    return true;
}

}  // namespace zv::sql
