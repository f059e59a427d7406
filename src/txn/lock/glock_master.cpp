// The global lock master's table: for every cluster-wide id, the nodes that
// hold it in which mode and the nodes that wait for it, first come first
// served, conversions ahead of new requests. A node converting its hold
// keeps it while it waits, as a transaction does in the lock table.
//
// Every routine runs under glock_tab_spin and only appends the answers to
// the caller's list: the caller delivers them once the mutex is released,
// so the master never takes a mutex of the lock table (its own node's
// answers included).
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "runtime/guard.h"
#include "runtime/mem.h"
#include "runtime/zv_assert.h"
#include "txn/lock/deadlock.h"
#include "txn/lock/glock.h"

namespace zv::txn {

namespace {

struct GLockItem;

struct GLockOwner {
    GLockOwner* next;
    uint64_t id;
    LockType mode;
    uint16_t node;
};

// One wait of one node for one item; a node may wait for several items.
struct GLockWaiter {
    GLockWaiter* next;       // in the item's queue
    GLockWaiter* node_next;  // among the waits of the same node
    GLockItem* item;
    uint16_t node;
    LockType mode;
    bool convert;
    int64_t wait_start;
};

struct GLockItem {
    GLockItem* bucket_next;
    GLockOwner* owners;  // newest first
    GLockWaiter* q_head;
    GLockWaiter* q_tail;
    uint64_t id;
    uint16_t counts[LOCK_MODES];
};

pthread_mutex_t glock_tab_spin = PTHREAD_MUTEX_INITIALIZER;
GLockItem** buckets = nullptr;
uint32_t bucket_n = 0;
BinMem* glock_mem = nullptr;
std::unordered_map<uint16_t, GLockWaiter*> node_waits;

uint32_t bucket_of(uint64_t id) { return static_cast<uint32_t>((id >> 32) + id) % bucket_n; }

GLockItem* find_gitem(uint64_t id) {
    for (GLockItem* it = buckets[bucket_of(id)]; it; it = it->bucket_next)
        if (it->id == id) return it;
    return nullptr;
}

GLockItem* get_gitem(uint64_t id) {
    if (GLockItem* it = find_gitem(id)) return it;
    GLockItem* it = static_cast<GLockItem*>(mc_alloc0(as_ctx(glock_mem), sizeof(GLockItem)));
    it->id = id;
    GLockItem*& head = buckets[bucket_of(id)];
    it->bucket_next = head;
    head = it;
    return it;
}

void free_gitem(GLockItem* item) {
    GLockItem** p = &buckets[bucket_of(item->id)];
    while (*p != item) p = &(*p)->bucket_next;
    *p = item->bucket_next;
    mc_free(as_ctx(glock_mem), item);
}

GLockOwner* find_gowner(const GLockItem* item, uint16_t node) {
    for (GLockOwner* o = item->owners; o; o = o->next)
        if (o->node == node) return o;
    return nullptr;
}

bool compatible_except(const GLockItem* item, LockType mode, LockType own) {
    return counts_compatible_except(item->counts, mode, own);
}

void count(GLockItem* item, LockType mode, int delta) {
    item->counts[mode - 1] = static_cast<uint16_t>(item->counts[mode - 1] + delta);
}

void add_owner(GLockItem* item, uint16_t node, LockType mode) {
    GLockOwner* o = static_cast<GLockOwner*>(mc_alloc0(as_ctx(glock_mem), sizeof(GLockOwner)));
    o->id = item->id;
    o->mode = mode;
    o->node = node;
    o->next = item->owners;
    item->owners = o;
    count(item, mode, 1);
}

void merge_owner(GLockItem* item, GLockOwner* o, LockType mode) {
    count(item, o->mode, -1);
    o->mode = lock_merge(o->mode, mode);
    count(item, o->mode, 1);
}

void remove_owner(GLockItem* item, GLockOwner* o) {
    GLockOwner** p = &item->owners;
    while (*p != o) p = &(*p)->next;
    *p = o->next;
    count(item, o->mode, -1);
    mc_free(as_ctx(glock_mem), o);
}

void grant_msg(std::vector<GlMsg>& out, uint16_t node, uint64_t id, LockType mode, int32_t result) {
    out.push_back(GlMsg{GL_LOCK_RES, 0, node, id, mode, LOCK_NONE, result});
}

// Asks every owner but the waiting nodes' own holds to give the lock back.
void ask_give_back(const GLockItem* item, std::vector<GlMsg>& out) {
    for (const GLockOwner* o = item->owners; o; o = o->next) {
        bool waits = false;
        for (const GLockWaiter* w = item->q_head; w && !waits; w = w->next) waits = w->node == o->node;
        if (!waits) out.push_back(GlMsg{GL_UNLOCK_REQ, 0, o->node, item->id, o->mode, LOCK_NONE, 0});
    }
}

void unlink_wait(GLockWaiter* w) {
    GLockWaiter** p = &node_waits[w->node];
    while (*p != w) p = &(*p)->node_next;
    *p = w->node_next;
}

// Whether a holder of item other than node waits, directly or through the
// items its own waits name, for an item that node holds.
bool reaches(uint16_t node, const GLockItem* item, std::unordered_set<uint16_t>& seen) {
    for (const GLockOwner* o = item->owners; o; o = o->next) {
        if (o->node == node || !seen.insert(o->node).second) continue;
        auto it = node_waits.find(o->node);
        for (const GLockWaiter* w = it == node_waits.end() ? nullptr : it->second; w; w = w->node_next) {
            if (find_gowner(w->item, node) || reaches(node, w->item, seen)) return true;
        }
    }
    return false;
}

// Grants the head waiters as far as they are compatible.
void grant_waiters(GLockItem* item, std::vector<GlMsg>& out) {
    while (GLockWaiter* w = item->q_head) {
        GLockOwner* o = find_gowner(item, w->node);
        const LockType own = o ? o->mode : LOCK_NONE;
        const LockType target = o ? lock_merge(own, w->mode) : w->mode;
        if (!compatible_except(item, target, own)) break;
        item->q_head = w->next;
        if (!item->q_head) item->q_tail = nullptr;
        if (o) merge_owner(item, o, w->mode);
        else add_owner(item, w->node, w->mode);
        grant_msg(out, w->node, item->id, w->mode, 1);
        unlink_wait(w);
        mc_free(as_ctx(glock_mem), w);
    }
}

void queue_node(GLockItem* item, uint16_t node, LockType mode, bool convert) {
    for (GLockWaiter* w = item->q_head; w; w = w->next)
        if (w->node == node) return;  // asked before: still queued
    GLockWaiter* w = static_cast<GLockWaiter*>(mc_alloc0(as_ctx(glock_mem), sizeof(GLockWaiter)));
    w->item = item;
    w->node = node;
    w->mode = mode;
    w->convert = convert;
    w->wait_start = lock_clock_seconds();
    GLockWaiter** link = &item->q_head;
    while (*link && (!convert || (*link)->convert)) link = &(*link)->next;
    w->next = *link;
    *link = w;
    if (!w->next) item->q_tail = w;
    w->node_next = node_waits[node];
    node_waits[node] = w;
}

void glock_locked(uint16_t node, uint64_t id, LockType mode, std::vector<GlMsg>& out) {
    GLockItem* item = get_gitem(id);
    GLockOwner* o = find_gowner(item, node);
    if (o && (lock_covers(o->mode, mode) || compatible_except(item, lock_merge(o->mode, mode), o->mode))) {
        merge_owner(item, o, mode);
        grant_msg(out, node, id, mode, 1);
        return;
    }
    if (!o && !item->q_head && compatible_except(item, mode, LOCK_NONE)) {
        add_owner(item, node, mode);
        grant_msg(out, node, id, mode, 1);
        return;
    }
    std::unordered_set<uint16_t> seen;
    if (reaches(node, item, seen)) {
        grant_msg(out, node, id, mode, -1);
        return;
    }
    queue_node(item, node, mode, o != nullptr);
    ask_give_back(item, out);
}

void gunlock_locked(uint16_t node, uint64_t id, std::vector<GlMsg>& out) {
    GLockItem* item = find_gitem(id);
    GLockOwner* o = item ? find_gowner(item, node) : nullptr;
    if (!o) return;
    remove_owner(item, o);
    grant_waiters(item, out);
    if (!item->owners) {
        ZV_ASSERT(!item->q_head);
        free_gitem(item);
    } else if (item->q_head) {
        ask_give_back(item, out);
    }
}

}  // namespace

void init_glock_mgr(int32_t lock_num, int32_t) {
    MutexGuard g(&glock_tab_spin);
    if (buckets) return;
    bucket_n = lock_bucket_count(lock_num);
    glock_mem = create_bin_mem(nullptr, bucket_n * 8 + 112000, false);
    buckets = static_cast<GLockItem**>(mc_alloc0(as_ctx(glock_mem), bucket_n * sizeof(GLockItem*)));
}

void sys_glock_i(uint16_t node, uint64_t id, LockType mode, std::vector<GlMsg>& out) {
    MutexGuard g(&glock_tab_spin);
    glock_locked(node, id, mode, out);
}

void sys_gunlock_i(uint16_t node, uint64_t id, std::vector<GlMsg>& out) {
    MutexGuard g(&glock_tab_spin);
    gunlock_locked(node, id, out);
}

LockType glock_node_mode(uint16_t node, uint64_t id) {
    MutexGuard g(&glock_tab_spin);
    const GLockItem* item = find_gitem(id);
    const GLockOwner* o = item ? find_gowner(item, node) : nullptr;
    return o ? o->mode : LOCK_NONE;
}

uint32_t sys_glocks_rows(MemCtx* ctx, GLockRow** rows) {
    MutexGuard g(&glock_tab_spin);
    uint32_t n = 0;
    for (uint32_t b = 0; b < bucket_n; ++b)
        for (GLockItem* it = buckets[b]; it; it = it->bucket_next) ++n;
    GLockRow* out = static_cast<GLockRow*>(mc_alloc0(ctx, (n ? n : 1) * sizeof(GLockRow)));
    uint32_t i = 0;
    for (uint32_t b = 0; b < bucket_n; ++b) {
        for (GLockItem* it = buckets[b]; it; it = it->bucket_next, ++i) {
            out[i].lock_type = static_cast<uint32_t>(it->id >> 60);
            out[i].lock_id = static_cast<int64_t>(it->id & LOCK_OBJ_MASK);
            std::snprintf(out[i].ref, sizeof out[i].ref, "[0]%d,[1]%d,[2]%d,[3]%d,[4]%d", it->counts[0],
                          it->counts[1], it->counts[2], it->counts[3], it->counts[4]);
        }
    }
    *rows = out;
    return n;
}

}  // namespace zv::txn
