// Random single-table queries run here and on SQLite over the same small
// tables, compared row for row. The tables hold small integers, short
// lower-case texts and NULLs; the queries filter with comparisons,
// BETWEEN, IN, IS [NOT] NULL, arithmetic and AND/OR/NOT, select columns and
// expressions, and sort by every selected column (compared in order, with
// LIMIT/OFFSET) or not at all (compared as multisets). Each query runs
// here twice, in memory and with its sorts spilling runs to temporary
// files.
//
// Differences of meaning removed by construction, never by skipping a
// failure:
// - no division: an integer divided by an integer is a DOUBLE here;
// - NULLs sort last in ascending order and first in descending order here,
//   so the SQLite text says NULLS LAST / NULLS FIRST;
// - values stay small, so no sum or product leaves the INTEGER range (an
//   overflow raises an error here and widens in SQLite);
// - a column selected twice is one item: ORDER BY names it once (naming
//   both positions is a repeated sort item here); so is an item whose
//   constants fold into another's, which SQLite's answer tells: two items
//   equal on every row of the table sort alike, and the later is left out.
// A failure prints the seed, the table's rows and both answers.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <random>
#include <sstream>

#include "diff_fixture.h"

using namespace zv::net;

namespace {

using difftest::COLS;
using difftest::Column;
using difftest::Rows;
using difftest::TableRows;

class QueryGen {
public:
    explicit QueryGen(uint32_t seed) : rnd_(seed) {}

    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rnd_); }
    bool chance(int percent) { return pick(100) < percent; }

    std::string int_lit() { return std::to_string(pick(19) - 9); }
    std::string text_val() {
        std::string s(1, static_cast<char>('a' + pick(5)));
        if (chance(40)) s += static_cast<char>('a' + pick(5));
        return s;
    }
    std::string text_lit() { return "'" + text_val() + "'"; }

    TableRows rows() {
        TableRows out(pick(25));
        for (auto& r : out)
            for (const Column& c : COLS) {
                if (chance(20)) r.emplace_back();
                else r.emplace_back(c.text ? text_val() : int_lit());
            }
        return out;
    }

    // An integer expression of depth at most d: a product of two columns
    // stays under 100, and a sum of such terms well inside INTEGER.
    std::string int_expr(int d) {
        if (d == 0 || chance(50)) return chance(70) ? std::string(COLS[pick(3)].name) : int_lit();
        static const char* ops[] = {"+", "-", "*"};
        const char* op = ops[pick(3)];
        if (*op == '*') return "(" + std::string(COLS[pick(3)].name) + " * " + int_lit() + ")";
        return "(" + int_expr(d - 1) + " " + op + " " + int_expr(d - 1) + ")";
    }

    std::string predicate(int d) {
        if (d > 0 && chance(45)) {
            switch (pick(3)) {
            case 0: return "(" + predicate(d - 1) + " AND " + predicate(d - 1) + ")";
            case 1: return "(" + predicate(d - 1) + " OR " + predicate(d - 1) + ")";
            default: return "NOT (" + predicate(d - 1) + ")";
            }
        }
        static const char* cmp[] = {"=", "<>", "<", "<=", ">", ">="};
        switch (pick(7)) {
        case 0: return "D " + std::string(cmp[pick(6)]) + " " + text_lit();
        case 1: return std::string(COLS[pick(4)].name) + (chance(50) ? " IS NULL" : " IS NOT NULL");
        case 2: {
            std::string e = int_expr(1);
            std::string lo = int_lit(), hi = int_lit();
            return e + (chance(30) ? " NOT" : "") + " BETWEEN " + lo + " AND " + hi;
        }
        case 3: {
            std::string s = std::string(COLS[pick(3)].name) + (chance(30) ? " NOT IN (" : " IN (");
            int n = 1 + pick(4);
            for (int i = 0; i < n; ++i) s += (i ? ", " : "") + (chance(10) ? std::string("NULL") : int_lit());
            return s + ")";
        }
        default: return int_expr(1) + " " + cmp[pick(6)] + " " + int_expr(1);
        }
    }

    // A query in both texts; ordered when it sorts by every selected item.
    struct Query {
        std::string ours, theirs;
        bool ordered;
    };

    // same(a, b): whether the items a and b are equal on every row.
    Query query(const std::string& table, const std::function<bool(const std::string&, const std::string&)>& same) {
        std::vector<std::string> items;
        int n = 1 + pick(3);
        for (int i = 0; i < n; ++i) items.push_back(chance(25) ? "D" : int_expr(2));
        std::string sel = "SELECT ";
        for (size_t i = 0; i < items.size(); ++i) sel += (i ? ", " : "") + items[i];
        sel += " FROM " + table;
        if (chance(80)) sel += " WHERE " + predicate(2);
        Query q{sel, sel, chance(60)};
        if (q.ordered) {
            std::string ours = " ORDER BY ", theirs = " ORDER BY ";
            // A column selected twice is one node, and so are two items
            // whose constants fold alike: sorting by both positions is a
            // repeated sort item here, so each distinct item is sorted by
            // once, at its first position.
            std::vector<int> pos;
            for (size_t i = 0; i < items.size(); ++i) {
                bool first = true;
                for (size_t k = 0; k < i && first; ++k) first = items[k] != items[i] && !same(items[k], items[i]);
                if (first) pos.push_back(static_cast<int>(i) + 1);
            }
            std::shuffle(pos.begin(), pos.end(), rnd_);
            for (size_t i = 0; i < pos.size(); ++i) {
                bool desc = chance(40);
                std::string p = std::to_string(pos[i]);
                ours += (i ? ", " : "") + p + (desc ? " DESC" : "");
                theirs += (i ? ", " : "") + p + (desc ? " DESC NULLS FIRST" : " NULLS LAST");
            }
            q.ours += ours;
            q.theirs += theirs;
            if (chance(50)) {
                std::string lim = " LIMIT " + std::to_string(pick(8));
                if (chance(50)) lim += " OFFSET " + std::to_string(pick(6));
                q.ours += lim;
                q.theirs += lim;
            }
        }
        return q;
    }

