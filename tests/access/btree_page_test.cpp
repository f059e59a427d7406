// B-tree let pages: the edges of inserts and deletes (the first row of an
// empty let, a deleted first tuple that keeps its key, a full let), the
// index rows of table rows, and the replay of a split, and of a let's first
// root, from every state a crash can leave them in.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "access/btree/bt_int.h"
#include "btree_util.h"
#include "txn/log/xlog_read.h"

using namespace zv::access;

namespace {

class BtreePage : public BtreeTest {
protected:
    // Inserts (a, b) at the let level.
    int put(int a, size_t len, uint64_t pos) {
        const MKey k{a, std::string(len, static_cast<char>('a' + a % 26))};
        std::vector<uint8_t> row;
        EXPECT_TRUE(make_bt_irow(&idx, row_of(k), pos, row));
        return btlet_insert(let(), reinterpret_cast<const BtLRow*>(row.data()), types, 2);
    }
    int del(int a, size_t len, uint64_t pos) {
        const MKey k{a, std::string(len, static_cast<char>('a' + a % 26))};
        std::vector<uint8_t> row;
        EXPECT_TRUE(make_bt_irow(&idx, row_of(k), pos, row));
        return btlet_delete(let(), reinterpret_cast<const BtLRow*>(row.data()), types, 2);
    }
    std::vector<uint8_t> page(uint32_t b) {
        BuffGuard g;
        lock_store_page(g, let(), b, BUF_LOCK_S);
        return std::vector<uint8_t>(g.page(), g.page() + blk_size());
    }
    void set_page(uint32_t b, const std::vector<uint8_t>& img) {
        BuffGuard g;
        lock_store_page(g, let(), b, BUF_LOCK_X, true);
        std::memcpy(g.page(), img.data(), blk_size());
    }
    std::vector<uint64_t> all() { return search(Q{}, Q{}); }
};

TEST_F(BtreePage, TheFirstRowGoesBehindTheSentinelAndTheLetStaysKeyless) {
    ASSERT_EQ(put(5, 10, 77), BT_OK);
    const std::vector<uint8_t> p = page(0);
    ASSERT_EQ(blk_slot_count(p.data()), 2u);
    EXPECT_TRUE(bt_keyless(bt_tup(p.data(), 0), BT_LROW_HDR));
    EXPECT_EQ(bt_tup_rowpos(bt_tup(p.data(), 1)), 77u);
    std::vector<uint8_t> d;
    get_btlet_info(let_no, 2, d);
    EXPECT_EQ(d.size(), 8u) << "the first let's descriptor has no key";
    EXPECT_EQ(btlet_get_irow_num(let()), 2u);
    EXPECT_EQ(btlet_count_irow_num(let()), 1);
}

TEST_F(BtreePage, ADeletedFirstTupleKeepsItsKeyAndMissingEntriesChangeNothing) {
    // Nine rows of 900 bytes overflow one page: the root splits.
    for (int i = 0; i < 9; ++i) ASSERT_EQ(put(i, 900, 100 + static_cast<uint64_t>(i)), BT_OK);
    const std::vector<uint8_t> root = page(static_cast<uint32_t>(let()->root_blk_no));
    ASSERT_EQ(blk_get16(root.data(), BLK_KIND), BT_NL_LEAF);
    ASSERT_EQ(blk_slot_count(root.data()), 2u);
    EXPECT_TRUE(bt_keyless(bt_tup(root.data(), 0), BT_NLROW_HDR));
    ASSERT_EQ(check(), "");
    const uint32_t right = static_cast<uint32_t>(bt_nl_child(bt_tup(root.data(), 1)));
    const std::vector<uint8_t> right_page = page(right);
    const uint64_t gone = bt_tup_rowpos(bt_tup(right_page.data(), 0));
    const int a = static_cast<int>(gone - 100);

    const std::vector<uint8_t> before = page(right);
    EXPECT_EQ(del(a, 900, 999), BT_OK) << "no entry at that position";
    EXPECT_EQ(page(right), before);
    ASSERT_EQ(del(a, 900, gone), BT_OK);
    const std::vector<uint8_t> after = page(right);
    ASSERT_EQ(blk_slot_count(after.data()), blk_slot_count(before.data()));
    EXPECT_EQ(bt_tup_rowpos(bt_tup(after.data(), 0)), BT_NO_ROWPOS);
    std::vector<uint64_t> want;
    for (uint64_t p = 100; p < 109; ++p)
        if (p != gone) want.push_back(p);
    EXPECT_EQ(all(), want);
    EXPECT_EQ(btlet_get_irow_num(let()), 10u) << "sentinel and kept tuple counted";
    EXPECT_EQ(btlet_count_irow_num(let()), 8);
    EXPECT_EQ(check(), "");

    ZVVar lo[2] = {}, hi[2] = {};
    btlet_get_min_val(let_no, lo, 2);
    btlet_get_max_val(let_no, hi, 2);
    ASSERT_FALSE(var_is_null(&lo[0]));
    ASSERT_FALSE(var_is_null(&hi[0]));
    EXPECT_EQ(lo[0].v.i32, 0);
    EXPECT_EQ(hi[0].v.i32, 8);
    EXPECT_EQ(var_len(&hi[1]), 900u);
    var_release(&lo[1]);
    var_release(&hi[1]);
}

// A leaf split needs ten blocks of the store left; with nine it answers
// full and changes nothing, and the index level raises ERR_DISK_SPACE.
TEST_F(BtreePage, ALeafSplitWithFewerThanTenBlocksLeftAnswersFull) {
    for (int i = 0; i < 8; ++i) ASSERT_EQ(put(i, 900, 100 + static_cast<uint64_t>(i)), BT_OK);
    Store* s = let();
    const int16_t hot = s->hot_blk_no;
    s->hot_blk_no = static_cast<int16_t>(s->blk_num - 10);
    const std::vector<uint8_t> before = page(0);
    EXPECT_EQ(put(20, 900, 200), BT_FULL);
    EXPECT_EQ(page(0), before);
    EXPECT_EQ(raised_row([&] { insert_btidx(&idx, row_of(MKey{20, std::string(900, 'u')}), 201); }),
              ERR_DISK_SPACE);
    EXPECT_EQ(s->hot_blk_no, s->blk_num - 10);
    // One block more and it splits.
    s->hot_blk_no = static_cast<int16_t>(s->blk_num - 11);
    EXPECT_EQ(put(20, 900, 200), BT_OK);
    EXPECT_EQ(s->hot_blk_no, s->blk_num - 9);
    s->hot_blk_no = hot;
}

TEST_F(BtreePage, IndexRowsOfTableRows) {
    std::vector<uint8_t> row;
    EXPECT_FALSE(make_bt_irow(&idx, row_of(MKey{std::nullopt, "x"}), 1, row)) << "first key NULL: no entry";
    ASSERT_TRUE(make_bt_irow(&idx, row_of(MKey{7, std::nullopt}), 1, row));
    uint32_t len;
    EXPECT_NE(bt_lrow_field(row.data(), 2, 0, &len), nullptr);
    EXPECT_EQ(len, 4u);
    EXPECT_EQ(bt_lrow_field(row.data(), 2, 1, &len), nullptr);
    int16_t off1;
    std::memcpy(&off1, row.data() + 12, 2);
    EXPECT_EQ(off1, -(10 + 4 + 4)) << "a NULL field's offset is minus where it would start";
    // 10 + 4 + 4 + 1006 = 1024 bytes fit; one more does not.
    EXPECT_TRUE(make_bt_irow(&idx, row_of(MKey{7, std::string(1006, 'a')}), 1, row));
    EXPECT_EQ(row.size(), 1024u);
    EXPECT_EQ(raised_row([&] { insert_btidx(&idx, row_of(MKey{7, std::string(1007, 'a')}), 1); }),
              ERR_IDX_DATA);
    EXPECT_EQ(btlet_get_irow_num(let()), 1u) << "nothing inserted beside the sentinel";
    // A NULL first key inserts nothing and deletes nothing.
    insert_btidx(&idx, row_of(MKey{std::nullopt, "x"}), 2);
    delete_btidx(&idx, row_of(MKey{std::nullopt, "x"}), 2);
    commit_trans();
    EXPECT_EQ(btlet_get_irow_num(let()), 1u);
}

// Upper levels built over leaves filled in key order, as a bulk load
// leaves them: the let passes its check, every row is found, and inserts
// go on splitting it.
TEST_F(BtreePage, UpperLevelsBuiltOverLoadedLeavesFindEveryRow) {
    Store* s = let();
    std::vector<uint64_t> want;
    {
        BuffGuard g;
        lock_store_page(g, s, 0, BUF_LOCK_X);
        for (int i = 0; i < 900; ++i) {
            std::vector<uint8_t> row;
            ASSERT_TRUE(make_bt_irow(&idx, row_of(MKey{i, std::string(300, 'b')}), 5000 + static_cast<uint64_t>(i), row));
            const uint32_t len = static_cast<uint32_t>(row.size());
            if (!bt_insert_at(g.page(), blk_slot_count(g.page()), row.data(), len)) {
                const uint16_t next = static_cast<uint16_t>(++s->hot_blk_no);
                blk_put16(g.page(), BLK_LINK, next);
                lock_store_page(g, s, next, BUF_LOCK_X, true);
                bt_format_page(g.page(), BT_LEAF, BLK_NO_LINK);
                ASSERT_TRUE(bt_insert_at(g.page(), 0, row.data(), len));
            }
            want.push_back(5000 + static_cast<uint64_t>(i));
        }
    }
    btlet_rebuild_nlblks(s, 2);
    ASSERT_EQ(check(), "");
    EXPECT_EQ(depth(), 3);
    EXPECT_EQ(all(), want);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(put(i * 6, 300, 9000 + static_cast<uint64_t>(i)), BT_OK);
    EXPECT_EQ(check(), "");
    EXPECT_EQ(btlet_count_irow_num(s), 1000);
}

// A change number that wrapped past 2^24 still replays; one the page
// already carries, or older, does not.
TEST_F(BtreePage, ReplayTellsNewerChangeNumbersAcrossTheWrap) {
    for (int i = 0; i < 3; ++i) ASSERT_EQ(put(i, 10, 100 + static_cast<uint64_t>(i)), BT_OK);
    const std::vector<uint8_t> base = page(0);
    struct Case {
        uint32_t page_stamp, rec;
        bool applies;
    };
    for (const Case c : {Case{0xFFFFF0, 0x000005, true}, Case{0x000100, 0x000100, false},
                         Case{0x800000, 0x000100, false}, Case{0x000100, 0x000101, true}}) {
        std::vector<uint8_t> p = base;
        blk_put32(p.data(), BLK_STAMP, c.page_stamp);
        set_page(0, p);
        const std::vector<uint8_t> rec = make_btlet_del_x(c.rec, let_no, 0, 2);
        ASSERT_EQ(redo_xlog_rec(rec.data(), static_cast<uint32_t>(rec.size())), 1);
        const std::vector<uint8_t> now = page(0);
        EXPECT_EQ(blk_slot_count(now.data()), c.applies ? 3u : 4u) << std::hex << c.page_stamp << " " << c.rec;
        EXPECT_EQ(blk_get32(now.data(), BLK_STAMP), c.applies ? c.rec : c.page_stamp);
    }
}

// Every insert that splits is replayed from each state its pages can be
// in after a crash. When the group reached the log, any mix of the pages
// as they were and as they became replays to the pages after the split;
// when it did not, no page was written after it, and the records before
// it (the images among them) leave the pages as they were.
TEST_F(BtreePage, ASplitReplaysWholeFromEveryCrashStateOrNotAtAll) {
    int leaf_splits = 0, root_splits = 0;
    for (int i = 0; i < 200 && root_splits < 2; ++i) {
        Store* s = let();
        const int depth0 = s->root_blk_no < 0 ? 0 : depth();
        const int hot0 = s->hot_blk_no;
        std::vector<std::vector<uint8_t>> before;
        for (int b = 0; b <= hot0; ++b) before.push_back(page(static_cast<uint32_t>(b)));
        const int16_t root0 = s->root_blk_no;
        // Every other insert comes as the pages' first change since a
        // checkpoint: their images go to the log first.
        const bool first_change = i % 2;
        if (first_change)
            for (int b = 0; b <= hot0; ++b) {
                BuffGuard g;
                lock_store_page(g, s, static_cast<uint32_t>(b), BUF_LOCK_X);
                g.b->image_end = 0;
            }
        uint64_t from = get_x_put_pos();
        // Keys in a narrow range, so that later splits climb.
        ASSERT_EQ(put((i * 37) % 101, 700 + static_cast<size_t>(i % 7) * 40, 1000 + static_cast<uint64_t>(i)), BT_OK);
        if (s->hot_blk_no <= hot0 + (hot0 < 0 ? 1 : 0) || hot0 < 0) continue;
        const bool climbed = depth() > depth0;
        (climbed ? root_splits : leaf_splits)++;
        const int hot1 = s->hot_blk_no;
        const int16_t root1 = s->root_blk_no;
        std::vector<std::vector<uint8_t>> after;
        for (int b = 0; b <= hot1; ++b) after.push_back(page(static_cast<uint32_t>(b)));
        while (before.size() < after.size()) before.emplace_back(blk_size(), 0);
        const std::vector<uint64_t> rows_after = all();
        std::vector<XRecord> recs;
        size_t head = 0;
        uint16_t len = 0;
        flush_redo_log(0);
        while (const uint8_t* r = read_x(1, &from, &len)) {
            // Recovery reads the group's frame itself.
            if (xlog_rec_type(r) == X_GRP_HEAD && !head) head = recs.size();
            if (xlog_rec_type(r) == X_GRP_HEAD || xlog_rec_type(r) == X_GRP_TAIL) continue;
            recs.emplace_back(r, r + len);
        }
        ASSERT_GT(head, 0u) << "the split's records stand in a group";

        std::vector<int> changed;
        const auto same = [](std::vector<uint8_t> x, std::vector<uint8_t> y) {
            std::memset(x.data() + 16, 0, 4);
            std::memset(y.data() + 16, 0, 4);
            return x == y;
        };
        for (int b = 0; b <= hot1; ++b)
            if (!same(before[b], after[b])) changed.push_back(b);
        ASSERT_LE(changed.size(), 6u);
        // An image of each page that existed and changed, none of the new.
        size_t images = 0, old_pages = 0;
        for (size_t j = 0; j < head; ++j) images += xlog_rec_type(recs[j].data()) == X_PAGE_IMAGE;
        for (int b : changed) old_pages += b <= hot0;
        if (first_change) {
            ASSERT_EQ(images, old_pages);
        }
        for (uint32_t mask = 0; mask < (1u << changed.size()); ++mask) {
            for (size_t j = 0; j < changed.size(); ++j)
                set_page(static_cast<uint32_t>(changed[j]), (mask >> j & 1) ? after[changed[j]] : before[changed[j]]);
            for (const XRecord& r : recs) ASSERT_EQ(replay(r), 1) << int{xlog_rec_type(r.data())};
            for (int b : changed) ASSERT_TRUE(same(page(static_cast<uint32_t>(b)), after[b])) << "block " << b << " mask " << mask;
        }
        ASSERT_EQ(check(), "");
        ASSERT_EQ(all(), rows_after);
        // The group lost: the pages as they were, the records before it.
        for (int b : changed) set_page(static_cast<uint32_t>(b), before[b]);
        for (size_t j = 0; j < head; ++j) ASSERT_EQ(replay(recs[j]), 1);
        for (int b : changed) ASSERT_TRUE(same(page(static_cast<uint32_t>(b)), before[b])) << "block " << b;
        s->root_blk_no = root0;
        ASSERT_EQ(check(), "") << "the let as it was";
        // Back to the split's outcome for the next round (the store
        // records replayed brought the append block back too).
        s->root_blk_no = root1;
        s->hot_blk_no = static_cast<int16_t>(hot1);
        for (int b : changed) set_page(static_cast<uint32_t>(b), after[b]);
        ASSERT_EQ(check(), "");
    }
    EXPECT_GT(leaf_splits, 3);
    EXPECT_GE(root_splits, 2);
}

// The first root of a let is logged as three records: the append block's
// move, the root page, the store's root. A crash may keep any prefix of
// them; from each, opening the let makes or finds its root at block 0, the
// leftmost leaf its first row is read from.
TEST_F(BtreePage, AnEmptyLetsFirstRootIsBlockZeroAfterACrashAtAnyRecordOfIt) {
    uint16_t node;
    uint32_t no;
    get_major_info(create_gstore(42, 1, 8 * MB, STO_DATA), &node, &no);
    Store* s = get_store(no);
    ASSERT_LT(s->root_blk_no, 0);
    const Store empty = *s;
    std::vector<uint8_t> blk0;  // as the store's creation cleared it
    {
        BuffGuard g;
        lock_store_page(g, s, 0, BUF_LOCK_S);
        blk0.assign(g.page(), g.page() + blk_size());
    }
    const std::vector<uint8_t> blk1(blk_size(), 0);
    const uint64_t from = get_x_put_pos();
    std::vector<uint8_t> first;
    btlet_first_row(s, first);
    ASSERT_EQ(s->root_blk_no, 0);
    std::vector<XRecord> recs;
    flush_redo_log(0);
    uint64_t at = from;
    uint16_t len = 0;
    while (const uint8_t* r = read_x(1, &at, &len)) recs.emplace_back(r, r + len);
    ASSERT_EQ(recs.size(), 3u);
    for (size_t kept = 0; kept <= recs.size(); ++kept) {
        *s = empty;
        save_store_ctl(s, true);
        for (const auto& [b, img] : {std::pair{0u, blk0}, std::pair{1u, blk1}}) {
            BuffGuard g;
            lock_store_page(g, s, b, BUF_LOCK_X, true);
            std::memcpy(g.page(), img.data(), blk_size());
        }
        for (size_t j = 0; j < kept; ++j) ASSERT_EQ(replay(recs[j]), 1) << j;
        std::vector<uint8_t> row;
        ASSERT_EQ(raised([&] { btlet_first_row(s, row); }), -1) << kept << " records kept: " << err_text();
        EXPECT_EQ(row, first) << kept;
        EXPECT_EQ(s->root_blk_no, 0) << kept;
        EXPECT_EQ(btlet_check(s, types, 2), "") << kept;
    }
}

}  // namespace

