// Sorts in memory and spilled to run files: the rows come back in the order
// std::sort gives on the same keys (random rows with duplicates, NULLs and
// descending keys, work memory small enough for several merge passes),
// forwards, backwards and from saved positions; the limits, the order of
// equal keys across runs, cancellation and clean-up.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "access/row/row_fmt.h"
#include "access/sort/sort.h"
#include "types/type_int.h"
#include "storage/vfile_util.h"

using namespace zv::access;

namespace {

int cmp_bytes(const void* a, int al, const void* b, int bl) {
    const int r = std::memcmp(a, b, static_cast<size_t>(std::min(al, bl)));
    return r ? (r < 0 ? -1 : 1) : (al < bl ? -1 : al > bl);
}

int64_t as_i64(const void* p) {
    int64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// A signed integer of w bytes.
int64_t as_int(const void* p, uint32_t w) {
    int8_t a;
    int16_t b;
    int32_t c;
    switch (w) {
    case 1: return std::memcpy(&a, p, 1), a;
    case 2: return std::memcpy(&b, p, 2), b;
    case 4: return std::memcpy(&c, p, 4), c;
    default: return as_i64(p);
    }
}

// Orders on the first 8 bytes as a signed integer.
int cmp_i64(const void* a, int, const void* b, int) {
    const int64_t x = as_i64(a), y = as_i64(b);
    return x < y ? -1 : x > y;
}

// A row of the model: fields, NULL as nullopt.
using ModelRow = std::vector<std::optional<std::string>>;

std::vector<uint8_t> pack(const ModelRow& m) {
    std::vector<ZVVar> cells(m.size());
    for (size_t i = 0; i < m.size(); ++i) {
        cells[i] = ZVVar{};
        if (m[i]) SetStrVar(&cells[i], m[i]->data(), static_cast<uint32_t>(m[i]->size()));
    }
    uint32_t len;
    const uint8_t* s = make_srow(cells.data(), static_cast<int>(cells.size()), &len);
    return std::vector<uint8_t>(s, s + len);
}

ModelRow unpack(const uint8_t* s) {
    ModelRow m;
    for (uint32_t i = 0; i < srow_count(s); ++i) {
        uint32_t len;
        const uint8_t* p = srow_field(s, i, &len);
        if (srow_is_null(s, i)) {
            m.emplace_back(std::nullopt);
        } else {
            m.emplace_back(std::string(reinterpret_cast<const char*>(p), len));
        }
    }
    return m;
}

// The model's order on the same keys: NULL after values ascending.
int model_cmp(const ModelRow& a, const ModelRow& b, const std::vector<CmpItem>& keys) {
    for (const CmpItem& k : keys) {
        const auto& x = a[static_cast<size_t>(k.col)];
        const auto& y = b[static_cast<size_t>(k.col)];
        int r;
        if (!x || !y) {
            if (!x && !y) continue;
            r = !x ? 1 : -1;
        } else {
            r = cmp_bytes(x->data(), static_cast<int>(x->size()), y->data(), static_cast<int>(y->size()));
        }
        if (r) return k.order > 0 ? r : -r;
    }
    return 0;
}

// The key columns of a row, which the sort must order exactly; rows with
// equal keys may come in any order.
ModelRow keys_of(const ModelRow& r, const std::vector<CmpItem>& keys) {
    ModelRow k;
    for (const CmpItem& c : keys) k.push_back(r[static_cast<size_t>(c.col)]);
    return k;
}

// Chains the key items as the planner does.
void link_keys(std::vector<CmpItem>& keys) {
    for (size_t i = 0; i + 1 < keys.size(); ++i) keys[i].next = &keys[i + 1];
}

}  // namespace

class SortTest : public VFileTest {
protected:
    void SetUp() override { start_thds(); }
    void TearDown() override {
        if (hog) free_sga_mem(hog);
        init_sga_mgr(0, 0);
    }

