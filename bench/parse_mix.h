// The statement mix of the parser benchmarks: 10,000 statements that both
// our parser and SQLite's sqlite3_prepare_v2 accept, over tables t1, t2, t3
// of columns a, b, c, d (integers) and e (text): short and long SELECTs with
// joins, grouping, sub-queries, CASE and set operations; short INSERT,
// UPDATE and DELETE; a long table definition; a large routine of DML (for
// SQLite, the same body as a trigger's). Statement i has shape i % 16.
#pragma once

#include <random>
#include <string>
#include <vector>

namespace parse_mix {

constexpr int STATEMENTS = 10000;

inline std::string columns(std::mt19937& rng, int n) {
    static const char* const cols[] = {"a", "b", "c", "d", "e"};
    std::string s;
    for (int i = 0; i < n; ++i) {
        if (i) s += ", ";
        s += std::string(cols[rng() % 5]) + " + " + std::to_string(rng() % 100) + " * " + cols[rng() % 5] +
             " AS x" + std::to_string(i);
    }
    return s;
}

inline std::string long_condition(std::mt19937& rng, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) {
        if (i) s += i % 3 ? " OR " : " AND ";
        s += "(a = " + std::to_string(rng() % 1000) + " AND e <> 'v" + std::to_string(i) + "')";
    }
    return s;
}

inline std::string long_table(std::mt19937& rng, int i) {
    static const char* const types[] = {"INT", "VARCHAR(40)", "NUMERIC(12, 2)", "DATE", "BIGINT"};
    std::string s = "CREATE TABLE nt" + std::to_string(i) + " (c0 INT NOT NULL";
    for (int c = 1; c < 30; ++c) {
        s += ", c" + std::to_string(c) + " " + types[rng() % 5];
        if (c % 4 == 0) s += " NOT NULL";
        if (c % 7 == 0) s += " DEFAULT " + std::to_string(rng() % 100);
    }
    return s + ", PRIMARY KEY (c0), UNIQUE (c1, c2), CHECK (c3 > 0 AND c3 < 1000), CHECK (c5 IS NOT NULL OR c6 > 1))";
}

// The body of a large routine: DML statements with conditions, ended by ";".
inline std::string routine_body(std::mt19937& rng) {
    std::string s;
    for (int k = 0; k < 24; ++k) {
        const std::string n = std::to_string(rng() % 1000);
        switch (k % 3) {
        case 0: s += "UPDATE t1 SET b = b + " + n + ", e = 'u" + n + "' WHERE a = " + n + " AND c > d; "; break;
        case 1: s += "INSERT INTO t2 (a, b, c) SELECT a, b, c FROM t1 WHERE d = " + n + "; "; break;
        default: s += "DELETE FROM t3 WHERE a < " + n + " AND e LIKE 'k%'; "; break;
        }
    }
    return s;
}

// One statement of the mix, in each side's words: the same text but for
// the large routine, which SQLite has only as a trigger's body.
struct Statement {
    std::string ours;
    std::string sqlite;
    int kind;  // the shape: the statement's place in the cycle of 16
};

// The mix: mostly short statements, queries and DML, with long ones
// among them: a long query, a long table definition, a large routine.
inline std::vector<Statement> statement_mix() {
    std::mt19937 rng(12345);
    std::vector<Statement> out;
    for (int i = 0; i < STATEMENTS; ++i) {
        auto both = [&](const std::string& text) { out.push_back({text, text, i % 16}); };
        const std::string n = std::to_string(rng() % 1000);
        switch (i % 16) {
        case 0:
        case 1:
        case 14: both("SELECT a, b FROM t1 WHERE c = " + n); break;
        case 2: both("INSERT INTO t1 (a, b, e) VALUES (" + n + ", " + n + " + 1, 'v" + n + "')"); break;
        case 3: both("UPDATE t1 SET b = b + 1, e = 'w' WHERE a = " + n); break;
        case 4: both("DELETE FROM t2 WHERE c < " + n + " AND d IS NULL"); break;
        case 5:
            both("SELECT a + b * 2 AS x, CASE WHEN c > " + n + " THEN 'big' ELSE 'small' END FROM t1 WHERE a BETWEEN " +
                 n + " AND " + n + " + 10 AND b IN (1, 2, 3) ORDER BY x DESC LIMIT 10");
            break;
        case 6:
            both("SELECT t1.a, t2.b FROM t1 JOIN t2 ON t1.a = t2.a LEFT JOIN t3 ON t3.c = t2.c "
                 "WHERE t2.c IS NOT NULL AND t1.e LIKE 'x%'");
            break;
        case 7:
            both("SELECT a, count(*), max(b) FROM t1 WHERE b > (SELECT avg(b) FROM t2 WHERE t2.d = " + n +
                 ") GROUP BY a HAVING count(*) > 1");
            break;
        case 8: both("SELECT a FROM t1 WHERE d < " + n + " UNION ALL SELECT b FROM t2 ORDER BY 1"); break;
        case 9: both("SELECT " + columns(rng, 40) + " FROM t1 WHERE " + long_condition(rng, 30) + " ORDER BY 1, 2, 3"); break;
        case 10:
            both("SELECT DISTINCT coalesce(a, b, 0), abs(c - " + n +
                 ") FROM t1 AS x WHERE NOT EXISTS (SELECT 1 FROM t2 WHERE t2.a = x.a) AND x.b IS NULL");
            break;
        case 11: both("INSERT INTO t2 (a, b, c) VALUES (1, 2, " + n + "), (3, 4, " + n + "), (5, 6, 7)"); break;
        case 12: both("UPDATE t2 SET c = (SELECT max(c) FROM t3 WHERE t3.a = t2.a) WHERE b > " + n); break;
        case 13: both(long_table(rng, i)); break;
        default: {
            const std::string body = routine_body(rng), id = std::to_string(i);
            out.push_back({"CREATE OR REPLACE PROCEDURE p" + id + " IS BEGIN " + body + "END",
                           "CREATE TRIGGER tr" + id + " AFTER INSERT ON t1 BEGIN " + body + "END", i % 16});
            break;
        }
        }
    }
    return out;
}

}  // namespace parse_mix
