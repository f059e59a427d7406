// Making temporary tables: the stores and in-memory sequences they own, a
// session temporary table built from its definition, and the session's
// copy of a global temporary table that the loader read from the rows.
// Each goes on the session's list before its first store is made, so that
// a failure on the way closes it like any table of the list and leaves no
// store behind.
#include <cstring>
#include <string>

#include "access/btree/btidx.h"
#include "access/gstore/gstore.h"
#include "access/store/store.h"
#include "catalog/cache/cata_cache.h"
#include "catalog/cons/cata_check.h"
#include "catalog/dict/cata_sys_open.h"
#include "catalog/index/cata_idx_load.h"
#include "catalog/domain/cata_domain.h"
#include "catalog/ids/cata_ids.h"
#include "catalog/index/cata_idx_def.h"
#include "catalog/index/cata_index.h"
#include "catalog/obj/cata_obj.h"
#include "catalog/schema/cata_schema.h"
#include "catalog/seq/cata_seq_int.h"
#include "catalog/table/cata_tab_def.h"
#include "catalog/table/cata_tab_file.h"
#include "catalog/table/cata_tab_load.h"
#include "catalog/table/cata_table.h"
#include "catalog/table/cata_temp.h"
#include "catalog/table/cata_temp_int.h"
#include "catalog/type/cata_type.h"
#include "catalog/type/cata_udt.h"
#include "runtime/dbc.h"
#include "runtime/error.h"
#include "runtime/setup.h"
#include "runtime/thd.h"
#include "types/charset/cs_sets.h"

