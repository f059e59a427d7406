// Foreign-key records. Organisation: the lookups of one table's records;
// resolving a key's two column lists and choosing the parent's index;
// attaching one CheckFKey to its parent; the child's and the parent's
// loads; and the detach that runs before a table is freed.
//
// Attaching and detaching change a table other than the one being loaded
// or freed, which statements may be using. They run one at a time under
// fk_link_mutex; the other table's list is changed only by publishing a
// new one (add_table_cons, disable_table_cons), a detached FkeyCons stays
// in its table's memory with child null, and a CheckFKey is published by
// storing ref_table last.
#include "catalog/cons/cata_fkey.h"

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "catalog/cache/cata_cache.h"
#include "catalog/cons/cata_cons.h"
#include "catalog/dict/cata_sys_open.h"
#include "catalog/index/cata_index.h"
#include "catalog/scan/cata_scan.h"
#include "catalog/table/cata_table.h"
#include "runtime/mem.h"
#include "runtime/trace.h"

namespace zv::catalog {

namespace {

std::mutex fk_link_mutex;

int32_t* new_cols(MemCtx* m, int32_t n) {
    return static_cast<int32_t*>(mc_alloc0(m, static_cast<uint32_t>(n + 1) * static_cast<uint32_t>(sizeof(int32_t))));
}

// The column numbers of the names in t; empty when one does not resolve.
std::vector<int32_t> resolve(const CataTable* t, const std::vector<std::string>& names) {
    std::vector<int32_t> out;
    for (const std::string& n : names) {
        const int no = get_field_no(t, n.c_str());
        if (no < 0) return {};
        out.push_back(no);
    }
    return out;
}

// The parent's primary or unique index whose key is exactly the columns of
// ref (in any order); own and ref are put into its key order. Null: none.
CataIndex* pick_fk_index(const CataTable* p, std::vector<int32_t>* own, std::vector<int32_t>* ref) {
    const size_t n = ref->size();
    // An index-organized table's key is its organizing index.
    const int count = p->index_count + (p->org_index ? 1 : 0);
    for (int i = 0; i < count; ++i) {
        CataIndex* ci = i < p->index_count ? p->indexes[i] : p->org_index;
        if (!(ci->is_primary || ci->is_unique) || static_cast<size_t>(ci->idx.key_num) != n) continue;
        std::vector<int32_t> o(n), r(n);
        std::vector<bool> used(n, false);
        bool all = true;
        for (size_t k = 0; k < n && all; ++k) {
            all = false;
            for (size_t j = 0; j < n; ++j)
                if (!used[j] && ci->idx.keys[j] == (*ref)[k]) {
                    used[j] = true;
                    o[j] = (*own)[k];
                    r[j] = (*ref)[k];
                    all = true;
                    break;
                }
        }
        if (!all) continue;
        *own = o;
        *ref = r;
        return ci;
    }
    return nullptr;
}

const ConsRow* fk_row(const CataTable* t, const char* name) {
    for (int i = 0; i < t->cons_row_num; ++i)
        if (t->cons_rows[i].type == CONS_T_FOREIGN && cata_name_eq(t->cons_rows[i].name, name)) return &t->cons_rows[i];
    return nullptr;
}

// Completes fk of child c against parent p and gives p its FkeyCons,
// unless the referenced columns have no unique index (trace line).
void attach(CataTable* c, CheckFKey* fk, CataTable* p) {
    int pos = 0;
    std::vector<int32_t> own = resolve(c, key_names(fk->define, &pos));
    std::vector<int32_t> ref = resolve(p, key_names(fk->define, &pos));
    if (own.empty() || ref.size() != own.size()) {
        reg_sys_trace("CONS_LOAD", "table (%s): foreign key (%s) does not match table (%s); left unresolved",
                      c->tab.name, fk->name, p->tab.name);
        return;
    }
    CataIndex* idx = pick_fk_index(p, &own, &ref);
    if (!idx) {
        reg_sys_trace("CONS_LOAD", "table (%s): foreign key (%s) finds no unique key of table (%s); left unresolved",
                      c->tab.name, fk->name, p->tab.name);
        return;
    }
    const int32_t n = fk->key_count;
    if (!find_fkey_cons(p, static_cast<int32_t>(c->tab.id), fk->name)) {
        // Built whole before add_table_cons publishes it.
        const ConsRow* row = fk_row(c, fk->name);
        MemCtx* m = table_mem(p);
        auto* fc = static_cast<FkeyCons*>(mc_alloc0(m, sizeof(FkeyCons)));
        fc->name = mc_strdup(m, fk->name);
        fc->child_id = static_cast<int32_t>(c->tab.id);
        fc->key_count = n;
        fc->own_cols = new_cols(m, n);
        fc->child_cols = new_cols(m, n);
        std::memcpy(fc->own_cols, ref.data(), ref.size() * sizeof(int32_t));
        std::memcpy(fc->child_cols, own.data(), own.size() * sizeof(int32_t));
        fc->child = c;
        fc->delete_action = row ? row->delete_action : 'n';
        fc->update_action = row ? row->update_action : 'n';
        add_table_cons(p, Constraint{CONS_REFERENCED, row && row->enabled, false, n, fc->own_cols, fc});
    }
    std::memcpy(fk->own_cols, own.data(), own.size() * sizeof(int32_t));
    std::memcpy(fk->ref_cols, ref.data(), ref.size() * sizeof(int32_t));
    fk->ref_index = idx;
    fk->ref_table_kind = p->tab.kind;
    __atomic_store_n(&fk->ref_table, p, __ATOMIC_RELEASE);
}

CataTable* cached(const CataTable* t, int32_t id) {
    return table_of_obj(cache_get_obj(static_cast<int32_t>(t->tab.db_id), id));
}

// Detaches the live FkeyCons of child_id's key name in p: disabled in p's
// list, its child cleared; the record stays with p's memory.
void detach_fkey_cons(CataTable* p, int32_t child_id, const char* name) {
    for (int i = 0; i < p->tab.cons_num; ++i) {
        const Constraint& c = p->tab.cons[i];
        if (c.kind != CONS_REFERENCED) continue;
        auto* fc = static_cast<FkeyCons*>(c.obj);
        if (!fc->child || fc->child_id != child_id || !cata_name_eq(fc->name, name)) continue;
        disable_table_cons(p, i);
        __atomic_store_n(&fc->child, nullptr, __ATOMIC_RELEASE);
        return;
    }
}

void detach_check_fkey(CheckFKey* fk) {
    __atomic_store_n(&fk->ref_table, nullptr, __ATOMIC_RELEASE);
    fk->ref_index = nullptr;
    fk->ref_table_kind = 0;
}

}  // namespace

CheckFKey* find_check_fkey(const CataTable* t, const char* name) {
    for (int i = 0; i < t->tab.cons_num; ++i)
        if (t->tab.cons[i].kind == CONS_FKEY) {
            auto* fk = static_cast<CheckFKey*>(t->tab.cons[i].obj);
            if (cata_name_eq(fk->name, name)) return fk;
        }
    return nullptr;
}

FkeyCons* find_fkey_cons(const CataTable* t, int32_t child_id, const char* name) {
    for (int i = 0; i < t->tab.cons_num; ++i)
        if (t->tab.cons[i].kind == CONS_REFERENCED) {
            auto* fc = static_cast<FkeyCons*>(t->tab.cons[i].obj);
            if (fc->child && fc->child_id == child_id && cata_name_eq(fc->name, name)) return fc;
        }
    return nullptr;
}

void load_table_fkeys(CataTable* t) {
    MemCtx* m = table_mem(t);
    for (int i = 0; i < t->cons_row_num; ++i) {
        const ConsRow& r = t->cons_rows[i];
        if (r.type != CONS_T_FOREIGN) continue;
        int pos = 0;
        const std::vector<int32_t> own = resolve(t, key_names(r.define, &pos));
        if (own.empty()) {
            reg_sys_trace("CONS_LOAD", "table (%s): foreign key (%s) names a column that does not exist; skipped",
                          t->tab.name, r.name);
            continue;
        }
        const auto n = static_cast<int32_t>(own.size());
        auto* fk = static_cast<CheckFKey*>(mc_alloc0(m, sizeof(CheckFKey)));
        fk->name = r.name;
        fk->ref_table_id = r.ref_table_id;
        fk->key_count = n;
        fk->own_cols = new_cols(m, n);
        fk->ref_cols = new_cols(m, n);
        std::memcpy(fk->own_cols, own.data(), own.size() * sizeof(int32_t));
        fk->match_type = r.match_type;
        fk->define = r.define;
        const bool deferred = t->tab.kind == TAB_HEAP && r.deferrable && r.init_deferred;
        add_table_cons(t, Constraint{CONS_FKEY, r.enabled, deferred, n, fk->own_cols, fk});
        const std::lock_guard<std::mutex> g(fk_link_mutex);
        CataTable* p = r.ref_table_id == static_cast<int32_t>(t->tab.id) ? t : cached(t, r.ref_table_id);
        if (p) attach(t, fk, p);
    }
}

void attach_referencing_fkeys(CataTable* t) {
    ZVVar key{};
    var_set<int32_t>(&key, static_cast<int32_t>(t->tab.id));
    CScanPtr c(new CScan(static_cast<int32_t>(t->tab.db_id), cata_table(get_sys_table(0, "SYS_CONSTRAINTS")),
                         "REF_TABLE_ID", &key, false));
    if (!c->begin()) return;
    while (c->next()) {
        if (get_field_char(c.get(), "CONS_TYPE") != CONS_T_FOREIGN) continue;
        const int32_t child_id = get_field_i4(c.get(), "TABLE_ID");
        const char* name = get_field_str(c.get(), "CONS_NAME");
        if (!name || child_id == static_cast<int32_t>(t->tab.id)) continue;
        const std::lock_guard<std::mutex> g(fk_link_mutex);
        CataTable* child = cached(t, child_id);
        CheckFKey* fk = child ? find_check_fkey(child, name) : nullptr;
        if (fk && !fk->ref_table && fk->ref_table_id == static_cast<int32_t>(t->tab.id)) attach(child, fk, t);
    }
}

void detach_table_fkeys(CataTable* t) {
    const std::lock_guard<std::mutex> g(fk_link_mutex);
    for (int i = 0; i < t->tab.cons_num; ++i) {
        const Constraint& c = t->tab.cons[i];
        if (c.kind == CONS_FKEY) {
            auto* fk = static_cast<CheckFKey*>(c.obj);
            if (fk->ref_table && fk->ref_table != t) detach_fkey_cons(fk->ref_table, static_cast<int32_t>(t->tab.id), fk->name);
            detach_check_fkey(fk);
        } else if (c.kind == CONS_REFERENCED) {
            auto* fc = static_cast<FkeyCons*>(c.obj);
            if (!fc->child || fc->child == t) continue;
            CheckFKey* fk = find_check_fkey(fc->child, fc->name);
            if (fk && fk->ref_table == t) detach_check_fkey(fk);
            __atomic_store_n(&fc->child, nullptr, __ATOMIC_RELEASE);
        }
    }
}

}  // namespace zv::catalog
