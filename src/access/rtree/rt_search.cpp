// Reading an R-tree let: the search for the entries meeting a list of
// rectangles, the walk over every entry, and the let's own check. Each
// holds the store lock S for its whole walk, which keeps inserts, deletes
// and splits out; pages are read S one at a time, the children to visit
// copied out first, depth first in entry order.
#include <algorithm>

#include "access/rtree/rt_int.h"
#include "access/store/store_blk.h"
#include "access/store/store_lsn.h"
#include "runtime/error.h"

namespace zv::access {

namespace {

bool meets_any(const Rect& e, const Rect* q, int n) {
    for (int i = 0; i < n; ++i)
        if (rects_meet(e, q[i])) return true;
    return false;
}

// Calls leaf(entry) for every leaf entry below the root whose path meets
// want(rect), in tree order.
template <class Want, class Leaf>
void walk(Store* s, Want want, Leaf leaf) {
    if (s->root_blk_no < 0) return;
    std::vector<uint32_t> todo{static_cast<uint32_t>(s->root_blk_no)};
    BuffGuard g;
    while (!todo.empty()) {
        const uint32_t blk = todo.back();
        todo.pop_back();
        rt_lock_page(g, s, blk, BUF_LOCK_S);
        const uint8_t* page = g.page();
        const uint32_t n = rt_count(page);
        if (rt_is_leaf(page)) {
            for (uint32_t i = 0; i < n; ++i) {
                const RtLRow e = rt_entry(page, i);
                if (want(e.r)) leaf(e);
            }
            continue;
        }
        const size_t base = todo.size();
        for (uint32_t i = 0; i < n; ++i) {
            const RtLRow e = rt_entry(page, i);
            if (want(e.r)) todo.push_back(rt_child(e));
        }
        std::reverse(todo.begin() + static_cast<ptrdiff_t>(base), todo.end());
    }
}

}  // namespace

void rtlet_get_rowposs(Store* s, const Rect* q, int n, std::vector<uint64_t>& out) {
    if (!s) rk_throw(LV_ERROR, ERR_STORE_CREATE);
    if (n <= 0) return;
    TransLockGuard sl(store_lock_id(s->store_no), LOCK_S, -1, true, true);
    walk(
        s, [&](const Rect& r) { return meets_any(r, q, n); }, [&](const RtLRow& e) { out.push_back(e.pos); });
}

void rtlet_get_entries(Store* s, std::vector<RtLRow>& out) {
    if (!s) rk_throw(LV_ERROR, ERR_STORE_CREATE);
    TransLockGuard sl(store_lock_id(s->store_no), LOCK_S, -1, true, true);
    walk(
        s, [](const Rect&) { return true; }, [&](const RtLRow& e) { out.push_back(e); });
}

std::string rtlet_check(Store* s, uint64_t* entries) {
    if (entries) *entries = 0;
    if (!s) return "no store";
    TransLockGuard sl(store_lock_id(s->store_no), LOCK_S, -1, true, true);
    if (s->root_blk_no < 0) return "";
    struct Item {
        uint32_t blk;
        int depth;
        Rect bound;
        bool has_bound;
    };
    std::vector<Item> todo{{static_cast<uint32_t>(s->root_blk_no), 0, {}, false}};
    int leaf_depth = -1;
    BuffGuard g;
    const auto fault = [&](uint32_t blk, const char* what) {
        return "block " + std::to_string(blk) + ": " + what;
    };
    while (!todo.empty()) {
        const Item it = todo.back();
        todo.pop_back();
        if (it.blk >= s->blk_num || static_cast<int>(it.blk) > s->hot_blk_no) return fault(it.blk, "beyond the let");
        lock_store_page(g, s, it.blk, BUF_LOCK_S);
        if (!g.b) return fault(it.blk, "unreadable");
        const uint8_t* page = g.page();
        const uint16_t kind = blk_get16(page, BLK_KIND);
        if (!rt_kind_ok(kind)) return fault(it.blk, "not an R-tree page");
        const uint32_t n = rt_count(page);
        if (n > rt_page_cap()) return fault(it.blk, "too many entries");
        if (blk_free_bytes(page) != blk_size() - BLK_HDR_SIZE - RT_ENTRY * n) return fault(it.blk, "free bytes wrong");
        if (kind == RT_LEAF) {
            if (leaf_depth < 0) leaf_depth = it.depth;
            if (leaf_depth != it.depth) return fault(it.blk, "leaves at different depths");
        } else if (n == 0) {
            return fault(it.blk, "empty non-leaf page");
        }
        if (it.depth > 40) return fault(it.blk, "too deep");
        for (uint32_t i = 0; i < n; ++i) {
            const RtLRow e = rt_entry(page, i);
            if (it.has_bound && !rect_holds(it.bound, e.r)) return fault(it.blk, "entry outside its parent's bound");
            if (kind == RT_LEAF) {
                if (entries) ++*entries;
            } else {
                todo.push_back({rt_child(e), it.depth + 1, e.r, true});
            }
        }
    }
    return "";
}

}  // namespace zv::access