    // Work memory: the sort's own two blocks and at most pool more (none:
    // the pool's one block is taken here).
    SgaBlock* hog = nullptr;
    void work_blocks(int32_t pool) {
        if (hog) free_sga_mem(hog);
        hog = nullptr;
        init_sga_mgr(0, pool ? pool : 1);
        if (!pool) hog = alloc_sga_mem();
    }
};

// Random rows of three columns (a small-alphabet key with NULLs, a second
// key descending, a payload) through sorts that stay in memory, spill once,
// and spill twice: with the rows left in memory that makes three runs, so
// that a first pass merges two and copies the third, and a second merges.
TEST_F(SortTest, RowsComeBackInKeyOrderWithAndWithoutSpilling) {
    std::vector<CmpItem> keys = {{nullptr, 0, 1, 30, cmp_bytes}, {nullptr, 1, 0, 30, cmp_bytes}};
    link_keys(keys);
    struct Case {
        int rows;
        int32_t pool;
        size_t min_runs;  // runs spilled before do_sort: 0 for none
    } cases[] = {{0, 4, 0}, {1, 4, 0}, {3000, 4, 0}, {9000, 1, 1}, {30000, 0, 2}};
    std::mt19937 rnd(5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rows);
        work_blocks(c.pool);
        std::vector<ModelRow> model;
        Sort* s = create_sort(curr_mem(), SORT_SROW);
        s->keys = keys.data();
        for (int i = 0; i < c.rows; ++i) {
            ModelRow r;
            r.push_back(rnd() % 7 == 0 ? std::nullopt : std::optional<std::string>(std::string(1, 'a' + rnd() % 5)));
            r.push_back(rnd() % 9 == 0 ? std::nullopt : std::optional<std::string>(std::to_string(rnd() % 50)));
            r.push_back(std::string(20 + rnd() % (c.pool ? 180 : 40), static_cast<char>('A' + i % 26)));
            model.push_back(r);
            sort_add_srow(s, pack(r).data());
        }
        size_t runs = 0;
        for (SortRun* r = s->runs; r; r = r->next) ++runs;
        EXPECT_GE(runs, c.min_runs);
        EXPECT_EQ(c.min_runs > 0, (s->flags & SORT_SPILLED) != 0);
        do_sort(s);
        EXPECT_EQ(get_sga_mem_info().in_use, hog ? 1 : 0) << "a merged sort keeps no pool blocks";
        std::sort(model.begin(), model.end(),
                  [&](const ModelRow& a, const ModelRow& b) { return model_cmp(a, b, keys) < 0; });

        std::vector<ModelRow> got;
        std::vector<SortPos> saved;
        sort_begin(s);
        while (const uint8_t* row = sort_next_row(s)) {
            got.push_back(unpack(row));
            saved.push_back(sort_get_scan_pos(s));
        }
        ASSERT_EQ(got.size(), model.size());
        EXPECT_EQ(sort_next_row(s), nullptr);
        std::vector<ModelRow> sorted_model = model, sorted_got = got;
        std::sort(sorted_model.begin(), sorted_model.end());
        std::sort(sorted_got.begin(), sorted_got.end());
        EXPECT_TRUE(sorted_model == sorted_got) << "the same rows";
        for (size_t i = 0; i < got.size(); ++i) {
            ASSERT_EQ(keys_of(got[i], keys), keys_of(model[i], keys)) << "row " << i;
        }
        // Backwards from past the end: the same rows in reverse.
        for (size_t i = got.size(); i-- > 0;) {
            const uint8_t* row = sort_to_prev_row(s);
            ASSERT_NE(row, nullptr) << i;
            ASSERT_EQ(unpack(row), got[i]) << i;
        }
        EXPECT_EQ(sort_to_prev_row(s), nullptr);
        for (int k = 0; k < 20 && !got.empty(); ++k) {
            const size_t i = rnd() % got.size();
            const uint8_t* row = sort_set_scan_pos(s, saved[i]);
            ASSERT_NE(row, nullptr);
            EXPECT_EQ(unpack(row), got[i]);
            EXPECT_EQ(unpack(sort_get_curr_row(s)), got[i]);
        }
        EXPECT_EQ(sort_to_end(s), static_cast<int64_t>(got.size()));
        EXPECT_EQ(sort_get_curr_row(s), nullptr);
        if (!got.empty()) {
            EXPECT_EQ(unpack(sort_to_prev_row(s)), got.back());
        }
        delete_sort(s);
        EXPECT_EQ(FakeStores::the().free_units.size(), 7u) << "the run files are gone";
    }
}

