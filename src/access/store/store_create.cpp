// Creating stores, extending a chain of stores and zeroing a store.
//
// Creation takes units from the next data or temporary tablespace in
// round-robin order (each tried at most once), then the head of the
// directory's free chain, growing the system space when the chain is empty.
// Units taken are given back when no record can be had. Every directory
// block a change touches is held before the change is logged over all of
// them.
#include <atomic>
#include <cstring>

#include "access/space/space_change.h"
#include "access/space/space_xlog.h"
#include "access/store/store.h"
#include "access/store/store_int.h"
#include "access/store/store_xlog.h"
#include "runtime/error.h"
#include "runtime/guard.h"
#include "runtime/zv_assert.h"
#include "storage/buffer/buff_guard.h"
#include "storage/page/blk.h"
#include "storage/space/space.h"
#include "storage/space/space_fmt.h"
#include "storage/temp/temp_space.h"
#include "txn/log/xlog.h"

namespace zv::access {

namespace {

// Round-robin positions of the last tablespace used, under the list's spin.
uint32_t data_alloc_no = 0;
uint32_t temp_alloc_no = 0;

std::atomic<LobletInitFn> loblet_init_bmp{nullptr};

struct Units {
    Tablespace* space;
    uint32_t unit;
    uint32_t count;
};

// The next tablespace of the list after its position, or null for an
// empty slot.
Tablespace* next_space(bool temp) {
    MutexGuard g(temp ? &temp_cata_spin : &data_cata_spin);
    const uint32_t num = temp ? temp_space_num : data_space_num;
    if (num == 0) return nullptr;
    uint32_t& pos = temp ? temp_alloc_no : data_alloc_no;
    pos = (pos + 1) % num;
    return temp ? temp_spaces[pos] : data_spaces[pos];
}

// Takes count units from the tablespaces of the kind, trying each once.
// ERR_DISK_SPACE when none can supply them.
Units take_units(bool temp, uint32_t count) {
    uint32_t num;
    {
        MutexGuard g(temp ? &temp_cata_spin : &data_cata_spin);
        num = temp ? temp_space_num : data_space_num;
    }
    for (uint32_t i = 0; i < num; ++i) {
        Tablespace* sp = next_space(temp);
        if (!sp) continue;
        MutexGuard m(&sp->mutex);
        uint32_t unit = 0;
        // A tablespace that cannot grow or has no run is passed over.
        if (ex_run([&] { unit = take_space_units(sp, count); }, [](int) {}) == 0) return {sp, unit, count};
    }
    rk_throw(LV_ERROR, ERR_DISK_SPACE);
}

void give_back(const Units& u) {
    MutexGuard m(&u.space->mutex);
    free_space_units(u.space, u.unit, u.count, &space_bmp_log);
}

// The free chain's head, growing the system space once when it is empty.
// b0 holds directory block 0 X on return. 0 when no record can be had.
uint32_t free_head(BuffGuard& b0) {
    const uint32_t head = dir_next(b0.b, STO_FREE_HEAD);
    if (head != 0) return head;
    // The growth changes block 0 itself, through the pool.
    b0.release();
    append_sys_space(sys_space);
    b0.relock(sys_space, 0, BUF_LOCK_X);
    return dir_next(b0.b, STO_FREE_HEAD);
}

// The last store of the chain from first on, walked in the directory one
// block at a time; steps bounds the walk over every call. ERR_STORE_CREATE
// for a damaged chain: one that meets the store being appended (new_no) or
// its own first store (head), or loops.
uint32_t chain_last(uint32_t first, uint32_t new_no, uint32_t head, uint64_t& steps) {
    uint32_t last = first;
    BuffGuard lb(sys_space, store_rec_blk(last), BUF_LOCK_S);
    for (uint32_t next; lb.b && (next = dir_next(lb.b, last)) != 0; last = next) {
        if (next == new_no || next == head || steps-- == 0) rk_throw(LV_ERROR, ERR_STORE_CREATE);
        if (store_rec_blk(next) != store_rec_blk(last)) lb.relock(sys_space, store_rec_blk(next), BUF_LOCK_S);
    }
    if (!lb.b) rk_throw(LV_ERROR, ERR_STORE_CREATE);
    return last;
}

}  // namespace

void set_loblet_init_bmp(LobletInitFn fn) { loblet_init_bmp.store(fn); }

// Unit bitmap blocks (two, and those a data file's growth formats), two
// directory blocks, the first block and a large-object let's formatting.
uint64_t create_store_room() { return dir_change_room(8); }

Store* create_store(uint32_t gsto_no, int64_t size, int type, int state) {
    if (size != 8 * MB && size != 16 * MB && size != 32 * MB && size != 64 * MB) rk_throw(LV_ERROR, ERR_STORE_SIZE);
    ZV_ASSERT(sys_space != nullptr);
    const DBC* owner = charge_table_store(type, size);
    struct Charge {
        const DBC* owner;
        int64_t size;
        ~Charge() { refund_temp_space(owner, size); }
    } charge{owner, size};
    XlogRoom room(create_store_room());
    MutexGuard sys(&sys_space->mutex);
    const Units u = take_units(type & 1, static_cast<uint32_t>(size / UNIT_BYTES));
    Store rec{};
    uint64_t pos = 0;
    try {
        BuffGuard b0(sys_space, 0, BUF_LOCK_X);
        const uint32_t head = free_head(b0);
        if (head == 0) rk_throw(LV_ERROR, ERR_DISK_SPACE);
        DirBlks d(b0.b, {head});
        Buffer* blk = d.of(head);
        if (!blk) rk_throw(LV_ERROR, ERR_STORE_CREATE);
        read_dir_rec(blk, head, &rec);
        // A free record never has blocks: the chain is damaged otherwise.
        if (head < STO_FIRST || rec.store_no != head || rec.blk_num != 0) rk_throw(LV_ERROR, ERR_STORE_CREATE);
        const uint32_t new_head = rec.next_no;
        set_dir_next(b0.b, STO_FREE_HEAD, new_head);
        rec.gsto_no = gsto_no;
        rec.chunk_no = u.unit;
        rec.space_id = static_cast<uint16_t>(u.space->id);
        rec.blk_num = static_cast<uint16_t>(size / blk_size());
        rec.hot_blk_no = rec.root_blk_no = -1;
        rec.prev_no = rec.next_no = 0;
        rec.lsn = 1;
        rec.flags = static_cast<uint8_t>(type & STO_TYPE_MASK);
        put_store_state(&rec, state);
        rec.flags2 = static_cast<uint8_t>(rec.flags2 & ~STO_DELAY_DROP);
        write_dir_rec(blk, &rec);
        pos = xlog_reg_cre_store(d.bufs(), &rec, new_head);
    } catch (const RkError&) {
        give_back(u);
        throw;
    }
    Store* s = cache_set_store(&rec);
    sys.unlock();
    keep_table_store(rec.store_no, owner, size);
    charge.owner = nullptr;
    if (type != STO_TEMP_FILE) {
        BuffGuard first(u.space, rec.chunk_no * blks_per_unit(), BUF_LOCK_X, KEEP_LONGEST, true);
        if (first.b) stamp_buff(first.b, pos);
    }
    if (type == STO_LOB || type == STO_TEMP_LOB) {
        if (LobletInitFn init = loblet_init_bmp.load()) init(s);
    }
    count_store_state(gsto_no, state, +1);
    return s;
}

Store* append_store(Store* store) {
    Store* added = create_store(0, static_cast<int64_t>(store->blk_num) * blk_size(), store_type(store), STA_PRIMARY);
    const uint32_t new_no = added->store_no;
    // A chain is never longer than the directory: a longer walk is a loop.
    uint64_t steps = static_cast<uint64_t>(sys_space->unit_num) * blks_per_unit() * store_recs_per_blk();
    uint32_t last = store->store_no;
    for (;;) {
        last = chain_last(last, new_no, store->store_no, steps);
        // Both blocks are taken in block order, block 0 first; the chain
        // may have grown before they were held: the walk then goes on.
        const bool in_blk0 = store_rec_blk(last) == 0 || store_rec_blk(new_no) == 0;
        XlogRoom room(dir_change_room(3));
        BuffGuard b0;
        if (in_blk0) b0.relock(sys_space, 0, BUF_LOCK_X);
        DirBlks d(b0.b, {last, new_no});
        Buffer* lb = d.of(last);
        Buffer* nb = d.of(new_no);
        if (!lb || !nb) rk_throw(LV_ERROR, ERR_STORE_CREATE);
        if (dir_next(lb, last) != 0) continue;
        // Only the links change: the cached records keep their counters,
        // counts and changed flags, which may be ahead of the directory's.
        auto link_last = [&](Store& s) { s.next_no = new_no; };
        auto link_new = [&](Store& s) { s.prev_no = last; };
        Store rec;
        read_dir_rec(lb, last, &rec);
        link_last(rec);
        write_dir_rec(lb, &rec);
        read_dir_rec(nb, new_no, &rec);
        link_new(rec);
        write_dir_rec(nb, &rec);
        change_cached_links(last, link_last);
        change_cached_links(new_no, link_new);
        xlog_reg_link_store(d.bufs(), last, new_no);
        return added;
    }
}

void zero_store(uint32_t store_no) {
    Store* s = get_store(store_no);
    if (!s) return;
    XlogRoom room(dir_change_room(2));
    uint64_t pos;
    {
        BuffGuard blk;
        reset_zeroed_store(s);
        clear_store_flags(s, STO_REPAIRED);
        pos = xlog_reg_zero_store(put_store_rec(blk, s), store_no);
    }
    // The replay clears the first block without reading it.
    Tablespace* sp = get_tablespace(s->space_id);
    if (sp) {
        BuffGuard first(sp, s->chunk_no * blks_per_unit(), BUF_LOCK_X, KEEP_LONGEST, true);
        if (first.b) stamp_buff(first.b, pos);
    }
}

}  // namespace zv::access
