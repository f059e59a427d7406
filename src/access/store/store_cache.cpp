// The store cache and the node's two store counters. The cache is a table
// of pages of 1024 records indexed by store number div 1024; pages come
// zeroed from cata_mem on first use and are never freed, so a pointer into
// them stays valid for the life of the process. A slot is valid when its
// SPACE_ID is non-zero; a look-up of a valid slot takes no mutex.
#include <atomic>
#include <cstring>
#include <vector>

#include "access/store/store.h"
#include "access/store/store_int.h"
#include "access/store/store_lsn.h"
#include "runtime/guard.h"
#include "runtime/mem.h"
#include "storage/buffer/buff_guard.h"
#include "storage/page/blk.h"
#include "storage/space/space.h"
#include "txn/log/xlog_image.h"

namespace zv::access {

namespace {

constexpr uint32_t PAGE_RECS = 1024;
constexpr uint32_t TAB_STEP = 1024;
constexpr uint32_t DIR_HDR = 8;

pthread_mutex_t store_tab_spin = PTHREAD_MUTEX_INITIALIZER;
Store** store_tab = nullptr;
uint32_t store_tab_size = 0;

pthread_mutex_t atom_op_spin = PTHREAD_MUTEX_INITIALIZER;
uint64_t store_num = 0;
uint64_t major_num = 0;

// The slot of store_no when its page exists; store_tab_spin held.
Store* slot_of(uint32_t store_no) {
    uint32_t page = store_no / PAGE_RECS;
    if (page >= store_tab_size || !store_tab[page]) return nullptr;
    return &store_tab[page][store_no % PAGE_RECS];
}

// The valid slot of store_no, or null, read without store_tab_spin: the
// page table, its size and each page are published by release stores
// after what they point to is in place (the size after the table), and
// nothing is ever freed, so a reader that sees one sees it whole.
Store* valid_slot_unlocked(uint32_t store_no) {
    const uint32_t page = store_no / PAGE_RECS;
    if (page >= __atomic_load_n(&store_tab_size, __ATOMIC_ACQUIRE)) return nullptr;
    Store* const* tab = __atomic_load_n(&store_tab, __ATOMIC_ACQUIRE);
    Store* recs = __atomic_load_n(&tab[page], __ATOMIC_ACQUIRE);
    if (!recs) return nullptr;
    Store* slot = &recs[store_no % PAGE_RECS];
    return __atomic_load_n(&slot->space_id, __ATOMIC_ACQUIRE) != 0 ? slot : nullptr;
}

// Copies store into its slot; store_tab_spin held. A slot not yet valid
// gets its SPACE_ID last, so that a reader without the mutex never takes
// a half-copied record for a valid one.
void put_slot(Store* slot, const Store* store) {
    if (__atomic_load_n(&slot->space_id, __ATOMIC_RELAXED) != 0) {
        std::memcpy(static_cast<void*>(slot), store, sizeof(Store));
        return;
    }
    Store rec = *store;
    const uint16_t space_id = rec.space_id;
    rec.space_id = 0;
    std::memcpy(static_cast<void*>(slot), &rec, sizeof(Store));
    __atomic_store_n(&slot->space_id, space_id, __ATOMIC_RELEASE);
}

}  // namespace

uint16_t store_node_id = 1;

uint32_t store_recs_per_blk() { return (blk_size() - DIR_HDR) / sizeof(Store); }
uint32_t store_rec_blk(uint32_t store_no) { return store_no / store_recs_per_blk(); }
uint32_t store_rec_off(uint32_t store_no) {
    return DIR_HDR + static_cast<uint32_t>(sizeof(Store)) * (store_no % store_recs_per_blk());
}

void init_store_mgr() {
    MutexGuard g(&store_tab_spin);
    for (uint32_t i = 0; i < store_tab_size; ++i)
        if (store_tab[i]) std::memset(static_cast<void*>(store_tab[i]), 0, PAGE_RECS * sizeof(Store));
    set_store_counts(0, 0);
    init_store_drop();
    // A recovery an earlier start in this process left unfinished is over.
    take_repaired_stores();
}

Store* cache_set_store(const Store* store) {
    MemCtx* mem = as_ctx(&cata_mem);
    MutexGuard g(&store_tab_spin);
    const uint32_t page = store->store_no / PAGE_RECS;
    if (page >= store_tab_size) {
        // Grows to (page + step) rounded down to a multiple of the step.
        uint32_t size = (page + TAB_STEP) / TAB_STEP * TAB_STEP;
        auto* tab = static_cast<Store**>(mc_alloc0(mem, size * sizeof(Store*)));
        if (store_tab_size) std::memcpy(tab, store_tab, store_tab_size * sizeof(Store*));
        // The old table stays in cata_mem for readers that still hold it.
        __atomic_store_n(&store_tab, tab, __ATOMIC_RELEASE);
        __atomic_store_n(&store_tab_size, size, __ATOMIC_RELEASE);
    }
    if (!store_tab[page])
        __atomic_store_n(&store_tab[page], static_cast<Store*>(mc_alloc0(mem, PAGE_RECS * sizeof(Store))),
                         __ATOMIC_RELEASE);
    Store* slot = &store_tab[page][store->store_no % PAGE_RECS];
    put_slot(slot, store);
    return slot;
}

void cache_refresh_store(const Store* store) {
    MutexGuard g(&store_tab_spin);
    if (Store* slot = slot_of(store->store_no)) put_slot(slot, store);
}

void cache_clear_store(uint32_t store_no) {
    MutexGuard g(&store_tab_spin);
    if (Store* slot = slot_of(store_no)) std::memset(static_cast<void*>(slot), 0, sizeof(Store));
}

namespace {

// get_store past the cache: the record read from the directory and cached.
// Out of line, so that a cached record's look-up saves no registers.
[[gnu::noinline]] Store* load_store(uint32_t store_no) {
    if (!sys_space) return nullptr;
    BuffGuard blk(sys_space, store_rec_blk(store_no), BUF_LOCK_S);
    if (!blk.b) return nullptr;
    Store rec;
    std::memcpy(&rec, blk.page() + store_rec_off(store_no), sizeof rec);
    if (rec.blk_num == 0) return nullptr;
    return cache_set_store(&rec);
}

}  // namespace

Store* cached_store(uint32_t store_no) { return valid_slot_unlocked(store_no); }

Store* get_store(uint32_t store_no) {
    if (Store* slot = valid_slot_unlocked(store_no)) return slot;
    return load_store(store_no);
}

void get_store(uint32_t store_no, Store& out) {
    Store* s = get_store(store_no);
    if (!s) {
        out = Store{};
        return;
    }
    MutexGuard g(&store_tab_spin);
    out = *s;
}

uint32_t get_store_num() {
    MutexGuard g(&atom_op_spin);
    return static_cast<uint32_t>(store_num);
}

uint32_t get_major_num() {
    MutexGuard g(&atom_op_spin);
    return static_cast<uint32_t>(major_num);
}

void count_store_state(uint32_t gsto_no, int state, int delta) {
    if (gsto_no <= 1 || (state != STA_PRIMARY && state != STA_MIRROR)) return;
    MutexGuard g(&atom_op_spin);
    store_num += delta;
    if (state == STA_PRIMARY) major_num += delta;
}

void set_store_counts(uint32_t stores, uint32_t majors) {
    MutexGuard g(&atom_op_spin);
    store_num = stores;
    major_num = majors;
}

std::vector<Store> cached_stores() {
    std::vector<Store> out;
    for (uint32_t p = 0;; ++p) {
        MutexGuard g(&store_tab_spin);
        if (p >= store_tab_size) break;
        if (!store_tab[p]) continue;
        for (uint32_t i = 0; i < PAGE_RECS; ++i)
            if (store_tab[p][i].space_id != 0 && store_tab[p][i].blk_num != 0) out.push_back(store_tab[p][i]);
    }
    return out;
}

void save_store_ctls() {
    note_ckpt_start();
    // The pages are never freed: walk a snapshot of the table taken under
    // the mutex. Each record is checked and copied with its directory block
    // held X, which keeps out the whole-record copies into its slot (look-
    // ups, creation, drops), and under its operation mutex, which keeps out
    // the changes of its counts; the counter moves beside it, and
    // saved_store_copy reads it after clearing the flag: the block gets one
    // whole record, and no change loses its flag unsaved. Each block is locked
    // once; its image goes to the log when it got a record. The checkpoint
    // runs this before its record: the images go as save_store_ctl places
    // them, but never by waiting for room that only this checkpoint frees.
    std::vector<Store*> pages;
    {
        MutexGuard g(&store_tab_spin);
        pages.assign(store_tab, store_tab + store_tab_size);
    }
    BuffGuard blk;
    uint32_t held = UINT32_MAX;  // the directory block blk holds
    bool put = false;
    auto done_blk = [&] {
        if (put) reg_buff_first_image(blk.b, true);
        put = false;
        blk.release();
    };
    for (uint32_t p = 0; p < pages.size(); ++p) {
        if (!pages[p]) continue;
        std::vector<uint32_t> used;
        {
            MutexGuard g(&store_tab_spin);
            for (uint32_t i = 0; i < PAGE_RECS; ++i)
                if (pages[p][i].space_id != 0 && p * PAGE_RECS + i >= STO_FIRST) used.push_back(i);
        }
        for (uint32_t i : used) {
            const uint32_t no = p * PAGE_RECS + i;
            if (held != store_rec_blk(no)) {
                done_blk();
                held = store_rec_blk(no);
                blk.relock(sys_space, held, BUF_LOCK_X);
            }
            if (!blk.b) continue;
            Store* s = &pages[p][i];
            MutexGuard op(store_op_mutex(no));
            if (s->space_id == 0 || s->store_no != no) continue;
            if (!(std::atomic_ref<uint8_t>(s->flags).load() & STO_CHANGED)) continue;
            const Store saved = saved_store_copy(s);
            write_dir_rec(blk.b, &saved);
            put = true;
        }
    }
    done_blk();
}

}  // namespace zv::access
