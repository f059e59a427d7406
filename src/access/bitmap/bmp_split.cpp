// Splitting a full bitmap let into two. The master step and the let
// builder are shared with the full-text lets (bt_let_split.h); this file
// chooses the cut and the fence.
//
// Routing sends a key equal to a let's lowest key to the let before it, so
// the cut falls where a key ends after half the rows, and the upper let
// starts with a fence: the lower half's last key with base 0 and no bit,
// which the upper let's descriptor is made from. Every row of a key above
// the fence then routes to the upper let, where its rows are. A let of
// one key is cut by base instead: that key's later bits go to the lower
// let, and a search, which reads every let a key range reaches, unites
// both.

#include "access/bitmap/bmp_int.h"
#include "access/bitmap/bmpidx.h"
#include "access/btree/bt_let_split.h"
#include "access/gstore/gstore.h"
#include "access/store/store_blk.h"
#include "runtime/error.h"
#include "txn/log/xlog_image.h"

namespace zv::access {

namespace {

uint32_t bmp_lrow_len(const uint8_t* row) { return bt_tup_len(row, BMP_LROW_HDR); }

// Leaves are closed once less than a fifth of a block is free.
const LetPageKinds bmp_let_kinds{BMP_LEAF,      BMP_NL_LEAF,    BMP_NL,         5,
                                 bmp_lrow_len,  bmp_lock_page,  bmp_parent_row, bmp_nl_sentinel};

// The worker: the old let's rows (its store lock X held by the caller)
// into lower and, behind the fence, upper; the upper let's descriptor.
std::vector<uint8_t> split_bmplet(Store* old, const GStore& lower, const GStore& upper, const BtIndex* idx) {
    const KeyCmp kc(idx->key_types, idx->key_num);
    const uint32_t rows = bmplet_get_irow_num(old);
    if (rows < 3) rk_throw(LV_ERROR, ERR_DISK_SPACE);
    // Every row, in order: the cut is chosen with the whole let in view.
    std::vector<std::vector<uint8_t>> all;
    all.reserve(rows);
    BuffGuard g;
    bmp_lock_page(g, old, 0, BUF_LOCK_S);
    for (;;) {
        for (uint32_t i = 0; i < blk_slot_count(g.page()); ++i) {
            const uint8_t* t = bt_tup(g.page(), i);
            all.emplace_back(t, t + bt_tup_len(t, BMP_LROW_HDR));
        }
        const uint16_t next = blk_get16(g.page(), BLK_LINK);
        if (static_cast<int16_t>(next) < 1) break;
        bmp_lock_page(g, old, next, BUF_LOCK_S);
    }
    g.release();
    // The first row past the half whose key differs from the row before
    // it; none: the first row past the half. Row 0 stays below.
    size_t cut = all.size() / 2;
    for (size_t i = cut; i < all.size(); ++i)
        if (!bt_keyless(all[i - 1].data(), BMP_LROW_HDR) &&
            bmp_cmp_keys(kc, all[i].data(), all[i - 1].data(), BMP_LROW_HDR) != 0) {
            cut = i;
            break;
        }
    if (cut < 1 || bt_keyless(all[cut - 1].data(), BMP_LROW_HDR)) cut = std::max<size_t>(cut, 2);
    LetBuild lo(bmp_let_kinds, let_copy_store(lower));
    for (size_t i = 0; i < cut; ++i) lo.add(all[i].data());
    lo.close();
    std::vector<uint8_t> fence = all[cut - 1];
    std::memset(fence.data(), 0, 16);
    LetBuild up(bmp_let_kinds, let_copy_store(upper));
    up.add(fence.data());
    for (size_t i = cut; i < all.size(); ++i) up.add(all[i].data());
    up.close();
    return make_bmplet(fence.data(), upper.gsto_no, idx->key_num);
}

}  // namespace

void sys_split_bmplet(BtIndex* idx, int parti, uint32_t gstore, uint32_t split_num) {
    run_let_split(idx, parti, gstore, split_num, [idx](Store* old, const GStore& lower, const GStore& upper) {
        return split_bmplet(old, lower, upper, idx);
    });
}

}  // namespace zv::access
