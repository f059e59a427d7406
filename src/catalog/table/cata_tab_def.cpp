// Table definition. create_table runs its checks first (nothing is written
// before they pass), then writes the table's row and registry entry with
// its store, the column rows with the large-object stores, the implicit
// key indexes (made through create_index against a description of the new
// table built from the definition) and the constraint rows. The column and
// table rewrites of ALTER follow at the end.
#include "catalog/table/cata_tab_def.h"

#include <cstring>
#include <memory>

#include "access/gstore/gstore.h"
#include "access/store/store.h"
#include "catalog/cache/cata_close.h"
#include "catalog/dep/cata_dep.h"
#include "catalog/dict/cata_sys_open.h"
#include "catalog/ids/cata_ids.h"
#include "catalog/index/cata_idx_def.h"
#include "catalog/obj/cata_obj.h"
#include "catalog/part/cata_part_lob.h"
#include "catalog/scan/cata_scan.h"
#include "catalog/schema/cata_schema.h"
#include "catalog/table/cata_store_free.h"
#include "catalog/type/cata_type.h"
#include "catalog/type/cata_udt.h"
#include "runtime/error.h"
#include "runtime/setup.h"
#include "runtime/sys_state.h"
#include "runtime/thd.h"
#include "runtime/zv_assert.h"
#include "txn/lock/glock.h"
#include "types/charset/cs_convert.h"

