// Column statistics: the derived rates against full counts over random
// data, the background refresh, and the stored column history read within
// its bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <cstring>
#include <random>
#include <set>

#include "access/btree/btidx.h"
#include "cata_tab_util.h"
#include "catalog/db/cata_maint.h"
#include "catalog/table/cata_stat.h"

using namespace zv::catalog;

namespace {

TEST_F(TabLoadTest, DerivedRatesMatchFullCountsOverRandomData) {
    // A fixed seed, so a failing round can be repeated.
    std::mt19937 rng(4711);
    for (int round = 0; round < 3; ++round) {
        // Child rows: every pair of da B1 values and db B2 values once, and
        // each parent key referenced the same number of times.
        const int da = 2 + static_cast<int>(rng() % 6), db = 2 + static_cast<int>(rng() % 6);
        const int rows = da * db;
        // The number of parents is picked among the divisors of rows, so that the references come
        // out even. With da = 3 and db = 4 there are 12 rows, and 6 parents are referenced twice
        // each.
        std::vector<int> divisors;
        for (int n = 1; n <= rows; ++n)
            if (rows % n == 0) divisors.push_back(n);
        const int parents = divisors[rng() % divisors.size()];
        // The set removes duplicates but also sorts, so the values are shuffled afterwards to keep
        // them from arriving in key order.
        auto distinct = [&](int n) {
            std::set<int32_t> s;
            while (static_cast<int>(s.size()) < n) s.insert(static_cast<int32_t>(rng() % 100000));
            std::vector<int32_t> v(s.begin(), s.end());
            std::shuffle(v.begin(), v.end(), rng);
            return v;
        };
        const std::vector<int32_t> pk = distinct(parents), b1 = distinct(da), b2 = distinct(db);
        // Each round takes its own ids: 1100 and 1110, then 1120 and 1130, then 1140 and 1150.
        const int32_t P = 1100 + round * 20, C = P + 10;
        make_table(TabDef{P, "P" + std::to_string(round), {{"A", "INTEGER"}}, {{P + 1, "P_PK", "A", true}}});
        // B1 is stored with its number of distinct values, da, while B2 has none. As the unique
        // key holds each pair once, B2's number follows: 12 rows over 3 values of B1 leave 4 for
        // B2.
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
        // Running i modulo parents over all rows uses each parent key rows / parents times. The
        // shuffle afterwards only breaks the link between X and the B1, B2 pair.
        for (int i = 0; i < rows; ++i) xs.push_back(pk[static_cast<size_t>(i % parents)]);
        std::shuffle(xs.begin(), xs.end(), rng);
        std::set<int32_t> seen_x, seen_b2;
        for (int i = 0; i < rows; ++i) {
            Record* r = new_record(curr_mem(), 3);
            var_set<int32_t>(&record_cells(r)[0], xs[static_cast<size_t>(i)]);
            // Division and remainder by db walk through all the pairs. With db = 4, row 9 takes
            // b1[2] and b2[1], and no other row takes that pair, as the unique key demands.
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
        // The full count is rows over distinct X. In the example of 12 rows and 6 parents that is
        // 2, and B2 with its 4 values gives 12 / 4 = 3 further down.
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
    // Appends the raw bytes in the machine's own order, without padding between the fields.
    auto put = [&](const void* p, size_t n) { out.append(static_cast<const char*>(p), n); };
    // A given count replaces the true one, which lets a case store a number that disagrees with
    // the entries that follow.
    const int32_t n = count ? *count : static_cast<int32_t>(entries.size());
    put(&n, 4);
    for (const auto& [trans, value] : entries) {
        const int32_t type = 5;
        // A NULL is written as length 0 with no bytes after it. An empty string would look the
        // same in this form.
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
    // Damaged input is expected to give the entries that can be read, not an error. The cut sizes
    // count 4 bytes for the number of entries and 16 before each value. Cutting at 4 + 16 + 30
    // leaves 30 of the 2000 value bytes, so the length becomes 30. Cutting at 4 + 18 + 10 leaves
    // the first entry whole and 10 of the second's 16 leading bytes, so only one entry counts.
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
        // Fatal on a mismatch, because the loop below indexes the entries by the expected number.
        ASSERT_EQ(h->count, static_cast<int32_t>(c.lens.size())) << c.what;
        for (size_t i = 0; i < c.lens.size(); ++i) {
            const ZVVar& v = h->entries[i].def;
            // Maps NULL to -1, so that it cannot pass for a value of length 0.
            EXPECT_EQ(var_is_null(&v) ? -1 : static_cast<int32_t>(var_len(&v)), c.lens[i]) << c.what << " " << i;
            EXPECT_EQ(h->entries[i].type_id, 5) << c.what;
        }
    }
    // Written back: 4 + (16 + 4) + 16 bytes, the same entries.
    const std::string two = his_bin({{7, "abcd"}, {8, std::nullopt}});
    ColHis* h = bin2col_his(m, reinterpret_cast<const uint8_t*>(two.data()), static_cast<int32_t>(two.size()));
    // Four bytes fit inside the cell itself, so the pointer flag must be clear.
    EXPECT_FALSE(h->entries[0].def.len & VAR_PTR);
    uint8_t out[COL_HIS_MAX];
    ASSERT_EQ(col_his2bin(h, out, COL_HIS_MAX), 40);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 40), two);
    // One byte less than the 40 needed must be reported as -1, so a caller can tell it from any
    // written length.
    EXPECT_EQ(col_his2bin(h, out, 39), -1) << "a history that does not fit";
    destroy_mem(m);
}

TEST_F(TabLoadTest, AColumnHistoryLoadsWithItsTableAndIsClearedWithTheRows) {
    TabDef d{1200, "HIS", {{"A", "INTEGER"}, {"B", "INTEGER"}}, {}};
    // Only B gets a stored history, so A shows that a column without one loads with a null
    // pointer.
    d.cols[1].history = his_bin({{3, "xy"}});
    make_table(d);
    next_cmd();
    CataTable* t = open_table(DB, 1200, LOCK_X);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->cols[0].history, nullptr);
    ASSERT_NE(t->cols[1].history, nullptr);
    EXPECT_EQ(t->cols[1].history->count, 1);
    EXPECT_TRUE(t->tab.fields[1].has_history);
    // Has to clear both places: the loaded table, checked on the next line, and the stored column
    // rows, checked by the scan.
    clr_col_hiss(DB, t);
    EXPECT_EQ(t->cols[1].history, nullptr);
    next_cmd();
    ZVVar key{};
    var_set<int32_t>(&key, 1200);
    CScanPtr c(new CScan(DB, sys_table("SYS_COLUMNS"), "TABLE_ID", &key, false));
    int rows = 0;
    if (c->begin())
        while (c->next()) {
            ++rows;
            EXPECT_TRUE(cata_test_null(c.get(), "COL_HISTORY"));
        }
    // Without this count a scan that found nothing would pass, as the check inside the loop would
    // never run.
    EXPECT_EQ(rows, 2);
}

