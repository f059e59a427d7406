// The session's temporary tables: the list kept in DBC::temp_tables and
// the lookups open_table makes there; emptying a table, at the end of a
// transaction too; closing one, and all of them when the session ends;
// and the count of the sessions that hold a copy of each global temporary
// table, which keeps its definition from changing under them.
#include <cstddef>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "access/btree/btidx.h"
#include "access/gstore/gstore.h"
#include "access/store/store.h"
#include "catalog/dict/cata_sys_open.h"
#include "catalog/ids/cata_ids.h"
#include "access/fulltext/ftidx.h"
#include "access/rtree/rtidx.h"
#include "catalog/index/cata_idx_load.h"
#include "catalog/index/cata_index.h"
#include "catalog/scan/cata_scan.h"
#include "catalog/schema/cata_schema.h"
#include "catalog/table/cata_tab_load.h"
#include "catalog/table/cata_tab_open.h"
#include "catalog/table/cata_table.h"
#include "catalog/table/cata_temp.h"
#include "catalog/table/cata_temp_int.h"
#include "runtime/dbc.h"
#include "runtime/error.h"
#include "runtime/thd.h"

namespace zv::catalog {

namespace {

// Sessions holding a copy of each global temporary table (db, id).
std::mutex held_mutex;
std::map<std::pair<int32_t, int32_t>, int32_t> held;

void count_copy(const CataTable* t, int32_t delta) {
    if (t->tab.temp_type != TEMP_GLOBAL) return;
    const auto key = std::make_pair(static_cast<int32_t>(t->tab.db_id), static_cast<int32_t>(t->tab.id));
    std::lock_guard<std::mutex> g(held_mutex);
    if ((held[key] += delta) <= 0) held.erase(key);
}

DBC* session() {
    const Thd* thd = curr_thd();
    return thd ? thd->session : nullptr;
}

TempList* own_list() {
    DBC* s = session();
    return s ? temp_list(s, false) : nullptr;
}

bool in_schema(const CataTable* t, int32_t db, int32_t schema, const char* name) {
    return static_cast<int32_t>(t->tab.db_id) == db && (schema == 0 || t->obj.schema_id == schema) &&
           cata_name_eq(t->tab.name, name);
}

// The first member of a table's large-object store, shared by all its
// large-object columns; 0 without one.
uint32_t lob_store(const CataTable* t) { return t->tab.lob_num ? t->tab.lobs[0].gstores[0] : 0; }

// Whether nothing was stored in the table since it was made or emptied:
// its data chain is one member whose store never took a page.
bool untouched(const CataTable* t) {
    GStore rec{};
    if (!get_gstore(t->gstore, &rec) || rec.next_no != 0) return false;
    const Store* s = get_store(rec.store_no[0]);
    return s && s->hot_blk_no < 0 && s->root_blk_no < 0;
}

// Drops every store of t; a store already gone counts as dropped.
void drop_temp_stores(CataTable* t) {
    if (const uint32_t g = lob_store(t)) {
        drop_gstores(g);
        const_cast<uint32_t*>(t->tab.lobs[0].gstores)[0] = 0;
    }
    drop_gstores(t->gstore);
    t->gstore = 0;
    for (int i = 0; i < t->index_count; ++i) {
        BtParti& p = t->indexes[i]->lets[0];
        drop_gstores(p.first_gstore);
        p.first_gstore = 0;
    }
}

void release_ids(const TempEntry& e) {
    const CataTable* t = e.table;
    const auto db = static_cast<int32_t>(t->tab.db_id);
    if (t->temp_id < 0) release_temp_oid(db, t->temp_id);
    for (int i = 0; i < t->index_count; ++i)
        if (t->indexes[i]->index_id < 0) release_temp_oid(db, t->indexes[i]->index_id);
    for (const auto& s : e.seqs) release_temp_oid(db, s->obj.obj_id);
}

// Closes entry i of l: the stores go first, so that a failure to drop one
// leaves the table on the list for the session's end to try again.
void close_entry(TempList* l, size_t i) {
    CataTable* t = l->entries[i].table;
    drop_temp_stores(t);
    TempEntry e = std::move(l->entries[i]);
    l->entries.erase(l->entries.begin() + static_cast<std::ptrdiff_t>(i));
    count_copy(t, -1);
    release_ids(e);
    note_table_closed();
    free_table(t);
}

}  // namespace

TempList* temp_list(DBC* s, bool make) {
    if (!s->temp_tables && make) s->temp_tables = new TempList;
    return static_cast<TempList*>(s->temp_tables);
}

void add_temp_entry(CataTable* t, std::vector<std::unique_ptr<Sequence>> seqs) {
    DBC* s = session();
    if (!s) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    temp_list(s, true)->entries.push_back(TempEntry{t, std::move(seqs)});
    count_copy(t, +1);
}

CataTable* find_temp_table(int32_t db, int32_t id) {
    if (TempList* l = own_list())
        for (const TempEntry& e : l->entries)
            if (static_cast<int32_t>(e.table->tab.db_id) == db && static_cast<int32_t>(e.table->tab.id) == id)
                return e.table;
    return nullptr;
}

CataTable* find_temp_table(int32_t db, const char* name) {
    TempList* l = own_list();
    if (!l || l->entries.empty() || !name) return nullptr;
    int32_t schema = 0;
    const char* bare = name;
    if (const char* dot = std::strchr(name, '.')) {
        if (std::strchr(dot + 1, '.')) return nullptr;
        schema = get_schema_id(db, std::string(name, static_cast<size_t>(dot - name)).c_str());
        if (schema == 0) return nullptr;
        bare = dot + 1;
    }
    for (const TempEntry& e : l->entries)
        if (in_schema(e.table, db, schema, bare)) return e.table;
    return nullptr;
}

Sequence* find_temp_sequence(int32_t db, int32_t id) {
    if (TempList* l = own_list())
        for (const TempEntry& e : l->entries)
            for (const auto& s : e.seqs)
                if (s->obj.db_id == db && s->obj.obj_id == id) return s.get();
    return nullptr;
}

void close_temp_table(CataTable* t) {
    TempList* l = own_list();
    for (size_t i = 0; l && i < l->entries.size(); ++i)
        if (l->entries[i].table == t) return close_entry(l, i);
}

void close_temp_copy(int32_t db, int32_t id) {
    CataTable* t = find_temp_table(db, id);
    if (t && t->tab.temp_type == TEMP_GLOBAL) close_temp_table(t);
}

void empty_temp_table(CataTable* t) {
    truncate_gstores(t->gstore);
    t->row_num = 0;
    for (int i = 0; i < t->index_count; ++i) {
        CataIndex* ci = t->indexes[i];
        const uint32_t g = ci->lets[0].first_gstore;
        // A removal queued for an entry that goes now could meet an entry
        // of a new row at the same place.
        forget_btidx_deletes(&ci->bt);
        forget_rtidx_deletes(&ci->bt);
        forget_ftidx_deletes(&ci->bt);
        truncate_gstores(g);
        open_index_parti(ci, 0, g);
    }
    // An emptied large-object let would read as full: a new one replaces it.
    if (const uint32_t old = lob_store(t)) {
        const uint32_t g = new_temp_gstore(t, t->temp_id, STO_TEMP_LOB);
        load_gstores(g);
        const_cast<uint32_t*>(t->tab.lobs[0].gstores)[0] = g;
        drop_gstores(old);
    }
}

void end_trans_temp_tables(DBC* s) {
    if (TempList* l = temp_list(s, false))
        for (const TempEntry& e : l->entries)
            if (e.table->del_on_commit && !untouched(e.table)) empty_temp_table(e.table);
}

void close_session_temp_tables(DBC* s) {
    TempList* l = temp_list(s, false);
    if (!l) return;
    // A table whose stores cannot be dropped now leaves them to the next
    // start; the others go on.
    while (!l->entries.empty()) {
        const size_t last = l->entries.size() - 1;
        if (ex_run([&] { close_entry(l, last); }) != 0) {
            CataTable* t = l->entries[last].table;
            count_copy(t, -1);
            release_ids(l->entries[last]);
            l->entries.pop_back();
            note_table_closed();
            free_table(t);
        }
    }
    delete l;
    s->temp_tables = nullptr;
}

void check_gtemp_unused(int32_t db, int32_t id, const char* name) {
    int32_t others = 0;
    {
        std::lock_guard<std::mutex> g(held_mutex);
        auto it = held.find(std::make_pair(db, id));
        if (it != held.end()) others = it->second;
    }
    const CataTable* own = find_temp_table(db, id);
    if (own && own->tab.temp_type == TEMP_GLOBAL) --others;
    if (others > 0) rk_throw(LV_ERROR, ERR_GTEMP_IN_USE, name ? name : "");
}

int32_t table_temp_type(int32_t db, int32_t id) {
    ZVVar key{};
    var_set<int32_t>(&key, id);
    CScanPtr c(new CScan(db, cata_table(get_sys_table(0, "SYS_TABLES")), "TABLE_ID", &key, false));
    if (!c->begin() || !c->next()) return 0;
    return get_field_i4(c.get(), "TEMP_TYPE");
}

}  // namespace zv::catalog