// Integer items against std::sort, spilled into many runs.
TEST_F(SortTest, DataItemsSortByTheFirstKeyAlone) {
    CmpItem key = {nullptr, 0, -1, 6, cmp_i64};  // the order flag does not apply to items
    for (int32_t pool : {8, 1}) {
        work_blocks(pool);
        Sort* s = create_sort(curr_mem(), SORT_DATA);
        s->keys = &key;
        std::mt19937_64 rnd(pool);
        std::vector<int64_t> model;
        for (int i = 0; i < 200000; ++i) {
            const int64_t v = static_cast<int64_t>(rnd() % 100000) - 50000;
            model.push_back(v);
            insert_data_to_sort(s, 8, &v);
        }
        EXPECT_EQ(pool == 1, (s->flags & SORT_SPILLED) != 0);
        do_sort(s);
        std::sort(model.begin(), model.end());
        int len = 0;
        for (int64_t want : model) {
            const uint8_t* p = sort_next_data(s, &len);
            ASSERT_NE(p, nullptr);
            ASSERT_EQ(len, 8);
            ASSERT_EQ(as_i64(p), want);
        }
        EXPECT_EQ(sort_next_data(s, &len), nullptr);
        const uint8_t* last = sort_to_prev_row(s);
        ASSERT_NE(last, nullptr);
        EXPECT_EQ(as_i64(sort_get_curr_data(s, &len)), model.back());
        delete_sort(s);
    }
}

// Integer keys of every width, with their extremes and NULLs, ascending
// and descending, as the leading keys of a sort: alone, with a second key
// that does not fit beside them, and with a byte-string key after them.
// The rows must come back in the order of the keys' own compares.
TEST_F(SortTest, IntegerKeysOrderAsTheirTypesCompare) {
    using IntRow = std::vector<std::optional<int64_t>>;  // cols 0-5 integers, 6 a short text's code
    const uint32_t width[7] = {4, 4, 8, 8, 1, 2, 1};
    const RawCmpFn cmps[7] = {int_cmp, int_cmp, long_cmp, long_cmp, tiny_cmp, short_cmp, cmp_bytes};
    struct Case {
        std::vector<std::pair<int32_t, int32_t>> keys;  // column, order
    } cases[] = {{{{0, -1}, {1, 1}}}, {{{2, 1}, {3, -1}, {0, 1}}}, {{{4, -1}, {5, 1}, {6, 1}, {1, -1}}}};
    auto extreme = [](uint32_t w, uint64_t r) -> int64_t {
        const int64_t hi = w == 8 ? INT64_MAX : (int64_t{1} << (8 * w - 1)) - 1;
        const int64_t pick[] = {-hi - 1, -hi, -1, 0, 1, hi - 1, hi};
        return r % 3 ? static_cast<int64_t>(r % 5) - 2 : pick[r / 3 % 7];
    };
    std::mt19937_64 rnd(11);
    work_blocks(8);
    for (const Case& c : cases) {
        std::vector<CmpItem> keys;
        for (auto [col, order] : c.keys) keys.push_back({nullptr, col, order, 0, cmps[col]});
        link_keys(keys);
        Sort* s = create_sort(curr_mem(), SORT_SROW);
        s->keys = keys.data();
        std::vector<IntRow> model;
        for (int i = 0; i < 5000; ++i) {
            IntRow r;
            std::vector<ZVVar> cells(7);
            for (uint32_t col = 0; col < 7; ++col) {
                cells[col] = ZVVar{};
                if (rnd() % 6 == 0) {
                    r.emplace_back(std::nullopt);
                    continue;
                }
                const int64_t v = col == 6 ? static_cast<int64_t>('a' + rnd() % 3) : extreme(width[col], rnd());
                r.emplace_back(v);
                if (width[col] == 8) var_set<int64_t>(&cells[col], v);
                else if (width[col] == 4) var_set<int32_t>(&cells[col], static_cast<int32_t>(v));
                else if (width[col] == 2) var_set<int16_t>(&cells[col], static_cast<int16_t>(v));
                else var_set<int8_t>(&cells[col], static_cast<int8_t>(v));
            }
            uint32_t len;
            sort_add_srow(s, make_srow(cells.data(), 7, &len));
            model.push_back(r);
        }
        do_sort(s);
        auto cmp = [&](const IntRow& a, const IntRow& b) {
            for (const CmpItem& k : keys) {
                const auto& x = a[static_cast<size_t>(k.col)];
                const auto& y = b[static_cast<size_t>(k.col)];
                if (x == y) continue;
                const bool less = !y || (x && *x < *y);
                return (k.order > 0) == less;
            }
            return false;
        };
        std::sort(model.begin(), model.end(), cmp);
        std::vector<IntRow> got;
        sort_begin(s);
        while (const uint8_t* row = sort_next_row(s)) {
            IntRow r;
            for (uint32_t col = 0; col < 7; ++col) {
                uint32_t len;
                const uint8_t* f = srow_field(row, col, &len);
                if (srow_is_null(row, col)) r.emplace_back(std::nullopt);
                else r.emplace_back(as_int(f, width[col]));
            }
            got.push_back(r);
        }
        ASSERT_EQ(got.size(), model.size());
        for (size_t i = 0; i < got.size(); ++i) {
            ASSERT_FALSE(cmp(got[i], model[i]) || cmp(model[i], got[i])) << "row " << i;
        }
        std::sort(got.begin(), got.end());
        std::sort(model.begin(), model.end());
        EXPECT_TRUE(got == model) << "the same rows";
        delete_sort(s);
    }
}