std::string cell_text(const ZVVar& v) { return var_is_null(&v) ? "NULL" : std::string(var_data(&v), var_len(&v)); }
// INT32_MIN stands for NULL. It cannot be mistaken for data here, since the largest magnitudes
// inserted are about a million.
int32_t cell_int(const ZVVar& v) { return var_is_null(&v) ? INT32_MIN : var_get<int32_t>(&v); }

TEST_F(TabLoadTest, AnalysisMatchesAFullCountOverRandomData) {
    std::mt19937 rng(815);
    const int32_t P = 1300, C = 1310;
    make_table(TabDef{P, "AP", {{"A", "INTEGER"}, {"S", "VARCHAR", 40}}, {{P + 1, "AP_PK", "A", true}, {P + 2, "AP_S", "S"}}});
    // Only Y is indexed. X has no index of its own, just the foreign key below, so its ends have
    // to come from the referenced column A.
    make_table(TabDef{C, "AC", {{"X", "INTEGER"}, {"Y", "INTEGER"}}, {{C + 1, "AC_Y", "Y"}}});
    add_cons(C, "AC_FK", "F", "(\"X\")(\"A\")", P);
    next_cmd();
    CataTable* p = open_table(DB, P, LOCK_IX);
    CataTable* c = open_table(DB, C, LOCK_IX);
    ASSERT_TRUE(p && c);
    // Parent keys and texts of 12 letters (kept behind a pointer); every
    // parent referenced by 4 child rows.
    const int parents = 500, per = 4;
    // A set gives distinct keys and keeps them sorted, so its first and last elements serve as the
    // expected ends. The range runs from -100000 to 100000, which also tests that negative keys
    // sort below positive ones.
    std::set<int32_t> keys;
    while (static_cast<int>(keys.size()) < parents) keys.insert(static_cast<int32_t>(rng() % 200001) - 100000);
    std::vector<std::string> texts;
    for (int32_t a : keys) {
        std::string txt(12, 'a');
        for (char& ch : txt) ch = static_cast<char>('a' + rng() % 26);
        texts.push_back(txt);
        Record* r = new_record(curr_mem(), 2);
        var_set<int32_t>(&record_cells(r)[0], a);
        SetStrVar(&record_cells(r)[1], txt.data(), static_cast<uint32_t>(txt.size()));
        insert_table_row(&p->tab, r);
    }
    std::vector<int32_t> ys;
    for (int32_t a : keys)
        for (int i = 0; i < per; ++i) {
            ys.push_back(static_cast<int32_t>(rng() % 2000001) - 1000000);
            insert_table_row(&c->tab, int_row(2, a, ys.back()));
        }
    // The child's index over more than one let, so that its ends lie in
    // different lets.
    CataIndex* yi = c->indexes[0];
    const std::vector<BtLetLoc> one = pick_btlets(&yi->bt, 0);
    ASSERT_EQ(one.size(), 1u);
    // Splits the index's single let at the position that pick_btlets returned for it; the count of
    // 2 afterwards proves that the setup took effect before the analysis is tested.
    sys_split_btlet(&yi->bt, 0, one[0].gstore, one[0].split);
    ASSERT_EQ(pick_btlets(&yi->bt, 0).size(), 2u);
    commit_trans();
    begin_command(false);
    recompute_tables_statis();
    // Wiped so that the rate checked below has to come from analyze_table and not from the refresh
    // just before. The expected value is 2000 rows over 500 keys, which is 4.
    c->cols[0].repet_rate = 0.0;
    // Only the child is passed in, so the checks on p also show that the analysis follows the
    // foreign key to its parent.
    analyze_table(c);

    EXPECT_EQ(cell_int(p->cols[0].min_val), *keys.begin()) << "the referenced table is analysed first";
    EXPECT_EQ(cell_int(p->cols[0].max_val), *keys.rbegin());
    EXPECT_DOUBLE_EQ(p->cols[0].repet_rate, 1.0);
    EXPECT_EQ(cell_text(p->cols[1].min_val), *std::min_element(texts.begin(), texts.end()));
    EXPECT_EQ(cell_text(p->cols[1].max_val), *std::max_element(texts.begin(), texts.end()));
    EXPECT_EQ(cell_int(c->cols[1].min_val), *std::min_element(ys.begin(), ys.end()));
    EXPECT_EQ(cell_int(c->cols[1].max_val), *std::max_element(ys.begin(), ys.end()));
    EXPECT_DOUBLE_EQ(c->cols[0].repet_rate, static_cast<double>(ys.size()) / parents) << "rows per distinct X";
    EXPECT_EQ(cell_int(c->cols[0].min_val), *keys.begin()) << "a foreign key's ends are the referenced column's";
    EXPECT_EQ(cell_int(c->cols[0].max_val), *keys.rbegin());
    ASSERT_NE(c->last_analyze, 0);

    // A new largest key: a fresh analysis is kept, a stale one redone.
    const int32_t top = *std::max_element(ys.begin(), ys.end()) + 1;
    insert_table_row(&c->tab, int_row(2, *keys.begin(), top));
    c->analyze_interval = 3600;
    analyze_table(c);
    EXPECT_EQ(cell_int(c->cols[1].max_val), top - 1);
    // Moves the last analysis back by exactly the interval, which makes it due without waiting.
    // The new row is still uncommitted, but the analysis runs in the same transaction and must
    // find it.
    c->last_analyze -= 3600;
    analyze_table(c);
    EXPECT_EQ(cell_int(c->cols[1].max_val), top);
    EXPECT_EQ(cell_int(c->cols[1].min_val), *std::min_element(ys.begin(), ys.end()));
    commit_trans();
    begin_command(false);
}

