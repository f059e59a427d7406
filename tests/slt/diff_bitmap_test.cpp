// Bitmap indexes against full scans: random tables loaded twice here, BMn
// with bitmap indexes on A, on D and on (B, C), FSn without indexes, and
// once in SQLite; random conditions (equalities, IN, ranges, IS NULL,
// AND/OR/NOT over the indexed columns) give the same rows from BMn (read
// through its bitmaps, as the plan shows), from FSn and from SQLite, also
// after random deletes and updates, inside a transaction that changes
// keys, and after its rollback.
#include <algorithm>
#include <random>
#include <string>

#include "access/bitmap/bmpidx.h"
#include "diff_fixture.h"
#include "txn/trans/trans.h"

using namespace zv::net;

namespace {

using difftest::Rows;
using difftest::TableRows;

class BitmapGen {
public:
    explicit BitmapGen(uint32_t seed) : rnd_(seed) {}

    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rnd_); }
    bool chance(int percent) { return pick(100) < percent; }
    std::string int_lit() { return std::to_string(pick(9) - 4); }
    std::string text_lit() { return "'" + std::string(1, static_cast<char>('a' + pick(5))) + "'"; }

    TableRows rows(int n) {
        TableRows out(static_cast<size_t>(n));
        for (auto& r : out) {
            for (int c = 0; c < 3; ++c) r.emplace_back(chance(10) ? difftest::Cell{} : difftest::Cell{int_lit()});
            r.emplace_back(chance(10) ? difftest::Cell{} : difftest::Cell{std::string(1, static_cast<char>('a' + pick(5)))});
        }
        return out;
    }

    std::string cond() {
        static const char* cols[] = {"A", "B", "C", "D"};
        const int c = pick(4);
        const std::string col = cols[c];
        const auto lit = [&] { return c == 3 ? text_lit() : int_lit(); };
        switch (pick(6)) {
        case 0:
        case 1: return col + " = " + lit();
        case 2: {
            std::string in = col + " IN (" + lit();
            for (int k = pick(3); k >= 0; --k) in += ", " + lit();
            return in + ")";
        }
        case 3: {
            static const char* ops[] = {"<", "<=", ">", ">="};
            return col + " " + ops[pick(4)] + " " + lit();
        }
        case 4: return col + " BETWEEN " + lit() + " AND " + lit();
        default: return col + (chance(50) ? " IS NULL" : " IS NOT NULL");
        }
    }
    std::string predicate(int d) {
        if (d > 0 && chance(60)) {
            switch (pick(4)) {
            case 0:
            case 1: return "(" + predicate(d - 1) + " AND " + predicate(d - 1) + ")";
            case 2: return "(" + predicate(d - 1) + " OR " + predicate(d - 1) + ")";
            default: return "NOT (" + predicate(d - 1) + ")";
            }
        }
        return cond();
    }

private:
    std::mt19937 rnd_;
};

class BitmapDiff : public difftest::DiffTest {
protected:
    int bitmap_plans = 0;
    std::string bm, fs;  // the tables of the current seed

    Rows sorted(const std::string& sql, bool lite) {
        Rows r;
        std::string err;
        EXPECT_TRUE(lite ? theirs(sql, &r, &err) : ours(sql, &r, &err)) << sql << ": " << err;
        std::sort(r.begin(), r.end());
        return r;
    }
    // The rows of the condition from BM, FS and (outside a transaction of
    // ours) SQLite.
    void same_rows(const std::string& p, bool with_lite, uint32_t seed) {
        const std::string cols = "SELECT A, B, C, D FROM ";
        const Rows through = sorted(cols + bm + " WHERE " + p, false);
        const Rows full = sorted(cols + fs + " WHERE " + p, false);
        ASSERT_EQ(through, full) << "seed " << seed << ": " << p << "\nbitmaps:\n"
                                 << difftest::show(through) << "full scan:\n"
                                 << difftest::show(full);
        if (with_lite) {
            ASSERT_EQ(full, sorted(cols + fs + " WHERE " + p, true)) << "seed " << seed << ": " << p;
        }
        const std::vector<std::string> ops = plan_ops(cols + bm + " WHERE " + p);
        bitmap_plans += std::find(ops.begin(), ops.end(), "BitmapScan") != ops.end();
    }
    // The clears that are due, as the store-maintenance thread runs them.
    void run_clears() {
        begin_command(true);
        run_bmpidx_clears(-1);
        commit_trans();
        end_command();
    }
    // The same change (its text after the table name) in every copy.
    void change(const std::string& verb, const std::string& rest, bool with_lite) {
        ours_ok(verb + bm + rest);
        ours_ok(verb + fs + rest);
        if (with_lite) theirs_ok(verb + fs + rest);
    }
};

TEST_F(BitmapDiff, ConditionsThroughBitmapsGiveTheRowsOfAFullScan) {
    const uint32_t base = 0xB17A;
    int queries = 0;
    for (uint32_t seed = base; seed < base + 6; ++seed) {
        BitmapGen g(seed);
        const TableRows rows = g.rows(150 + g.pick(250));
        const std::string n = std::to_string(seed - base);
        bm = "BM" + n;
        fs = "FS" + n;
        load(bm, rows);
        load(fs, rows);
        // Built over the rows there; the later changes keep them.
        ours_ok("CREATE INDEX BA" + n + " ON " + bm + " (A) INDEXTYPE IS BITMAP");
        ours_ok("CREATE INDEX BD" + n + " ON " + bm + " (D) INDEXTYPE IS BITMAP");
        ours_ok("CREATE INDEX BBC" + n + " ON " + bm + " (B, C) INDEXTYPE IS BITMAP");
        for (int round = 0; round < 4; ++round) {
            for (int q = 0; q < 25; ++q, ++queries) same_rows(g.predicate(2), true, seed);
            const std::string p = g.predicate(1);
            switch (round) {
            case 0:
                change("DELETE FROM ", " WHERE " + p, true);
                run_clears();
                break;
            case 1: {
                const std::string set = "SET A = " + g.int_lit() + ", D = " + g.text_lit();
                change("UPDATE ", " " + set + " WHERE " + p, true);
                run_clears();
                break;
            }
            default: {
                // Keys change inside a transaction, are read there, and
                // go back with its rollback.
                ours_ok("BEGIN");
                const std::string set = "SET B = " + g.int_lit() + ", C = C + 1";
                change("UPDATE ", " " + set + " WHERE " + p, false);
                const std::string del = g.predicate(1);
                change("DELETE FROM ", " WHERE " + del, false);
                change("INSERT INTO ", " VALUES (1, 2, 3, 'a')", false);
                for (int q = 0; q < 10; ++q) same_rows(g.predicate(2), false, seed);
                ours_ok("ROLLBACK");
                break;
            }
            }
        }
        for (int q = 0; q < 25; ++q, ++queries) same_rows(g.predicate(2), true, seed);
    }
    // Most conditions bound an indexed column; those the planner read
    // through the bitmaps must be a good share.
    EXPECT_GT(bitmap_plans, queries / 3) << "of " << queries;
}

}  // namespace
