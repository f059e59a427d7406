// Thread records: the per-thread pointer, set-up, the held-resource stack,
// the resource list and the list of all service-thread records.
#include "runtime/thd.h"

#include <cstring>
#include <sched.h>

#include "runtime/error.h"
#include "runtime/guard.h"
#include "runtime/upcall.h"

namespace zv::runtime {

Thd thd_list;
pthread_mutex_t thd_spin = PTHREAD_MUTEX_INITIALIZER;

// The model again: GCC takes it from the defining declaration alone.
[[gnu::tls_model("initial-exec")]] constinit thread_local Thd* t_curr_thd = nullptr;

void set_curr_thd(Thd* thd) { t_curr_thd = thd; }

void prepare_thd(Thd* thd, uint32_t kind) {
    std::memset(static_cast<void*>(thd), 0, sizeof(Thd));
    thd->waiter.kind = WAITER_THD;
    thd->mark = 2;
    thd->kind = kind;
    pthread_mutex_init(&thd->mutex, nullptr);
    sem_init(&thd->sem, 0, 0);
}

void init_thd_mem(Thd* thd, uint32_t chunk_size) {
    init_bin_mem(&thd->own_mem, chunk_size, false, nullptr);
    mem_set_name(as_ctx(&thd->own_mem), "thread");
    thd->mem = as_ctx(&thd->own_mem);
    thd->charset = thd_default_charset();
    thd->res_list.next = thd->res_list.prev = &thd->res_list;
}

void init_thd(Thd* thd, uint32_t kind, uint32_t chunk_size) {
    prepare_thd(thd, kind);
    init_thd_mem(thd, chunk_size);
}

void destroy_thd(Thd* thd) {
    // A waker posts right after it gave back the lock table's mutex: a
    // moment at most.
    while (__atomic_load_n(&thd->posts_due, __ATOMIC_ACQUIRE) != 0) sched_yield();
    thd->own_mem.head.clear(as_ctx(&thd->own_mem));
    sem_destroy(&thd->sem);
    pthread_mutex_destroy(&thd->mutex);
}

const CharSet* thd_default_charset() { return g_types_up.default_charset ? g_types_up.default_charset() : nullptr; }

uint64_t trans_id_of(const TransCtl* trans) {
    return trans && g_txn_up.trans_id_of ? g_txn_up.trans_id_of(trans) : 0;
}

void thd_set_session(Thd* thd, DBC* session) {
    MutexGuard g(&thd_spin);
    thd->session = session;
}

void thd_add_res_item(Thd* thd, ResItem* item) {
    ResItem* head = &thd->res_list;
    item->prev = head;
    item->next = head->next;
    head->next->prev = item;
    head->next = item;
}

void thd_unlink_res_item(ResItem* item) {
    if (!item->prev) return;
    item->prev->next = item->next;
    item->next->prev = item->prev;
    item->next = item->prev = nullptr;
}

void thd_release_res_items(Thd* thd) {
    ResItem* head = &thd->res_list;
    while (head->prev != head) {
        ResItem* item = head->prev;  // items go in at the front: the oldest is last
        thd_unlink_res_item(item);
        if (item->release) item->release(item);
    }
}

void init_thd_mgr() {
    MutexGuard g(&thd_spin);
    thd_list.next = thd_list.prev = &thd_list;
}

void link_thd(Thd* thd) {
    MutexGuard g(&thd_spin);
    if (!thd_list.next) thd_list.next = thd_list.prev = &thd_list;
    thd->prev = thd_list.prev;
    thd->next = &thd_list;
    thd_list.prev->next = thd;
    thd_list.prev = thd;
}

void unlink_thd(Thd* thd) {
    MutexGuard g(&thd_spin);
    if (thd->prev) {
        thd->prev->next = thd->next;
        thd->next->prev = thd->prev;
        thd->prev = thd->next = nullptr;
    }
}

}  // namespace zv::runtime
