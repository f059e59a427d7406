// Opening the system tables. open_system_tables walks the dictionary once:
// it resolves the column types into one Field array per column list (shared
// by the tables that show the same columns), then builds each table by its
// kind: a stored table gets its gstore by the slot rule, its built-in
// indexes (open_btidx) and its large-object stores; a virtual table its
// rows maker (sources below) or its log file. Each is then put into the
// catalog cache.
#include "catalog/dict/cata_sys_open.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "access/btree/btidx.h"
#include "access/table/table.h"
#include "catalog/cache/cata_cache.h"
#include "catalog/dict/cata_sys_rows.h"
#include "catalog/dict/cata_vt_makers.h"
#include "catalog/domain/cata_dtype_list.h"
#include "catalog/index/cata_index.h"
#include "catalog/table/cata_table.h"
#include "exec/scan/tid_scan.h"
#include "runtime/mem.h"
#include "runtime/zv_assert.h"
#include "types/charset/cs_sets.h"
#include "types/type_table.h"

namespace zv::catalog {

Table* sys_tables[SYS_TAB_NUM];

namespace {

const VTable* sys_vtables[SYS_TAB_NUM];

constexpr int64_t SYS_ROW_ESTIMATE = 1000;
constexpr uint32_t SYS_ACL_MASK = 15;
constexpr int32_t SYS_COPY_NUM = 3;
constexpr int32_t SYS_CHUNK_SIZE = 8 * 1024 * 1024;

// The sources of the virtual tables: makers over the catalog's own data or
// the listings of the layers that keep the data (sessions through the
// session layer's hook); methods and cluster nodes give no rows until
// their layers exist. Three show log
// files.
struct VirtualSource {
    const char* name;
    VTRowMaker maker;  // null: a file table
    int32_t file_kind;
    const char* path;
};
const VirtualSource virtual_sources[] = {
    {"DUAL", dual_rows_maker, 0, nullptr},
    {"SYS_SYSTEM_VIEWS", sys_views_rows_maker, 0, nullptr},
    {"SYS_TRACE_INFO", nullptr, FILE_ROW, "./ZVLOG/TRACE.DAT"},
    {"SYS_ERR_DEFS", sys_errdefs_rows_maker, 0, nullptr},
    {"SYS_SYSTEM_TABLES", systab_rows_maker, 0, nullptr},
    {"SYS_SESSIONS", sys_sessions_rows_maker, 0, nullptr},
    {"SYS_THD_STATUS", sys_thd_status_rows_maker, 0, nullptr},
    {"SYS_DATATYPES", sys_datatypes_rows_maker, 0, nullptr},
    {"SYS_OPERATORS", sys_operators_rows_maker, 0, nullptr},
    {"SYS_METHODS", sys_methods_rows_maker, 0, nullptr},
    {"SYS_VARS", sys_vars_rows_maker, 0, nullptr},
    {"SYS_CHARSETS", sys_charsets_rows_maker, 0, nullptr},
    {"SYS_ERROR_LOG", nullptr, FILE_TEXT, "./ZVLOG/ERROR.LOG"},
    {"SYS_EVENT_LOG", nullptr, FILE_TEXT, "./ZVLOG/EVENT.LOG"},
    {"SYS_CTL_VARS", sys_ctlvars_rows_maker, 0, nullptr},
    {"SYS_CLUSTERS", empty_rows_maker, 0, nullptr},
    {"SYS_GSTORES", sys_gstores_rows_maker, 0, nullptr},
    {"SYS_LGSTORES", sys_lgstores_rows_maker, 0, nullptr},
    {"SYS_STORES", sys_stores_rows_maker, 0, nullptr},
    {"SYS_FREE_STORES", sys_free_stores_rows_maker, 0, nullptr},
    {"SYS_DROPED_STORES", sys_droped_stores_rows_maker, 0, nullptr},
    {"SYS_DELAY_STORES", sys_delay_stores_rows_maker, 0, nullptr},
    {"SYS_GLOCKS", sys_glocks_rows_maker, 0, nullptr},
    {"SYS_LOCKS", sys_locks_rows_maker, 0, nullptr},
    {"SYS_TRANS", sys_trans_rows_maker, 0, nullptr},
};
static_assert(std::size(virtual_sources) == SYS_TAB_NUM - SYS_STORED_NUM, "every virtual table has a source");

MemCtx* cata() { return as_ctx(&cata_mem); }

template <class T>
T* alloc_n(MemCtx* ctx, size_t n) {
    return static_cast<T*>(mc_alloc0(ctx, static_cast<uint32_t>(sizeof(T) * n)));
}

// The type of a dictionary type name; VARCHAR is CHAR, varying.
const TType* type_named(const char* name, bool* varying) {
    *varying = strcasecmp(name, "VARCHAR") == 0;
    if (*varying) name = "CHAR";
    for (const TType* t : sys_dtypes)
        if (t && strcasecmp(t->name, name) == 0) return t;
    return nullptr;
}

// One Field array per column list of the dictionary, made on first use.
const Field* fields_of(const SysTabDef& d) {
    static const SysColDef* lists[SYS_TAB_NUM];
    static const Field* made[SYS_TAB_NUM];
    int k = 0;
    for (; k < SYS_TAB_NUM && lists[k]; ++k)
        if (lists[k] == d.cols) return made[k];
    ZV_ASSERT(k < SYS_TAB_NUM);
    Field* f = alloc_n<Field>(cata(), static_cast<size_t>(d.col_num));
    for (int i = 0; i < d.col_num; ++i) {
        const SysColDef& c = d.cols[i];
        bool varying = false;
        const TType* type = type_named(c.type, &varying);
        ZV_ASSERT(type);
        f[i].name = c.name;
        f[i].type_id = type ? type_num(type->type_id) : 0;
        f[i].varying = varying;
        f[i].decl_len = c.len;
        // A fixed-length type takes its own width; a fixed CHAR or BINARY
        // its declared length.
        f[i].store_len = varying ? 0 : type && type->fix_len >= 0 ? type->fix_len : c.len > 0 ? c.len : 0;
    }
    lists[k] = d.cols;
    made[k] = f;
    return f;
}

// The catalog side of a column list, made once per Field array.
CataField* cata_fields_of(const SysTabDef& d, const Field* fields) {
    static const Field* lists[SYS_TAB_NUM];
    static CataField* made[SYS_TAB_NUM];
    int k = 0;
    for (; k < SYS_TAB_NUM && lists[k]; ++k)
        if (lists[k] == fields) return made[k];
    ZV_ASSERT(k < SYS_TAB_NUM);
    CataField* c = alloc_n<CataField>(cata(), static_cast<size_t>(d.col_num));
    for (int i = 0; i < d.col_num; ++i) {
        const TType* ty = type_by_id(static_cast<TypeID>(fields[i].type_id));
        c[i].type = ty;
        c[i].type_name = ty ? ty->name : nullptr;
        c[i].lob = ty && ty->is_lob;
        c[i].ts_kind = TS_NONE;
    }
    lists[k] = fields;
    made[k] = c;
    return c;
}

uint32_t* one_gstore(uint32_t g) {
    uint32_t* p = alloc_n<uint32_t>(cata(), 1);
    *p = g;
    return p;
}

// The built-in indexes of a stored table, their let lists opened.
void open_sys_indexes(CataTable* t, const SysTabDef& d) {
    const SysIdxDef* defs[SYS_IDX_NUM];
    const int n = get_sys_idx_defs(d.name, defs);
    for (int i = 0; i < n; ++i) {
        const SysIdxDef& x = *defs[i];
        CataIndex* ci = new_cata_index(t, x.id, x.name, IDX_BTREE);
        ci->copy_num = SYS_COPY_NUM;
        ci->chunk_size = SYS_CHUNK_SIZE;
        parse_index_keys(t, ci, x.keys);
        add_table_index(t, ci);
        open_btidx_parti(&ci->bt, 0, sys_gstore_no(x.slot, d.id));
    }
}

// The stores of a stored table's CLOB columns.
void open_sys_lobs(CataTable* t, const SysTabDef& d) {
    int n = 0;
    for (const SysLobDef& l : sys_lob_defs) n += std::strcmp(l.table, d.name) == 0;
    if (n == 0) return;
    LobColumn* lobs = alloc_n<LobColumn>(cata(), static_cast<size_t>(n));
    int k = 0;
    for (const SysLobDef& l : sys_lob_defs)
        if (std::strcmp(l.table, d.name) == 0)
            lobs[k++] = LobColumn{get_field_no(t, l.column), true, one_gstore(sys_gstore_no(l.slot, d.id))};
    t->tab.lob_num = n;
    t->tab.lobs = lobs;
}

// A zeroed record of size bytes with what every system table has: the
// dictionary's name and columns (shared, not copied), its ids and the
// head the catalog cache reads.
CataTable* new_sys_table(const SysTabDef& d, size_t size) {
    auto* t = static_cast<CataTable*>(mc_alloc0(cata(), static_cast<uint32_t>(size)));
    Table& tab = t->tab;
    tab.id = static_cast<uint32_t>(d.id);
    tab.db_id = 1;
    tab.name = d.name;
    tab.acl_mask = SYS_ACL_MASK;
    tab.field_num = static_cast<int16_t>(d.col_num);
    tab.fields = fields_of(d);
    t->cols = cata_fields_of(d, tab.fields);
    t->obj = ZVDBObj{d.id, 1, d.schema_id, d.schema_id, 0, d.name, 0, true};
    t->is_sys = true;
    t->row_num = SYS_ROW_ESTIMATE;
    t->charset_no = static_cast<int32_t>(CS_ID_UTF8);
    return t;
}

CataTable* open_stored(const SysTabDef& d) {
    CataTable* t = new_sys_table(d, sizeof(CataTable));
    t->mem = create_link_mem(cata(), true);
    t->tab.kind = TAB_HEAP;
    t->tab.parti_num = t->tab.subparti_num = 1;
    t->gstore = sys_gstore_no(d.slot, d.id);
    t->tab.first_gstores = one_gstore(t->gstore);
    t->copy_num = SYS_COPY_NUM;
    t->chunk_size = SYS_CHUNK_SIZE;
    open_sys_indexes(t, d);
    open_sys_lobs(t, d);
    return t;
}

CataTable* open_virtual(int pos, const SysTabDef& d) {
    const VirtualSource& src = virtual_sources[-d.slot - 1];
    ZV_ASSERT(std::strcmp(src.name, d.name) == 0);
    if (src.maker) {
        CataTable* t = new_sys_table(d, sizeof(CataTable));
        t->tab.kind = TAB_VIRTUAL;
        VTable* vt = alloc_n<VTable>(cata(), 1);
        *vt = VTable{static_cast<uint32_t>(d.id), d.name, src.maker};
        sys_vtables[pos] = vt;
        return t;
    }
    auto* f = static_cast<FileTable*>(new_sys_table(d, sizeof(FileTable)));
    f->tab.kind = TAB_FILE;
    f->tab.file_kind = f->file_kind = src.file_kind;
    f->tab.file_path = f->path = src.path;
    if (src.file_kind == FILE_TEXT) {
        // The server's own log files: one row a line, tab-separated, UTF-8.
        f->row_delim = "\r\n";
        f->col_delim = "\t";
        f->text_cs = cs_utf8();
    }
    return f;
}

}  // namespace

void open_system_tables() {
    std::printf("Open all system tables...");
    std::fflush(stdout);
    for (int pos = 0; pos < SYS_TAB_NUM; ++pos) {
        const SysTabDef& d = sys_tab_defs[pos];
        CataTable* t = d.slot > 0 ? open_stored(d) : open_virtual(pos, d);
        sys_tables[pos] = &t->tab;
        // SYS_LGSTORES shares its id with SYS_GSTORES, which keeps the id
        // key: it is found by name only.
        cache_add_obj(1, d.schema_id, d.name, &t->obj);
    }
    std::printf("ok\r\n");
    std::fflush(stdout);
}

Table* get_sys_table(int32_t schema_id, const char* name) {
    if (!name) return nullptr;
    for (int pos = 0; pos < SYS_TAB_NUM; ++pos) {
        if (!sys_tables[pos] || !sys_name_eq(sys_tab_defs[pos].name, name)) continue;
        if (schema_id == 0 || schema_id == sys_tab_defs[pos].schema_id) return sys_tables[pos];
    }
    return nullptr;
}

const VTable* get_sys_vtable(int pos) { return pos >= 0 && pos < SYS_TAB_NUM ? sys_vtables[pos] : nullptr; }

}  // namespace zv::catalog