TEST_F(SortTest, RowSizeLimits) {
    work_blocks(1);
    std::vector<CmpItem> keys = {{nullptr, 0, 1, 30, cmp_bytes}};
    Sort* s = create_sort(curr_mem(), SORT_SROW);
    s->keys = keys.data();
    const auto fits = pack({std::string(SORT_MAX_ROW - 5, 'x')});
    ASSERT_EQ(fits.size(), SORT_MAX_ROW);
    sort_add_srow(s, fits.data());
    const auto over = pack({std::string(SORT_MAX_ROW - 4, 'x')});
    EXPECT_EQ(raised_row([&] { sort_add_srow(s, over.data()); }), SORT_OBJ_OVERSIZE);
    EXPECT_EQ(s->rows, 1);
    delete_sort(s);

    Sort* d = create_sort(curr_mem(), SORT_DATA);
    std::string item(SORT_MAX_ROW + 1, 'y');
    EXPECT_EQ(raised_row([&] { insert_data_to_sort(d, static_cast<uint16_t>(item.size()), item.data()); }),
              SORT_OBJ_OVERSIZE);
    insert_data_to_sort(d, static_cast<uint16_t>(SORT_MAX_ROW), item.data());
    EXPECT_EQ(d->rows, 1);
    delete_sort(d);
}

// Rows of 40000 bytes spill one to a block and come back whole, also from
// a saved position; the two runs of equal keys merge with the second
// run's rows first.
TEST_F(SortTest, EqualKeysOfTwoRunsTakeTheSecondRunFirst) {
    work_blocks(1);
    std::vector<CmpItem> keys = {{nullptr, 0, 1, 30, cmp_bytes}};
    Sort* s = create_sort(curr_mem(), SORT_SROW);
    s->keys = keys.data();
    // Six 40000-byte rows fill a block, eighteen the three; the nineteenth
    // spills them.
    for (int i = 0; i < 36; ++i)
        sort_add_srow(s, pack({std::string("k"), std::string(40000, static_cast<char>('A' + i))}).data());
    size_t runs = 0;
    for (SortRun* r = s->runs; r; r = r->next) ++runs;
    ASSERT_EQ(runs, 1u);
    do_sort(s);
    std::vector<char> order;
    std::vector<SortPos> pos;
    while (const uint8_t* row = sort_next_row(s)) {
        const ModelRow m = unpack(row);
        ASSERT_EQ(m[1]->size(), 40000u);
        EXPECT_EQ(std::count(m[1]->begin(), m[1]->end(), m[1]->front()), 40000);
        order.push_back(m[1]->front());
        pos.push_back(sort_get_scan_pos(s));
    }
    ASSERT_EQ(order.size(), 36u);
    // The first run held the first eighteen rows (equal keys, in any
    // order), the second run the rest: the second run's rows come first.
    for (size_t i = 0; i < 18; ++i) EXPECT_GE(order[i], 'A' + 18) << i;
    for (size_t i = 18; i < 36; ++i) EXPECT_LT(order[i], 'A' + 18) << i;
    const ModelRow third = unpack(sort_set_scan_pos(s, pos[2]));
    EXPECT_EQ(third[1]->front(), order[2]);
    EXPECT_EQ(third[1]->size(), 40000u);
    delete_sort(s);
}

