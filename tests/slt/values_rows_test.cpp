// The rows of literals of a VALUES list, read whole by the lexer and
// converted once (ConstRows), keep one contract with rows of targets: random
// lists of integers, decimals, texts with quotes, NULLs, dates and negative
// numbers, some rows with expressions, go into one table written both ways,
// and the rows stored (a text too long for its column is cut in both), the
// errors (values out of range, wrong types or formats, NULL in a NOT NULL
// column, rows of the wrong width) and the counts must agree. The second way
// writes the first item of every row in parentheses, which leaves its
// meaning alone but keeps the row a row of targets, and takes as many
// characters, so error positions agree too.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "ddl_fixture.h"
#include "runtime/mem.h"
#include "slt/slt_local.h"
#include "sql/grammar/parse_entry.h"
#include "sql/nodes/sql_nodes.h"

using namespace zv::slt;

namespace {

// Each column's values: in the first half ones that fit, in the second
// some that do not (too long, out of range, not of the type, NULL where NOT
// NULL) and expressions.
const std::vector<std::vector<std::string>> VR_VALUES = {
    // K INTEGER NOT NULL
    {"1", "-7", "2147483647", "-2147483647", "123456789", "0", "- 3", "+12", "'42'", "12.5", "-0.5", "3000000000",
     "'x'", "NULL", "1 + 1", "-(2)"},
    // S SMALLINT
    {"1", "-1", "32767", "-32768", "'7'", "7.49", "40000", "-40000", "NULL", "ABS(-5)"},
    // N NUMERIC(6,2)
    {"1234.56", "-0.005", ".5", "1e2", "-1.5E1", "0", "7", "'3.25'", "99999.99", "-9999.994", "NULL", "'abc'",
     "2.5 * 2"},
    // V VARCHAR(8)
    {"'it''s'", "''", "'abcdefgh'", "'''q'''", "12", "-3.25", "'é8'", "NULL", "'abcdefghi'", "TRUE", "'a' || 'b'"},
    // D DATE
    {"'2024-02-29'", "'2023-02-28'", "'1999-12-31'", "NULL", "'2023-02-29'", "'notadate'", "5",
     "CAST('2024-01-01' AS DATE)"},
    // B BIGINT
    {"9223372036854775807", "-9223372036854775807", "1234567890123", "0", "-1", "'99'", "1.5", "NULL",
     "99999999999999999999", "FALSE"},
    // T VARCHAR(40): texts longer than a cell holds inline
    {"'a text of thirty-one characters'", "'nine char'", "'sixteen chars ok'", "'seventeen chars!!'", "''", "NULL",
     "'x'", "12345678901234567", "'forty-one characters, one more than fits.'", "'ab' || 'cd'"},
    // M NUMERIC(30,6)
    {"123456789012345678.123456", "-0.000001", "1", "NULL", "'98765432109876.54321'", "-4.5",
     "1234567890123456789012345.5", "'1e40'", "0.5 * 3"},
    // C CLOB
    {"'a large object''s text'", "''", "NULL", "-12.5", "'x'", "TRUE", "'c' || 'd'"},
};

// A random VALUES list for the columns above, as its rows' items.
std::vector<std::vector<std::string>> vr_random_rows(std::mt19937& rng) {
    std::vector<std::vector<std::string>> rows(1 + rng() % 5);
    for (auto& row : rows) {
        for (const auto& pool : VR_VALUES) {
            // Mostly values that fit: about half the statements store their rows.
            const size_t n = pool.size();
            const size_t at = rng() % 12 ? rng() % (n / 2) : rng() % n;
            row.push_back(pool[at]);
        }
        if (rng() % 40 == 0) row.pop_back();  // a row too short
    }
    return rows;
}

// The statement with each row written whole (literal: "( a , b)") or with
// its first item in parentheses ("((a), b)").
std::string vr_insert(const std::vector<std::vector<std::string>>& rows, bool literal) {
    std::string sql = "INSERT INTO vr VALUES ";
    for (size_t r = 0; r < rows.size(); ++r) {
        sql += r ? ", (" : "(";
        for (size_t i = 0; i < rows[r].size(); ++i) {
            if (i == 0) sql += literal ? " " + rows[r][i] + " " : "(" + rows[r][i] + ")";
            else sql += ", " + rows[r][i];
        }
        sql += ")";
    }
    return sql;
}

// Rows of the statement text read whole as rows of literals.
int vr_literal_rows(const std::string& sql) {
    MemCtx* m = as_ctx(create_link_mem(nullptr, false));
    int n = 0;
    {
        MemSwitch in(m);
        const List* stmts = zv::sql::parse_str(sql, false, zv::sql::DIALECT_DEFAULT);
        const auto* s = static_cast<const zv::sql::nodes::InsertStmt*>(lfirst(stmts));
        for (const List* r = s->rows; r; r = r->next) {
            const auto* run = static_cast<const zv::sql::nodes::ConstRows*>(lfirst(r));
            if (zv::sql::is_a<zv::sql::nodes::ConstRows>(run)) n += static_cast<int>(run->items->count) / run->width;
        }
    }
    destroy_mem(m);
    return n;
}

class ValuesRowsTest : public SqlDbTest {
protected:
    SltLocalBackend s{DB, 1, false};

