// Waiting for buffer locks and handing them over: the lock word under the
// group mutex, the FIFO of waiting threads, and the claims that free or
// write a buffer. A granter updates the buffer for a waiter before it posts
// the waiter's semaphore.
#include <cassert>

#include "storage/buffer/buff_pool.h"
#include "storage/space/space.h"

namespace zv::storage {

namespace {

// Waiters are told how their wait ended through their requested mode:
// the mode itself (granted), 0 (failed) or this (retry).
constexpr uint32_t WAIT_RETRY = 0xFF;

void wait_push(Buffer* b, Thd* t) {
    t->next_waiter = nullptr;
    if (b->last_waiter) b->last_waiter->next_waiter = t;
    else b->waiters = t;
    b->last_waiter = t;
}

Thd* wait_pop(Buffer* b) {
    Thd* t = b->waiters;
    if (!t) return nullptr;
    b->waiters = t->next_waiter;
    if (!b->waiters) b->last_waiter = nullptr;
    t->next_waiter = nullptr;
    return t;
}

// With the queue empty nobody needs a hand-over any more.
void settle_waiters(Buffer* b) {
    if (!b->waiters) __atomic_fetch_and(&b->pin, ~PIN_WAITERS, __ATOMIC_ACQ_REL);
}

// After the holders dropped to 0 with waiters queued: the first waiter
// gets X, or the leading S waiters get S. A fast S lock may have come in
// meanwhile; then an X waiter keeps waiting, and that holder's release
// hands over.
void hand_over(const BuffPool* p, BuffGroup* g, Buffer* b) {
    Thd* w = b->waiters;
    if (!w) {
        settle_waiters(b);
        return;
    }
    if (w->lock_mode != BUF_LOCK_X) {
        wakeup_buff_waiter(p, g, b);
        return;
    }
    uint32_t v = buff_pin(b);
    do {
        if (!pin_allows(v, BUF_LOCK_X)) return;
    } while (!pin_cas(b, v, (v | PIN_X) + 1));
    wait_pop(b);
    on_x_grant(p, g, b);
    touch_buff(b);
    settle_waiters(b);
    sem_post(&w->sem);
}

}  // namespace

WaitEnd lock_or_wait(const BuffPool* p, BuffGroup* g, GroupGuard& gl, Buffer* b, int mode) {
    uint32_t v = buff_pin(b);
    for (;;) {
        if (pin_allows(v, mode)) {
            if (!pin_cas(b, v, mode == BUF_LOCK_X ? (v | PIN_X) + 1 : v + 1)) continue;
            if (mode == BUF_LOCK_X) on_x_grant(p, g, b);
            touch_buff(b);
            return WaitEnd::granted;
        }
        if (pin_cas(b, v, v | PIN_WAITERS)) break;
    }
    Thd* t = buff_thd();
    t->lock_mode = static_cast<uint32_t>(mode);
    drain_thd_sem(t);
    wait_push(b, t);
    const uint64_t what = static_cast<uint64_t>(b->space->id) << 32 | b->blk_no;
    gl.unlock();
    thd_set_state(t, THD_WAIT_BUFF_LOCK);
    __atomic_store_n(&t->wait_obj, what, __ATOMIC_RELAXED);
    sleep_thd_sem(t);
    __atomic_store_n(&t->wait_obj, 0, __ATOMIC_RELAXED);
    thd_set_state(t, THD_RUNNING);
    gl.lock();
    if (t->lock_mode == 0) return WaitEnd::failed;
    if (t->lock_mode == WAIT_RETRY) return WaitEnd::retry;
    return WaitEnd::granted;
}

void drop_hold(const BuffPool* p, BuffGroup* g, Buffer* b, bool x) {
    uint32_t v = buff_pin(b);
    uint32_t to;
    do {
        assert(holds_of(v) > 0);
        to = (v - 1) & ~(x ? PIN_X : 0u);
    } while (!pin_cas(b, v, to));
    if (holds_of(to) == 0 && (to & PIN_WAITERS)) hand_over(p, g, b);
}

void wakeup_buff_waiter(const BuffPool*, BuffGroup*, Buffer* b) {
    while (b->waiters && b->waiters->lock_mode == BUF_LOCK_S) {
        uint32_t v = buff_pin(b);
        do {
            if (!pin_allows(v, BUF_LOCK_S)) return;
        } while (!pin_cas(b, v, v + 1));
        Thd* t = wait_pop(b);
        touch_buff(b);
        sem_post(&t->sem);
    }
    settle_waiters(b);
}

void fail_waiters(Buffer* b, WaitEnd how) {
    while (Thd* t = wait_pop(b)) {
        t->lock_mode = how == WaitEnd::retry ? WAIT_RETRY : 0;
        sem_post(&t->sem);
    }
    settle_waiters(b);
}

bool claim_buff(Buffer* b) {
    uint32_t v = buff_pin(b);
    if (v != 0) return false;
    return pin_cas(b, v, PIN_CLAIMED);
}

bool prepare_write(const BuffPool* p, BuffGroup* g, Buffer* b, uint8_t how, bool even_x) {
    uint32_t v = buff_pin(b);
    do {
        if ((v & PIN_X) && !even_x) return false;
    } while (!pin_cas(b, v, v + 1));
    unmake_dirty(p, g, b);
    b->flags |= how;
    ++g->writes;
    return true;
}

void drop_unread(Buffer* b, WaitEnd how) {
    BuffGroup* g = group_of(b->pool, b->blk_no);
    GroupGuard gl(g);
    fail_waiters(b, how);
    pin_store(b, PIN_CLAIMED);
    free_buffer(b->pool, g, b);
}

bool wait_for_write(const BuffPool* p, BuffGroup* g, GroupGuard& gl, Buffer* b) {
    if (lock_or_wait(p, g, gl, b, BUF_LOCK_S) != WaitEnd::granted) return false;
    if (!(b->flags & BUF_DIRTY)) {
        drop_hold(p, g, b, false);
        return false;
    }
    // A dirty buffer is never being written: the write would have needed
    // it clean, and making it dirty needs X, which waits for the write.
    unmake_dirty(p, g, b);
    b->flags |= BUF_WB_KEEP;
    ++g->writes;
    return true;
}

}  // namespace zv::storage
