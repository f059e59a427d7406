// R-tree indexes through SQL on an internal session: a query through the
// index gives the rows the same query gives on a copy of the table without
// one, for random tables and conditions over the spatial words, also
// after deletes, updates and a rollback.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "ddl_fixture.h"
#include "slt/slt_local.h"

using namespace zv::net;
using namespace zv::slt;

namespace {

class RtreeSqlTest : public SqlDbTest {
protected:
    SltLocalBackend* b_ = nullptr;
    void SetUp() override {
        SqlDbTest::SetUp();
        b_ = new SltLocalBackend(DB, 1);
        b_->session()->user_id = static_cast<uint32_t>(INTERNAL_USER_ID);
    }
    void TearDown() override {
        delete b_;
        SqlDbTest::TearDown();
    }
    SltReply sql(const std::string& text) { return b_->run_statement(text); }
    SltReply query(const std::string& text) { return b_->run_query(text); }
    void ok(const std::string& text) {
        const SltReply r = sql(text);
        ASSERT_TRUE(r.ok) << text << ": " << r.error;
    }
    std::vector<std::string> ids(const std::string& text) {
        const SltReply r = query(text);
        EXPECT_TRUE(r.ok) << text << ": " << r.error;
        std::vector<std::string> out;
        for (const auto& row : r.rows) out.push_back(row.empty() ? "" : row[0].text);
        return out;
    }
    std::string plan(const std::string& text) {
        const SltReply r = query("EXPLAIN " + text);
        std::string out;
        for (const auto& row : r.rows)
            for (const auto& c : row) out += c.text + "\n";
        return r.ok ? out : r.error;
    }
};

}  // namespace