TEST_F(SortTest, EmptySortsAndReuseAfterCleanup) {
    work_blocks(2);
    CmpItem key = {nullptr, 0, 1, 6, cmp_i64};
    Sort* s = create_sort(curr_mem(), SORT_DATA);
    s->keys = &key;
    do_sort(s);
    int len;
    EXPECT_EQ(sort_next_data(s, &len), nullptr);
    EXPECT_EQ(sort_to_prev_row(s), nullptr);
    EXPECT_EQ(sort_set_scan_pos(s, SortPos{0, 0}), nullptr);

    for (int round = 0; round < 2; ++round) {
        for (int64_t v = 150000; v > 0; --v) insert_data_to_sort(s, 8, &v);
        EXPECT_TRUE(s->flags & SORT_SPILLED);
        cleanup_sort(s);
        EXPECT_EQ(s->blocks, 2);
        EXPECT_EQ(s->rows, 0);
        EXPECT_EQ(s->keys, &key);
        EXPECT_FALSE(s->flags & SORT_SPILLED);
        EXPECT_EQ(get_sga_mem_info().in_use, 0);
        EXPECT_EQ(FakeStores::the().free_units.size(), 7u);
    }
    for (int64_t v = 5; v > 0; --v) insert_data_to_sort(s, 8, &v);
    do_sort(s);
    for (int64_t want = 1; want <= 5; ++want) EXPECT_EQ(as_i64(sort_next_data(s, &len)), want);
    delete_sort(s);
}

// A cancel that arrives while runs are merged stops the merge at its next
// step with ERR_ABORT at level 19; cleanup_sort then releases everything.
TEST_F(SortTest, CancelStopsTheMerge) {
    work_blocks(1);
    static int calls;
    calls = -1000000000;  // the spills' own sorts do not cancel
    CmpItem key = {nullptr, 0, 1, 6, [](const void* a, int al, const void* b, int bl) {
                       if (++calls == 100) curr_thd()->interrupt = THD_INT_CANCEL;
                       return cmp_i64(a, al, b, bl);
                   }};
    Sort* s = create_sort(curr_mem(), SORT_DATA);
    s->keys = &key;
    for (int64_t v = 0; v < 500000; ++v) insert_data_to_sort(s, 8, &v);
    size_t runs = 0;
    for (SortRun* r = s->runs; r; r = r->next) ++runs;
    ASSERT_GE(runs, 3u);
    calls = 0;
    EXPECT_EQ(raised_level([&] { do_sort(s); }), LV_ABORT);
    EXPECT_EQ(curr_thd()->err.row, ERR_ABORT);
    EXPECT_GE(calls, 100);
    cleanup_sort(s);
    EXPECT_EQ(get_sga_mem_info().in_use, 0);
    EXPECT_EQ(FakeStores::the().free_units.size(), 7u);
    delete_sort(s);
}

