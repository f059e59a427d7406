// Full-text let pages against a model (word -> set of row positions):
// postings added in any order fill rows of up to 31 items, push items into
// new rows of their word, split leaves and the levels above; every word's
// search gives the model's postings of it and of the words beginning with
// it, the let passes its own check, and a crash replays it to the same
// state. Through the let list, a full let splits in two.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "access/fulltext/ft_int.h"
#include "access/fulltext/ftidx.h"
#include "access/fulltext/ftlet.h"
#include "access/store/store_blk.h"
#include "btree_util.h"

using namespace zv::access;

namespace {

// The test and the let are driven through the same helpers: add and remove change the let first
// and then the model, and expect_model compares the two, so a test that goes around them must keep
// the model in step itself.
class FulltextLet : public TableTest {
protected:
    uint32_t gsto = 0;
    uint32_t let_no = 0;
    // A word whose last posting is removed stays here with an empty set, so expect_model also
    // searches for words the let no longer holds.
    std::map<std::string, std::set<uint64_t>> model;

    FulltextLet() {
        init_btree_xlog();
        init_fulltext_xlog();
        CtlEdit{}->state = CTL_OPEN;
        save_ctl_all();
        gsto = create_gstore(43, 1, 8 * MB, STO_DATA);
        uint16_t node;
        get_major_info(gsto, &node, &let_no);
    }
    // The store is looked up by number at each call, so no pointer is kept across
    // crash_and_recover, which reopens the files.
    Store* let() { return get_store(let_no); }

    // The print each posting of pos carries: it follows its item through
    // pushes, page splits, let splits and replay.
    static uint64_t print_of(uint64_t pos) { return pos * 0x9E3779B97F4A7C15ull | 2; }
    // A wrong print is reported without stopping, and the positions come back in the order given,
    // so the caller still compares order and duplicates.
    static std::vector<uint64_t> checked_positions(const std::vector<FtPosting>& ps) {
        for (const FtPosting& p : ps) EXPECT_EQ(p.print, print_of(p.pos)) << "posting of " << p.pos;
        return ft_positions(ps);
    }