namespace {

// A key field for the comparison table: a value, NULL or an open end.
struct KF {
    enum Kind { VAL, NUL, LOW, HIGH } kind;
    int64_t v;
};

// The native bytes of v in w bytes (w of 2, 4 or 8).
std::vector<uint8_t> native(int64_t v, size_t w) {
    std::vector<uint8_t> b(w);
    const int16_t v2 = static_cast<int16_t>(v);
    const int32_t v4 = static_cast<int32_t>(v);
    std::memcpy(b.data(), w == 8 ? static_cast<const void*>(&v) : w == 4 ? static_cast<const void*>(&v4) : &v2, w);
    return b;
}

}  // namespace

// A prepared key of native integers (one or two columns, 4 or 8 bytes)
// against leaf tuples: the prepared compare agrees with the plain one, and
// with the order by hand (NULL above every value, a keyless tuple below
// every key, an open end deciding at once, signed values). A key of one
// integer value takes the short compare of its width, which agrees too;
// any other key (a bound, NULL, two fields, a type compared by its own
// function) does not.
TEST_F(BtreePage, PreparedIntegerKeysOrderAsPlainKeys) {
    const struct {
        TypeID type;
        std::vector<KF> key;
        std::vector<std::optional<int64_t>> tup;  // empty: the keyless tuple
        int want;
    } cases[] = {
        {TypeID::Integer, {{KF::VAL, 5}}, {5}, 0},
        {TypeID::Integer, {{KF::VAL, 5}}, {6}, -1},
        {TypeID::Integer, {{KF::VAL, -5}}, {3}, -1},
        {TypeID::Integer, {{KF::VAL, 3}}, {-5}, 1},
        {TypeID::Integer, {{KF::VAL, INT32_MIN}}, {INT32_MAX}, -1},
        {TypeID::Integer, {{KF::VAL, 7}}, {std::nullopt}, -1},
        {TypeID::Integer, {{KF::NUL, 0}}, {7}, 1},
        {TypeID::Integer, {{KF::NUL, 0}}, {std::nullopt}, 0},
        {TypeID::Integer, {{KF::VAL, 7}}, {}, 1},
        {TypeID::Integer, {{KF::LOW, 0}}, {7}, -1},
        {TypeID::Integer, {{KF::HIGH, 0}}, {7}, 1},
        {TypeID::Integer, {{KF::VAL, 2}, {KF::VAL, 9}}, {2, 9}, 0},
        {TypeID::Integer, {{KF::VAL, 2}, {KF::VAL, 9}}, {2, 10}, -1},
        {TypeID::Integer, {{KF::VAL, 2}, {KF::VAL, 9}}, {1, 10}, 1},
        {TypeID::Integer, {{KF::VAL, 2}, {KF::VAL, 9}}, {2, std::nullopt}, -1},
        {TypeID::Integer, {{KF::VAL, 2}, {KF::HIGH, 0}}, {2, 10}, 1},
        {TypeID::Integer, {{KF::VAL, 2}}, {2, -10}, 0},
        {TypeID::BigInt, {{KF::VAL, INT64_MIN}}, {INT64_MAX}, -1},
        {TypeID::BigInt, {{KF::VAL, int64_t{1} << 40}}, {(int64_t{1} << 40) + 1}, -1},
        {TypeID::BigInt, {{KF::VAL, -(int64_t{1} << 40)}}, {-(int64_t{1} << 41)}, 1},
        {TypeID::BigInt, {{KF::VAL, 4}, {KF::VAL, -4}}, {4, -4}, 0},
        {TypeID::BigInt, {{KF::VAL, 4}, {KF::VAL, -4}}, {4, -3}, -1},
        {TypeID::BigInt, {{KF::VAL, 4}}, {4, -3}, 0},
        {TypeID::BigInt, {{KF::VAL, 4}}, {}, 1},
        {TypeID::BigInt, {{KF::VAL, 4}}, {std::nullopt}, -1},
        {TypeID::SmallInt, {{KF::VAL, -3}}, {2}, -1},
        {TypeID::SmallInt, {{KF::VAL, 300}}, {-2}, 1},
        {TypeID::SmallInt, {{KF::VAL, 7}}, {7}, 0},
    };
    for (const auto& c : cases) {
        const size_t w = c.type == TypeID::BigInt ? 8 : c.type == TypeID::SmallInt ? 2 : 4;
        const int n = c.tup.empty() ? static_cast<int>(c.key.size()) : static_cast<int>(c.tup.size());
        std::vector<uint8_t> tup;
        if (c.tup.empty()) {
            tup.assign(BT_LROW_HDR + 2 * n, 0);
            tup[8] = static_cast<uint8_t>(tup.size());
        } else {
            std::vector<ZVVar> cells(c.tup.size());
            std::vector<const ZVVar*> refs;
            for (size_t i = 0; i < c.tup.size(); ++i) {
                if (c.tup[i]) {
                    SetStrVar(&cells[i], native(*c.tup[i], w).data(), static_cast<uint32_t>(w));
                }
                refs.push_back(&cells[i]);
            }
            make_bt_lrow(refs.data(), n, 1, tup);
            for (ZVVar& v : cells) var_release(&v);
        }
        std::vector<KeyField> f(c.key.size());
        for (size_t i = 0; i < c.key.size(); ++i) {
            f[i].type = static_cast<uint32_t>(c.type);
            const KF& k = c.key[i];
            f[i].bound = k.kind == KF::LOW ? -1 : k.kind == KF::HIGH ? 1 : 0;
            if (k.kind == KF::VAL) SetStrVar(&f[i].value, native(k.v, w).data(), static_cast<uint32_t>(w));
        }
        const Key key{static_cast<int32_t>(f.size()), f.data()};
        const BtKeyPrep prep(&key, n);
        const std::string what = std::to_string(static_cast<int>(c.type)) + " case " + std::to_string(&c - cases);
        EXPECT_EQ(bt_cmp_prep(prep, n, tup.data(), BT_LROW_HDR), c.want) << what;
        EXPECT_EQ(bt_cmp_key(&key, n, tup.data(), BT_LROW_HDR), c.want) << what;
        const bool one = c.type != TypeID::SmallInt && c.key.size() == 1 && c.key[0].kind == KF::VAL;
        int64_t v = 0;
        const int one_w = bt_key_one_int(&key, n, &v);
        EXPECT_EQ(one_w, one ? static_cast<int>(w) : 0) << what;
        if (one_w) {
            const uint8_t* t = tup.data();
            const int r = one_w == 8 ? bt_cmp_one<8>(v, t, BT_LROW_HDR) : bt_cmp_one<4>(v, t, BT_LROW_HDR);
            EXPECT_EQ(r, c.want) << what;
        }
        for (KeyField& k : f) var_release(&k.value);
    }
}