namespace {

// A row of the merge tests: a text key of a small alphabet, an integer key,
// a payload of varying length and the row's number; keys NULL now and then.
struct MergeRow {
    std::optional<std::string> text;
    std::optional<int32_t> num;
    std::string pay;
    int64_t id;
};

std::vector<uint8_t> merge_row_bytes(const MergeRow& r) {
    ZVVar cells[4] = {};
    if (r.text) SetStrVar(&cells[0], r.text->data(), static_cast<uint32_t>(r.text->size()));
    if (r.num) var_set<int32_t>(&cells[1], *r.num);
    SetStrVar(&cells[2], r.pay.data(), static_cast<uint32_t>(r.pay.size()));
    var_set<int64_t>(&cells[3], r.id);
    uint32_t len;
    const uint8_t* s = make_srow(cells, 4, &len);
    return std::vector<uint8_t>(s, s + len);
}

MergeRow merge_row_of(const uint8_t* s) {
    MergeRow r;
    uint32_t len;
    const uint8_t* f = srow_field(s, 0, &len);
    if (!srow_is_null(s, 0)) r.text = std::string(reinterpret_cast<const char*>(f), len);
    f = srow_field(s, 1, &len);
    if (!srow_is_null(s, 1)) r.num = static_cast<int32_t>(as_int(f, 4));
    f = srow_field(s, 2, &len);
    r.pay.assign(reinterpret_cast<const char*>(f), len);
    r.id = as_i64(srow_field(s, 3, &len));
    return r;
}

// What the sort must order exactly: the key columns of each row, and which
// rows came (rows with equal keys may come in any order).
struct SortedRows {
    std::vector<std::pair<std::optional<std::string>, std::optional<int32_t>>> keys;
    std::vector<std::pair<decltype(keys)::value_type, int64_t>> rows;
    bool operator==(const SortedRows&) const = default;
};

void note_merge_row(SortedRows& out, const MergeRow& r, const std::vector<CmpItem>& keys) {
    std::pair<std::optional<std::string>, std::optional<int32_t>> k;
    for (const CmpItem& c : keys) {
        if (c.col == 0) k.first = r.text;
        if (c.col == 1) k.second = r.num;
    }
    out.keys.push_back(k);
    out.rows.emplace_back(k, r.id);
}

// Reads a sorted sort forwards: the keys in order and the rows sorted.
SortedRows read_sorted(Sort* s, const std::vector<CmpItem>& keys, std::vector<int64_t>* ids) {
    SortedRows out;
    sort_begin(s);
    while (const uint8_t* row = sort_next_row(s)) {
        const MergeRow r = merge_row_of(row);
        note_merge_row(out, r, keys);
        ids->push_back(r.id);
    }
    std::sort(out.rows.begin(), out.rows.end());
    return out;
}

// Restores the rows a run holds at most.
struct RunRowsGuard {
    uint32_t saved = g_sort_run_rows;
    ~RunRowsGuard() { g_sort_run_rows = saved; }
};

}  // namespace