private:
    std::mt19937 rnd_;
};

class DiffSingle : public difftest::DiffTest {};

TEST_F(DiffSingle, RandomQueriesAnswerAsSqliteDoes) {
    constexpr int TABLES = 20, QUERIES = 100;
    const auto stop = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    // ZV_DIFF_SEED=<seed> replays a failure.
    const char* replay = std::getenv("ZV_DIFF_SEED");
    const uint32_t base = replay ? static_cast<uint32_t>(std::strtoul(replay, nullptr, 10)) : std::random_device{}();
    int compared = 0, with_rows = 0, spilled = 0;
    for (int t = 0; t < TABLES && std::chrono::steady_clock::now() < stop; ++t) {
        const uint32_t seed = base + static_cast<uint32_t>(t);
        QueryGen gen(seed);
        const TableRows rows = gen.rows();
        const std::string name = "T" + std::to_string(t);
        ASSERT_NO_FATAL_FAILURE(load(name, rows));
        std::string table;
        for (const auto& r : rows) table += "  " + difftest::quote_row(r) + "\n";
        for (int i = 0; i < QUERIES; ++i) {
            const QueryGen::Query q = gen.query(name, [&](const std::string& a, const std::string& b) {
                Rows n;
                std::string e;
                return theirs("SELECT COUNT(*) FROM " + name + " WHERE NOT ((" + a + ") IS (" + b + "))", &n, &e) &&
                       n == Rows{{"0"}};
            });
            Rows b;
            std::string eb;
            ASSERT_TRUE(theirs(q.theirs, &b, &eb)) << q.theirs << ": " << eb;
            if (!q.ordered) std::sort(b.begin(), b.end());
            for (bool spilling : {false, true}) {
                spill(spilling);
                difftest::temp_stores() = 0;
                Rows a;
                std::string ea;
                ASSERT_TRUE(ours(q.ours, &a, &ea))
                    << "seed " << seed << " spilling " << spilling << "\n" << q.ours << "\n" << ea << "\nrows (A,B,C,D):\n" << table;
                if (!q.ordered) std::sort(a.begin(), a.end());
                ASSERT_EQ(a, b) << "seed " << seed << " spilling " << spilling << "\n" << q.ours << "\nrows (A,B,C,D):\n"
                                << table << "ours:\n" << difftest::show(a) << "SQLite:\n" << difftest::show(b);
                spilled += difftest::temp_stores() > 0;
                EXPECT_EQ(difftest::temp_chains_live(), 0) << q.ours << "\ntemporary files left after the query";
                difftest::temp_chains_live() = 0;
            }
            spill(false);
            ++compared;
            with_rows += !b.empty();
        }
    }
    EXPECT_GE(compared, QUERIES);
    // The generator must also make queries that find rows, and sorts that
    // spill.
    EXPECT_GE(with_rows, compared / 4);
    EXPECT_GE(spilled, compared / 10);
}

}  // namespace
