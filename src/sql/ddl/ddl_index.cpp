#include "sql/ddl/ddl_index.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "catalog/auth/auth_audit.h"
#include "catalog/auth/auth_check.h"
#include "catalog/cache/cata_close.h"
#include "catalog/dep/cata_dep.h"
#include "catalog/dict/cata_sys_open.h"
#include "catalog/index/cata_index.h"
#include "catalog/index/cata_idx_def.h"
#include "catalog/obj/cata_obj.h"
#include "catalog/part/cata_idx_gpart.h"
#include "catalog/part/cata_part.h"
#include "catalog/table/cata_tab_open.h"
#include "catalog/table/cata_table.h"
#include "runtime/error.h"
#include "sql/ddl/ddl_frame.h"
#include "sql/ddl/ddl_part.h"
#include "sql/ddl/ddl_tabdef.h"
#include "sql/ddl/ddl_temp_tab.h"
#include "sql/nodes/node_text.h"
#include "sql/nodes/sql_nodes.h"
#include "txn/lock/glock.h"
#include "txn/trans/snapshot.h"
#include "types/type_table.h"

namespace zv::sql {

namespace {

// The table's columns as the partitioning checks read them.
std::vector<DdlColumn> table_columns(const CataTable* t) {
    std::vector<DdlColumn> out;
    for (int i = 0; i < t->tab.field_num; ++i) {
        const Field& f = t->tab.fields[i];
        DdlColumn c;
        c.name = f.name;
        c.type_id = f.type_id;
        c.mod = f.type_id == static_cast<int32_t>(TypeID::Numeric) ? make_num_mod(f.decl_len, f.scale) : f.decl_len;
        out.push_back(std::move(c));
    }
    return out;
}

// A function key as the keys text holds it: the quoted name, then the
// arguments' SQL text between parentheses, separated by commas.
std::string func_key_text(const IndexElem* e) {
    const char* name = e->name ? e->name : "";
    std::string quoted(3 * std::strlen(name) + 3, '\0');
    std::string out = std_name(name, quoted.data());
    out += '(';
    for (const List* a = e->args; a; a = lnext(a)) {
        if (a != e->args) out += ',';
        out += strof(static_cast<const Node*>(lfirst(a)));
    }
    return out + ')';
}

}  // namespace

void ddl_cre_index(Node* stmt) {
    const auto* s = as_a<IndexStmt>(stmt);
    std::vector<std::string> cols;
    std::vector<bool> funcs;
    for (const List* l = s->elements; l; l = lnext(l)) {
        const auto* e = as_a<IndexElem>(lfirst(l));
        funcs.push_back(e->args != nullptr);
        cols.push_back(e->args ? func_key_text(e) : std::string(e->name ? e->name : ""));
    }
    const char* name = s->name;
    const char* table = s->table;
    const bool unique = s->unique != 0;
    const DdlFrame f = ddl_begin();
    const auto db = static_cast<int32_t>(f.db);
    ddl_audit(catalog::AUDIT_INDEX, 0, 0, name, AOBJ_INDEX, AUTH_CREATE);
    if (ddl_index_temp(db, name, table, s->kind, cols, funcs, unique)) return ddl_end(f);
    const ObjInfo info = get_obj_info(db, 0, table);
    // The system tables' indexes are compiled in.
    if (info.is_sys || (info.obj_type != OBJ_TABLE && get_sys_table(0, table))) rk_throw(LV_ERROR, ERR_MODI_SYS_TAB);
    if (info.obj_type != OBJ_TABLE) rk_throw(LV_ERROR, ERR_TAB_NO_EXIST, table ? table : "");
    ddl_check_auth(info.obj_id, info.schema_id, info.owner_id, AOBJ_TABLE, AUTH_CREATE_INDEX);
    glock(uint64_t{static_cast<uint32_t>(db)} << 32, LOCK_IX, -1);
    // What is compiled against the table is locked before the table
    // (lock_for_change), and closed below.
    lock_for_change(db, info.obj_id);
    CataTable* t = open_table(db, info.obj_id, LOCK_X);
    if (!t) rk_throw(LV_ERROR, ERR_TAB_NO_EXIST, table ? table : "");
    // An external table's rows are in its file, which nothing indexes.
    if (t->tab.kind == TAB_FILE) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    ddl_check_cursors(db, info.obj_id, info.name, false);
    if (get_index_id(db, info.obj_id, name)) rk_throw(LV_ERROR, ERR_IDX_EXIST, name);
    // A temporary table's index is one partition whatever the statement says.
    PartiDef own;
    if (s->partitioning == 1 && s->partitioning_clause && !t->tab.temp_type)
        own = check_index_partitioning(s->partitioning_clause, s->subpartitioning_clause, table_columns(t), cols,
                                       unique);
    // What was compiled against the table is compiled again; a rollback
    // drops the cached table with the new index.
    close_depend_objs(db, info.obj_id, true);
    undo_reg_open_obj(db, info.obj_id);
    IndexDef d;
    d.name = name ? name : "";
    d.kind = s->kind ? s->kind : "DEFAULT";
    d.cols = cols;
    d.funcs = funcs;
    d.unique = unique;
    d.parti_mode = s->partitioning;
    d.own = std::move(own);
    d.vocab = s->vocable_table ? s->vocable_table : "";
    d.filter = s->filter ? s->filter : "";
    d.lexer = s->lexer ? s->lexer : "";
    d.word_len = static_cast<int32_t>(std::min<uint32_t>(s->vocable_interval, INT32_MAX));
    // The rows are read as committed now: the statement's snapshot was
    // taken before the table's lock was granted, and a row committed while
    // it waited must have its entry too.
    {
        SnapshotNow now;
        create_index(db, t, d);
    }
    // The index joins the cached table in place: plans kept over the table
    // (of stored code, prepared statements, cursors) are made again, so
    // that none goes on changing rows without the new index.
    note_table_closed();
    ddl_end(f);
}

void ddl_alter_index(Node* stmt) {
    const auto* s = as_a<AlterIndexStmt>(stmt);
    const char* name = s->index;
    const char* parti = s->partition;
    const int32_t kind = s->form == PARTI_LESS_THAN ? 1 : 2;
    const DdlFrame f = ddl_begin();
    const auto db = static_cast<int32_t>(f.db);
    ddl_audit(catalog::AUDIT_INDEX, 0, 0, name, AOBJ_INDEX, AUTH_ALTER_INDEX);
    if (!name || !*name) rk_throw(LV_ERROR, ERR_NO_TAB_NAME);
    const char* dot = std::strrchr(name, '.');
    if (!dot) rk_throw(LV_ERROR, ERR_INDEX_ERR);
    const std::string table(name, static_cast<size_t>(dot - name));
    const ObjInfo info = get_obj_info(db, 0, table.c_str());
    if (info.is_sys || (info.obj_type != OBJ_TABLE && get_sys_table(0, table.c_str())))
        rk_throw(LV_ERROR, ERR_PARTI_SYS_TAB, table.c_str());
    if (info.obj_type != OBJ_TABLE) rk_throw(LV_ERROR, ERR_TAB_NO_EXIST, table.c_str());
    CataTable* t = open_table(db, info.obj_id, LOCK_X);
    if (!t) rk_throw(LV_ERROR, ERR_TAB_NO_EXIST, table.c_str());
    if (t->tab.temp_type == 1 || t->tab.kind == TAB_FILE) rk_throw(LV_ERROR, ERR_PARTI_TEMP_TAB, table.c_str());
    ddl_check_auth(info.obj_id, info.schema_id, info.owner_id, AOBJ_TABLE, AUTH_ALTER_INDEX);
    ddl_check_cursors(db, info.obj_id, info.name, false);
    const CataIndex* idx = find_index(t, get_index_id(db, info.obj_id, dot + 1));
    if (!idx || t->tab.kind == TAB_IOT) rk_throw(LV_ERROR, ERR_IDX_NO_EXIST, dot + 1);
    if (kind != idx->parti_type) rk_throw(LV_ERROR, ERR_PARTI_KIND);
    if (idx->is_local) rk_throw(LV_ERROR, ERR_IDX_PARTI_LOCAL);
    if (find_parti(idx, parti) >= 0) rk_throw(LV_ERROR, ERR_PARTI_NAME_USED, parti ? parti : "");
    // The values converted to the key columns' types.
    std::vector<const TType*> types;
    std::vector<int32_t> mods;
    for (int i = 0; i < idx->parti_key_num; ++i) {
        const int32_t col = idx->parti_keys[i];
        const Field& fd = t->tab.fields[col];
        types.push_back(t->cols[col].type);
        mods.push_back(fd.type_id == static_cast<int32_t>(TypeID::Numeric) ? make_num_mod(fd.decl_len, fd.scale)
                                                                           : fd.decl_len);
    }
    const PartiBound b = read_parti_bound(s->values, types, mods, true);
    const int n = idx->parti_key_num;
    std::vector<KeyField> fields(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        fields[static_cast<size_t>(i)].type = static_cast<uint32_t>(t->tab.fields[idx->parti_keys[i]].type_id);
        var_head_copy(&fields[static_cast<size_t>(i)].value, &b.vals[static_cast<size_t>(i)]);
    }
    const Key key{n, fields.data()};
    if (get_parti_no(idx, &key) >= 0) rk_throw(LV_ERROR, ERR_PARTI_OVERLAP);
    // A range partition comes last, its bound above every other (equal to
    // the last bound it would hold nothing); a list partition in value
    // order.
    int32_t no = idx->parti_num;
    if (idx->parti_type == PT_RANGE && parti_bound_cmp(idx, &key, idx->parti_num - 1) <= 0)
        rk_throw(LV_ERROR, ERR_PARTI_OVERLAP);
    if (idx->parti_type == PT_LIST)
        for (int32_t p = 0; p < idx->parti_num; ++p)
            if (parti_bound_cmp(idx, &key, p) < 0) {
                no = p;
                break;
            }
    undo_reg_open_obj(db, info.obj_id);
    add_own_idx_parti(idx, no, parti ? parti : "", b.text);
    close_cached_obj(db, info.obj_id);
    ddl_end(f);
}

}  // namespace zv::sql
