// The commit and rollback callbacks that free object stores, guarded by
// the owner recorded in each chain's head; then the log record that lets
// the start-up free what a crash kept those callbacks from freeing.
//
// Why the start-up may free a logged chain: every chain logged here was
// made for, or given up by, a table or index, and is reached only through
// the catalog row that names it. After the repair the catalog holds exactly
// the committed rows; a logged chain no row names belongs to nothing (its
// creation rolled back, its drop committed, or a TRUNCATE, a rebuild or
// an ALTER replaced it, or was undone), so nobody can reach it. A chain a
// row names is kept, whatever the log says.
#include "catalog/table/cata_store_free.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "access/gstore/gstore.h"
#include "access/store/store.h"
#include "catalog/dict/cata_sys_open.h"
#include "catalog/part/cata_part_rows.h"
#include "catalog/scan/cata_scan.h"
#include "catalog/table/cata_table.h"
#include "runtime/byte_at.h"
#include "runtime/mem.h"
#include "runtime/sys_state.h"
#include "runtime/zv_assert.h"
#include "txn/log/xlog.h"
#include "txn/log/xlog_put.h"
#include "txn/log/xlog_type.h"
#include "txn/trans/trans.h"
#include "txn/trans/trans_xlog.h"

namespace zv::catalog {

void (*g_drop_step_hook)(int step) = nullptr;

namespace {

struct StoreList {
    int32_t db;
    uint32_t count;
    OwnedStore stores[1];
};

struct Logged {
    int32_t db;
    OwnedStore s;
    bool operator==(const Logged& o) const { return db == o.db && s.gstore == o.s.gstore && s.obj_id == o.s.obj_id; }
};

// Chains logged for freeing and not freed yet. A checkpoint moves the
// roll-forward start past their record, so it logs them again right after
// its own, in room the log keeps for that (RELOG_ROOM a chain, kept before a
// chain joins the list and given back after it left); copies, as a crash
// test may end the transaction that owns the list.
std::mutex pending_mutex;
std::vector<Logged> pending;

// The record: header; 8 database (i32); 12 count (u32); from 16, count
// pairs of chain head (u32) and object (i32).
constexpr uint32_t OBJ_STORES_HDR = XLOG_HDR_SIZE + 8;
constexpr uint32_t OBJ_STORES_MAX = 4096;
// A chain's record of its own, framed in the log.
constexpr int64_t RELOG_ROOM = OBJ_STORES_HDR + 8 + XFRAME_EXTRA;

void add_pending(int32_t db, const OwnedStore* s, uint32_t n) {
    xlog_add_ckpt_tail(RELOG_ROOM * n);
    std::lock_guard<std::mutex> g(pending_mutex);
    for (uint32_t i = 0; i < n; ++i) pending.push_back({db, s[i]});
}
void add_pending(const StoreList* l) { add_pending(l->db, l->stores, l->count); }

void drop_pending(int32_t db, const OwnedStore* s, uint32_t n) {
    int64_t gone = 0;
    {
        std::lock_guard<std::mutex> g(pending_mutex);
        for (uint32_t i = 0; i < n; ++i) {
            auto it = std::find(pending.begin(), pending.end(), Logged{db, s[i]});
            if (it == pending.end()) continue;
            pending.erase(it);
            ++gone;
        }
    }
    xlog_add_ckpt_tail(-RELOG_ROOM * gone);
}
void drop_pending(const StoreList* l) { drop_pending(l->db, l->stores, l->count); }

// One record of n chains of database db into rec (OBJ_STORES_HDR + 8 n
// bytes); n at most OBJ_STORES_MAX.
void make_stores_rec(uint8_t* rec, int32_t db, const OwnedStore* s, uint32_t n) {
    xlog_set_header(rec, X_OBJ_STORES, 0);
    byte_at::put(rec, XLOG_HDR_SIZE, db);
    byte_at::put(rec, XLOG_HDR_SIZE + 4, n);
    for (uint32_t i = 0; i < n; ++i) {
        byte_at::put(rec, OBJ_STORES_HDR + 8 * i, s[i].gstore);
        byte_at::put(rec, OBJ_STORES_HDR + 8 * i + 4, s[i].obj_id);
    }
}

// Frees the list's chains; they leave the pending list even when a free
// raises (the start-up still meets their record). The units of the stores
// this node dropped are free for new stores at once (a table made next
// takes them, and the data files do not grow under churn): the freeing's
// checkpoint keeps a replay from bringing the dropped stores' changes back
// onto them.
void free_list(void* arg) {
    const auto* l = static_cast<const StoreList*>(arg);
    struct Done {
        const StoreList* l;
        ~Done() { drop_pending(l); }
    } done{l};
    for (uint32_t i = 0; i < l->count; ++i) free_owned_store(l->stores[i].gstore, l->stores[i].obj_id);
    free_droped_stores(true);
}

// Held chains the committed install made the rows name: kept, they need
// no more relogging.
void release_list(void* arg) { drop_pending(static_cast<const StoreList*>(arg)); }

// The last step of a drop, after its commit.
void free_committed(void* arg) {
    if (g_drop_step_hook) g_drop_step_hook(DROP_STEP_FREE);
    free_list(arg);
}

// Chains roll-forward met (start-up thread only).
std::vector<Logged> logged;

void log_stores(int32_t db, const OwnedStore* s, size_t n) {
    uint8_t rec[OBJ_STORES_HDR + OBJ_STORES_MAX * 8];
    while (n) {
        const uint32_t k = static_cast<uint32_t>(std::min<size_t>(n, OBJ_STORES_MAX));
        make_stores_rec(rec, db, s, k);
        reg_redo_item(rec, static_cast<uint16_t>(OBJ_STORES_HDR + 8 * k));
        s += k;
        n -= k;
    }
}

int redo_obj_stores(const uint8_t* rec, uint32_t len) {
    if (len < OBJ_STORES_HDR) return 0;
    const int32_t db = byte_at::get<int32_t>(rec, XLOG_HDR_SIZE);
    const uint32_t n = byte_at::get<uint32_t>(rec, XLOG_HDR_SIZE + 4);
    if (n > OBJ_STORES_MAX || len < OBJ_STORES_HDR + 8 * n) return 0;
    for (uint32_t i = 0; i < n; ++i)
        logged.push_back({db, {byte_at::get<uint32_t>(rec, OBJ_STORES_HDR + 8 * i),
                               byte_at::get<int32_t>(rec, OBJ_STORES_HDR + 8 * i + 4)}});
    return 1;
}

// A chain made for an object, as an undo record of the making
// transaction: the start-up's backward walk meets it for a transaction the
// crash left unfinished however far back it lies. Undo header; 24 database
// (i32); 28 chain head (u32); 32 object (i32).
constexpr uint32_t OBJ_STORE_UNDO_LEN = XUNDO_HDR_SIZE + 12;

void log_made_store(int32_t db, const OwnedStore& s) {
    TransCtl* t = curr_trans();
    place_due_cmd_mark(t);
    uint8_t rec[OBJ_STORE_UNDO_LEN];
    make_undo_hdr(rec, X_UNDO_OBJ_STORE, XUndoHdr{t->last_undo, t->tid});
    byte_at::put(rec, XUNDO_HDR_SIZE, db);
    byte_at::put(rec, XUNDO_HDR_SIZE + 4, s.gstore);
    byte_at::put(rec, XUNDO_HDR_SIZE + 8, s.obj_id);
    t->cmd_wrote = 1;
    if (const uint64_t pos = reg_redo_item(rec, OBJ_STORE_UNDO_LEN)) {
        t->last_undo = pos;
        add_undo_debt(OBJ_STORE_UNDO_LEN, nullptr);
    }
}

// Roll-forward and the start-up's roll-back collect the chain; a rollback
// while running leaves it to the rollback callback.
int collect_made_store(const uint8_t* rec, uint32_t len) {
    if (len < OBJ_STORE_UNDO_LEN) return 0;
    logged.push_back({byte_at::get<int32_t>(rec, XUNDO_HDR_SIZE),
                      {byte_at::get<uint32_t>(rec, XUNDO_HDR_SIZE + 4), byte_at::get<int32_t>(rec, XUNDO_HDR_SIZE + 8)}});
    return 1;
}

int undo_made_store(const uint8_t* rec, uint32_t len) {
    if (sys_state.load() != SYS_RECOVERING) return len >= OBJ_STORE_UNDO_LEN;
    return collect_made_store(rec, len);
}

// Every chain a catalog row of db names: the stores of tables, indexes,
// their partitions and large-object columns. A list column holds 4-byte
// numbers.
std::unordered_set<uint32_t> named_chains(int32_t db) {
    struct Col {
        const char* table;
        const char* column;
        bool list;
    };
    static constexpr Col cols[] = {
        {"SYS_TABLES", "GSTO_NO", false},     {"SYS_INDEXES", "GSTO_NO", false},
        {"SYS_PARTIS", "GSTO_NOS", true},     {"SYS_IDX_PARTIS", "GSTO_NOS", true},
        {"SYS_LOBS", "LOB_GSTOS", true},      {"SYS_MVIEW_LOGS", "GSTO_NO", false},
    };
    std::unordered_set<uint32_t> out;
    for (const Col& col : cols) {
        const Table* t = get_sys_table(0, col.table);
        ZV_ASSERT(t);
        CScanPtr c(new CScan(db, cata_table(t), nullptr, nullptr, false));
        if (!c->begin()) continue;
        while (c->next()) {
            if (!col.list) {
                out.insert(static_cast<uint32_t>(get_field_i4(c.get(), col.column)));
                continue;
            }
            for (uint32_t g : get_part_chains(c.get(), col.column)) out.insert(g);
        }
    }
    return out;
}

// Logged as the commit or rollback begins, before its end record, so
// that the shortest stretch of log separates it from the freeing. A
// rollback logs the chains too: the records of their making may lie before
// the roll-forward start, and after the end record nothing else names them.
void log_list(void* arg) {
    const auto* l = static_cast<const StoreList*>(arg);
    add_pending(l);
    log_stores(l->db, l->stores, l->count);
}

StoreList* trans_list(int32_t db, const OwnedStore* s, uint32_t n) {
    const uint32_t size = static_cast<uint32_t>(sizeof(StoreList) + n * sizeof(OwnedStore));
    auto* l = static_cast<StoreList*>(mc_alloc0(as_ctx(curr_trans()->mem), size));
    l->db = db;
    l->count = n;
    if (n) std::memcpy(l->stores, s, n * sizeof(OwnedStore));
    return l;
}

}  // namespace

bool free_owned_store(uint32_t gstore, int32_t obj_id) {
    GStore rec{};
    if (gstore == 0 || !get_gstore(gstore, &rec)) return false;
    if (!gsto_is_head(rec) || rec.obj_id != static_cast<uint32_t>(obj_id)) return false;
    drop_gstores(gstore);
    return true;
}

void free_stores_at_commit(int32_t db, const std::vector<OwnedStore>& stores) {
    if (stores.empty()) return;
    StoreList* l = trans_list(db, stores.data(), static_cast<uint32_t>(stores.size()));
    on_trans_commit(log_list, l);
    on_trans_committed(free_committed, l);
}

void free_store_on_abort(int32_t db, uint32_t gstore, int32_t obj_id) {
    const OwnedStore s{gstore, obj_id};
    StoreList* l = trans_list(db, &s, 1);
    on_trans_abort(log_list, l);
    on_trans_abort2(free_list, l);
    log_made_store(db, s);
}

void hold_new_stores(int32_t db, const std::vector<OwnedStore>& stores) {
    if (stores.empty()) return;
    add_pending(db, stores.data(), static_cast<uint32_t>(stores.size()));
    log_stores(db, stores.data(), stores.size());
}

void free_held_stores(int32_t db, const std::vector<OwnedStore>& stores) {
    struct Done {
        int32_t db;
        const std::vector<OwnedStore>& s;
        ~Done() { drop_pending(db, s.data(), static_cast<uint32_t>(s.size())); }
    } done{db, stores};
    for (const OwnedStore& s : stores) free_owned_store(s.gstore, s.obj_id);
    free_droped_stores(true);
}

void install_held_stores(int32_t db, const std::vector<OwnedStore>& stores) {
    if (stores.empty()) return;
    StoreList* l = trans_list(db, stores.data(), static_cast<uint32_t>(stores.size()));
    on_trans_committed(release_list, l);
    on_trans_abort2(free_list, l);
}

void init_store_free_xlog() {
    register_xlog_type(X_OBJ_STORES, "XObjStores", redo_obj_stores);
    register_xlog_type(X_UNDO_OBJ_STORE, "undo object store", collect_made_store, undo_made_store);
}

void relog_pending_stores(XlogTail* tail) {
    std::lock_guard<std::mutex> g(pending_mutex);
    // The room was kept for every chain before it joined the list.
    ZV_ASSERT(pending.size() * static_cast<uint64_t>(RELOG_ROOM) <= tail->room);
    for (const Logged& l : pending) {
        std::vector<uint8_t>& rec = tail->recs.emplace_back(OBJ_STORES_HDR + 8);
        make_stores_rec(rec.data(), l.db, &l.s, 1);
    }
}

int free_unowned_stores() {
    std::vector<Logged> list;
    list.swap(logged);
    if (list.empty()) return 0;
    int freed = 0;
    begin_command(false);
    try {
        std::unordered_map<int32_t, std::unordered_set<uint32_t>> named;
        for (const Logged& l : list) {
            auto it = named.find(l.db);
            if (it == named.end()) it = named.emplace(l.db, named_chains(l.db)).first;
            if (!it->second.contains(l.s.gstore) && free_owned_store(l.s.gstore, l.s.obj_id)) ++freed;
        }
        stop_trans();
    } catch (...) {
        abort_trans();
        throw;
    }
    return freed;
}

}  // namespace zv::catalog
