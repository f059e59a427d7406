// Table loading. Organisation: the holder that frees a half-built table;
// reading the SYS_TABLES row into a heap table; the columns (types,
// domains, defaults kept as text, the bounded column history, statistics
// values); the large-object stores; the constraint and trigger rows; and
// the load itself, which publishes the table in the cache as its very last
// step.
#include "catalog/table/cata_tab_load.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include <strings.h>

#include "access/gstore/gstore.h"
#include "catalog/auth/auth_tab_policy.h"
#include "catalog/cache/cata_cache.h"
#include "catalog/cons/cata_check.h"
#include "catalog/cons/cata_fkey.h"
#include "catalog/dict/cata_sys_open.h"
#include "catalog/domain/cata_domain.h"
#include "catalog/index/cata_idx_load.h"
#include "catalog/index/cata_index.h"
#include "catalog/mview/cata_mvlog.h"
#include "catalog/part/cata_part.h"
#include "catalog/part/cata_part_lob.h"
#include "catalog/scan/cata_scan.h"
#include "catalog/table/cata_damage.h"
#include "catalog/table/cata_stat.h"
#include "catalog/table/cata_tab_file.h"
#include "catalog/table/cata_tab_list.h"
#include "catalog/table/cata_table.h"
#include "catalog/table/cata_temp.h"
#include "catalog/type/cata_type.h"
#include "catalog/type/cata_udt.h"
#include "runtime/error.h"
#include "runtime/mem.h"
#include "runtime/thd.h"
#include "runtime/trace.h"
#include "types/charset/cs_convert.h"
#include "types/charset/cs_sets.h"
#include "types/type_conver.h"
#include "types/type_table.h"

