// Filling an empty let from whole leaves: the receiving end of a let split
// and of an index build. Leaves take blocks 0, 1, ... in the order given;
// each is built apart and written once, logged as a whole image, so replay
// needs nothing of what the blocks held before. The levels above are built
// last, level by level over the pages of the level below, and only then is
// the let's root set: a crash before that leaves a let with no root, which
// the caller's transaction drops or empties again.
#include "access/rtree/rt_int.h"
#include "access/store/store_lsn.h"
#include "runtime/error.h"
#include "txn/log/xlog_image.h"

namespace zv::access {

namespace {

// Builds the non-leaf levels over blocks first .. first + count - 1 and
// returns the root.
uint16_t build_levels(Store* s, uint32_t first, uint32_t count) {
    std::vector<uint8_t> page(blk_size());
    while (count > 1) {
        uint16_t blk = rt_take_block(s);
        const uint32_t level_first = blk;
        uint32_t level_count = 1;
        rt_format(page.data(), RT_NL);
        for (uint32_t b = first; b < first + count; ++b) {
            Rect cover;
            {
                BuffGuard g;
                rt_lock_page(g, s, b, BUF_LOCK_S);
                if (rt_count(g.page()) == 0) rt_damaged(s, b);
                cover = rt_page_cover(g.page());
            }
            if (blk_free_bytes(page.data()) < RT_ENTRY) {
                blk_put32(page.data(), BLK_STAMP, bump_store_lsn(s));
                rt_write_fresh(s, blk, page.data());
                blk = rt_take_block(s);
                ++level_count;
                rt_format(page.data(), RT_NL);
            }
            rt_append(page.data(), RtLRow{cover, b});
        }
        blk_put32(page.data(), BLK_STAMP, bump_store_lsn(s));
        rt_write_fresh(s, blk, page.data());
        first = level_first;
        count = level_count;
    }
    return static_cast<uint16_t>(first);
}

}  // namespace

void open_rtlet_build(RtLetBuild& b, Store* s) {
    if (!s) rk_throw(LV_ERROR, ERR_STORE_CREATE);
    b.s = s;
    b.leaves = 0;
    // Every page written from here on is logged whole, so the change
    // counter may start again: no older stamp of these blocks is read.
    set_store_hot(s, -1);
    set_store_root(s, -1);
    std::atomic_ref<uint32_t>(s->lsn).store(1);
    save_store_ctl(s, true);
}

void add_rtlet_leaf(RtLetBuild& b, const RtLRow* e, int n) {
    if (n < 1 || static_cast<uint32_t>(n) > rt_page_cap()) rk_throw(LV_ERROR, ERR_IDX_DATA);
    const uint16_t blk = rt_take_block(b.s);
    // Leaves are blocks 0 .. leaves - 1, the levels above come after.
    if (blk != b.leaves) rt_damaged(b.s, blk);
    std::vector<uint8_t> page(blk_size());
    rt_format(page.data(), RT_LEAF);
    for (int i = 0; i < n; ++i) rt_append(page.data(), e[i]);
    blk_put32(page.data(), BLK_STAMP, bump_store_lsn(b.s));
    rt_write_fresh(b.s, blk, page.data());
    ++b.leaves;
}

void close_rtlet_build(RtLetBuild& b) {
    if (b.leaves == 0) return;
    const uint16_t root = build_levels(b.s, 0, b.leaves);
    set_store_root(b.s, root);
    bump_store_lsn(b.s);
    save_store_ctl(b.s, true);
}

}  // namespace zv::access
