// The sequence value cache against a fake heap store that keeps one
// sequence row: the reserved block's first value, the current value left
// in the row and logged, cycling in both directions without skipping a
// value, and the refused definitions, which change nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "access/row/row_fmt.h"
#include "access/seq/seq_cache.h"
#include "runtime/upcall.h"
#include "test_thd.h"

using namespace zv::access;

namespace {

// Stands in for the store, which the sequence cache only passes back to the
// update it is given.
struct FakeStore {
    int state;                 // 1 primary copy, 2 mirror
    std::vector<uint8_t> row;  // the stored sequence row
    std::vector<int64_t> logged;
};

Store* as_store(FakeStore* s) { return reinterpret_cast<Store*>(s); }

int fake_update(Store* store, uint32_t blk, uint16_t slot, SeqRowChange change, void* arg) {
    FakeStore* s = reinterpret_cast<FakeStore*>(store);
    EXPECT_EQ(blk, 3u);
    EXPECT_EQ(slot, 4);
    if (s->state != 1) return SEQ_NOT_PRIMARY;
    s->logged.push_back(change(s->row.data(), arg));
    return 0;
}

struct Def {
    bool cycle;
    int32_t cache;
    int64_t curr, max, min, step;
};

// A sequence row laid out like the catalog's: twelve columns, the six read
// here at their numbers, the others text.
std::vector<uint8_t> seq_row(const Def& d) {
    Record* r = new_record(curr_mem(), 12);
    ZVVar* c = record_cells(r);
    for (int i = 0; i < 12; ++i) SetStrVar(&c[i], "col", 3);
    var_set<uint8_t>(&c[IS_CYCLE_FNO], d.cycle ? 1 : 0);
    var_set<int32_t>(&c[CACHE_VAL_FNO], d.cache);
    var_set<int64_t>(&c[CURR_VAL_FNO], d.curr);
    var_set<int64_t>(&c[MAX_VAL_FNO], d.max);
    var_set<int64_t>(&c[MIN_VAL_FNO], d.min);
    var_set<int64_t>(&c[STEP_VAL_FNO], d.step);
    const uint8_t* row = make_row(r);
    return std::vector<uint8_t>(row, row + row_size(row));
}

int64_t curr_of(const FakeStore& s) {
    uint32_t len;
    const uint8_t* p = srow_field(row_srow(s.row.data()), CURR_VAL_FNO, &len);
    int64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

class SeqCacheTest : public ::testing::Test {
protected:
    TestThd t;
    SeqCacheTest() { g_access_up.update_seq_row = fake_update; }
    ~SeqCacheTest() override { g_access_up.update_seq_row = nullptr; }
};

}  // namespace

TEST_F(SeqCacheTest, ReservesABlockAndAdvancesTheStoredValue) {
    struct Case {
        const char* what;
        Def def;
        int64_t next;
    } cases[] = {
        {"plain", {false, 20, 1, 1000, 1, 1}, 21},
        {"past MAX without cycling", {false, 5, 8, 10, 1, 1}, 13},
        {"cycling past MAX to MIN", {true, 5, 8, 10, 1, 1}, 3},
        {"cycling down past MIN", {true, 5, 3, 10, 1, -1}, 8},
        {"cycling within the range", {true, 2, 4, 10, 1, 3}, 10},
        {"one-value cycle", {true, 7, 5, 5, 5, 1}, 5},
        {"whole 64-bit cycle", {true, 2, INT64_MAX, INT64_MAX, INT64_MIN, 1}, INT64_MIN + 1},
        {"many periods at once", {true, 1000, 5, 100, 1, 1000000000000000000}, 5},
        {"negative range", {true, 4, -3, -1, -10, 2}, -5},
        // Without cycling the block's end stops at the 64-bit range.
        {"block end beyond 64 bits", {false, 5, INT64_MAX - 2, INT64_MAX, 1, 1}, INT64_MAX},
        {"block end below 64 bits", {false, 5, INT64_MIN + 2, 1, INT64_MIN, -1}, INT64_MIN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeStore s{1, seq_row(c.def), {}};
        int64_t out = -99;
        ASSERT_EQ(alloc_seq_cache(as_store(&s), 3, 4, &out), 0);
        EXPECT_EQ(out, c.def.curr);
        EXPECT_EQ(curr_of(s), c.next);
        EXPECT_EQ(s.logged, std::vector<int64_t>{c.next});
    }
}

// Blocks of one value cycle through every value: MAX is followed by MIN.
TEST_F(SeqCacheTest, CyclingVisitsMinAfterMax) {
    for (int64_t step : {1, -1}) {
        FakeStore s{1, seq_row({true, 1, step > 0 ? 1 : 3, 3, 1, step}), {}};
        std::vector<int64_t> got;
        for (int i = 0; i < 7; ++i) {
            int64_t out;
            ASSERT_EQ(alloc_seq_cache(as_store(&s), 3, 4, &out), 0);
            got.push_back(out);
        }
        const std::vector<int64_t> want = step > 0 ? std::vector<int64_t>{1, 2, 3, 1, 2, 3, 1}
                                                   : std::vector<int64_t>{3, 2, 1, 3, 2, 1, 3};
        EXPECT_EQ(got, want);
    }
}

TEST_F(SeqCacheTest, RefusedDefinitionsChangeNothing) {
    struct Case {
        const char* what;
        Def def;
        int row;
    } cases[] = {
        {"CACHE 0", {false, 0, 1, 100, 1, 1}, ERR_SEQ_VALUE},
        {"CACHE below 0", {true, -3, 1, 100, 1, 1}, ERR_SEQ_VALUE},
        {"cycle with MAX below MIN", {true, 2, 1, 1, 5, 1}, ERR_SEQ_VALUE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeStore s{1, seq_row(c.def), {}};
        const std::vector<uint8_t> before = s.row;
        int64_t out = 0;
        EXPECT_EQ(raised_row([&] { alloc_seq_cache(as_store(&s), 3, 4, &out); }), c.row);
        EXPECT_EQ(s.row, before);
        EXPECT_TRUE(s.logged.empty());
    }
    int64_t out = 0;
    EXPECT_EQ(raised_row([&] { alloc_seq_cache(nullptr, 3, 4, &out); }), ERR_STORE_CREATE);

    // A mirror copy answers that it is not the primary and changes nothing.
    FakeStore mirror{2, seq_row({false, 20, 1, 1000, 1, 1}), {}};
    const std::vector<uint8_t> before = mirror.row;
    EXPECT_EQ(alloc_seq_cache(as_store(&mirror), 3, 4, &out), SEQ_NOT_PRIMARY);
    EXPECT_EQ(mirror.row, before);

    // A row too short for the columns read is damaged, not read past.
    Record* r = new_record(curr_mem(), 9);
    for (int i = 0; i < 9; ++i) SetStrVar(&record_cells(r)[i], "x", 1);
    const uint8_t* shortrow = make_row(r);
    FakeStore damaged{1, std::vector<uint8_t>(shortrow, shortrow + row_size(shortrow)), {}};
    EXPECT_EQ(raised_row([&] { alloc_seq_cache(as_store(&damaged), 3, 4, &out); }), ERR_TUP_DATA);
}

TEST_F(SeqCacheTest, MirrorAndReplaySetTheCurrentValue) {
    FakeStore s{2, seq_row({false, 20, 1, 1000, 1, 1}), {}};
    std::vector<uint8_t> before = s.row;
    seq_set_curr_val(s.row.data(), 41);
    EXPECT_EQ(curr_of(s), 41);
    // Only the eight bytes of CURR_VAL changed.
    int changed = 0;
    for (size_t i = 0; i < before.size(); ++i) changed += before[i] != s.row[i];
    EXPECT_LE(changed, 8);
    EXPECT_GE(changed, 1);
}