    ValuesRowsTest() {
        s.session()->user_id = static_cast<uint32_t>(INTERNAL_USER_ID);
        const SltReply r = s.run_statement(
            "CREATE TABLE vr (k INTEGER NOT NULL, s SMALLINT, n NUMERIC(6,2), v VARCHAR(8), d DATE, b BIGINT, "
            "t VARCHAR(40), m NUMERIC(30,6), c CLOB)");
        EXPECT_TRUE(r.ok) << r.error;
    }

    void ok(const std::string& sql) {
        const SltReply r = s.run_statement(sql);
        ASSERT_TRUE(r.ok) << sql << ": " << r.error;
    }

    // The count and every row of the table, in the order of their texts.
    std::string vr_rows() {
        const SltReply rows = s.run_query("SELECT COUNT(*) FROM vr");
        EXPECT_TRUE(rows.ok) << rows.error;
        std::string out = "count " + (rows.ok ? rows.rows.at(0).at(0).text : "?");
        const SltReply all = s.run_query("SELECT k, s, n, v, d, b, t, m, c FROM vr");
        EXPECT_TRUE(all.ok) << all.error;
        std::vector<std::string> texts;
        for (const auto& row : all.rows) {
            std::string text;
            for (const SltCell& c : row) text += (c.is_null ? "NULL" : "'" + c.text + "'") + " ";
            texts.push_back(text);
        }
        std::sort(texts.begin(), texts.end());
        for (const std::string& t : texts) out += "\n" + t;
        return out;
    }

    // What a statement did: its error ("ok": none) and the table after it,
    // which is rolled back.
    std::string vr_outcome(const std::string& sql) {
        const SltReply r = s.run_statement(sql);
        const std::string out = (r.ok ? "ok" : std::to_string(r.code) + " " + r.error) + "\n" + vr_rows();
        ok("ROLLBACK");
        return out;
    }
};

TEST_F(ValuesRowsTest, RowsOfLiteralsAgreeWithRowsOfTargets) {
    std::mt19937 rng(20240611);
    int stored = 0, literal = 0;
    std::set<int> codes;
    for (int round = 0; round < 300; ++round) {
        const auto rows = vr_random_rows(rng);
        const std::string fast = vr_insert(rows, true), general = vr_insert(rows, false);
        ASSERT_EQ(fast.size(), general.size());
        EXPECT_EQ(vr_literal_rows(general), 0) << general;
        literal += vr_literal_rows(fast);
        const std::string a = vr_outcome(fast), b = vr_outcome(general);
        EXPECT_EQ(a, b) << fast << "\n" << general;
        if (a.rfind("ok", 0) == 0) ++stored;
        else codes.insert(std::stoi(a));
    }
    // Both forms and both outcomes were met often, and every kind of error:
    // out of range, too few values, no conversion, bad format (a number, a
    // date) and NULL in a NOT NULL column.
    EXPECT_GT(literal, 200);
    EXPECT_GT(stored, 100);
    EXPECT_EQ(codes, (std::set<int>{16002, 16005, 17003, 17005, 17007, 19138}));
}

// A prepared INSERT of rows of literals keeps its own copy of the rows: it
// runs after the request that prepared it, and again once an index made on
// the table has it planned anew, storing what the rows of targets store.
TEST_F(ValuesRowsTest, APreparedInsertOfLiteralRowsRunsAgain) {
    const std::string literal =
        "INSERT INTO vr VALUES (1, -2, 3.5, 'it''s', '2024-01-02', -4, 'a text longer than a cell', 1.25, 'c'), "
        "(5, 6, -7.25, NULL, NULL, 8, 'another', -123456789012345678.5, NULL)";
    const std::string targets =
        "INSERT INTO vr VALUES ((1), -2, 3.5, 'it''s', '2024-01-02', -4, 'a text longer than a cell', 1.25, 'c'), "
        "((5), 6, -7.25, NULL, NULL, 8, 'another', -123456789012345678.5, NULL)";
    ASSERT_EQ(vr_literal_rows(literal), 2);
    ASSERT_EQ(vr_literal_rows(targets), 0);
    ok("PREPARE vr_p AS " + literal);
    ok("CALL vr_p");
    ok("CREATE INDEX vr_k ON vr (k)");
    ok("CALL vr_p");
    const std::string prepared = vr_rows();
    ok("DEALLOCATE vr_p");
    ok("ROLLBACK");
    ok("DELETE FROM vr");
    ok(targets);
    ok(targets);
    EXPECT_EQ(prepared, vr_rows());
    EXPECT_EQ(prepared.substr(0, prepared.find('\n')), "count 4");
}

}  // namespace
