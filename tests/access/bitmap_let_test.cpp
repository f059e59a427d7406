// Bitmap let pages against a model: rows of many duplicates and of NULL
// keys set and clear bits, add rows and split pages (leaves and the levels
// above); every key range search gives the model's positions, the let
// passes its own check, and a crash replays it to the same state.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "access/bitmap/bitmap.h"
#include "access/bitmap/bmpidx.h"
#include "access/store/store_blk.h"
#include "btree_util.h"

using namespace zv::access;

namespace {

class BitmapLet : public TableTest {
protected:
    uint8_t types[2] = {static_cast<uint8_t>(TypeID::Integer), static_cast<uint8_t>(TypeID::Char)};
    int32_t cols[2] = {0, 1};
    BtParti parti{};
    BtIndex bi{};
    Index idx{};
    uint32_t gsto = 0;
    uint32_t let_no = 0;
    MemCtx* idx_mem = as_ctx(create_link_mem(nullptr, true));
    std::map<MKey, std::set<uint64_t>> model;

    BitmapLet() {
        init_btree_xlog();
        init_bitmap_xlog();
        CtlEdit{}->state = CTL_OPEN;
        save_ctl_all();
        gsto = create_gstore(43, 1, 8 * MB, STO_DATA);
        bi.mem = idx_mem;
        bi.key_num = 2;
        bi.key_types = types;
        bi.parti_num = bi.subparti_num = 1;
        bi.partis = &parti;
        bi.copy_num = 1;
        bi.chunk_size = 8 * MB;
        idx = Index{IDX_BITMAP, 2, cols, &bi};
        open_bmpidx_parti(&bi, 0, gsto);
        uint16_t node;
        get_major_info(gsto, &node, &let_no);
    }
    ~BitmapLet() override {
        forget_bmpidx_clears(&bi);
        destroy_mem(idx_mem);
    }
    Store* let() { return get_store(let_no); }