// The descents' binary search over pages of every size up to 40 tuples:
// for every prefix of slots lower may hold for (none to all), the last
// slot of the prefix, or slot 0 when the prefix is empty.
TEST_F(BtreePage, TheBinarySearchFindsTheLastSlotOfEveryPrefix) {
    std::vector<uint8_t> page(blk_size());
    for (uint32_t n = 0; n <= 40; ++n) {
        bt_format_page(page.data(), BT_LEAF, BLK_NO_LINK);
        for (uint64_t i = 0; i < n; ++i) {
            uint8_t t[12] = {};
            std::memcpy(t, &i, 8);
            t[8] = sizeof t;
            ASSERT_TRUE(bt_insert_at(page.data(), static_cast<uint32_t>(i), t, sizeof t));
        }
        for (uint64_t held = 0; held <= n; ++held) {
            uint32_t probes = 0;
            const uint32_t slot = bt_last_where(page.data(), [&](const uint8_t* t) {
                ++probes;
                return bt_tup_rowpos(t) < held;
            });
            EXPECT_EQ(slot, held ? held - 1 : 0) << n << " tuples, " << held << " held";
            // One probe a halving: the search stays logarithmic.
            EXPECT_LE(probes, n > 1 ? 32 - __builtin_clz(n - 1) : 0) << n << " tuples, " << held << " held";
        }
    }
}