    // A failed assertion returns before the model changes. BT_FULL counts as a failure here, while
    // a posting added twice must answer BT_OK and, as in the model's set, be held once.
    void add(const std::string& w, uint64_t pos) {
        ASSERT_EQ(ftlet_insert_item(let(), w.data(), static_cast<int32_t>(w.size()), pos, print_of(pos)), BT_OK);
        model[w].insert(pos);
    }
    // Removing a position the word does not have must also answer BT_OK; it changes neither side.
    void remove(const std::string& w, uint64_t pos) {
        ASSERT_EQ(ftlet_delete_item(let(), w.data(), static_cast<int32_t>(w.size()), pos), BT_OK);
        model[w].erase(pos);
    }
    std::vector<uint64_t> search(const std::string& w) {
        std::vector<FtPosting> out;
        ftlet_get_rowposs(let(), w.data(), static_cast<int32_t>(w.size()), out);
        return checked_positions(out);
    }
    // By word, then position: the let's order.
    std::vector<uint64_t> model_search(const std::string& w) {
        std::vector<uint64_t> out;
        // Words sharing a prefix are neighbours in the map, so the walk starts at the first word
        // not below w and ends at the first that does not begin with it. With AA, AB and ABC, a
        // search for AB starts at AB, takes ABC too and never sees AA.
        for (auto it = model.lower_bound(w); it != model.end() && it->first.compare(0, w.size(), w) == 0; ++it)
            out.insert(out.end(), it->second.begin(), it->second.end());
        return out;
    }
    void expect_model() {
        EXPECT_EQ(ftlet_check(let()), "");
        for (const auto& [w, ps] : model) {
            EXPECT_EQ(search(w), model_search(w)) << w.substr(0, 20);
            // The prefix is one byte, so for a word of multibyte characters it is only part of a
            // character; the search must match bytes.
            const std::string prefix = w.substr(0, 1);
            EXPECT_EQ(search(prefix), model_search(prefix)) << prefix;
        }
    }
    // Needs a let that has had a posting, since root_blk_no is negative until then. The guard
    // holds the shared lock until the kind has been read.
    uint16_t root_kind() {
        BuffGuard g;
        lock_store_page(g, let(), static_cast<uint32_t>(let()->root_blk_no), BUF_LOCK_S);
        return blk_get16(g.page(), BLK_KIND);
    }
    // The log is flushed before it is closed, so the repair finds every change in it. The caller
    // commits nothing beforehand, yet expects its postings to survive.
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

TEST_F(FulltextLet, TheFirstPostingMakesTheRootAndAWordKeepsOneOrderedRow) {
    EXPECT_TRUE(search("AB").empty());
    EXPECT_LT(let()->root_blk_no, 0) << "a search formats nothing";
    add("AB", 30);
    EXPECT_EQ(ftlet_get_irow_num(let()), 2u) << "the sentinel and the word's row";
    add("AB", 10);
    add("AB", 20);
    add("AB", 20);
    EXPECT_EQ(ftlet_get_irow_num(let()), 2u);
    EXPECT_EQ(search("AB"), (std::vector<uint64_t>{10, 20, 30}));
    add("AA", 5);
    add("ABC", 7);
    EXPECT_EQ(search("AB"), (std::vector<uint64_t>{10, 20, 30, 7})) << "AB and ABC, not AA";
    EXPECT_EQ(search("ABC"), (std::vector<uint64_t>{7}));
    EXPECT_TRUE(search("ABD").empty());
    EXPECT_EQ(search("A"), (std::vector<uint64_t>{5, 10, 20, 30, 7}));
    EXPECT_EQ(ftlet_first_word(let()), "");
    // Four rows stand here: the sentinel, AA, AB and ABC. AB keeps its row with 10 and 30,
    // position 99 was never there, and ABC loses its only item, which leaves three.
    remove("AB", 20);
    remove("AB", 99);
    remove("ABC", 7);
    EXPECT_EQ(search("AB"), (std::vector<uint64_t>{10, 30}));
    EXPECT_EQ(ftlet_get_irow_num(let()), 3u) << "a row left without items goes";
    EXPECT_EQ(ftlet_check(let()), "");
}

TEST_F(FulltextLet, ARowHoldsAtMost31ItemsAndALowerItemPushesTheLastOut) {
    // Even positions 100 to 160 make exactly 31 items and leave odd gaps. Position 1000 then lies
    // past the full row, while 101 belongs inside it and pushes out 160, giving the sentinel, 100
    // to 158, 160 and 1000.
    for (uint64_t p = 100; p < 100 + 2 * FT_ITEMS_MAX; p += 2) add("W", p);
    EXPECT_EQ(ftlet_get_irow_num(let()), 2u);
    add("W", 1000);
    EXPECT_EQ(ftlet_get_irow_num(let()), 3u) << "a full row: the next position starts a new row";
    add("W", 101);
    EXPECT_EQ(ftlet_get_irow_num(let()), 4u) << "the first row's last item was pushed into a row of its own";
    expect_model();
}

TEST_F(FulltextLet, ALetNearItsEndAnswersFullBeforeChangingAnything) {
    std::mt19937 rng(5);
    for (int i = 0; i < 60; ++i) add(std::string(400, static_cast<char>('a' + i % 26)) + std::to_string(i), rng() % 1000);
    // With the mark ten blocks short of the end, inserts succeed while their leaf has room, and
    // the first one that needs a page split answers full.
    let()->hot_blk_no = static_cast<int16_t>(let()->blk_num - 10);
    int full = 0;
    for (int i = 0; i < 40 && !full; ++i) {
        // These words sort after all the earlier ones, so they gather at the let's end and soon
        // fill a leaf. The refused word stays out of the model, and a posting left behind by it
        // would show in the search for the prefix z.
        const std::string w = std::string(450, 'z') + std::to_string(i);
        const int r = ftlet_insert_item(let(), w.data(), static_cast<int32_t>(w.size()), 5, print_of(5));
        if (r == BT_FULL) ++full;
        else model[w].insert(5);
    }
    EXPECT_EQ(full, 1);
    expect_model();
    const std::string too_long(FT_WORD_MAX + 1, 'x');
    // An overlong word raises an error instead of returning a code; raised_row would give -1 if
    // nothing were raised.
    EXPECT_EQ(raised_row([&] { ftlet_insert_item(let(), too_long.data(), FT_WORD_MAX + 1, 1); }), ERR_IDX_DATA);
}

TEST_F(FulltextLet, ManyWordsSplitLeavesAndUpperLevelsAndReplayToTheSameState) {
    std::mt19937 rng(73);
    std::vector<std::string> words;
    for (int i = 0; i < 400; ++i) {
        std::string w;
        const int n = 1 + static_cast<int>(rng() % (i % 10 == 0 ? 500 : 12));
        for (int k = 0; k < n; ++k) w.push_back(static_cast<char>('A' + rng() % 4));
        words.push_back(w);
    }
    words.push_back("\xE5\x8C\x97\xE4\xBA\xAC");
    for (int i = 0; i < 12000; ++i) {
        // Two adds in three go to the first 20 words, about 400 each, so their postings need many
        // rows of 31; the rest spread over all the words.
        const std::string& w = words[rng() % (i % 3 ? 20 : words.size())];
        add(w, rng() % 5000);
        if (i % 5 == 0) {
            // Words not added yet have no entry, and an emptied one would make the modulo below
            // divide by zero, so both are passed over.
            const auto it = model.find(words[rng() % words.size()]);
            if (it != model.end() && !it->second.empty()) {
                auto p = it->second.begin();
                std::advance(p, static_cast<long>(rng() % it->second.size()));
                remove(it->first, *p);
            }
        }
    }
    ASSERT_EQ(ftlet_check(let()), "");
    EXPECT_EQ(root_kind(), FT_NL);
    expect_model();
    crash_and_recover();
    expect_model();
}

// Through the let list: a let found full is split in two where a word ends
// past the middle; the new lets pass their check, and every word's search
// across the lets it reaches gives the model's postings, each once.
class FulltextSplit : public FulltextLet {
protected:
    BtParti parti{};
    BtIndex bi{};
    MemCtx* idx_mem = as_ctx(create_link_mem(nullptr, true));

