// Splitting a full full-text let into two. The master step and the let
// builder are shared with the bitmap lets (bt_let_split.h); this file
// chooses the cut and the fence.
//
// A word equal to a let's lowest word routes to the let before it, and a
// search reads both, so the cut may fall inside one word's rows: it falls
// where a word ends after half the rows when one does. The upper let
// starts with a fence, its first row's word without items, which its
// descriptor is made from.

#include <algorithm>

#include "access/btree/bt_int.h"
#include "access/btree/bt_let_split.h"
#include "access/fulltext/ft_int.h"
#include "access/fulltext/ftidx.h"
#include "access/gstore/gstore.h"
#include "access/store/store_blk.h"
#include "runtime/error.h"

namespace zv::access {

// Leaves are closed once less than a third of a block is free.
const LetPageKinds ft_let_kinds{FT_LEAF,     FT_NL,        FT_NL_UP,      3,
                                ft_lrow_len, ft_lock_page, ft_parent_row, ft_nl_sentinel};

namespace {

// The worker: the old let's rows (its store lock X held by the caller)
// into lower and, behind the fence, upper; the upper let's descriptor.
std::vector<uint8_t> split_ftlet(Store* old, const GStore& lower, const GStore& upper) {
    const uint32_t rows = ftlet_get_irow_num(old);
    if (rows < 3) rk_throw(LV_ERROR, ERR_DISK_SPACE);
    std::vector<std::vector<uint8_t>> all;
    all.reserve(rows);
    BuffGuard g;
    ft_lock_page(g, old, 0, BUF_LOCK_S);
    for (;;) {
        for (uint32_t i = 0; i < blk_slot_count(g.page()); ++i) {
            const uint8_t* t = bt_tup(g.page(), i);
            all.emplace_back(t, t + ft_lrow_len(t));
        }
        const uint16_t next = blk_get16(g.page(), BLK_LINK);
        if (static_cast<int16_t>(next) < 1) break;
        ft_lock_page(g, old, next, BUF_LOCK_S);
    }
    g.release();
    if (all.size() < 3) rk_throw(LV_ERROR, ERR_DISK_SPACE);
    // The first row past the half whose word differs from the row before
    // it; none: the first row past the half. Row 0 stays below.
    size_t cut = all.size() / 2;
    for (size_t i = cut; i < all.size(); ++i)
        if (ft_word(all[i].data()) != ft_word(all[i - 1].data())) {
            cut = i;
            break;
        }
    cut = std::max<size_t>(cut, 1);
    LetBuild lo(ft_let_kinds, let_copy_store(lower));
    for (size_t i = 0; i < cut; ++i) lo.add(all[i].data());
    lo.close();
    const std::string_view fence_word = ft_word(all[cut].data());
    const std::vector<uint8_t> fence = ft_make_lrow(fence_word, {});
    LetBuild up(ft_let_kinds, let_copy_store(upper));
    up.add(fence.data());
    for (size_t i = cut; i < all.size(); ++i) up.add(all[i].data());
    up.close();
    return make_ftlet(fence_word, upper.gsto_no);
}

}  // namespace

void sys_split_ftlet(BtIndex* idx, int parti, uint32_t gstore, uint32_t split_num) {
    run_let_split(idx, parti, gstore, split_num, split_ftlet);
}

}  // namespace zv::access