// The same random rows through a sort in memory and through spilled sorts:
// with two, three and eight work blocks the runs outnumber the windows, so
// that groups of runs are merged first; with 42 they are merged at once.
// Runs are cut at uneven lengths. A sort read once is merged as it is
// read; any other is read from its merged run forwards, then backwards.
// Keys: NULLs, duplicates across runs, a descending integer key before a
// text key (prefixes, then the full compare), the integer key alone
// (prefixes decide) and the text key alone (no prefixes).
TEST_F(SortTest, SpilledSortsAgreeWithTheInMemorySort) {
    RunRowsGuard run_rows;
    const std::vector<std::vector<CmpItem>> key_sets = {
        {{nullptr, 1, -1, 0, int_cmp}, {nullptr, 0, 1, 30, cmp_bytes}},
        {{nullptr, 1, 1, 0, int_cmp}},
        {{nullptr, 0, -1, 30, cmp_bytes}}};
    std::mt19937 rnd(17);
    std::vector<MergeRow> rows;
    for (int64_t i = 0; i < 20000; ++i) {
        MergeRow r;
        if (rnd() % 11) r.text = std::string(1 + rnd() % 2, static_cast<char>('a' + rnd() % 4));
        if (rnd() % 13) r.num = static_cast<int32_t>(rnd() % 300) - 150;
        r.pay.assign(rnd() % 200, static_cast<char>('A' + i % 26));
        r.id = i;
        rows.push_back(r);
    }
    for (std::vector<CmpItem> keys : key_sets) {
        link_keys(keys);
        SCOPED_TRACE(keys.size() == 2 ? "two keys" : keys[0].col == 1 ? "integer key" : "text key");
        work_blocks(64);
        Sort* mem = create_sort(curr_mem(), SORT_SROW);
        mem->keys = keys.data();
        for (const MergeRow& r : rows) sort_add_srow(mem, merge_row_bytes(r).data());
        ASSERT_FALSE(mem->flags & SORT_SPILLED);
        do_sort(mem);
        std::vector<int64_t> unused;
        const SortedRows want = read_sorted(mem, keys, &unused);
        ASSERT_EQ(want.keys.size(), rows.size());
        delete_sort(mem);

        for (int32_t pool : {0, 1, 6, 40}) {
            for (uint32_t once : {0u, uint32_t{SORT_ONCE}}) {
                SCOPED_TRACE(testing::Message() << "pool " << pool << (once ? ", read once" : ""));
                work_blocks(pool);
                Sort* s = create_sort(curr_mem(), SORT_SROW | once);
                s->keys = keys.data();
                for (size_t i = 0; i < rows.size(); ++i) {
                    if (i % 1000 == 0) g_sort_run_rows = 300 + rnd() % 2700;
                    sort_add_srow(s, merge_row_bytes(rows[i]).data());
                }
                g_sort_run_rows = run_rows.saved;
                int32_t runs = 0;
                for (const SortRun* r = s->runs; r; r = r->next) ++runs;
                const int32_t windows = pool + 2;  // a block each: the sort's own two and the pool's
                if (pool < 40) {
                    EXPECT_GT(runs, windows) << "more runs than windows";
                }
                do_sort(s);
                if (once) {
                    int32_t left = 0;
                    for (const SortRun* r = s->runs; r; r = r->next) ++left;
                    EXPECT_LE(left, windows) << "groups were merged down to the windows";
                }
                std::vector<int64_t> ids;
                const SortedRows got = read_sorted(s, keys, &ids);
                ASSERT_EQ(got.keys.size(), want.keys.size());
                for (size_t i = 0; i < got.keys.size(); ++i) ASSERT_EQ(got.keys[i], want.keys[i]) << "row " << i;
                EXPECT_TRUE(got == want) << "the same rows";
                EXPECT_EQ(sort_next_row(s), nullptr);
                if (!once) {
                    for (size_t i = ids.size(); i-- > 0;) {
                        const uint8_t* row = sort_to_prev_row(s);
                        ASSERT_NE(row, nullptr) << i;
                        ASSERT_EQ(merge_row_of(row).id, ids[i]) << i;
                    }
                    EXPECT_EQ(sort_to_prev_row(s), nullptr);
                }
                delete_sort(s);
                EXPECT_EQ(FakeStores::the().free_units.size(), 7u) << "the run files are gone";
                EXPECT_EQ(get_sga_mem_info().in_use, hog ? 1 : 0);
            }
        }
    }
}

// A spilled sort read once hands over the rows of its last merge as they
// come: each row is written to the temporary file once, in the run of its
// spill, the second file is gone, and while it is read the sort holds a
// window of at most four blocks per run.
TEST_F(SortTest, ASortReadOnceIsMergedAsItIsRead) {
    RunRowsGuard run_rows;
    work_blocks(40);
    CmpItem key = {nullptr, 0, 1, 6, cmp_i64};
    Sort* s = create_sort(curr_mem(), SORT_DATA | SORT_ONCE);
    s->keys = &key;
    g_sort_run_rows = 40000;
    std::mt19937_64 rnd(3);
    std::vector<int64_t> model;
    for (int i = 0; i < 300000; ++i) {
        const int64_t v = static_cast<int64_t>(rnd() % 50000) - 25000;
        model.push_back(v);
        insert_data_to_sort(s, 8, &v);
    }
    do_sort(s);
    int32_t runs = 0;
    for (const SortRun* r = s->runs; r; r = r->next) ++runs;
    EXPECT_EQ(runs, 8);
    ASSERT_NE(s->files[0], nullptr);
    EXPECT_EQ(s->files[0]->size, 300000 * 12) << "every record written once";
    EXPECT_EQ(s->files[1], nullptr);
    EXPECT_LE(get_sga_mem_info().in_use, runs * 4);
    std::sort(model.begin(), model.end());
    int len = 0;
    sort_begin(s);
    for (int64_t want : model) {
        const uint8_t* p = sort_next_data(s, &len);
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(len, 8);
        ASSERT_EQ(as_i64(p), want);
        EXPECT_EQ(sort_get_curr_data(s, &len), p);
    }
    EXPECT_EQ(sort_next_data(s, &len), nullptr);
    EXPECT_EQ(sort_next_data(s, &len), nullptr);
    delete_sort(s);
    EXPECT_EQ(get_sga_mem_info().in_use, 0);
    EXPECT_EQ(FakeStores::the().free_units.size(), 7u);
}