namespace zv::catalog {

namespace {

// Closes the table (on the list) when the making fails; frees it, with
// its temporary ids, when it never got there. A store that cannot be
// dropped then stays with the table on the list, for the session's end to
// drop.
struct TempHold {
    CataTable* t;
    bool listed = false;
    ~TempHold() {
        if (!t) return;
        if (!listed) {
            const auto db = static_cast<int32_t>(t->tab.db_id);
            if (static_cast<int32_t>(t->tab.id) < 0) release_temp_oid(db, static_cast<int32_t>(t->tab.id));
            if (t->temp_id < 0 && t->temp_id != static_cast<int32_t>(t->tab.id)) release_temp_oid(db, t->temp_id);
            free_table(t);
            return;
        }
        ExFrame fr;
        try {
            close_temp_table(t);
        } catch (const RkError& e) {
            fr.caught(e);
        }
    }
};

bool sys_named(const std::string& n) {
    return n.size() > 4 && (n[0] & ~0x20) == 'S' && (n[1] & ~0x20) == 'Y' && (n[2] & ~0x20) == 'S' && n[3] == '_';
}

// The session's table of that name in the schema, if any.
bool session_has(int32_t db, int32_t schema, const std::string& name) {
    const CataTable* t = find_temp_table(db, name.c_str());
    if (!t) return false;
    if (t->obj.schema_id == schema) return true;
    // A bare name stops at the first match: look at every schema's.
    DBC* s = curr_thd()->session;
    for (const TempEntry& e : temp_list(s, false)->entries)
        if (e.table->obj.schema_id == schema && static_cast<int32_t>(e.table->tab.db_id) == db &&
            cata_name_eq(e.table->tab.name, name.c_str()))
            return true;
    return false;
}

// Column n of t from its definition, the way the loader reads a column row.
void set_def_column(int32_t db, CataTable* t, int32_t n, const ColumnDef& c, bool serial) {
    std::string type = c.type;
    int32_t mod = c.mod;
    bool not_null = c.not_null;
    const char* def = c.def.empty() ? nullptr : c.def.c_str();
    const char* check = nullptr;
    Domain dm{};
    if (c.domain_id > 0) {
        dm = get_domain(db, c.domain_id, true);
        if (dm.id != 0) {
            type = dm.type_name;
            mod = dm.preci_scale;
            def = dm.def_text;
            not_null = not_null || dm.not_null;
            check = dm.check_text;
        }
    }
    const TType* ty = get_column_type(db, type.c_str());
    if (!ty) rk_throw(LV_ERROR, ERR_TYPE_NO_EXIST, type.c_str());
    const bool numeric = ty->type_id == TypeID::Numeric;
    set_cata_column(t, n, c.name.c_str(), ty, numeric ? mod >> 16 : mod, c.varying, not_null || serial);
    Field& f = const_cast<Field*>(t->tab.fields)[n];
    CataField& cf = t->cols[n];
    if (numeric) f.scale = mod & 0xFFFF;
    f.serial = serial;
    cf.def_text = def && *def ? mc_strdup(table_mem(t), def) : nullptr;
    if (check && *check) cf.domain_check = domain_check_text(t, check, c.name.c_str());
}

// The table's data store and, with large-object columns, the one store
// they share.
void make_temp_stores(CataTable* t) {
    t->gstore = new_temp_gstore(t, t->temp_id, STO_TEMP_TABLE);
    load_gstores(t->gstore);
    t->tab.first_gstores = &t->gstore;
    int n = 0;
    for (int i = 0; i < t->tab.field_num; ++i) n += t->cols[i].lob;
    if (n == 0) return;
    MemCtx* m = table_mem(t);
    auto* shared = static_cast<uint32_t*>(mc_alloc0(m, sizeof(uint32_t)));
    auto* lobs = static_cast<LobColumn*>(mc_alloc0(m, static_cast<uint32_t>(n) * sizeof(LobColumn)));
    int k = 0;
    for (int i = 0; i < t->tab.field_num; ++i)
        if (t->cols[i].lob) lobs[k++] = LobColumn{i, true, shared};
    t->tab.lobs = lobs;
    t->tab.lob_num = n;
    *shared = new_temp_gstore(t, t->temp_id, STO_TEMP_LOB);
    load_gstores(*shared);
}

// What every temporary table is, loaded or made: one copy in units of
// chunk bytes, open to every change, no rows counted yet.
void set_temp_storage(CataTable* t, int32_t db, int32_t chunk) {
    t->temp_id = t->tab.temp_type == TEMP_SESSION ? static_cast<int32_t>(t->tab.id) : alloc_temp_oid(db);
    t->copy_num = 1;
    t->chunk_size = chunk;
    t->tab.acl_mask = 15;
    t->row_num = 0;
}

// The file properties of a session's external table, kept in its memory;
// its rows stay in the file, so it gets no store and no sequence.
void set_temp_file(FileTable* f, const FileTableDef& d) {
    MemCtx* m = table_mem(f);
    const auto kept = [m](const std::string& s) -> const char* {
        return s.empty() ? nullptr : mc_strdup(m, s.c_str());
    };
    f->tab.kind = TAB_FILE;
    f->file_kind = f->tab.file_kind = d.kind;
    f->path = f->tab.file_path = kept(d.path);
    f->bad_file = kept(d.bad_file);
    f->discard_file = kept(d.discard_file);
    f->log_file = kept(d.log_file);
    // The file's rows are not the session's to delete at commit.
    f->del_on_commit = false;
    f->row_num = 10000;
    if (d.kind != FILE_TEXT) return;
    f->row_delim = d.row_delim.empty() ? FILE_ROW_DELIM_DEFAULT : kept(d.row_delim);
    f->col_delim = d.col_delim.empty() ? FILE_COL_DELIM_DEFAULT : kept(d.col_delim);
    f->missing_val = kept(d.missing);
}

}  // namespace

uint32_t new_temp_gstore(const CataTable* t, int32_t obj_id, int type) {
    return create_gstore(static_cast<uint32_t>(obj_id), 1, t->chunk_size, type);
}

std::unique_ptr<Sequence> make_temp_sequence(int32_t db, int64_t seed, int64_t step, int64_t min, int64_t max) {
    auto s = std::make_unique<Sequence>();
    s->obj.obj_id = alloc_temp_oid(db);
    s->obj.db_id = db;
    s->obj.obj_type = OBJ_SEQUENCE;
    s->name = "$TMP_SEQ_" + std::to_string(-static_cast<int64_t>(s->obj.obj_id));
    s->obj.name = s->name.c_str();
    s->in_memory = true;
    s->current = seed;
    s->step = step;
    s->min = min;
    s->max = max;
    return s;
}

CataTable* create_temp_table(int32_t db, const TableDef& d, const std::vector<TempSerial>& serials,
                             bool del_on_commit) {
    DBC* session = curr_thd()->session;
    if (!session) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    const int32_t schema = d.schema_id > 0 ? d.schema_id : static_cast<int32_t>(curr_thd()->schema_id);
    if (!schema_exists(db, schema)) rk_throw(LV_ERROR, SCHEMA_NOT_EXIST, std::to_string(schema).c_str());
    if (d.name.empty()) rk_throw(LV_ERROR, ERR_TAB_NO_EXIST, "");
    if (session_has(db, schema, d.name)) rk_throw(LV_ERROR, ERR_TAB_EXIST, d.name.c_str());
    if (sys_named(d.name) && get_sys_table(0, d.name.c_str()))
        rk_throw(LV_ERROR, ERR_OBJ_NAME_USED, d.name.c_str(), "Table");
    const ObjInfo other = get_own_obj_info(db, schema, d.name.c_str());
    if (other.obj_id != 0) rk_throw(LV_ERROR, ERR_OBJ_NAME_USED, d.name.c_str(), obj_type_name(other.obj_type));
    const std::vector<ColumnDef> cols = def_columns(d);
    const std::vector<IndexDef> indexes = def_key_indexes(d);
    int32_t copies, chunk;
    def_storage(d, &copies, &chunk);

    const bool file = d.file.kind != 0;
    TempHold hold{new_cata_table(as_ctx(&cata_mem), d.name.c_str(), static_cast<int32_t>(cols.size()),
                                 file ? sizeof(FileTable) : sizeof(CataTable))};
    CataTable* t = hold.t;
    Table& tab = t->tab;
    tab.db_id = static_cast<uint32_t>(db);
    tab.id = static_cast<uint32_t>(alloc_temp_oid(db));
    tab.temp_type = TEMP_SESSION;
    tab.pctfree = d.pctfree > 0 ? d.pctfree : g_default_pctfree;
    t->obj.obj_id = static_cast<int32_t>(tab.id);
    t->obj.db_id = db;
    t->obj.schema_id = schema;
    t->obj.owner_id = get_schema_owner(db, schema);
    t->del_on_commit = del_on_commit;
    set_temp_storage(t, db, chunk);
    DBInfo info;
    if (cache_get_dbinfo(db, info) && info.charset) t->charset_no = static_cast<int32_t>(info.charset->id);
    for (size_t i = 0; i < cols.size(); ++i) {
        bool serial = false;
        for (const TempSerial& s : serials) serial = serial || s.col == static_cast<int32_t>(i);
        set_def_column(db, t, static_cast<int32_t>(i), cols[i], serial);
    }
    if (file) {
        set_temp_file(static_cast<FileTable*>(t), d.file);
        add_temp_entry(t, {});
        hold.t = nullptr;
        return t;
    }
    std::vector<std::unique_ptr<Sequence>> seqs;
    for (const TempSerial& s : serials) {
        seqs.push_back(make_temp_sequence(db, s.seed, s.step, s.min, s.max));
        t->cols[s.col].serial_id = seqs.back()->obj.obj_id;
    }
    add_temp_entry(t, std::move(seqs));
    hold.listed = true;
    make_temp_stores(t);
    for (const IndexDef& idx : indexes) create_temp_index(db, t, idx);
    if (!d.checks.empty()) {
        MemCtx* m = table_mem(t);
        t->cons_rows = static_cast<ConsRow*>(
            mc_alloc0(m, static_cast<uint32_t>(d.checks.size()) * static_cast<uint32_t>(sizeof(ConsRow))));
        for (const CheckDef& ck : d.checks) {
            ConsRow& r = t->cons_rows[t->cons_row_num++];
            r.name = mc_strdup(m, ck.name.empty() ? gen_cons_name("CHK").c_str() : ck.name.c_str());
            r.type = CONS_T_CHECK;
            r.define = mc_strdup(m, ck.text.c_str());
            r.update_action = r.delete_action = 'n';
            r.enabled = true;
        }
    }
    load_table_checks(t);
    hold.t = nullptr;
    return t;
}

CataTable* bind_temp_copy(CataTable* t) {
    TempHold hold{t};
    const auto db = static_cast<int32_t>(t->tab.db_id);
    set_temp_storage(t, db, t->chunk_size > 0 ? t->chunk_size : TEMP_UNIT);
    // A serial column counts from its sequence's first value, in memory.
    std::vector<std::unique_ptr<Sequence>> seqs;
    for (int i = 0; i < t->tab.field_num; ++i) {
        CataField& cf = t->cols[i];
        if (!t->tab.fields[i].serial || cf.serial_id <= 0) continue;
        SeqRow r;
        if (!read_seq_row(db, cf.serial_id, &r)) rk_throw(LV_ERROR, ERR_SEQ_NO_EXIST, std::to_string(cf.serial_id).c_str());
        seqs.push_back(make_temp_sequence(db, r.def.start, r.def.step, r.def.min, r.def.max));
        cf.serial_id = seqs.back()->obj.obj_id;
    }
    add_temp_entry(t, std::move(seqs));
    hold.listed = true;
    make_temp_stores(t);
    for (int i = 0; i < t->index_count; ++i) {
        CataIndex* ci = t->indexes[i];
        ci->index_id = alloc_temp_oid(db);
        ci->bt.index_id = static_cast<uint32_t>(ci->index_id);
        ci->lets[0].first_gstore = new_temp_gstore(t, ci->index_id, STO_TEMP_TABLE);
        open_index_parti(ci, 0, ci->lets[0].first_gstore);
    }
    hold.t = nullptr;
    return t;
}

}  // namespace zv::catalog
