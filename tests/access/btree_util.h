// Fixture of the B-tree tests: the table fixture (global stores, heap,
// types, a transaction on the calling thread) with the B-tree records
// registered, a two-field index (INTEGER, CHAR) over a one-let partition,
// and a model of its entries: an ordered multimap in which NULL sorts above
// every value and equal keys keep their insertion order, as in the let.
#pragma once

#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "access/btree/btidx.h"
#include "access/btree/btree.h"
#include "access/store/store_blk.h"
#include "table_util.h"

using namespace zv::access;

struct MKey {
    std::optional<int32_t> a;
    std::optional<std::string> b;
};
// NULL above every value.
template <class T>
int cmp_opt(const std::optional<T>& x, const std::optional<T>& y) {
    if (!x || !y) return !x && !y ? 0 : !x ? 1 : -1;
    return *x < *y ? -1 : *y < *x ? 1 : 0;
}
inline bool operator<(const MKey& x, const MKey& y) {
    const int r = cmp_opt(x.a, y.a);
    return r ? r < 0 : cmp_opt(x.b, y.b) < 0;
}
using Model = std::multimap<MKey, uint64_t>;

// A search bound: count fields of (a, b), each with its bound (-1, 0, +1).
struct Q {
    int count = 0;
    int bound[2] = {0, 0};
    MKey k;
};
// The model's comparison of a bound with a key, as the let compares a Key
// with a tuple.
inline int cmp_q(const Q& q, const MKey& k) {
    for (int i = 0; i < q.count; ++i) {
        if (q.bound[i]) return q.bound[i];
        const int r = i == 0 ? cmp_opt(q.k.a, k.a) : cmp_opt(q.k.b, k.b);
        if (r) return r;
    }
    return 0;
}

class BtreeTest : public TableTest {
protected:
    uint8_t types[2] = {static_cast<uint8_t>(TypeID::Integer), static_cast<uint8_t>(TypeID::Char)};
    int32_t cols[2] = {0, 1};
    BtParti parti{};
    BtIndex bi{};
    Index idx{};
    uint32_t gsto = 0;
    uint32_t let_no = 0;
    // The index's own memory, released with the fixture.
    MemCtx* idx_mem = as_ctx(create_link_mem(nullptr, true));

    BtreeTest() {
        init_btree_xlog();
        CtlEdit{}->state = CTL_OPEN;
        save_ctl_all();
        gsto = create_gstore(41, 1, 8 * MB, STO_DATA);
        bi.mem = idx_mem;
        bi.key_num = 2;
        bi.key_types = types;
        bi.parti_num = bi.subparti_num = 1;
        bi.partis = &parti;
        bi.copy_num = 1;
        bi.chunk_size = 8 * MB;
        idx = Index{IDX_BTREE, 2, cols, &bi};
        open_btidx_parti(&bi, 0, gsto);
        uint16_t node;
        get_major_info(gsto, &node, &let_no);
        g_table_up.insert_idx[IDX_BTREE] = insert_btidx;
        g_table_up.delete_idx[IDX_BTREE] = delete_btidx;
    }
    ~BtreeTest() override {
        forget_btidx_deletes(&bi);
        destroy_mem(idx_mem);
    }
    Store* let() { return get_store(let_no); }

    // The record (a, b) of a two-column row.
    Record* row_of(const MKey& k) {
        Record* r = new_record(curr_mem(), 2);
        if (k.a) var_set<int32_t>(&record_cells(r)[0], *k.a);
        if (k.b) SetStrVar(&record_cells(r)[1], k.b->data(), static_cast<uint32_t>(k.b->size()));
        return r;
    }
    std::vector<KeyField> key_fields(const Q& q) {
        std::vector<KeyField> f(2);
        for (int i = 0; i < 2; ++i) {
            f[i].type = types[i];
            f[i].bound = q.bound[i];
        }
        if (q.k.a) var_set<int32_t>(&f[0].value, *q.k.a);
        if (q.k.b) SetStrVar(&f[1].value, q.k.b->data(), static_cast<uint32_t>(q.k.b->size()));
        return f;
    }
    // The row positions the index gives for [lo, hi], in its order.
    std::vector<uint64_t> search(const Q& lo, const Q& hi) {
        std::vector<KeyField> fl = key_fields(lo), fh = key_fields(hi);
        const Key kl{lo.count, fl.data()}, kh{hi.count, fh.data()};
        std::vector<uint64_t> out;
        for (const BtLetLoc& loc : pick_btlets(&bi, &kl, &kh, 0))
            btlet_get_rowposs(get_store(loc.store), &kl, &kh, 2, out);
        return out;
    }
    static std::vector<uint64_t> model_search(const Model& m, const Q& lo, const Q& hi) {
        std::vector<uint64_t> out;
        for (const auto& [k, pos] : m)
            if (cmp_q(lo, k) <= 0 && cmp_q(hi, k) >= 0) out.push_back(pos);
        return out;
    }
    // Levels of the let: 1 for a lone leaf.
    int depth() {
        Store* s = let();
        int d = 1;
        uint32_t blk = static_cast<uint32_t>(s->root_blk_no);
        for (;;) {
            BuffGuard g;
            lock_store_page(g, s, blk, BUF_LOCK_S);
            if (blk_get16(g.page(), BLK_KIND) == BT_LEAF) return d;
            int16_t child;
            std::memcpy(&child, g.page() + (blk_slot(g.page(), 0) & SLOT_OFF_MASK), 2);
            blk = static_cast<uint32_t>(child);
            ++d;
        }
    }
    std::string check() { return btlet_check(let(), types, 2); }

    // A crash with the log on disk, then the start-up's repair: memory
    // forgotten, the log rolled forward, unfinished transactions undone.
    void crash_and_recover() {
        flush_redo_log(0);
        close_redo_log(false);
        reopen_files();
        init_ov_mgr();
        repair_database();
        clr_repaired_flags();
        ASSERT_NE(let(), nullptr);
        ASSERT_FALSE(trans()->active) << "the repair ended the crashed transaction";
    }
};
