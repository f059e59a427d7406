// Large-object lets, the slot bitmap: sizes, formatting, taking and freeing
// slots. Taking and freeing serialise on block 0 of the store.
#include <algorithm>
#include <bit>

#include "access/lob/lob_let.h"
#include "access/lob/lob_xlog.h"
#include "access/store/store_blk.h"
#include "access/store/store_lsn.h"
#include "runtime/error.h"
#include "storage/buffer/buff_guard.h"
#include "storage/page/blk.h"
#include "txn/log/xlog.h"
#include "txn/log/xlog_image.h"

namespace zv::access {

uint32_t lob_slot_size() { return (blk_size() - LET_AREA) / 4; }
uint32_t lob_slot_data() { return lob_slot_size() - LET_SLOT_HDR; }
uint32_t lob_idx_entries() { return lob_slot_data() / 8; }

uint32_t let_bmp_bytes(const Store* s) { return std::min<uint32_t>(s->blk_num / 2u, blk_size() - LET_AREA); }

uint64_t let_get48(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 0; i < 6; ++i) v = v << 8 | p[i];
    return v;
}

void let_put48(uint8_t* p, uint64_t v) {
    for (int i = 5; i >= 0; --i, v >>= 8) p[i] = static_cast<uint8_t>(v);
}

int loblet_init_bmp(Store* s) {
    BuffGuard b0;
    lock_store_page(b0, s, 0, BUF_LOCK_X, true);
    if (!b0.b) rk_throw(LV_ERROR, ERR_STORE_CREATE);
    const uint32_t seq = let_stamp(s, b0.b, false);
    let_apply_init_bmp(b0.page(), s);
    xlog_init_lob_bmp(b0.b, seq, s->store_no);
    return 0;
}

namespace {

// Bitmap bytes changed, or positions freed, under one lock of block 0.
constexpr uint32_t BMP_RUN = 8;

// The log room (XlogRoom) of one lock of block 0: BMP_RUN bitmap records,
// each after the records of the two blocks it may take into use, each
// naming its block (its image reserved). Taken before the block is locked:
// the checkpoint that frees room flushes it.
uint64_t bmp_run_room() { return blk_change_room(3 * BMP_RUN, 3 * BMP_RUN * 64, 3 * BMP_RUN); }

// Takes free slots from bitmap byte k on (block 0 held X in b0, its free
// count in free) into out until wanted are had, the bitmap ends or BMP_RUN
// bytes changed; the byte to go on from.
uint32_t alloc_run(Store* s, Buffer* b0, uint32_t k, uint64_t* out, int wanted, int& got, uint32_t& free) {
    uint8_t* page = b0->frame;
    const uint32_t bytes = let_bmp_bytes(s);
    uint32_t run = 0;
    for (; run < BMP_RUN && k < bytes && got < wanted && free > 0; ++k) {
        uint8_t byte = page[LET_AREA + k];
        if (byte == 0xFF) continue;
        uint32_t taken = 0;
        for (uint32_t bit = 0; bit < 8 && got < wanted; ++bit) {
            if (byte >> bit & 1) continue;
            byte = static_cast<uint8_t>(byte | 1u << bit);
            out[got++] = lob_make_pos(s->gsto_no, 2 * k + 1 + bit / 4, bit % 4);
            ++taken;
        }
        free = free > taken ? free - taken : 0;
        // A block none of whose slots was taken may never have been
        // written: taken into use before the bitmap change is logged.
        const uint8_t was = page[LET_AREA + k];
        for (uint32_t half = 0; half < 2; ++half)
            if ((was >> (4 * half) & 0xF) == 0 && (byte >> (4 * half) & 0xF) != 0) take_store_page(s, 2 * k + 1 + half);
        const uint32_t seq = let_stamp(s, b0, false);
        let_apply_alloc(page, free, k, byte);
        xlog_alloc_lob(b0, seq, s->store_no, k);
        ++run;
    }
    add_alloc_undo_debt(b0, run);
    return k;
}

}  // namespace

int loblet_alloc_blks(Store* s, uint64_t* out, int wanted, int& got) {
    got = 0;
    TransLockGuard lk(store_lock_id(s->store_no), LOCK_IX, -1, true);
    if (store_state(s) != STA_PRIMARY) return LET_NOT_PRIMARY;
    const uint32_t bytes = let_bmp_bytes(s);
    for (uint32_t k = 0; k < bytes && got < wanted;) {
        XlogRoom room(bmp_run_room(), true);
        BuffGuard b0;
        lock_store_page(b0, s, 0, BUF_LOCK_X);
        if (!b0.b) return 0;
        uint8_t* page = b0.page();
        blk_put16(page, BLK_KIND, static_cast<uint16_t>(blk_get16(page, BLK_KIND) | LET_KIND_CHANGED));
        uint32_t free = blk_get32(page, LET_FREE);
        if (free == 0) break;
        k = alloc_run(s, b0.b, k, out, wanted, got, free);
        if (free == 0) break;
    }
    return 0;
}

void let_free_bits(Store* s, Buffer* b0, const uint64_t* positions, int n) {
    uint8_t* page = b0->frame;
    const uint32_t bytes = let_bmp_bytes(s);
    for (int i = 0; i < n;) {
        // Consecutive positions of one bitmap byte are freed together.
        const uint32_t k = (lob_pos_block(positions[i]) - 1u) / 2;
        uint8_t mask = 0;
        for (; i < n; ++i) {
            const uint32_t blk = lob_pos_block(positions[i]), slot = lob_pos_slot(positions[i]);
            if (blk == 0 || slot > 3 || (blk - 1) / 2 >= bytes) rk_throw(LV_ERROR, ERR_INVALID_LOB);
            if ((blk - 1) / 2 != k) break;
            mask = static_cast<uint8_t>(mask | 1u << (blk % 2 ? slot : slot + 4));
        }
        const uint8_t byte = page[LET_AREA + k];
        const uint32_t freed = static_cast<uint32_t>(std::popcount(static_cast<uint8_t>(byte & mask)));
        const uint32_t seq = let_stamp(s, b0, false);
        let_apply_alloc(page, blk_get32(page, LET_FREE) + freed, k, static_cast<uint8_t>(byte & ~mask));
        xlog_alloc_lob(b0, seq, s->store_no, k);
    }
}

int loblet_free_blks(Store* s, const uint64_t* positions, int n) {
    TransLockGuard lk(store_lock_id(s->store_no), LOCK_IX, -1, true);
    if (store_state(s) != STA_PRIMARY) return LET_NOT_PRIMARY;
    for (int i = 0; i < n; i += static_cast<int>(BMP_RUN)) {
        XlogRoom room(bmp_run_room(), true);
        BuffGuard b0;
        lock_store_page(b0, s, 0, BUF_LOCK_X);
        if (!b0.b) return 0;
        let_free_bits(s, b0.b, positions + i, std::min(n - i, static_cast<int>(BMP_RUN)));
    }
    return 0;
}

}  // namespace zv::access