    std::vector<uint8_t> row(const MKey& k, uint64_t pos) {
        ZVVar a{}, b{};
        if (k.a) var_set<int32_t>(&a, *k.a);
        if (k.b) SetStrVar(&b, k.b->data(), static_cast<uint32_t>(k.b->size()));
        const ZVVar* cells[2] = {&a, &b};
        std::vector<uint8_t> out;
        make_bmp_lrow(cells, 2, pos, out);
        var_release(&b);
        return out;
    }
    void set(const MKey& k, uint64_t pos) {
        ASSERT_EQ(bmplet_insert(let(), row(k, pos).data(), types, 2), BT_OK);
        model[k].insert(pos);
    }
    void clear(const MKey& k, uint64_t pos) {
        ASSERT_EQ(bmplet_clear_bit(let(), row(k, pos).data(), types, 2), BT_OK);
        model[k].erase(pos);
    }
    std::vector<uint64_t> search(const Q& lo, const Q& hi) {
        std::vector<KeyField> f(4);
        for (int i = 0; i < 2; ++i) {
            f[i] = KeyField{types[i], lo.bound[i], ZVVar{}};
            f[2 + i] = KeyField{types[i], hi.bound[i], ZVVar{}};
        }
        if (lo.k.a) var_set<int32_t>(&f[0].value, *lo.k.a);
        if (lo.k.b) SetStrVar(&f[1].value, lo.k.b->data(), static_cast<uint32_t>(lo.k.b->size()));
        if (hi.k.a) var_set<int32_t>(&f[2].value, *hi.k.a);
        if (hi.k.b) SetStrVar(&f[3].value, hi.k.b->data(), static_cast<uint32_t>(hi.k.b->size()));
        const Key kl{lo.count, f.data()}, kh{hi.count, f.data() + 2};
        std::vector<uint64_t> out;
        bmpidx_get_rowposs(&idx, &kl, &kh, out);
        for (KeyField& k : f) var_release(&k.value);
        return out;
    }
    // The model's positions in the let's order: by key, then position.
    std::vector<uint64_t> model_search(const Q& lo, const Q& hi) {
        std::vector<uint64_t> out;
        for (const auto& [k, ps] : model)
            if (cmp_q(lo, k) <= 0 && cmp_q(hi, k) >= 0) out.insert(out.end(), ps.begin(), ps.end());
        return out;
    }
    uint32_t leaf_rows() { return bmplet_get_irow_num(let()); }
    std::string check() { return bmplet_check(let(), types, 2); }
    void expect_model() {
        EXPECT_EQ(check(), "");
        EXPECT_EQ(search(Q{}, Q{}), model_search(Q{}, Q{}));
        for (const auto& [k, ps] : model) {
            Q q{2, {0, 0}, k};
            EXPECT_EQ(search(q, q), model_search(q, q));
            Q lo{1, {0, 0}, k}, hi{1, {1, 0}, k};
            EXPECT_EQ(search(lo, hi), model_search(lo, hi)) << "every row of a = " << (k.a ? *k.a : -1);
        }
    }
    void crash_and_recover() {
        flush_redo_log(0);
        close_redo_log(false);
        reopen_files();
        init_ov_mgr();
        repair_database();
        clr_repaired_flags();
        ASSERT_NE(let(), nullptr);
    }
};

TEST_F(BitmapLet, RowsOfOneKeyShareABlockOf64Positions) {
    const MKey k{7, std::string("q")};
    set(k, 130);
    set(k, 128);
    set(k, 191);
    EXPECT_EQ(leaf_rows(), 2u) << "the sentinel and one row for positions 128 to 191";
    set(k, 192);
    EXPECT_EQ(leaf_rows(), 3u) << "position 192 starts the next row";
    set(k, 130);
    EXPECT_EQ(leaf_rows(), 3u);
    const Q q{2, {0, 0}, k};
    EXPECT_EQ(search(q, q), (std::vector<uint64_t>{128, 130, 191, 192}));
    clear(k, 130);
    clear(k, 500);
    EXPECT_EQ(search(q, q), (std::vector<uint64_t>{128, 191, 192}));
    EXPECT_EQ(check(), "");
}

TEST_F(BitmapLet, ANullFirstKeySortsAboveEveryValueAndALaterNullIsStored) {
    set(MKey{std::nullopt, std::string("n")}, 5);
    set(MKey{3, std::nullopt}, 6);
    set(MKey{3, std::string("b")}, 7);
    set(MKey{1, std::string("z")}, 8);
    expect_model();
    const Q null_a{1, {0, 0}, MKey{std::nullopt, std::nullopt}};
    EXPECT_EQ(search(null_a, null_a), (std::vector<uint64_t>{5}));
    EXPECT_EQ(search(Q{}, Q{}), (std::vector<uint64_t>{8, 7, 6, 5}));
}

TEST_F(BitmapLet, ManyKeysSplitLeavesAndUpperLevelsAndReplayToTheSameState) {
    std::mt19937 rng(73);
    // Long keys fill pages fast: leaves split, then the level above.
    for (int i = 0; i < 3000; ++i) {
        const int a = static_cast<int>(rng() % 40);
        const MKey k{a, std::string(150 + rng() % 100, static_cast<char>('a' + rng() % 3))};
        set(k, rng() % 4096);
        if (i % 7 == 0) {
            const auto it = model.find(k);
            if (it != model.end() && !it->second.empty()) clear(k, *it->second.begin());
        }
    }
    ASSERT_EQ(check(), "");
    BuffGuard g;
    lock_store_page(g, let(), static_cast<uint32_t>(let()->root_blk_no), BUF_LOCK_S);
    EXPECT_EQ(blk_get16(g.page(), BLK_KIND), BMP_NL) << "the root is two levels above the leaves";
    g.release();
    expect_model();
    crash_and_recover();
    expect_model();
}

TEST_F(BitmapLet, ManyDuplicatesOfFewKeysTakeOneRowPer64PositionsInFullPages) {
    for (uint64_t p = 0; p < 64 * 500; ++p) set(MKey{static_cast<int>(p % 3), std::string("d")}, p);
    EXPECT_EQ(leaf_rows(), 1u + 3 * 500);
    expect_model();
    // Rows come in ascending position within each key: the pages a key's
    // rows fill stay full, as a build's would be (but the last page of each
    // key, and the page above the leaves).
    const uint64_t row_bytes = row(MKey{0, std::string("d")}, 0).size() + 4;
    const uint64_t leaves = (leaf_rows() * row_bytes + blk_size() - BLK_HDR_SIZE - 1) / (blk_size() - BLK_HDR_SIZE);
    EXPECT_LE(static_cast<uint64_t>(let()->hot_blk_no + 1), leaves + 3 + 1);
}

// Through the index level: a let found full is split in two, at a key
// when one ends past the middle, else by base (one key filling the let);
// rows then route to their half, each half passes its check, and every
// search through the let list gives the model's positions.
class BitmapSplit : public BitmapLet {
protected:
    Record* row_of(const MKey& k) {
        Record* r = new_record(curr_mem(), 2);
        if (k.a) var_set<int32_t>(&record_cells(r)[0], *k.a);
        if (k.b) SetStrVar(&record_cells(r)[1], k.b->data(), static_cast<uint32_t>(k.b->size()));
        return r;
    }
    void put(const MKey& k, uint64_t pos) {
        insert_bmpidx(&idx, row_of(k), pos);
        model[k].insert(pos);
    }
    // The last let's store looks full: its next page split answers full.
    void look_full() {
        uint32_t last = gsto;
        for (uint32_t g = gsto; g; g = get_next_gstore(g, nullptr)) last = g;
        uint16_t node;
        uint32_t store;
        get_major_info(last, &node, &store);
        get_store(store)->hot_blk_no = static_cast<int16_t>(get_store(store)->blk_num - 10);
    }
    static std::vector<uint64_t> sorted(std::vector<uint64_t> v) {
        std::sort(v.begin(), v.end());
        return v;
    }
    void verify() {
        ASSERT_GT(parti.count, 1) << "the let was split";
        for (const BtLetLoc& loc : pick_btlets(&bi, 0)) ASSERT_EQ(bmplet_check(get_store(loc.store), types, 2), "");
        std::vector<uint64_t> all = search(Q{}, Q{});
        ASSERT_TRUE(std::adjacent_find(all.begin(), all.end()) == all.end());
        EXPECT_EQ(sorted(all), sorted(model_search(Q{}, Q{})));
        for (const auto& [k, ps] : model) {
            const Q lo{1, {0, 0}, k}, hi{1, {1, 0}, k};
            EXPECT_EQ(sorted(search(lo, hi)), sorted(model_search(lo, hi))) << "a = " << (k.a ? *k.a : -1);
        }
    }
};

TEST_F(BitmapSplit, AFullLetSplitsAtAKeyAndRowsGoToTheirHalf) {
    std::mt19937 rng(119);
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 400; ++i) put(MKey{static_cast<int>(rng() % 30), std::string(40, 'k')}, rng() % 100000);
        look_full();
    }
    for (int i = 0; i < 400; ++i) put(MKey{static_cast<int>(rng() % 30), std::string(40, 'k')}, rng() % 100000);
    verify();
}

TEST_F(BitmapSplit, ALetOfOneKeyIsSplitByBase) {
    const MKey k{5, std::string(300, 'o')};
    for (uint64_t p = 0; p < 64 * 200; p += 64) put(k, p);
    look_full();
    for (uint64_t p = 64 * 200 + 1; p < 64 * 400; p += 64) put(k, p);
    verify();
}

}  // namespace