namespace zv::catalog {

// Called with a step's name at points of open_heap_table, each of them before the table is
// published; if the hook raises there, TableHold frees the half-built table.
void (*g_tab_load_step)(const char* step) = nullptr;

namespace {

// System tables are described once, under database 0; the scans that use them name the database
// whose rows they read.
const CataTable* sys(const char* name) { return cata_table(get_sys_table(0, name)); }

void step(const char* name) {
    if (g_tab_load_step) g_tab_load_step(name);
}

// Frees the table being built unless it was published.
struct TableHold {
    // Set to null by open_heap_table once the table has another owner; free_table then does
    // nothing.
    CataTable* t;
    ~TableHold() { free_table(t); }
};

ZVVar int_key(int32_t v) {
    ZVVar k{};
    var_set<int32_t>(&k, v);
    return k;
}

char* dup(CataTable* t, const char* s) { return s ? mc_strdup(table_mem(t), s) : nullptr; }

// The value's bytes copied into the table's memory (NULL stays NULL).
void keep_value(CataTable* t, ZVVar* dst, const ZVVar* src) {
    *dst = ZVVar{};
    // An object value is not kept either: dst stays as zeroed above.
    if (var_is_null(src) || (src->len & VAR_OBJ)) return;
    const uint32_t n = var_len(src);
    // Up to 8 bytes are set without a block of their own; a value of 9 bytes or more gets one from
    // the table's memory and lives as long as the table.
    if (n <= 8) {
        var_set_fixed(dst, var_data(src), n);
        return;
    }
    void* p = mc_alloc(table_mem(t), n);
    std::memcpy(p, var_data(src), n);
    dst->v.ptr = p;
    dst->len = VAR_NOTNULL | VAR_PTR | n;
}

}  // namespace

// Turns a statistics bound stored as text into a value of the column's type. It reads the type
// from fields[col], so the column must be set up first.
void load_stat_value(CataTable* t, int col, const char* text, ZVVar* out) {
    *out = ZVVar{};
    if (!text) return;
    ZVVar src{};
    SetStrVar(&src, text, static_cast<uint32_t>(std::strlen(text)));
    ZVVar conv{};
    const Field& f = t->tab.fields[col];
    // A text that does not convert must not stop the table from loading: the error ends here and
    // the bound stays as zeroed, as if none were stored.
    const int ok = ex_run([&] {
        convert_data(&src, TypeID::Char, &conv, static_cast<TypeID>(f.type_id), -1);
    });
    // Copied before conv is released below, since the value may refer to memory that conv owns.
    if (ok == 0) keep_value(t, out, &conv);
    var_release(&conv);
    var_release(&src);
}


// Rewrites a domain's check for one column by putting the quoted column name wherever "VALUE"
// stands with its quotes, in capitals. Quotes within the name are doubled: for a column a"b the
// check "VALUE" > 0 becomes "a""b" > 0.
char* domain_check_text(CataTable* t, const char* check, const char* name) {
    std::string quoted = "\"";
    for (const char* p = name; *p; ++p) {
        if (*p == '"') quoted += '"';
        quoted += *p;
    }
    quoted += '"';
    std::string out;
    for (const char* p = check; *p;) {
        // The comparison stops at the terminating zero, so a check shorter than seven more bytes
        // is not read past its end.
        if (std::strncmp(p, "\"VALUE\"", 7) == 0) {
            out += quoted;
            p += 7;
        } else {
            out += *p++;
        }
    }
    return mc_strdup(table_mem(t), out.c_str());
}

namespace {

// One SYS_COLUMNS row into column n; false when its type does not exist.
bool load_column(CataTable* t, CScan* c, int32_t n) {
    const int32_t db = static_cast<int32_t>(t->tab.db_id);
    char* name = get_field_str(c, "COL_NAME");
    char* type_name = get_field_str(c, "TYPE_NAME");
    int32_t mod = get_field_i4(c, "SCALE");
    bool not_null = get_field_bool(c, "NOT_NULL");
    char* def = get_field_str(c, "DEF_VAL");
    char* check = nullptr;
    const int32_t domain_id = get_field_i4(c, "DOMAIN_ID");
    // A domain found replaces the row's type, scale and default and adds its check, while NOT NULL
    // holds if either the row or the domain asks for it. A domain that is not found leaves the
    // row's own values in force.
    if (domain_id > 0) {
        const Domain d = get_domain(db, domain_id, true);
        if (d.id != 0) {
            type_name = d.type_name;
            mod = d.preci_scale;
            def = d.def_text;
            not_null = not_null || d.not_null;
            check = d.check_text;
        }
    }
    const TType* ty = type_name ? get_column_type(db, type_name) : nullptr;
    // A dropped column's stored type may be gone since; its values are
    // never read.
    if (!ty && get_field_bool(c, "DELETED")) ty = SysTypeBin;
    // Fails the whole table, not just this column: load_table_fields passes the false on and the
    // loaders return null.
    if (!ty || !name) return false;
    const bool serial = get_field_bool(c, "IS_SERIAL");
    const bool numeric = ty->type_id == TypeID::Numeric;
    // A numeric's modifier packs two numbers, the high 16 bits passed here and the scale in the
    // low 16. For example 655362 is 10 * 65536 + 2, giving 10 here and scale 2 below. Other types
    // pass the modifier whole. A serial column is NOT NULL whatever its row says.
    set_cata_column(t, n, name, ty, numeric ? mod >> 16 : mod, get_field_bool(c, "VARYING"), not_null || serial);
    Field& f = const_cast<Field*>(t->tab.fields)[n];
    CataField& cf = t->cols[n];
    if (numeric) f.scale = mod & 0xFFFF;
    f.serial = serial;
    cf.serial_id = serial ? get_field_i4(c, "SERIAL_ID") : 0;
    f.deleted = get_field_bool(c, "DELETED");
    cf.is_virtual = get_field_bool(c, "IS_VIRTUAL");
    const char ts = get_field_char(c, "TIMESTAMP_T");
    // A zero character and a blank both mean that no kind is stored.
    cf.ts_kind = ts && ts != ' ' ? ts : TS_NONE;
    // An empty default text counts as no default.
    cf.def_text = def && *def ? dup(t, def) : nullptr;
    if (check && *check) cf.domain_check = domain_check_text(t, check, name);
    if (!cata_test_null(c, "COL_HISTORY")) {
        cf.history = bin2col_his(table_mem(t), reinterpret_cast<const uint8_t*>(get_field_bin(c, "COL_HISTORY")),
                                 get_field_len(c, "COL_HISTORY"));
        f.has_history = true;
        f.history = cf.history;
        // Gathers the highest transaction id over the histories of all columns: entries 40 and 75
        // in one column and 60 in another leave 75. It stays 0 for a table without history
        // entries, which fill_serves tests.
        for (int32_t i = 0; cf.history && i < cf.history->count; ++i)
            t->tab.def_stamp = std::max(t->tab.def_stamp, static_cast<uint64_t>(cf.history->entries[i].trans_id));
    }
    // Both bounds come after set_cata_column, whose type they are converted to.
    load_stat_value(t, n, get_field_str(c, "MAX_VAL"), &cf.max_val);
    load_stat_value(t, n, get_field_str(c, "MIN_VAL"), &cf.min_val);
    cf.repet_rate = cf.kept_repet_rate = get_field_r8(c, "REPET_RATE");
    cf.dispersion = cf.kept_dispersion = get_field_r8(c, "DISPERSION");
    return true;
}

// A heap table from the SYS_TABLES row under c; null when its columns do
// not match the row.
CataTable* open_heap_table(int32_t db, CScan* c) {
    char* name = get_field_str(c, "TABLE_NAME");
    TableHold hold{new_cata_table(as_ctx(&cata_mem), name, get_field_i4(c, "FIELD_NUM"))};
    CataTable* t = hold.t;
    Table& tab = t->tab;
    read_table_head(t, db, c);
    // An index-organized table keeps its rows in its organizing index.
    if (get_field_i4(c, "TABLE_TYPE") == TAB_IOT) tab.kind = TAB_IOT;
    const int32_t temp = get_field_i4(c, "TEMP_TYPE");
    const int32_t parti = get_field_i4(c, "PARTI_TYPE");
    // A session temporary table has no row: another kind is not known.
    if (temp != TEMP_NONE && temp != TEMP_GLOBAL) {
        reg_sys_trace("TAB_LOAD", "table (%s) has temporary kind %d", name, temp);
        rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    }
    tab.temp_type = temp;
    t->del_on_commit = get_field_bool(c, "ON_COMMIT_DEL");
    const int32_t parti_num = get_field_i4(c, "PARTI_NUM");
    const char* parti_key = get_field_str(c, "PARTI_KEY");
    // A partitioned table has no rows chain of its own; the 0 also makes free_table pass over this
    // field and go through the partitions' chains instead.
    t->gstore = parti ? 0 : static_cast<uint32_t>(get_field_i4(c, "GSTO_NO"));
    // Lets an unpartitioned table be read as an array of one chain. The array is the field inside
    // the table, so it is no block to be freed.
    tab.first_gstores = &t->gstore;
    step("columns");
    // On false nothing has been published yet, and the hold frees the table with the columns
    // loaded so far.
    if (!load_table_fields(t)) return nullptr;
    if (parti)
        load_table_partis(t, PartiRowInfo{parti, parti_num, parti_key, get_field_i4(c, "SUBPARTI_TYPE"),
                                          get_field_i4(c, "SUBPARTI_NUM"), get_field_str(c, "SUBPARTI_KEY")});
    // Only an unpartitioned, permanent heap table loads a rows chain here; an index-organized one
    // is left out because its rows are in an index.
    if (parti) t->parti_span = load_parti_span(get_field_i4(c, "AUTO_PARTI_TYPE"), get_field_i4(c, "AUTO_PARTI_SPAN"));
    else if (!temp && tab.kind == TAB_HEAP) load_gstores(t->gstore);
    step("lobs");
    // A global temporary table's stores are each session's copy's.
    if (!temp) load_lob_rows(t);
    step("indexes");
    open_table_indexes(t, static_cast<int32_t>(tab.id));
    step("constraints");
    load_table_cons_rows(t);
    load_table_checks(t);
    step("triggers");
    load_table_trig_rows(t);
    load_table_policy(t, static_cast<int32_t>(tab.id));
    // A global temporary table keeps no log.
    step("mview log");
    if (!temp) open_mview_log(t);
    step("statistics");
    // A global temporary table is rated as having 0 rows, without asking for a count.
    derive_table_rates(t, temp ? 0 : static_cast<int64_t>(get_table_all_row_num(t)));
    if (temp) {
        // The hold lets go before the call, so from here bind_temp_copy answers for the table.
        // This path returns before the foreign keys, the cache entry and the list of opened
        // tables: none of them is made here for a temporary table.
        hold.t = nullptr;
        return bind_temp_copy(t);
    }
    step("foreign keys");
    // Ties to other tables come after every other load step. Should the next step hook raise,
    // free_table begins with detach_table_fkeys, before the memory goes.
    load_table_fkeys(t);
    attach_referencing_fkeys(t);
    step("publish");
    // The last steps cannot fail once the cache holds the table.
    t->shared = true;
    // Cache first, then the list of opened tables; the hold is cleared only after both.
    cache_add_obj(db, t->obj.schema_id, t->obj.name, &t->obj);
    add_opened_table(t);
    hold.t = nullptr;
    return t;
}

}  // namespace

// Fills what heap and file tables have in common from the row under c. It leaves the scan on that
// row, since the callers read more of its columns afterwards.
void read_table_head(CataTable* t, int32_t db, CScan* c) {
    const CataTable* st = sys("SYS_TABLES");
    Table& tab = t->tab;
    tab.db_id = static_cast<uint32_t>(db);
    tab.id = static_cast<uint32_t>(get_field_i4(c, "TABLE_ID"));
    tab.acl_mask = static_cast<uint32_t>(get_field_i4(c, "ACL_MASK"));
    tab.pctfree = get_field_i4(c, "PCTFREE");
    tab.has_policy = get_field_bool(c, "HAVE_POLICY");
    t->obj.obj_id = static_cast<int32_t>(tab.id);
    t->obj.db_id = db;
    t->obj.schema_id = get_field_i4(c, "SCHEMA_ID");
    t->obj.owner_id = get_field_i4(c, "USER_ID");
    // The row's position comes in the cell after the last column: columns are numbered from 0, so
    // with 40 of them it is cell 40. If it is missing, NULL or under 8 bytes, row_pos stays as it
    // was.
    if (const ZVVar* rowid = c->cell(st->tab.field_num); rowid && !var_is_null(rowid) && var_len(rowid) >= 8)
        std::memcpy(&t->obj.row_pos, var_data(rowid), sizeof(uint64_t));
    t->copy_num = get_field_i4(c, "COPY_NUM");
    t->chunk_size = get_field_i4(c, "CHUNK_SIZE");
    DBInfo info;
    // Without cached database information or a character set in it, the table keeps the number it
    // was created with.
    if (cache_get_dbinfo(db, info) && info.charset) t->charset_no = static_cast<int32_t>(info.charset->id);
}

// Loads the columns in whatever order the scan gives them, placing each by its COL_NO. True only
// if the numbers 0 to n-1 each came exactly once: for n = 3, the rows 0, 1, 1 fail at the repeat,
// 0, 1, 3 at the range test and 0, 2 at the final count.
bool load_table_fields(CataTable* t) {
    const int32_t n = t->tab.field_num;
    const ZVVar key = int_key(static_cast<int32_t>(t->tab.id));
    CScanPtr c(new CScan(static_cast<int32_t>(t->tab.db_id), sys("SYS_COLUMNS"), "TABLE_ID", &key, false));
    // Starts all false; at least one element is made even when the table row gives no columns.
    std::unique_ptr<bool[]> seen(new bool[static_cast<size_t>(n > 0 ? n : 1)]());
    int32_t count = 0;
    if (c->begin())
        while (c->next()) {
            const int32_t no = get_field_i4(c.get(), "COL_NO");
            if (no < 0 || no >= n || seen[static_cast<size_t>(no)]) {
                reg_sys_trace("ATTR_ERR", "table (%s) has a wrong column count", t->tab.name);
                return false;
            }
            if (!load_column(t, c.get(), no)) return false;
            seen[static_cast<size_t>(no)] = true;
            ++count;
        }
    // Catches missing rows, including a scan that found none, and does so without a trace line.
    return count == n;
}

// Appends to the rows t already has, so it is to run once per load; a second run would enter each
// constraint twice.
void load_table_cons_rows(CataTable* t) {
    const ZVVar key = int_key(static_cast<int32_t>(t->tab.id));
    CScanPtr c(new CScan(static_cast<int32_t>(t->tab.db_id), sys("SYS_CONSTRAINTS"), "TABLE_ID", &key, false));
    if (!c->begin()) return;
    MemCtx* m = table_mem(t);
    while (c->next()) {
        char* name = get_field_str(c.get(), "CONS_NAME");
        const char type = get_field_char(c.get(), "CONS_TYPE");
        char* define = get_field_str(c.get(), "DEFINE");
        // strchr would find a zero character at the end of the list and accept it, so a missing
        // type is looked up as '?', which is not in the list.
        if (!name || !std::strchr("CDNPUF", type ? type : '?') || !define) {
            reg_sys_trace("CONS_LOAD", "table (%s): constraint (%s) of type (%c) cannot be read; skipped",
                          t->tab.name, name ? name : "", type ? type : ' ');
            // One unreadable constraint is traced and left out; the rest of the table still loads.
            continue;
        }
        auto action = [&](const char* col) {
            const char a = get_field_char(c.get(), col);
            // An action that is not stored reads as 'n'.
            return a ? a : 'n';
        };
        ConsRow r{};
        r.name = dup(t, name);
        r.type = type;
        r.ref_table_id = get_field_i4(c.get(), "REF_TABLE_ID");
        r.match_type = get_field_char(c.get(), "MATCH_TYPE");
        r.deferrable = get_field_bool(c.get(), "DEFERRABLE");
        r.init_deferred = get_field_bool(c.get(), "INITDEFERRED");
        r.update_action = action("UPDATE_ACTION");
        r.delete_action = action("DELETE_ACTION");
        r.define = dup(t, define);
        r.enabled = get_field_bool(c.get(), "ENABLE");
        // The array grows by one block per row, so a pointer into cons_rows is good only until the
        // next row. Only the structs are copied over; their texts stay where they are in the
        // table's memory. Four constraints cost 0 + 1 + 2 + 3 = 6 struct copies.
        auto* rows = static_cast<ConsRow*>(
            mc_alloc(m, static_cast<uint32_t>(t->cons_row_num + 1) * static_cast<uint32_t>(sizeof(ConsRow))));
        if (t->cons_row_num) std::memcpy(rows, t->cons_rows, static_cast<size_t>(t->cons_row_num) * sizeof(ConsRow));
        rows[t->cons_row_num] = r;
        if (t->cons_rows) mc_free(m, t->cons_rows);
        t->cons_rows = rows;
        ++t->cons_row_num;
    }
}

// Works in two passes: first the catalog rows are gathered in trig_rows, then the row layer's
// Trigger array is built over them. Without usable rows, trigs and trig_num are left untouched.
void load_table_trig_rows(CataTable* t) {
    const ZVVar key = int_key(static_cast<int32_t>(t->tab.id));
    CScanPtr c(new CScan(static_cast<int32_t>(t->tab.db_id), sys("SYS_TRIGGERS"), "OBJ_ID", &key, false));
    if (!c->begin()) return;
    MemCtx* m = table_mem(t);
    while (c->next()) {
        // A trigger whose text no longer compiled stays out until a
        // recompilation succeeds.
        if (get_field_bool(c.get(), "DELETED") || !get_field_bool(c.get(), "VALID")) continue;
        TrigRow r{};
        r.id = get_field_i4(c.get(), "TRIG_ID");
        r.schema = get_field_i4(c.get(), "SCHEMA_ID");
        r.owner = get_field_i4(c.get(), "USER_ID");
        const char* lang = get_field_str(c.get(), "LANGUAGE");
        // Only the first four letters count, in any case; a NULL language is not TSQL.
        r.tsql = lang && strncasecmp(lang, "TSQL", 4) == 0;
        r.name = dup(t, get_field_str(c.get(), "TRIG_NAME"));
        r.time = get_field_i4(c.get(), "TRIG_TIME");
        r.event = get_field_i4(c.get(), "TRIG_EVENT");
        r.type = get_field_i4(c.get(), "TRIG_TYPE");
        r.cond = dup(t, get_field_str(c.get(), "TRIG_COND"));
        r.define = dup(t, get_field_clob(c.get(), "DEFINE"));
        r.enabled = get_field_bool(c.get(), "ENABLE");
        auto* rows = static_cast<TrigRow*>(
            mc_alloc(m, static_cast<uint32_t>(t->trig_row_num + 1) * static_cast<uint32_t>(sizeof(TrigRow))));
        if (t->trig_row_num) std::memcpy(rows, t->trig_rows, static_cast<size_t>(t->trig_row_num) * sizeof(TrigRow));
        rows[t->trig_row_num] = r;
        if (t->trig_rows) mc_free(m, t->trig_rows);
        t->trig_rows = rows;
        ++t->trig_row_num;
    }
    // The row layer's list, in catalog order: every trigger asks the
    // procedural layer whether it applies (its UPDATE OF columns are known
    // once its text is compiled).
    if (!t->trig_row_num) return;
    // Built only now that trig_rows has stopped moving: each Trigger keeps the address of its row,
    // which the regrowing above would have left pointing at freed memory.
    auto* trigs = static_cast<Trigger*>(mc_alloc0(m, static_cast<uint32_t>(t->trig_row_num) * sizeof(Trigger)));
    for (int32_t i = 0; i < t->trig_row_num; ++i) {
        TrigRow& r = t->trig_rows[i];
        r.table = t;
        trigs[i] = Trigger{r.enabled, r.type, r.time, r.event, 0, nullptr, true, &t->trig_rows[i]};
    }
    t->tab.trigs = trigs;
    t->tab.trig_num = t->trig_row_num;
}

// Takes a table at any stage of its load as well as a finished one, hence the tests for null
// arrays and zero chains. It drops the cached entries of every chain the table names, then the
// table itself.
void free_table(CataTable* t) {
    if (!t) return;
    // Done while the table is still whole, before any of its memory is given back.
    detach_table_fkeys(t);
    close_mview_log(t);
    if (t->gstore) cache_remove_gstores(t->gstore);
    // Chains are numbered through partitions and subpartitions together: 4 partitions of 2
    // subpartitions are chains 0 to 7. An unpartitioned table skips this, its one chain being
    // gstore above.
    for (int p = 0; t->tab.parti_type && t->tab.first_gstores && p < t->tab.parti_num * t->tab.subparti_num; ++p)
        if (t->tab.first_gstores[p]) cache_remove_gstores(t->tab.first_gstores[p]);
    // Large-object columns have one chain per piece of the table, so an unpartitioned table has
    // one for each such column.
    const int32_t pieces = t->tab.parti_type ? t->tab.parti_num * t->tab.subparti_num : 1;
    for (int i = 0; i < t->tab.lob_num; ++i)
        for (int p = 0; t->tab.lobs[i].gstores && p < pieces; ++p)
            if (t->tab.lobs[i].gstores[p]) cache_remove_gstores(t->tab.lobs[i].gstores[p]);
    for (int i = 0; i < t->index_count; ++i) {
        CataIndex* ci = t->indexes[i];
        // Counts the index's own partitions, which need not be the table's.
        for (int p = 0; p < ci->parti_num * ci->subparti_num; ++p)
            if (ci->lets && ci->lets[p].first_gstore) cache_remove_gstores(ci->lets[p].first_gstore);
    }
    // Last, because the loops above read the chain numbers from the memory this frees.
    free_cata_table(t);
}

// Finds the table by name and schema and hands its row to the loader for its type. Null stands
// alike for no such table, one that is not online, a type not handled here and columns that do not
// match, so a caller cannot tell these apart.
CataTable* disk_open_table(int32_t db, int32_t schema, const char* name) {
    char buf[CATA_NAME_MAX * 4 + 1];
    // The key must be in the database's character set to match the stored names; the buffer allows
    // four bytes per character and outlives the scan that uses the key.
    const ConvText dbname = utf2dbs(name, buf, static_cast<int>(sizeof buf));
    ZVVar name_key{};
    SetStrVar(&name_key, dbname.text, static_cast<uint32_t>(dbname.len));
    const ZVVar schema_key = int_key(schema);
    CScanPtr c(new CScan(db, sys("SYS_TABLES"), "TABLE_NAME", &name_key, false));
    // The name alone is not enough, as two schemas may each have a table of that name; the second
    // key has to be added before begin.
    c->add_key("SCHEMA_ID", &schema_key);
    if (!c->begin() || !c->next()) return nullptr;
    if (!get_field_bool(c.get(), "ONLINE")) return nullptr;
    const int32_t type = get_field_i4(c.get(), "TABLE_TYPE");
    // The loader reads from the scan's current row, so c must stay open and unmoved until it
    // returns; columns and constraints are read through scans of their own.
    if (type == TAB_HEAP || type == TAB_IOT) return open_heap_table(db, c.get());
    if (type == TAB_FILE) return open_file_table(db, c.get());
    return nullptr;
}

}  // namespace zv::catalog
