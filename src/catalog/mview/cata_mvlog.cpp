// Materialized-view logs on the catalog side. Organisation: the log table's
// description (its seven columns); the SYS_MVIEW_LOGS row; the record a
// loaded table carries; the read-only log table a query names.
#include "catalog/mview/cata_mvlog.h"

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include <strings.h>

#include "access/gstore/gstore.h"
#include "access/store/store.h"
#include "access/table/mview_log.h"
#include "catalog/dict/cata_sys_open.h"
#include "catalog/schema/cata_schema.h"
#include "catalog/scan/cata_scan.h"
#include "catalog/table/cata_store_free.h"
#include "catalog/table/cata_tab_open.h"
#include "catalog/table/cata_table.h"
#include "runtime/error.h"
#include "runtime/mem.h"
#include "runtime/thd.h"
#include "types/charset/cs_convert.h"
#include "types/type_null.h"
#include "types/type_table.h"

namespace zv::catalog {

namespace {

// Manages the change logs of tables, each made up of a store with the log's rows and a system
// table row naming that store. Creating and truncating a log make a new store and put its number
// into the row. Loading a table reads the row and attaches a log record, which closing detaches
// again. A query that names a log is led back to the logged table, and gets a separate descriptor
// over the store that table's record names.
const CataTable* logs_table() {
    const Table* t = get_sys_table(0, "SYS_MVIEW_LOGS");
    if (!t) rk_throw(LV_ERROR, ERR_TAB_NO_EXIST, "SYS_MVIEW_LOGS");
    return cata_table(t);
}

ZVVar int_key(int32_t v) {
    ZVVar k{};
    var_set<int32_t>(&k, v);
    return k;
}

CScanPtr log_row(int32_t db, int32_t table_id, bool update) {
    const ZVVar key = int_key(table_id);
    return CScanPtr(new CScan(db, logs_table(), "TABLE_ID", &key, update));
}

std::string log_name(const CataTable* t) { return std::string(MVLOG_PREFIX) + (t->tab.name ? t->tab.name : ""); }

// The description of t's log kept in gstore, in parent: the columns of
// access/table/mview_log.h, one partition, the logged table's ids.
CataTable* new_log_table(MemCtx* parent, const CataTable* t, uint32_t gstore, const char* name) {
    CataTable* l = new_cata_table(parent, name, MVL_COL_NUM);
    set_cata_column(l, MVL_TRANS_ID, "TRANS_ID", type_by_id(TypeID::BigInt), -1, false, false);
    set_cata_column(l, MVL_CHG_TIME, "CHG_TIME", type_by_id(TypeID::DateTime), -1, false, false);
    set_cata_column(l, MVL_ROWID, "ROWID", type_by_id(TypeID::RowId), -1, false, false);
    set_cata_column(l, MVL_CHG_TYPE, "CHG_TYPE", type_by_id(TypeID::Char), 1, false, false);
    set_cata_column(l, MVL_SYNC_POS, "SYNC_POS", type_by_id(TypeID::BigInt), -1, false, false);
    set_cata_column(l, MVL_OLD_ROW, "OLD_ROW", type_by_id(TypeID::Binary), -1, true, false);
    set_cata_column(l, MVL_NEW_ROW, "NEW_ROW", type_by_id(TypeID::Binary), -1, true, false);
    Table& tab = l->tab;
    // The log has no ids of its own: it shares the logged table's id and database.
    tab.id = t->tab.id;
    tab.db_id = t->tab.db_id;
    tab.kind = TAB_HEAP;
    l->gstore = gstore;
    // Points into the descriptor itself, so it is valid only as long as l is.
    tab.first_gstores = &l->gstore;
    l->obj = t->obj;
    // The copy of obj brought the logged table's name along; the log's own name replaces it.
    l->obj.name = tab.name;
    l->charset_no = t->charset_no;
    l->copy_num = t->copy_num;
    l->chunk_size = t->chunk_size;
    return l;
}

// The highest change position the log holds; 0 when empty.
int64_t max_sync_pos(const CataTable* log) {
    // No index and no key are given, so this reads the whole log; it runs each time a table with a
    // log is loaded.
    CScanPtr c(new CScan(0, log, nullptr, nullptr, false));
    int64_t top = 0;
    if (c->begin())
        while (c->next()) top = std::max(top, get_field_i8(c.get(), "SYNC_POS"));
    return top;
}

uint32_t new_log_store(const CataTable* t) {
    // A copy count of zero or less still gets one copy.
    const int copies = t->copy_num > 0 ? t->copy_num : 1;
    const int32_t id = static_cast<int32_t>(t->tab.id);
    const uint32_t g = create_gstore(static_cast<uint32_t>(id), copies, t->chunk_size, STO_DATA);
    // Registered right after the store is made, so that a failure in a later step of the statement
    // frees it too.
    free_store_on_abort(static_cast<int32_t>(t->tab.db_id), g, id);
    return g;
}

}  // namespace

bool has_mview_log_row(int32_t db, int32_t table_id) {
    CScanPtr c = log_row(db, table_id, false);
    return c->begin() && c->next();
}

void add_mview_log(const CataTable* t) {
    // Looked up before the store is made, so a missing system table raises without leaving a store
    // to free.
    const CataTable* s = logs_table();
    const uint32_t gstore = new_log_store(t);
    Record* r = new_cata_row(s);
    set_field_i4(r, s, "DB_ID", static_cast<int32_t>(t->tab.db_id));
    set_field_i4(r, s, "SCHEMA_ID", t->obj.schema_id);
    set_field_i4(r, s, "TABLE_ID", static_cast<int32_t>(t->tab.id));
    const std::string name = log_name(t);
    set_field_dbstr(r, s, "MVIEW_NAME", name.c_str());
    set_field_i4(r, s, "GSTO_NO", static_cast<int32_t>(gstore));
    // One clock reading serves both columns, so the base and the creation time are equal.
    const int64_t now = sys_func_now_us();
    set_field_i8(r, s, "MIN_SYNC_POS", now);
    set_field_i8(r, s, "CREATE_TIME", now);
    set_field_bool(r, s, "VALID", 1);
    insert_table_row(&s->tab, r);
}

uint32_t del_mview_log_row(int32_t db, int32_t table_id) {
    CScanPtr c = log_row(db, table_id, true);
    if (!c->begin() || !c->next()) return 0;
    // Read while the cursor still stands on the row. The store itself is not freed here; its
    // number is returned for the caller to deal with.
    const auto g = static_cast<uint32_t>(get_field_i4(c.get(), "GSTO_NO"));
    c->remove();
    return g;
}

void truncate_mview_log(CataTable* t, std::vector<OwnedStore>* old_stores) {
    const auto db = static_cast<int32_t>(t->tab.db_id);
    const auto id = static_cast<int32_t>(t->tab.id);
    CScanPtr c = log_row(db, id, true);
    // A table without a log is left alone, and no store is made for it.
    if (!c->begin() || !c->next()) return;
    const int32_t old = get_field_i4(c.get(), "GSTO_NO");
    const uint32_t g = new_log_store(t);
    const CataTable* s = logs_table();
    Record* r = new_cata_row(s);
    set_field_i4(r, s, "GSTO_NO", static_cast<int32_t>(g));
    // The emptied log numbers on above every change it held.
    const int64_t held = t->tab.mview_log ? t->tab.mview_log->last_pos.load() : 0;
    // Taking the larger value guards against a clock that lags behind the log: with a last
    // position of 5000 and a clock at 4800 the base becomes 5000.
    set_field_i8(r, s, "MIN_SYNC_POS", std::max(sys_func_now_us(), held));
    // Only the row changes. The record attached to t keeps the old store until the table is loaded
    // anew.
    c->update(r);
    // The old store is only handed over, since a rollback still needs it. Number 0 means there was
    // none.
    if (old != 0) old_stores->push_back({static_cast<uint32_t>(old), id});
}

void open_mview_log(CataTable* t) {
    CScanPtr c = log_row(static_cast<int32_t>(t->tab.db_id), static_cast<int32_t>(t->tab.id), false);
    // Without a row the table simply gets no log record, which the other functions take as "not
    // logged".
    if (!c->begin() || !c->next()) return;
    const auto g = static_cast<uint32_t>(get_field_i4(c.get(), "GSTO_NO"));
    const int64_t lowest = get_field_i8(c.get(), "MIN_SYNC_POS");
    MemCtx* m = table_mem(t);
    const std::string name = log_name(t);
    CataTable* l = new_log_table(m, t, g, name.c_str());
    // The store has to be loaded before max_sync_pos can scan the log further down.
    load_gstores(g);
    // Constructed in the table's memory, so it goes away with that memory and close_mview_log does
    // not delete it.
    auto* log = new (mc_alloc0(m, sizeof(MViewLog))) MViewLog;
    log->gstore = g;
    log->lowest_pos = lowest;
    log->log_tab = &l->tab;
    // An empty log yields 0, so the base wins. With a base of 1000 and changes up to 1007,
    // numbering resumes after 1007.
    log->last_pos.store(std::max(lowest, max_sync_pos(l)));
    t->tab.mview_log = log;
}

void close_mview_log(CataTable* t) {
    const MViewLog* log = t->tab.mview_log;
    if (!log) return;
    // Detached first, so that t no longer points to a log whose store and table are being
    // released.
    t->tab.mview_log = nullptr;
    cache_remove_gstores(log->gstore);
    free_cata_table(cata_table(const_cast<Table*>(log->log_tab)));
}

CataTable* open_mvlog_table(int32_t db, const char* name, uint32_t mode) {
    std::string s = name ? name : "";
    std::vector<std::string> parts;
    // Splits at each dot. Even an empty name yields one empty part, so parts[0] and parts.back()
    // exist.
    for (size_t at = 0;;) {
        const size_t dot = s.find('.', at);
        parts.push_back(s.substr(at, dot == std::string::npos ? std::string::npos : dot - at));
        if (dot == std::string::npos) break;
        at = dot + 1;
    }
    if (parts.size() > 3) rk_throw(LV_ERROR, OBJ_NAME_ERR, parts[0].c_str());
    // The first of three parts takes no part in the look-up; schema and name remain.
    if (parts.size() == 3) parts.erase(parts.begin());
    int32_t schema = static_cast<int32_t>(curr_thd()->schema_id);
    if (parts.size() == 2) {
        // The schema is resolved before the prefix is tested, so an unknown schema raises even
        // when the name is not that of a log.
        schema = get_schema_id(db, parts[0].c_str());
        if (schema < 1) rk_throw(LV_ERROR, SCHEMA_NOT_EXIST, parts[0].c_str());
    }
    const std::string& own = parts.back();
    const size_t plen = std::char_traits<char>::length(MVLOG_PREFIX);
    // The bare prefix is no log name: at least one character must follow it.
    if (own.size() <= plen || strncasecmp(own.c_str(), MVLOG_PREFIX, plen) != 0) return nullptr;
    char buf[CATA_NAME_MAX * 4 + 1];
    const ConvText dbname = utf2dbs(own.c_str(), buf, static_cast<int>(sizeof buf));
    ZVVar name_key{};
    SetStrVar(&name_key, dbname.text, static_cast<uint32_t>(dbname.len));
    const ZVVar schema_key = int_key(schema);
    int32_t table_id = 0;
    {
        // The inner block ends this scan before the logged table is opened.
        CScanPtr c(new CScan(db, logs_table(), "MVIEW_NAME", &name_key, false));
        // The name alone is not enough, as tables of the same name in two schemas have logs of the
        // same name.
        c->add_key("SCHEMA_ID", &schema_key);
        if (!c->begin() || !c->next()) return nullptr;
        table_id = get_field_i4(c.get(), "TABLE_ID");
    }
    // The logged table, held for the statement, carries the log's store.
    CataTable* t = open_table(db, table_id, static_cast<LockType>(mode));
    if (!t || !t->tab.mview_log) return nullptr;
    // A descriptor of its own in the current context leaves the one attached to the cached table
    // untouched when the mask is set below.
    CataTable* l = new_log_table(curr_mem(), t, t->tab.mview_log->gstore, own.c_str());
    // The insert, update and delete bits are left out, which makes the log read-only for the
    // query.
    l->tab.acl_mask = 1;
    return l;
}

}  // namespace zv::catalog
