// The node side of cluster-wide locks: requests decided from the node's
// grant, requests to the master, the hand-over of a lock when the local
// holders are done, and the master's answers.
//
// The master's answers addressed to this node are applied in place, in the
// order they were made, by one loop (deliver): an answer can start another
// request (a hand-over asks for the next waiter's mode), whose answer then
// joins the same loop instead of nesting.
#include <deque>

#include "runtime/error.h"
#include "runtime/zv_assert.h"
#include "txn/lock/glock.h"
#include "txn/lock/lock_int.h"
#include "txn/trans/trans.h"

namespace zv::txn {

GlockNetOps g_glock_net = {};

namespace {

// Answers to this node not yet applied, and whether a loop applies them,
// per partition: the master's answers to a request name its id alone, so
// they are applied under the partition the request was made under.
std::deque<GlMsg> self_inbox[LOCK_PARTS];
bool delivering[LOCK_PARTS] = {};
uint64_t master_req_n = 0;  // atomic

bool this_node_is_master() { return !g_glock_net.active_master || g_glock_net.active_master() == g_my_nid; }

void apply_answer(const GlMsg& m);

// Under the mutex of partition part.
void deliver(uint8_t part, std::vector<GlMsg>& out) {
    std::deque<GlMsg>& inbox = self_inbox[part];
    for (const GlMsg& m : out) {
        ZV_ASSERT(m.to != g_my_nid || part_index(m.id) == part);
        if (m.to == g_my_nid) inbox.push_back(m);
        else g_glock_net.send(m);  // only a cluster names other nodes
    }
    out.clear();
    if (delivering[part]) return;
    delivering[part] = true;
    while (!inbox.empty()) {
        GlMsg m = inbox.front();
        inbox.pop_front();
        apply_answer(m);
    }
    delivering[part] = false;
}

// Sends a request to the master, or runs the master's routine in place.
void to_master(GlMsgType type, uint64_t id, LockType mode, LockType new_mode) {
    __atomic_fetch_add(&master_req_n, 1, __ATOMIC_RELAXED);
    GlMsg req{type, g_my_nid, 0, id, mode, new_mode, 0};
    std::vector<GlMsg> out;
    if (!this_node_is_master()) {
        req.to = g_glock_net.active_master();
        g_glock_net.send(req);
        return;
    }
    if (type == GL_LOCK_REQ) sys_glock_i(g_my_nid, id, mode, out);
    else if (type == GL_CHG_REQ) sys_glock_i(g_my_nid, id, new_mode, out);
    else sys_gunlock_i(g_my_nid, id, out);
    deliver(part_index(id), out);
}

// Asks the master for mode: a conversion when the node owns a mode.
void ask_master(LockItem* item, LockType mode) {
    const LockType owned = static_cast<LockType>(item->own_gl);
    item->req_gl = static_cast<uint16_t>(mode);
    item->own_gl = LOCK_NONE;
    if (owned != LOCK_NONE) to_master(GL_CHG_REQ, item->id, owned, mode);
    else to_master(GL_LOCK_REQ, item->id, mode, LOCK_NONE);
}

void give_back(uint64_t id, LockType owned) {
    if (owned != LOCK_NONE) to_master(GL_UNLOCK_RES, id, owned, LOCK_NONE);
}

void grant_answer(LockItem* item, LockType mode) {
    item->own_gl = static_cast<uint16_t>(mode);
    item->req_gl = LOCK_NONE;
    settle_item(item);
}

// The master refused the head request: it would close a circle of nodes.
void refusal(LockItem* item) {
    item->req_gl = LOCK_NONE;
    Waiter* head = item->q_head;
    if (!head || head->kind != WAITER_THD) return;
    cancel_waiter(waiter_thd(head), WAKE_DEADLOCK);
    ++item_part(item)->cnt.dead_lock_n;
    if (item->q_head && item->q_head->kind == WAITER_THD && !item->owners) ask_master(item, static_cast<LockType>(item->q_head->mode));
}

void on_unlock_req(LockItem* item, LockType mode) {
    if (item->rel_wanted) return;
    item->rel_wanted = 1;
    if (item->owners || item->q_head) {
        Waiter* w = alloc_release_waiter(item);
        w->mode = mode;
        w->item = item;
        queue_waiter(item, w);
        ++item_part(item)->cnt.wait_n;
        return;
    }
    const LockType owned = static_cast<LockType>(item->own_gl);
    const uint64_t id = item->id;
    free_item(item);
    give_back(id, owned);
}

void apply_answer(const GlMsg& m) {
    LockItem* item = find_item(m.id);
    if (!item) return;  // an answer for an id no longer held
    if (m.type == GL_LOCK_RES && m.result == 1) grant_answer(item, m.mode);
    else if (m.type == GL_LOCK_RES && m.result == -1) refusal(item);
    else if (m.type == GL_UNLOCK_REQ) on_unlock_req(item, m.mode);
}

// The request decided from the node's grant: true when granted.
bool grant_locally(LockItem* item, TransCtl* t, LockOwner* o, LockType target) {
    if (!lock_covers(static_cast<LockType>(item->own_gl), target)) return false;
    if (o) {
        if (!compatible_except(item, target, o->mode)) return false;
        convert_hold(item, o, target);
        return true;
    }
    if (item->owners && (item->q_head || !compatible_except(item, target, LOCK_NONE))) return false;
    grant_new(item, t, target);
    return true;
}

}  // namespace

void glock_hand_over(LockItem* item, int woken) {
    Waiter* head = item->q_head;
    if (woken || !head) return;
    if (head->kind == WAITER_THD) {
        // A head request that only the node's grant holds back asks the
        // master at once for the grant combined with it: it never waits for
        // the node's other holders, which it can be granted beside (and
        // which may be waiting for its transaction). One that the local
        // holds refuse asks once they are gone.
        Thd* thd = waiter_thd(head);
        if (item->req_gl != LOCK_NONE) return;
        LockType own;
        const LockType target = waiter_target(item, thd, &own);
        if (!compatible_except(item, target, own)) return;
        const LockType owned = static_cast<LockType>(item->own_gl);
        ask_master(item, owned == LOCK_NONE ? target : lock_merge(owned, target));
        return;
    }
    if (item->owners) return;
    unqueue_waiter(item, head);
    --item_part(item)->cnt.wait_n;
    free_release_waiter(item, head);
    const LockType owned = static_cast<LockType>(item->own_gl);
    item->own_gl = LOCK_NONE;
    item->rel_wanted = 0;
    item->req_gl = LOCK_NONE;
    const uint64_t id = item->id;
    // The next waiter's request is made before the release is delivered,
    // so the item stays in the table while the master answers.
    if (item->q_head) {
        item->req_gl = static_cast<uint16_t>(item->q_head->mode);
        to_master(GL_LOCK_REQ, id, static_cast<LockType>(item->q_head->mode), LOCK_NONE);
    }
    give_back(id, owned);
}

void glock_settle(LockItem* item) {
    const LockType owned = static_cast<LockType>(item->own_gl);
    if (owned != LOCK_NONE && owned != LOCK_X) return;  // a shared grant stays cached
    const uint64_t id = item->id;
    free_item(item);
    if (owned == LOCK_X) give_back(id, owned);
}

namespace {

// glock past the slots: a function of its own, which works the bucket out
// again, so that the answered path saves no registers for the table's.
[[gnu::noinline]] int32_t glock_locked(uint64_t id, LockType mode, int32_t timeout_ms) {
    const uint32_t b = lock_bucket(id);
    if (timeout_ms >= 0 && timeout_ms < 10) timeout_ms = 10;
    Thd* thd = curr_thd();
    TransCtl* t = thd->curr_trans;
    PartGuard g(&lock_parts[bucket_part(b)].mutex);
    LockItem* item = get_item(id, b);
    ++item_part(item)->cnt.req_n;
    LockOwner* o = find_owner(item, t);
    if (o && lock_covers(o->mode, mode)) {
        note_asked_again(item, o);
        return 1;
    }
    const LockType held = o ? o->mode : LOCK_NONE;
    const LockType target = o ? lock_merge(o->mode, mode) : mode;
    if (grant_locally(item, t, o, target)) return 1;
    if (!wait_in_queue(g, thd, item, mode, held != LOCK_NONE, THD_WAIT_LOCK, timeout_ms)) return 0;
    return timeout_ms < 0 ? 1 : -1;
}

}  // namespace

int32_t glock(uint64_t id, LockType mode, int32_t timeout_ms) {
    if (mode == LOCK_NONE) return 1;
    id |= LOCK_GLOBAL_BIT;
    Thd* thd = curr_thd();
    ZV_ASSERT(thd && thd->curr_trans);
    // A mode the transaction holds already (a table's IS for each row):
    // the answer the table would give, without its mutex.
    const uint32_t b = lock_bucket(id);
    if (lock_covers(slot_hold(thd->curr_trans->held, id, bucket_part(b)), mode)) return count_fast_req(1);
    return glock_locked(id, mode, timeout_ms);
}

void gunlock(uint64_t id, LockType mode) { unlock(id | LOCK_GLOBAL_BIT, mode); }

int32_t chg_glock(uint64_t id, LockType old_mode, LockType new_mode, int32_t timeout_ms) {
    if (old_mode == new_mode) return 1;
    gunlock(id, old_mode);
    return glock(id, new_mode, timeout_ms);
}

void on_glock_res(uint64_t id, LockType mode, int32_t result) {
    PartGuard g(part_mutex(id));
    std::vector<GlMsg> out{GlMsg{GL_LOCK_RES, 0, g_my_nid, id, mode, LOCK_NONE, result}};
    deliver(part_index(id), out);
}

void on_gunlock_req(uint64_t id, LockType mode) {
    PartGuard g(part_mutex(id));
    std::vector<GlMsg> out{GlMsg{GL_UNLOCK_REQ, 0, g_my_nid, id, mode, LOCK_NONE, 0}};
    deliver(part_index(id), out);
}

uint64_t glock_master_req_n() { return __atomic_load_n(&master_req_n, __ATOMIC_RELAXED); }

}  // namespace zv::txn