namespace {

enum Kind { KP, KB, KL };  // POINT, BOX, POLYLINE

const char* const SIDES[] = {"LEFTOF", "RIGHTOF", "ABOVE", "UNDER", "LOVERLAPS", "ROVERLAPS", "AOVERLAPS", "UOVERLAPS"};

struct OpRow {
    Kind l, r;
    std::vector<std::string> words;
};

std::vector<std::string> with_sides(std::vector<std::string> w) {
    w.insert(w.end(), std::begin(SIDES), std::end(SIDES));
    return w;
}

// The spatial words registered for each pair of operand kinds.
const std::vector<OpRow>& op_rows() {
    static const std::vector<OpRow> rows = {
        {KP, KP, with_sides({"BINTERSECTS", "INTERSECTS", "DISJOINT", "EQUALS"})},
        {KP, KB, with_sides({"BINTERSECTS", "BWITHIN", "INTERSECTS", "DISJOINT", "TOUCHES", "WITHIN"})},
        {KB, KP, with_sides({"BINTERSECTS", "BCONTAINS", "INTERSECTS", "DISJOINT", "TOUCHES", "CONTAINS"})},
        {KB, KB,
         with_sides({"BINTERSECTS", "BCONTAINS", "BWITHIN", "BOVERLAPS", "INTERSECTS", "DISJOINT", "TOUCHES", "CONTAINS",
                     "WITHIN", "OVERLAPS", "EQUALS"})},
        {KP, KL, {"INTERSECTS", "DISJOINT", "TOUCHES", "WITHIN"}},
        {KB, KL, {"INTERSECTS", "DISJOINT", "TOUCHES", "CONTAINS", "CROSSES"}},
    };
    return rows;
}

// Random values in a small grid, so that edges touch and values repeat.
struct Gen {
    std::mt19937 rng;
    explicit Gen(uint32_t seed) : rng(seed) {}
    int num(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
    std::string coord() {
        const int v = num(-12, 12);
        return num(0, 5) == 0 ? std::to_string(v) + ".5" : std::to_string(v);
    }
    std::string point() { return "POINT(" + coord() + ", " + coord() + ")"; }
    // Flat, or a single point, now and then.
    std::string box() {
        const std::string a = coord(), b = coord();
        const std::string c = std::to_string(std::stod(a) + num(0, 4)), d = std::to_string(std::stod(b) + num(0, 4));
        return "BOX(" + a + ", " + b + ", " + c + ", " + d + ")";
    }
    static std::string hex_polyline(const std::vector<std::pair<double, double>>& pts) {
        double b[4] = {pts[0].first, pts[0].second, pts[0].first, pts[0].second};
        for (const auto& p : pts) {
            b[0] = std::min(b[0], p.first);
            b[1] = std::min(b[1], p.second);
            b[2] = std::max(b[2], p.first);
            b[3] = std::max(b[3], p.second);
        }
        std::string h;
        const auto put = [&](const void* v, size_t n) {
            static const char* d = "0123456789ABCDEF";
            for (size_t i = 0; i < n; ++i) {
                const uint8_t c = static_cast<const uint8_t*>(v)[i];
                h += d[c >> 4];
                h += d[c & 15];
            }
        };
        put(b, sizeof b);
        const uint64_t parts = 1, n = pts.size();
        const uint16_t field = 0;
        put(&parts, 8);
        put(&field, 2);
        put(&n, 8);
        for (const auto& p : pts) {
            put(&p.first, 8);
            put(&p.second, 8);
        }
        return "CAST(X'" + h + "' AS POLYLINE)";
    }
    std::string polyline() {
        std::vector<std::pair<double, double>> pts;
        const int n = num(2, 4);
        double x = num(-12, 12), y = num(-12, 12);
        for (int i = 0; i < n; ++i) {
            pts.emplace_back(x, y);
            x += num(-4, 4);
            y += num(-4, 4);
        }
        return hex_polyline(pts);
    }
    std::string value(Kind k) { return k == KP ? point() : k == KB ? box() : polyline(); }
    // A value of the column, NULL now and then.
    std::string cell(Kind k) { return num(0, 14) == 0 ? "NULL" : value(k); }

    // One spatial condition on column c of kind col, the column on either
    // side of any word registered for it; single tells whether it is one
    // the index can answer.
    std::string pred(Kind col, bool* indexable) {
        std::vector<std::pair<const OpRow*, bool>> fits;  // the row, the column on the left
        for (const OpRow& r : op_rows()) {
            if (r.l == col) fits.emplace_back(&r, true);
            if (r.r == col) fits.emplace_back(&r, false);
        }
        const auto& [row, left] = fits[static_cast<size_t>(num(0, static_cast<int>(fits.size()) - 1))];
        const std::string& w = row->words[static_cast<size_t>(num(0, static_cast<int>(row->words.size()) - 1))];
        const std::string key = value(left ? row->r : row->l);
        *indexable = w != "DISJOINT";
        return left ? "c " + w + " " + key : key + " " + w + " c";
    }
    // A condition of one to three predicates under AND and OR, now and
    // then with one on another column.
    std::string cond(Kind col, bool* single) {
        bool ix = false;
        const std::string a = pred(col, &ix);
        *single = ix;
        switch (num(0, 5)) {
            case 0:
            case 1: return a;
            case 2: *single = false; return "(" + a + " AND " + pred(col, &ix) + ")";
            case 3: *single = false; return "(" + a + " OR " + pred(col, &ix) + ")";
            case 4: *single = false; return "((" + a + " OR " + pred(col, &ix) + ") AND " + pred(col, &ix) + ")";
            default: *single = false; return "(" + a + " AND id > " + std::to_string(num(0, 300)) + ")";
        }
    }
};

const char* type_name(Kind k) { return k == KP ? "POINT" : k == KB ? "BOX" : "POLYLINE"; }

}  // namespace

// For each column kind: a table t with an R-tree index (made before or
// after its rows) and a copy u without one get the same rows and changes;
// every query gives the same rows on both, and a query of one condition the
// index answers runs through it.
TEST_F(RtreeSqlTest, RowsThroughTheIndexAreTheRowsOfAFullScan) {
    struct Case {
        Kind kind;
        bool index_first;
        uint32_t seed;
    };
    const Case cases[] = {{KP, false, 11}, {KP, true, 12}, {KB, false, 13}, {KB, true, 14}, {KL, false, 15}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(type_name(c.kind)) + (c.index_first ? ", index first" : ", index after rows"));
        Gen g(c.seed);
        const std::string ty = type_name(c.kind);
        ok("CREATE TABLE t (id INTEGER, c " + ty + ")");
        ok("CREATE TABLE u (id INTEGER, c " + ty + ")");
        if (c.index_first) ok("CREATE INDEX t_c ON t (c) INDEXTYPE IS RTREE");
        int next_id = 0;
        const auto insert = [&](int n) {
            for (int i = 0; i < n; ++i, ++next_id) {
                const std::string v = g.cell(c.kind);
                for (const char* tab : {"t", "u"})
                    ok(std::string("INSERT INTO ") + tab + " VALUES (" + std::to_string(next_id) + ", " + v + ")");
            }
        };
        insert(300);
        // No index type (DEFAULT) on a spatial column makes an R-tree too.
        if (!c.index_first) ok("CREATE INDEX t_c ON t (c)");
        const auto compare = [&](const char* phase) {
            int through_index = 0;
            for (int q = 0; q < 40; ++q) {
                bool single = false;
                const std::string w = g.cond(c.kind, &single);
                const std::vector<std::string> a = ids("SELECT id FROM t WHERE " + w + " ORDER BY id");
                const std::vector<std::string> b = ids("SELECT id FROM u WHERE " + w + " ORDER BY id");
                ASSERT_EQ(a, b) << phase << ": " << w;
                const std::string p = plan("SELECT id FROM t WHERE " + w);
                if (single) {
                    ASSERT_NE(p.find("RtIndexScan"), std::string::npos) << phase << ": " << w << "\n" << p;
                }
                through_index += p.find("RtIndexScan") != std::string::npos;
            }
            EXPECT_GT(through_index, 10) << phase;
        };
        compare("after the build");
        const auto change = [&](const std::string& where) {
            const std::string v = g.cell(c.kind);
            for (const char* tab : {"t", "u"}) {
                ok(std::string("UPDATE ") + tab + " SET c = " + v + " WHERE " + where);
            }
        };
        for (int i = 0; i < 60; ++i) {
            const std::string id = std::to_string(g.num(0, next_id - 1));
            if (i % 2) {
                change("id = " + id);
            } else {
                ok("DELETE FROM t WHERE id = " + id);
                ok("DELETE FROM u WHERE id = " + id);
            }
        }
        insert(40);
        compare("after deletes and updates");
        // A rolled-back transaction leaves entries of rows no snapshot sees
        // and removes none.
        ok("BEGIN");
        ok("DELETE FROM t WHERE id < 100");
        ok("UPDATE t SET c = " + g.value(c.kind) + " WHERE id >= 100 AND id < 200");
        ok("INSERT INTO t VALUES (1000, " + g.value(c.kind) + ")");
        ok("ROLLBACK");
        compare("after a rollback");
        ok("DROP TABLE t");
        ok("DROP TABLE u");
    }
}