    FulltextSplit() {
        bi.mem = idx_mem;
        bi.parti_num = bi.subparti_num = 1;
        bi.partis = &parti;
        bi.copy_num = 1;
        bi.chunk_size = 8 * MB;
        open_ftidx_parti(&bi, 0, gsto);
    }
    // Queued deletes are forgotten while the index's memory still exists.
    ~FulltextSplit() override {
        forget_ftidx_deletes(&bi);
        destroy_mem(idx_mem);
    }
    void put(const std::string& w, uint64_t pos) {
        for (int tries = 0;; ++tries) {
            ASSERT_LT(tries, 3) << "a split makes room";
            // The let is picked again on each try, because a split can move the word's range to
            // another let. Three inserts may answer full, each followed by a split, before the
            // test fails.
            const BtLetLoc loc = get_ftlet(&bi, 0, w);
            const int r =
                ftlet_insert_item(get_store(loc.store), w.data(), static_cast<int32_t>(w.size()), pos, print_of(pos));
            if (r == BT_OK) break;
            ASSERT_EQ(r, BT_FULL);
            sys_split_ftlet(&bi, 0, loc.gstore, loc.split);
        }
        model[w].insert(pos);
    }
    // Every let's store looks full: its next page split answers full.
    void look_full() {
        for (const BtLetLoc& loc : pick_btlets(&bi, 0)) {
            Store* s = get_store(loc.store);
            s->hot_blk_no = static_cast<int16_t>(s->blk_num - 10);
        }
    }
    std::vector<uint64_t> search_lets(const std::string& w) {
        std::vector<FtPosting> ps;
        for (const BtLetLoc& loc : pick_ftlets(&bi, 0, w))
            ftlet_get_rowposs(get_store(loc.store), w.data(), static_cast<int32_t>(w.size()), ps);
        std::vector<uint64_t> out = checked_positions(ps);
        // Sorting drops nothing: a posting found in two lets stays twice and fails the comparison,
        // while a position held under two words is rightly twice on both sides.
        std::sort(out.begin(), out.end());
        return out;
    }
    std::vector<uint64_t> sorted_model(const std::string& w) {
        std::vector<uint64_t> out = model_search(w);
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(FulltextSplit, AFullLetSplitsWhereAWordEndsAndEveryWordIsFoundOnce) {
    std::mt19937 rng(211);
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 600; ++i)
            put(std::string(60, static_cast<char>('a' + rng() % 26)) + std::to_string(rng() % 40), rng() % 100000);
        // The lets marked here are split by the puts that follow, so the last marking needs the
        // further batch after the loop.
        look_full();
    }
    for (int i = 0; i < 600; ++i)
        put(std::string(60, static_cast<char>('a' + rng() % 26)) + std::to_string(rng() % 40), rng() % 100000);
    ASSERT_GT(parti.count, 2) << "the lets were split";
    for (const BtLetLoc& loc : pick_btlets(&bi, 0)) ASSERT_EQ(ftlet_check(get_store(loc.store)), "");
    for (const auto& [w, ps] : model) {
        EXPECT_EQ(search_lets(w), sorted_model(w)) << w.substr(58);
        const std::string prefix = w.substr(0, 1);
        EXPECT_EQ(search_lets(prefix), sorted_model(prefix)) << prefix;
    }
}

}  // namespace