namespace zv::catalog {

namespace {

constexpr int32_t MB = 1024 * 1024;

const CataTable* sys_cata(const char* name) {
    const Table* t = get_sys_table(0, name);
    ZV_ASSERT(t);
    return cata_table(t);
}

bool has_sys_prefix(const std::string& n) {
    return n.size() > 4 && (n[0] & ~0x20) == 'S' && (n[1] & ~0x20) == 'Y' && (n[2] & ~0x20) == 'S' && n[3] == '_';
}

// Held to the end of the transaction: a second creator of the same name
// in the schema waits, then finds it registered.
void lock_name(int32_t schema, const std::string& name) {
    uint32_t h = static_cast<uint32_t>(schema);
    for (char ch : name) {
        if (g_cata_fold_case && ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
        h = (h * 37u) ^ static_cast<uint8_t>(ch);
    }
    glock(make_lock_id(LCLS_NAME, h % 0x100007), LOCK_X, -1);
}

}  // namespace

std::vector<IndexDef> def_key_indexes(const TableDef& d) {
    std::vector<IndexDef> out;
    auto same = [](const std::vector<std::string>& a, const std::vector<std::string>& b) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (!cata_name_eq(a[i].c_str(), b[i].c_str())) return false;
        return true;
    };
    bool have_pk = false;
    for (const KeyDef& k : d.keys) {
        IndexDef idx;
        idx.cols = k.cols;
        idx.unique = true;
        if (k.type == CONS_T_PRIMARY) {
            if (have_pk) rk_throw(LV_ERROR, ERR_MULT_PRIM_KEY);
            have_pk = true;
            idx.primary = true;
            idx.name = gen_cons_name("PK_IDX");
            std::erase_if(out, [&](const IndexDef& o) { return same(o.cols, k.cols); });
            out.insert(out.begin(), idx);
            continue;
        }
        bool dup = false;
        for (const IndexDef& o : out) dup = dup || same(o.cols, k.cols);
        if (dup) continue;
        idx.name = gen_cons_name("UK_IDX");
        out.push_back(idx);
    }
    return out;
}

std::vector<ColumnDef> def_columns(const TableDef& d) {
    if (d.cols.empty()) rk_throw(LV_ERROR, ERR_NO_COLUMNS);
    // Beyond KEYED_COLUMNS a column's privilege and dependency id would
    // name a column of another table.
    if (d.cols.size() > static_cast<size_t>(KEYED_COLUMNS)) rk_throw(LV_ERROR, ERR_TOO_MANY_COLS);
    for (size_t i = 0; i < d.cols.size(); ++i)
        for (size_t j = 0; j < i; ++j)
            if (cata_name_eq(d.cols[i].name.c_str(), d.cols[j].name.c_str()))
                rk_throw(LV_ERROR, ERR_SAME_NAME_FIELD, d.cols[i].name.c_str());
    std::vector<ColumnDef> cols = d.cols;
    for (const KeyDef& k : d.keys)
        for (const std::string& kc : k.cols) {
            bool found = false;
            for (ColumnDef& c : cols)
                if (cata_name_eq(c.name.c_str(), kc.c_str())) {
                    found = true;
                    if (k.type == CONS_T_PRIMARY) c.not_null = true;
                }
            if (!found) rk_throw(LV_ERROR, ERR_FIELD_NO_EXIST, kc.c_str());
        }
    return cols;
}

void def_storage(const TableDef& d, int32_t* copies, int32_t* chunk) {
    const int32_t c = d.chunk;
    if (c != 0 && c != 8 * MB && c != 16 * MB && c != 32 * MB && c != 64 * MB) rk_throw(LV_ERROR, ERR_BAD_CHUNK_SIZE);
    if (d.copies != 0 && (d.copies < 1 || d.copies > 3)) rk_throw(LV_ERROR, ERR_BAD_COPY_NUM);
    *chunk = c == 0 ? 8 * MB : c;
    *copies = d.copies == 0 ? 3 : d.copies;
}

namespace {

// A description of the new table for the index checks: its columns and
// storage; no stores, so no rows to build from.
struct DraftTable {
    CataTable* t;
    ~DraftTable() { free_cata_table(t); }
};

void write_table_row(int32_t db, int32_t owner, int32_t schema, int32_t id, const TableDef& d, uint32_t gstore,
                     int32_t copies, int32_t chunk) {
    const CataTable* t = sys_cata("SYS_TABLES");
    Record* r = new_cata_row(t);
    set_field_i4(r, t, "DB_ID", db);
    set_field_i4(r, t, "USER_ID", owner);
    set_field_i4(r, t, "SCHEMA_ID", schema);
    set_field_i4(r, t, "TABLE_ID", id);
    set_field_dbstr(r, t, "TABLE_NAME", d.name.c_str());
    set_field_i4(r, t, "TABLE_TYPE", d.file.kind ? TAB_FILE : d.iot ? TAB_IOT : TAB_HEAP);
    set_field_i4(r, t, "TEMP_TYPE", d.temp_type);
    set_field_i4(r, t, "FIELD_NUM", static_cast<int32_t>(d.cols.size()));
    set_field_i4(r, t, "PARTI_TYPE", d.parti.type);
    set_field_i4(r, t, "PARTI_NUM", d.parti.type ? static_cast<int32_t>(d.parti.names.size()) : 1);
    if (d.parti.type) set_field_str(r, t, "PARTI_KEY", form_parti_key_str(d.parti.keys).c_str());
    if (d.parti.interval) {
        set_field_i4(r, t, "AUTO_PARTI_TYPE", d.parti.interval & PARTI_SPAN_YEARS ? 1 : 2);
        set_field_i4(r, t, "AUTO_PARTI_SPAN", d.parti.interval & ~PARTI_SPAN_YEARS);
    }
    set_field_i4(r, t, "SUBPARTI_TYPE", d.parti.sub_type);
    set_field_i4(r, t, "SUBPARTI_NUM", static_cast<int32_t>(d.parti.sub_names.size()));
    if (d.parti.sub_type) set_field_str(r, t, "SUBPARTI_KEY", form_parti_key_str(d.parti.sub_keys).c_str());
    set_field_i4(r, t, "GSTO_NO", static_cast<int32_t>(gstore));
    set_field_i4(r, t, "COPY_NUM", copies);
    set_field_i4(r, t, "CHUNK_SIZE", chunk);
    set_field_i4(r, t, "PCTFREE", d.pctfree > 0 ? d.pctfree : g_default_pctfree);
    set_field_bool(r, t, "USE_CACHE", true);
    set_field_bool(r, t, "ONLINE", true);
    set_field_bool(r, t, "IS_SYS", false);
    set_field_bool(r, t, "IS_ENCRY", false);
    set_field_bool(r, t, "HAVE_POLICY", false);
    set_field_bool(r, t, "ON_COMMIT_DEL", d.on_commit_del);
    set_field_bool(r, t, "ENA_TRANS", true);
    set_field_bool(r, t, "ENA_LOGGING", true);
    set_field_bool(r, t, "VALID", true);
    set_field_bool(r, t, "DELETED", false);
    set_field_i4(r, t, "ACL_MASK", 15);
    set_field_i8(r, t, "CREATE_TIME", sys_time_us.load());
    if (!d.comment.empty()) set_field_dbstr(r, t, "COMMENTS", d.comment.c_str());
    if (d.file.kind) set_file_table_cols(r, t, d.file);
    insert_table_row(&t->tab, r);
}

// Rewrites the first row of table keyed by TABLE_ID (and COL_NO when
// col_no >= 0) with set(row) applied; false when there is none.
template <class F>
bool update_row(int32_t db, const char* table, int32_t table_id, int32_t col_no, F set) {
    const CataTable* t = sys_cata(table);
    ZVVar key{};
    var_set<int32_t>(&key, table_id);
    CScanPtr c(new CScan(db, t, "TABLE_ID", &key, true));
    if (col_no >= 0) {
        ZVVar col{};
        var_set<int32_t>(&col, col_no);
        c->add_key("COL_NO", &col);
    }
    if (!c->begin() || !c->next()) return false;
    Record* r = new_cata_row(t);
    set(c.get(), r, t);
    c->update(r);
    return true;
}

}  // namespace

int32_t create_table(int32_t db, const TableDef& d) {
    if (d.temp_type == TEMP_SESSION) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    const int32_t schema = d.schema_id > 0 ? d.schema_id : static_cast<int32_t>(curr_thd()->schema_id);
    if (!schema_exists(db, schema)) rk_throw(LV_ERROR, SCHEMA_NOT_EXIST, std::to_string(schema).c_str());
    if (d.name.empty()) rk_throw(LV_ERROR, ERR_TAB_NO_EXIST, "");
    const std::vector<ColumnDef> cols = def_columns(d);
    int32_t copies, chunk;
    def_storage(d, &copies, &chunk);
    const int32_t owner = get_schema_owner(db, schema);

    // The draft the key checks run against.
    DraftTable draft{new_cata_table(curr_mem(), d.name.c_str(), static_cast<int32_t>(d.cols.size()))};
    draft.t->tab.temp_type = d.temp_type;
    for (size_t i = 0; i < cols.size(); ++i) {
        const TType* ty = get_column_type(db, cols[i].type.c_str());
        if (!ty) rk_throw(LV_ERROR, ERR_TYPE_NO_EXIST, cols[i].type.c_str());
        const bool sized = ty->type_id == TypeID::Char || ty->type_id == TypeID::Binary;
        set_cata_column(draft.t, static_cast<int32_t>(i), cols[i].name.c_str(), ty, sized ? cols[i].mod : -1,
                        cols[i].varying, cols[i].not_null);
    }
    const std::vector<IndexDef> indexes = def_key_indexes(d);

    lock_name(schema, d.name);
    if (has_sys_prefix(d.name) && get_sys_table(0, d.name.c_str()))
        rk_throw(LV_ERROR, ERR_OBJ_NAME_USED, d.name.c_str(), "Table");
    const ObjInfo other = get_obj_info(db, schema, d.name.c_str());
    if (other.obj_id != 0) rk_throw(LV_ERROR, ERR_OBJ_NAME_USED, d.name.c_str(), obj_type_name(other.obj_type));

    const int32_t id = alloc_oid(db);
    glock(obj_lock_id(db, id), LOCK_X, -1);
    undo_reg_open_obj(db, id);
    // A partitioned table's rows live in its partitions' stores; a global
    // temporary table's in those of each session's copy (cata_temp.h).
    uint32_t gstore = 0;
    if (d.parti.type) {
        write_table_partis(db, id, d.parti, copies, chunk);
    } else if (d.temp_type == TEMP_NONE && !d.file.kind && !d.iot) {
        gstore = create_gstore(static_cast<uint32_t>(id), copies, chunk, STO_DATA);
        free_store_on_abort(db, gstore, id);
    }
    write_table_row(db, owner, schema, id, d, gstore, copies, chunk);
    // A large-object column keeps its values in stores of their row's piece.
    const auto parts = static_cast<int32_t>(d.parti.type ? d.parti.names.size() : 1);
    const auto subs = static_cast<int32_t>(d.parti.sub_type ? d.parti.sub_names.size() : 1);
    reg_obj_info(db, owner, schema, id, d.name.c_str(), OBJ_TABLE, false);
    for (size_t i = 0; i < cols.size(); ++i) {
        const int32_t n = static_cast<int32_t>(i);
        reg_attr(db, id, n, cols[i]);
        if (cols[i].domain_id > 0) reg_depend(db, cols[i].domain_owner, cols[i].domain_id, owner, column_key(id, n));
        reg_column_udt(db, cols[i].type.c_str(), owner, column_key(id, n));
        if (draft.t->cols[i].lob && d.temp_type == TEMP_NONE && !d.file.kind) write_lob_rows(db, id, n, parts, subs, copies);
    }

    draft.t->tab.id = static_cast<uint32_t>(id);
    draft.t->tab.db_id = static_cast<uint32_t>(db);
    draft.t->copy_num = copies;
    draft.t->chunk_size = chunk;
    if (d.iot) draft.t->tab.kind = TAB_IOT;
    for (const IndexDef& idx : indexes) create_index(db, draft.t, idx);

    for (const FkDef& fk : d.fks) reg_fkconstraint(db, owner, schema, id, fk);
    for (const CheckDef& ck : d.checks)
        reg_constraint(db, id, ck.name.empty() ? gen_cons_name("CHK").c_str() : ck.name.c_str(), CONS_T_CHECK,
                       ck.text.c_str());
    for (const KeyDef& k : d.keys) {
        const std::string name = k.name.empty() ? gen_cons_name(k.type == CONS_T_PRIMARY ? "PK" : "UK") : k.name;
        reg_constraint(db, id, name.c_str(), k.type, key_text(k.cols).c_str());
    }
    return id;
}

void set_column_desc(int32_t db, Record* r, const CataTable* t, const ColumnDef& c) {
    const TType* ty = get_column_type(db, c.type.c_str());
    if (!ty) rk_throw(LV_ERROR, ERR_TYPE_NO_EXIST, c.type.c_str());
    set_field_dbstr(r, t, "COL_NAME", c.name.c_str());
    set_field_str(r, t, "TYPE_NAME", get_type_full_name(ty));
    set_field_i4(r, t, "DOMAIN_ID", c.domain_id);
    set_field_i4(r, t, "SCALE", c.mod);
    set_field_bool(r, t, "VARYING", c.varying);
    set_field_bool(r, t, "NOT_NULL", c.not_null);
    set_field_bool(r, t, "IS_SERIAL", c.serial_id > 0);
    set_field_i4(r, t, "SERIAL_ID", c.serial_id);
    set_field_str(r, t, "TIMESTAMP_T", "n");
    set_field_str(r, t, "COLLATOR", c.collator.empty() ? nullptr : c.collator.c_str());
    set_field_dbstr(r, t, "DEF_VAL", c.def.empty() ? nullptr : c.def.c_str());
}

void reg_attr(int32_t db, int32_t table_id, int32_t col_no, const ColumnDef& c) {
    const CataTable* t = sys_cata("SYS_COLUMNS");
    Record* r = new_cata_row(t);
    set_field_i4(r, t, "DB_ID", db);
    set_field_i4(r, t, "TABLE_ID", table_id);
    set_field_i4(r, t, "COL_NO", col_no);
    set_column_desc(db, r, t, c);
    if (!c.comment.empty()) set_field_dbstr(r, t, "COMMENTS", c.comment.c_str());
    insert_table_row(&t->tab, r);
}

void set_field_not_null(int32_t db, int32_t table_id, int32_t col_no, bool not_null) {
    update_row(db, "SYS_COLUMNS", table_id, col_no,
               [&](CScan*, Record* r, const CataTable* t) { set_field_bool(r, t, "NOT_NULL", not_null); });
}

void set_table_field_num(int32_t db, int32_t table_id, int32_t n) {
    update_row(db, "SYS_TABLES", table_id, -1,
               [&](CScan*, Record* r, const CataTable* t) { set_field_i4(r, t, "FIELD_NUM", n); });
}

void set_table_acl(int32_t db, int32_t table_id, bool set, int32_t bits) {
    update_row(db, "SYS_TABLES", table_id, -1, [&](CScan* c, Record* r, const CataTable* t) {
        const int32_t old = get_field_i4(c, "ACL_MASK");
        set_field_i4(r, t, "ACL_MASK", set ? old | bits : old & ~bits);
    });
}

int32_t scan_get_field_no(int32_t db, int32_t table_id, const char* name) {
    const CataTable* t = sys_cata("SYS_COLUMNS");
    ZVVar key{};
    var_set<int32_t>(&key, table_id);
    CScanPtr c(new CScan(db, t, "TABLE_ID", &key, false));
    if (c->begin())
        while (c->next()) {
            const char* n = get_field_str(c.get(), "COL_NAME");
            if (n && cata_name_eq(n, name)) return get_field_i4(c.get(), "COL_NO");
        }
    return -100;
}

}  // namespace zv::catalog
