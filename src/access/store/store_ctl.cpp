// Writing store records back to the directory, and the changes of a copy's
// state and mirrors that the global-store layer makes; also the chain walk
// and the change-counter read that other layers use.
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <set>
#include <vector>

#include "access/store/store.h"
#include "access/store/store_int.h"
#include "access/store/store_lsn.h"
#include "access/store/store_xlog.h"
#include "runtime/error.h"
#include "runtime/guard.h"
#include "runtime/zv_assert.h"
#include "storage/buffer/buff_guard.h"
#include "storage/space/space.h"
#include "txn/log/xlog_image.h"
#include "txn/log/xlog.h"

namespace zv::access {

Buffer* put_store_rec(BuffGuard& blk, Store* store) {
    ZV_ASSERT(sys_space != nullptr);
    blk.relock(sys_space, store_rec_blk(store->store_no), BUF_LOCK_X);
    ZV_ASSERT(blk.b != nullptr);
    // The counts change under the operation mutex; the change counter
    // beside it, which saved_store_copy reads after clearing the flag.
    MutexGuard op(store_op_mutex(store->store_no));
    const Store saved = saved_store_copy(store);
    write_dir_rec(blk.b, &saved);
    return blk.b;
}

void save_store_ctl(Store* store, bool log) {
    XlogRoom room(dir_change_room(1));
    BuffGuard blk;
    Buffer* b = put_store_rec(blk, store);
    if (!log) {
        reg_buff_first_image(b);
        return;
    }
    // The record as written: the cached one may have moved on since.
    Store saved;
    read_dir_rec(b, store->store_no, &saved);
    xlog_reg_save_store(b, &saved);
}

namespace {
std::atomic<uint64_t> rows_gen{1};
}  // namespace

uint64_t store_rows_gen() { return rows_gen.load(std::memory_order_acquire); }
void bump_store_rows_gen() { rows_gen.fetch_add(1, std::memory_order_acq_rel); }

void reset_zeroed_store(Store* s) {
    bump_store_rows_gen();
    s->hot_blk_no = s->root_blk_no = -1;
    s->next_no = 0;
    s->row_num = 0;
    std::atomic_ref<uint32_t>(s->lsn).store(0);
    clear_store_flags(s, STO_HAVE_OV);
}

void set_store_state(uint32_t store_no, int state) {
    Store* s = get_store(store_no);
    if (!s) return;
    clear_store_flags(s, STO_REPAIRED);
    const int old = store_state(s);
    if (old == state) return;
    count_store_state(s->gsto_no, old, -1);
    put_store_state(s, state);
    save_store_ctl(s, true);
    count_store_state(s->gsto_no, state, +1);
}

void set_store_mirror(uint32_t store_no, int states, const uint16_t nodes[3], const uint32_t stores[3]) {
    Store* s = get_store(store_no);
    if (!s) return;
    int own = store_state(s);
    int m = 0;
    uint8_t mirror_sta = 0;
    for (int i = 0; i < 3; ++i) {
        const int st = states >> (2 * i) & 3;
        if (nodes[i] == store_node_id) {
            own = st;
            continue;
        }
        if (m == 2) continue;
        if (m == 0) {
            s->mirror_nid1 = nodes[i];
            s->mirror_sto1 = stores[i];
        } else {
            s->mirror_nid2 = nodes[i];
            s->mirror_sto2 = stores[i];
        }
        // The master records a primary among the other copies as a mirror.
        mirror_sta = static_cast<uint8_t>(mirror_sta | (st == STA_PRIMARY ? STA_MIRROR : st) << (2 * m));
        ++m;
    }
    const int old = store_state(s);
    if (own != old) {
        std::printf("Chg store %u state from %d to %d\r\n", store_no, old, own);
        count_store_state(s->gsto_no, old, -1);
        count_store_state(s->gsto_no, own, +1);
    }
    put_store_state(s, own);
    s->flags2 = static_cast<uint8_t>((s->flags2 & ~(0x0F << STO_MIRROR_STA_SHIFT)) | mirror_sta << STO_MIRROR_STA_SHIFT);
    clear_store_flags(s, STO_REPAIRED);
    save_store_ctl(s, true);
}

uint32_t get_store_lsn(uint32_t store_no) {
    Store s;
    get_store(store_no, s);
    if (s.blk_num == 0) return 0;
    return (s.lsn & 0xFFFFFF) | ((s.flags & STO_REPAIRED) ? 0x80000000u : 0);
}

Store* seek_store(Store* store, int n) {
    for (; n > 0 && store->next_no != 0; --n)
        if (!(store = get_store(store->next_no))) return nullptr;
    for (; n < 0 && store->prev_no != 0; ++n)
        if (!(store = get_store(store->prev_no))) return nullptr;
    return store;
}

namespace {

// Whether a record of directory block b (held) has its repaired flag set
// and is not among keep.
bool any_to_clear(const uint8_t* page, uint32_t b, const std::set<uint32_t>& keep) {
    const uint32_t per = store_recs_per_blk();
    for (uint32_t no = b * per; no < (b + 1) * per; ++no)
        if ((page[store_rec_off(no) + offsetof(Store, flags)] & STO_REPAIRED) && !keep.contains(no)) return true;
    return false;
}

}  // namespace

void clr_repaired_flags() {
    const std::set<uint32_t> keep = take_repaired_stores();
    if (!sys_space) return;
    const uint32_t per = store_recs_per_blk();
    std::vector<uint32_t> cleared;
    // Blocks are read shared and rewritten only where a flag goes, so a
    // start-up does not write the whole directory back.
    for (uint32_t b = 0;; ++b) {
        {
            BuffGuard look(sys_space, b, BUF_LOCK_S);
            if (!look.b) break;
            if (!any_to_clear(look.page(), b, keep)) continue;
        }
        XlogRoom room(dir_change_room(1));
        BuffGuard blk(sys_space, b, BUF_LOCK_X);
        for (uint32_t no = b * per; no < (b + 1) * per; ++no) {
            uint8_t* flags = blk.page() + store_rec_off(no) + offsetof(Store, flags);
            if (!(*flags & STO_REPAIRED) || keep.contains(no)) continue;
            *flags = static_cast<uint8_t>(*flags & ~STO_REPAIRED);
            cleared.push_back(no);
        }
        reg_buff_image(blk.b);
    }
    for (uint32_t no : cleared) {
        Store* c = get_store(no);
        if (!c) continue;
        MutexGuard g(store_op_mutex(no));
        clear_store_flags(c, STO_REPAIRED);
    }
}

}  // namespace zv::access
