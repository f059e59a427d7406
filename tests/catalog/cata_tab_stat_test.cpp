// Column statistics: the derived rates against full counts over random
// data, the background refresh, and the stored column history read within
// its bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <cstring>
#include <random>
#include <set>

#include "cata_tab_util.h"
#include "catalog/table/cata_stat.h"

namespace {

TEST_F(TabLoadTest, DerivedRatesMatchFullCountsOverRandomData) {
    std::mt19937 rng(4711);
    for (int round = 0; round < 3; ++round) {
        // Child rows: every pair of da B1 values and db B2 values once, and
        // each parent key referenced the same number of times.
        const int da = 2 + static_cast<int>(rng() % 6), db = 2 + static_cast<int>(rng() % 6);
        const int rows = da * db;
        std::vector<int> divisors;
        for (int n = 1; n <= rows; ++n)
            if (rows % n == 0) divisors.push_back(n);
        const int parents = divisors[rng() % divisors.size()];
        auto distinct = [&](int n) {
            std::set<int32_t> s;
            while (static_cast<int>(s.size()) < n) s.insert(static_cast<int32_t>(rng() % 100000));
            std::vector<int32_t> v(s.begin(), s.end());
            std::shuffle(v.begin(), v.end(), rng);
            return v;
        };
        const std::vector<int32_t> pk = distinct(parents), b1 = distinct(da), b2 = distinct(db);
        const int32_t P = 1100 + round * 20, C = P + 10;
        make_table(TabDef{P, "P" + std::to_string(round), {{"A", "INTEGER"}}, {{P + 1, "P_PK", "A", true}}});
        make_table(TabDef{C,
                          "C" + std::to_string(round),
                          {{"X", "INTEGER"}, {"B1", "INTEGER", -1, false, "", -1, static_cast<double>(da)}, {"B2", "INTEGER"}},
                          {{C + 1, "C_UK", "B1,B2", false, true}}});
        add_cons(C, "C_FK", "F", "(\"X\")(\"A\")", P);
        next_cmd();
        CataTable* p = open_table(DB, P, LOCK_IX);
        CataTable* c = open_table(DB, C, LOCK_IX);
        ASSERT_TRUE(p && c);
        for (int32_t a : pk) insert_table_row(&p->tab, int_row(1, a, 0));
        std::vector<int32_t> xs;
        for (int i = 0; i < rows; ++i) xs.push_back(pk[static_cast<size_t>(i % parents)]);
        std::shuffle(xs.begin(), xs.end(), rng);
        std::set<int32_t> seen_x, seen_b2;
        for (int i = 0; i < rows; ++i) {
            Record* r = new_record(curr_mem(), 3);
            var_set<int32_t>(&record_cells(r)[0], xs[static_cast<size_t>(i)]);
            var_set<int32_t>(&record_cells(r)[1], b1[static_cast<size_t>(i / db)]);
            var_set<int32_t>(&record_cells(r)[2], b2[static_cast<size_t>(i % db)]);
            insert_table_row(&c->tab, r);
            seen_x.insert(xs[static_cast<size_t>(i)]);
            seen_b2.insert(b2[static_cast<size_t>(i % db)]);
        }
        commit_trans();
        begin_command(false);
        recompute_tables_statis();
        EXPECT_EQ(p->row_num, parents);
        EXPECT_EQ(c->row_num, rows);
        EXPECT_DOUBLE_EQ(p->cols[0].repet_rate, static_cast<double>(parents) / parents) << round;
        EXPECT_DOUBLE_EQ(c->cols[0].repet_rate, static_cast<double>(rows) / static_cast<double>(seen_x.size()))
            << round << ": a foreign key's rate from the parent's";
        EXPECT_DOUBLE_EQ(c->cols[2].dispersion, static_cast<double>(seen_b2.size()))
            << round << ": a unique key's one unknown column";
        EXPECT_DOUBLE_EQ(c->cols[2].repet_rate, static_cast<double>(rows) / static_cast<double>(seen_b2.size()));
        EXPECT_DOUBLE_EQ(c->cols[1].dispersion, da) << "a known rate is kept";
        commit_trans();
        begin_command(false);
    }
}

// The stored form of entries {trans, type, value bytes or NULL}.
std::string his_bin(const std::vector<std::pair<int64_t, std::optional<std::string>>>& entries,
                    std::optional<int32_t> count = std::nullopt) {
    std::string out;
    auto put = [&](const void* p, size_t n) { out.append(static_cast<const char*>(p), n); };
    const int32_t n = count ? *count : static_cast<int32_t>(entries.size());
    put(&n, 4);
    for (const auto& [trans, value] : entries) {
        const int32_t type = 5;
        const int32_t len = value ? static_cast<int32_t>(value->size()) : 0;
        put(&trans, 8);
        put(&type, 4);
        put(&len, 4);
        if (value) out += *value;
    }
    return out;
}

TEST(ColHisTest, HistoriesAreReadWithinTheirBytes) {
    TestThd thd;
    MemCtx* m = as_ctx(create_link_mem(nullptr, false));
    struct Case {
        const char* what;
        std::string bin;
        std::vector<int32_t> lens;  // each entry's value length, -1 NULL
    };
    const std::string long_value = his_bin({{1, std::string(2000, 'v')}});
    const Case cases[] = {
        {"a 4-byte value and a NULL", his_bin({{7, "abcd"}, {8, std::nullopt}}), {4, -1}},
        {"8 bytes inline, 9 behind a pointer", his_bin({{1, "12345678"}, {2, "123456789"}}), {8, 9}},
        {"a value longer than a history", long_value, {COL_HIS_MAX}},
        {"a count past the bytes", his_bin({{1, "ab"}}, 1000), {2}},
        {"a value past the bytes", long_value.substr(0, 4 + 16 + 30), {30}},
        {"an entry cut short", his_bin({{1, "ab"}, {2, "cd"}}).substr(0, 4 + 18 + 10), {2}},
        {"a negative count", his_bin({{1, "ab"}}, -3), {}},
        {"fewer bytes than a count", std::string("\x01\x00", 2), {}},
    };
    for (const Case& c : cases) {
        // A copy of exactly the stored bytes, so that a read past them is
        // caught by the sanitizer.
        std::unique_ptr<uint8_t[]> bytes(new uint8_t[c.bin.size()]);
        std::memcpy(bytes.get(), c.bin.data(), c.bin.size());
        ColHis* h = bin2col_his(m, bytes.get(), static_cast<int32_t>(c.bin.size()));
        ASSERT_EQ(h->count, static_cast<int32_t>(c.lens.size())) << c.what;
        for (size_t i = 0; i < c.lens.size(); ++i) {
            const ZVVar& v = h->entries[i].def;
            EXPECT_EQ(var_is_null(&v) ? -1 : static_cast<int32_t>(var_len(&v)), c.lens[i]) << c.what << " " << i;
            EXPECT_EQ(h->entries[i].type_id, 5) << c.what;
        }
    }
    // Written back: 4 + (16 + 4) + 16 bytes, the same entries.
    const std::string two = his_bin({{7, "abcd"}, {8, std::nullopt}});
    ColHis* h = bin2col_his(m, reinterpret_cast<const uint8_t*>(two.data()), static_cast<int32_t>(two.size()));
    EXPECT_FALSE(h->entries[0].def.len & VAR_PTR);
    uint8_t out[COL_HIS_MAX];
    ASSERT_EQ(col_his2bin(h, out, COL_HIS_MAX), 40);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 40), two);
    EXPECT_EQ(col_his2bin(h, out, 39), -1) << "a history that does not fit";
    destroy_mem(m);
}

TEST_F(TabLoadTest, AColumnHistoryLoadsWithItsTableAndIsClearedWithTheRows) {
    TabDef d{1200, "HIS", {{"A", "INTEGER"}, {"B", "INTEGER"}}, {}};
    d.cols[1].history = his_bin({{3, "xy"}});
    make_table(d);
    next_cmd();
    CataTable* t = open_table(DB, 1200, LOCK_X);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->cols[0].history, nullptr);
    ASSERT_NE(t->cols[1].history, nullptr);
    EXPECT_EQ(t->cols[1].history->count, 1);
    EXPECT_TRUE(t->tab.fields[1].has_history);
    clr_col_hiss(DB, t);
    EXPECT_EQ(t->cols[1].history, nullptr);
    next_cmd();
    ZVVar key{};
    var_set<int32_t>(&key, 1200);
    std::unique_ptr<CScan> c(new CScan(DB, sys_table("SYS_COLUMNS"), "TABLE_ID", &key, false));
    int rows = 0;
    if (c->begin())
        while (c->next()) {
            ++rows;
            EXPECT_TRUE(cata_test_null(c.get(), "COL_HISTORY"));
        }
    EXPECT_EQ(rows, 2);
}

}  // namespace