namespace {

// A coarse prefix of the integer items: their high bits, so that equal
// prefixes leave many items to the compare; items that are multiples of
// 997 allow none.
bool coarse_i64_prefix(const uint8_t* item, int, unsigned __int128* out) {
    const int64_t v = as_i64(item);
    if (v % 997 == 0) return false;
    *out = static_cast<uint64_t>(v >> 6) ^ (uint64_t{1} << 63);
    return true;
}

// The whole value: equal prefixes are equal items.
bool exact_i64_prefix(const uint8_t* item, int, unsigned __int128* out) {
    *out = static_cast<uint64_t>(as_i64(item)) ^ (uint64_t{1} << 63);
    return true;
}

}  // namespace

// Items ordered through their prefixes: a coarse one, where pieces with
// an item that allows none are sorted by the compare alone and a merge
// that meets one goes on without prefixes, and a complete one, where equal
// prefixes are never compared further. The order is std::sort's, read
// once and both ways.
TEST_F(SortTest, ItemPrefixesOrderAsTheCompare) {
    RunRowsGuard run_rows;
    CmpItem key = {nullptr, 0, 1, 6, cmp_i64};
    const ItemPrefix coarse{coarse_i64_prefix, false}, exact{exact_i64_prefix, true};
    struct Case {
        uint32_t once;
        const ItemPrefix* prefix;
    } cases[] = {{0, &coarse}, {SORT_ONCE, &coarse}, {0, &exact}, {SORT_ONCE, &exact}};
    for (const auto& [once, prefix] : cases) {
        work_blocks(8);
        Sort* s = create_sort(curr_mem(), SORT_DATA | once);
        s->keys = &key;
        s->item_prefix = prefix;
        g_sort_run_rows = 7000;
        std::mt19937_64 rnd(once + 1);
        std::vector<int64_t> model;
        // Many repeats for the complete prefix, whose ties are equal items.
        const uint64_t range = prefix->complete ? 5000 : 2000000;
        for (int i = 0; i < 100000; ++i) {
            // Mostly no multiples of 997, so that most pieces and merge
            // steps use the prefixes until one turns up.
            int64_t v = static_cast<int64_t>(rnd() % range) - static_cast<int64_t>(range / 2);
            if (v % 997 == 0 && i < 90000) ++v;
            model.push_back(v);
            insert_data_to_sort(s, 8, &v);
        }
        do_sort(s);
        EXPECT_EQ(s->item_prefix, prefix);
        std::sort(model.begin(), model.end());
        int len = 0;
        for (int64_t want : model) {
            const uint8_t* p = sort_next_data(s, &len);
            ASSERT_NE(p, nullptr);
            ASSERT_EQ(as_i64(p), want);
        }
        EXPECT_EQ(sort_next_data(s, &len), nullptr);
        if (!once) {
            for (size_t i = model.size(); i-- > 0;) {
                ASSERT_NE(sort_to_prev_row(s), nullptr) << i;
                ASSERT_EQ(as_i64(sort_get_curr_data(s, &len)), model[i]) << i;
            }
        }
        cleanup_sort(s);
        EXPECT_EQ(s->item_prefix, prefix) << "clean-up keeps the prefix";
        EXPECT_EQ(s->flags, SORT_DATA | once) << "and the kind";
        delete_sort(s);
    }
}