// The referenced table is analysed first, so a table that references itself would lead the
// analysis back to where it started; it has to stop there and still fill in both columns.
TEST_F(TabLoadTest, AForeignKeyReferencingItsOwnTableIsAnalysedOnce) {
    make_table(TabDef{1320, "SELFREF", {{"A", "INTEGER"}, {"B", "INTEGER"}}, {{1321, "SR_PK", "A", true}}});
    add_cons(1320, "SR_FK", "F", "(\"B\")(\"A\")", 1320);
    next_cmd();
    CataTable* t = open_table(DB, 1320, LOCK_IX);
    ASSERT_NE(t, nullptr);
    // B takes the values 1 to 5, each twice, and so always names an existing A. Its own largest
    // value is 5, which is why a maximum of 10 below can only come from A.
    for (int32_t a = 1; a <= 10; ++a) insert_table_row(&t->tab, int_row(2, a, a % 5 + 1));
    // Set by hand, since no refresh of the row counts runs in this test.
    t->row_num = 10;
    analyze_table(t);
    EXPECT_DOUBLE_EQ(t->cols[1].repet_rate, 1.0);
    EXPECT_EQ(cell_int(t->cols[1].max_val), 10) << "B's ends are A's";
    commit_trans();
    begin_command(false);
}

TEST_F(TabLoadTest, TheMaintenanceRoundRefreshesRowCountsPastATableThatFails) {
    make_table(TabDef{1330, "M1", {{"A", "INTEGER"}}, {}});
    make_table(TabDef{1331, "M2", {{"A", "INTEGER"}}, {}});
    next_cmd();
    CataTable* t[2] = {open_table(DB, 1330, LOCK_IX), open_table(DB, 1331, LOCK_IX)};
    ASSERT_TRUE(t[0] && t[1]);
    // Adds n0 rows to the first table and n1 to the second, then commits, so the maintenance round
    // works on committed rows.
    auto insert = [&](int n0, int n1) {
        for (int i = 0; i < n0; ++i) insert_table_row(&t[0]->tab, int_row(1, i, 0));
        for (int i = 0; i < n1; ++i) insert_table_row(&t[1]->tab, int_row(1, i, 0));
        commit_trans();
        begin_command(false);
    };
    insert(3, 5);
    // The boundary from both sides: 599 must leave the counts at 0 and 600 must refresh them. The
    // same 600 refreshes again further down.
    EXPECT_EQ(run_sys_tasks(curr_thd(), 599), 0);
    EXPECT_EQ(t[0]->row_num + t[1]->row_num, 0) << "not due";
    EXPECT_EQ(run_sys_tasks(curr_thd(), 600), 0);
    EXPECT_EQ(t[0]->row_num, 3);
    EXPECT_EQ(t[1]->row_num, 5);

    // The first table the refresh reaches fails; the other is still
    // counted, and the round goes on.
    static const CataTable* failing;
    static int fail_level;
    // Set here and not only at the declaration, because statics keep their values if the test runs
    // twice in one process.
    failing = nullptr;
    fail_level = LV_ERROR;
    // Picks whichever table is reached first, so the test does not depend on the order of the
    // refresh. The choice then sticks, and the same table fails in the later round too.
    stat_refresh_hook = [](const CataTable* tab) {
        if (!failing) failing = tab;
        if (failing == tab) rk_throw(fail_level, ERR_NO_SUPPORT);
    };
    insert(2, 2);
    EXPECT_EQ(run_sys_tasks(curr_thd(), 600), 0);
    ASSERT_NE(failing, nullptr);
    const int f = failing == t[0] ? 0 : 1;
    // The tables now hold 5 and 7 rows. If the first one fails, it stays at 3 and the other goes
    // to 7; if the second fails, it stays at 5 and the first goes to 5.
    EXPECT_EQ(t[f]->row_num, f == 0 ? 3 : 5) << "the failing table keeps its count";
    EXPECT_EQ(t[1 - f]->row_num, f == 0 ? 7 : 5);
    // The same table throws again, now at the system level, which the round must pass on to its
    // caller and not swallow as it did the ordinary error.
    fail_level = LV_SYSTEM;
    EXPECT_EQ(raised_level([&] { run_sys_tasks(curr_thd(), 600); }), LV_SYSTEM) << "a fatal error goes on";
    // The hook is global and would otherwise make the refresh fail in tests that run later.
    stat_refresh_hook = nullptr;
}

}  // namespace
