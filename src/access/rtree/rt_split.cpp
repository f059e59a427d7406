// Splitting a full R-tree let into two by space. The master step
// (sys_split_rtlet) makes fresh copies for one half under the let's own
// gstore number and a new gstore for the other; the subtrees near the root
// are divided into two groups as a page split divides entries
// (rtlet_split_blks), and the leaf pages under each group are copied whole
// into the copies of its half, which build their upper levels anew. Then
// the gstore records and the let list switch together, and the old copy is
// marked a mirror (let changes reaching it answer RT_NOT_PRIMARY) and
// queued for its delayed drop.
//
// Crash safety, as the B-tree's: the old copy is never changed, and
// nothing names the new copies or the new gstore until the save of the old
// gstore's record that links the new one into the chain.
#include <deque>

#include "access/gstore/gstore.h"
#include "access/rtree/rt_int.h"
#include "access/rtree/rtidx.h"
#include "access/store/store_lsn.h"
#include "runtime/error.h"

namespace zv::access {

namespace {

// Depth of the leaves below block blk (0: blk is a leaf), following first
// entries.
int leaf_depth(Store* s, uint32_t blk) {
    BuffGuard g;
    for (int d = 0;; ++d) {
        rt_lock_page(g, s, blk, BUF_LOCK_S);
        if (rt_is_leaf(g.page())) return d;
        if (rt_count(g.page()) == 0 || d > 40) rt_damaged(s, blk);
        blk = rt_child(rt_entry(g.page(), 0));
    }
}

// Appends the leaf blocks depth levels below blk.
void collect_blknos(Store* s, uint32_t blk, int depth, std::vector<uint16_t>& out) {
    if (depth == 0) {
        out.push_back(static_cast<uint16_t>(blk));
        return;
    }
    std::vector<uint32_t> kids;
    {
        BuffGuard g;
        rt_lock_page(g, s, blk, BUF_LOCK_S);
        if (rt_is_leaf(g.page())) rt_damaged(s, blk);
        for (uint32_t i = 0; i < rt_count(g.page()); ++i) kids.push_back(rt_child(rt_entry(g.page(), i)));
    }
    for (uint32_t k : kids) collect_blknos(s, k, depth - 1, out);
}

// Opens a builder for every usable copy of g on this node (copies
// elsewhere come with the cluster's let build stream).
void open_copies(std::deque<RtLetBuild>& out, const GStore& g) {
    for (int i = 0; i < gsto_store_num(g); ++i) {
        if (g.node_id[i] == 0 || gsto_slot_state(g, i) == COPY_INVALID || g.store_no[i] == 0) continue;
        if (g.node_id[i] != store_node_id) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
        out.emplace_back();
        Store* s = get_store(g.store_no[i]);
        open_rtlet_build(out.back(), s);
    }
}

// Copies the leaves into every builder and closes them.
void stream(Store* old, const std::vector<uint16_t>& blks, std::deque<RtLetBuild>& to) {
    for (uint16_t b : blks) {
        std::vector<RtLRow> es;
        {
            BuffGuard g;
            rt_lock_page(g, old, b, BUF_LOCK_S);
            if (!rt_is_leaf(g.page())) rt_damaged(old, b);
            for (uint32_t i = 0; i < rt_count(g.page()); ++i) es.push_back(rt_entry(g.page(), i));
        }
        // A leaf emptied by deletes is left behind.
        if (es.empty()) continue;
        for (RtLetBuild& bd : to) add_rtlet_leaf(bd, es.data(), static_cast<int>(es.size()));
    }
    for (RtLetBuild& bd : to) {
        TransLockGuard sl(store_lock_id(bd.s->store_no), LOCK_X, -1, true);
        close_rtlet_build(bd);
    }
}

void drop_new_copies(const GStore& g) {
    for (int i = 0; i < 3; ++i)
        if (g.node_id[i] == store_node_id && g.store_no[i] != 0) ex_run([&] { drop_store(g.store_no[i]); });
}

void fix_chain_hint(uint32_t head, uint32_t last) {
    GStore h;
    if (!sys_get_gstore(head, &h) || h.head_no == last) return;
    h.head_no = last;
    ++h.lsn;
    sys_save_gstore(h);
}

}  // namespace

void rtlet_split_blks(Store* s, std::vector<uint16_t>& left, std::vector<uint16_t>& right, Rect& left_r,
                      Rect& right_r) {
    left.clear();
    right.clear();
    if (s->root_blk_no < 0) rk_throw(LV_ERROR, ERR_DISK_SPACE);
    // Units: the root's entries when it has more than three, else its
    // children's entries.
    std::vector<RtLRow> units;
    {
        BuffGuard g;
        rt_lock_page(g, s, static_cast<uint32_t>(s->root_blk_no), BUF_LOCK_S);
        if (rt_is_leaf(g.page())) rk_throw(LV_ERROR, ERR_DISK_SPACE);
        for (uint32_t i = 0; i < rt_count(g.page()); ++i) units.push_back(rt_entry(g.page(), i));
    }
    if (units.size() <= 3) {
        std::vector<RtLRow> below;
        for (const RtLRow& u : units) {
            BuffGuard g;
            rt_lock_page(g, s, rt_child(u), BUF_LOCK_S);
            if (rt_is_leaf(g.page())) rk_throw(LV_ERROR, ERR_DISK_SPACE);
            for (uint32_t i = 0; i < rt_count(g.page()); ++i) below.push_back(rt_entry(g.page(), i));
        }
        units = std::move(below);
    }
    const size_t n = units.size();
    if (n < 2) rk_throw(LV_ERROR, ERR_DISK_SPACE);
    size_t sa = 0, sb = 0;
    double worst = 0;
    for (size_t i = 0; i < n; ++i)
        for (size_t j = i + 1; j < n; ++j) {
            const double waste = rt_area(rt_cover(units[i].r, units[j].r)) - rt_area(rt_inter(units[i].r, units[j].r));
            if (waste > worst) {
                worst = waste;
                sa = i;
                sb = j;
            }
        }
    // Equal units: cut the list in two halves.
    if (sa == sb) sb = n / 2;
    std::vector<size_t> ga{sa}, gb{sb};
    left_r = units[sa].r;
    right_r = units[sb].r;
    int64_t budget_a = static_cast<int64_t>(3 * n / 10), budget_b = budget_a;
    for (size_t i = 0; i < n; ++i) {
        if (i == sa || i == sb) continue;
        const Rect ca = rt_cover(left_r, units[i].r), cb = rt_cover(right_r, units[i].r);
        const double da = rt_area(ca) - rt_area(left_r), db = rt_area(cb) - rt_area(right_r);
        if ((db > da && budget_a > 0) || (db <= da && budget_b < 1)) {
            ga.push_back(i);
            left_r = ca;
            --budget_a;
        } else {
            gb.push_back(i);
            right_r = cb;
            --budget_b;
        }
    }
    const int d = leaf_depth(s, rt_child(units[0]));
    for (size_t i : ga) collect_blknos(s, rt_child(units[i]), d, left);
    for (size_t i : gb) collect_blknos(s, rt_child(units[i]), d, right);
}

void sys_split_rtlet(BtIndex* idx, int parti, uint32_t gstore, uint32_t split_num) {
    if (parti < 0 || parti >= idx->parti_num * idx->subparti_num) rk_throw(LV_ERROR, ERR_NO_PARTI);
    TransLockGuard gl(gstore_lock_id(gstore), LOCK_X, -1, true);
    GStore g;
    if (!sys_get_gstore(gstore, &g) || gsto_store_num(g) == 0 || static_cast<uint32_t>(gsto_split_num(g)) != split_num)
        return;
    uint16_t node;
    uint32_t store;
    get_major_info(gstore, &node, &store);
    if (node != store_node_id) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    Store* old = get_store(store);
    if (!old) rk_throw(LV_ERROR, ERR_STORE_CREATE);
    // Held until the old copy is marked: no insert or delete reaches it
    // between the copying and the switch.
    TransLockGuard sl(store_lock_id(store), LOCK_X, -1, true);
    if (store_state(old) != STA_PRIMARY) return;

    const uint32_t head = gsto_is_head(g) ? g.gsto_no : g.head_no;
    GStore lower = g, upper{};
    gsto_set_split_num(lower, (gsto_split_num(g) + 1) & 15);
    std::memset(lower.store_no, 0, sizeof lower.store_no);
    lower.node_id[1] = lower.node_id[2] = 0;
    uint8_t let[RTLET_SIZE] = {};
    Rect lr{}, rr{};
    try {
        std::vector<uint16_t> left, right;
        rtlet_split_blks(old, left, right, lr, rr);
        create_gstore_copys(lower, gsto_store_num(g), idx->chunk_size, gsto_copy_type(g));
        sys_create_gstore(g.node_id[0], g.obj_id, head, gsto_store_num(g), idx->chunk_size, gsto_copy_type(g), &upper);
        std::deque<RtLetBuild> lo, up;
        open_copies(lo, lower);
        stream(old, left, lo);
        open_copies(up, upper);
        stream(old, right, up);
        std::memcpy(let, &upper.gsto_no, 4);
        std::memcpy(let + 4, &rr, sizeof rr);
        let[36] = 1;
    } catch (const RkError&) {
        drop_new_copies(lower);
        if (upper.gsto_no) sys_drop_gstores(upper.gsto_no);
        throw;
    }
    {
        TransLockGuard ll(make_lock_id(LCLS_LET, reinterpret_cast<uintptr_t>(&idx->partis[parti])), LOCK_X, -1, true);
        const bool was_last = g.next_no == 0;
        upper.next_no = g.next_no;
        ++upper.lsn;
        sys_save_gstore(upper);
        lower.next_no = upper.gsto_no;
        lower.lsn = g.lsn + 1;
        if (gsto_is_head(lower) && was_last) lower.head_no = upper.gsto_no;
        sys_save_gstore(lower);
        if (!gsto_is_head(g) && was_last) fix_chain_hint(head, upper.gsto_no);
        add_new_split_rtlet(idx, parti, gstore, lr, let);
    }
    set_store_state(store, STA_MIRROR);
    delay_drop_gstore_copys(g);
}

}  // namespace zv::access
