// Index-organized tables as clients see them over TCP: a table of
// statements gives the same answers on an index-organized table as on a
// heap table with the same primary key (rows, counts and error codes,
// through ROLLBACK and savepoints and unique and foreign-key violations);
// eight sessions inserting overlapping key ranges split its let many
// times over, after which a full scan and a lookup by key find every row
// once; further indexes of an index-organized table give the answers a
// heap table's indexes and a full scan give; and the rows an UPDATE's scan has locked stay locked while inserts
// split the let under it, so that no increment is lost.
#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "client/zc_client.h"
#include "zv_proc.h"

using namespace zv::client;

using zvp::Folder;
using zvp::start_listening;

namespace {

ZcConfig iot_admin(int port) {
    ZcConfig c;
    c.port = port;
    c.user = "ADMIN";
    c.password = "ZOVUDB";
    c.timeout_ms = 120000;
    return c;
}

ZcResult iot_run(ZcConn* c, const std::string& sql) {
    ZcResult r;
    std::string err;
    if (!zc_query(c, sql, &r, &err)) {
        r.ok = false;
        r.code = -1;
        r.error = "connection: " + err;
    }
    return r;
}

// What a statement answered, as text to compare: the error code, or the
// counts and the rows.
std::string iot_answer(const ZcResult& r) {
    if (!r.ok) return "error " + std::to_string(r.code);
    std::string s = "ok u" + std::to_string(r.updated) + " d" + std::to_string(r.deleted);
    for (const auto& row : r.rows) {
        s += "\n";
        for (size_t i = 0; i < row.size(); ++i) s += (i ? "|" : "") + zc_value_text(r.columns[i], row[i], true);
    }
    return s;
}

std::string iot_subst(std::string sql, const std::string& t, const std::string& p) {
    for (size_t at; (at = sql.find("{T}")) != std::string::npos;) sql.replace(at, 3, t);
    for (size_t at; (at = sql.find("{P}")) != std::string::npos;) sql.replace(at, 3, p);
    return sql;
}

// The statements both kinds of table run, with whether each must fail.
struct IotStep {
    const char* sql;
    bool fails;
};

const IotStep iot_steps[] = {
    {"INSERT INTO {P} VALUES (1, 'a'), (2, 'b'), (3, 'c')", false},
    {"INSERT INTO {T} VALUES (10, 'ten', 100, 1), (5, 'five', 50, 2), (20, 'twenty', 200, NULL)", false},
    {"INSERT INTO {T} VALUES (5, 'dup', 0, 1)", true},
    {"INSERT INTO {T} VALUES (30, 'orphan', 0, 9)", true},
    {"UPDATE {T} SET v = 'TEN' WHERE k = 10", false},
    {"UPDATE {T} SET v = 'a longer text than before' WHERE k = 20", false},
    {"UPDATE {T} SET k = 7 WHERE k = 5", false},
    {"UPDATE {T} SET k = 20 WHERE k = 7", true},
    {"UPDATE {T} SET p = 8 WHERE k = 10", true},
    {"UPDATE {T} SET n = n + 1 WHERE k BETWEEN 5 AND 15", false},
    {"SELECT k, v, n, p FROM {T} ORDER BY k", false},
    {"SELECT k, v FROM {T} WHERE k = 7", false},
    {"SELECT k FROM {T} WHERE k > 6 AND k < 11 ORDER BY k", false},
    {"SELECT k FROM {T} WHERE k IN (20, 7, 99) ORDER BY k", false},
    {"DELETE FROM {P} WHERE id = 1", true},
    {"DELETE FROM {T} WHERE k = 20", false},
    {"DELETE FROM {P} WHERE id = 3", false},
    {"BEGIN", false},
    {"INSERT INTO {T} VALUES (40, 'forty', 400, 2)", false},
    {"UPDATE {T} SET k = 41 WHERE k = 10", false},
    {"DELETE FROM {T} WHERE k = 7", false},
    {"SELECT k, v, n FROM {T} ORDER BY k", false},
    {"ROLLBACK", false},
    {"SELECT k, v, n, p FROM {T} ORDER BY k", false},
    {"BEGIN", false},
    {"INSERT INTO {T} VALUES (50, 'fifty', 500, 1)", false},
    {"SAVEPOINT s1", false},
    {"UPDATE {T} SET k = 51, v = 'moved' WHERE k = 50", false},
    {"UPDATE {T} SET n = 0 WHERE k = 7", false},
    {"DELETE FROM {T} WHERE k = 10", false},
    {"INSERT INTO {T} VALUES (7, 'again', 0, 1)", true},
    {"ROLLBACK TO s1", false},
    {"SELECT k, v, n FROM {T} ORDER BY k", false},
    {"COMMIT", false},
    {"SELECT k, v, n, p FROM {T} ORDER BY k", false},
    {"SELECT COUNT(*) FROM {T} WHERE k >= 7", false},
};

// n rows of keys from first on, in a scrambled order, in one INSERT.
std::string iot_rows(int first, int n) {
    std::string sql = "INSERT INTO {T} VALUES ";
    for (int i = 0; i < n; ++i) {
        const int k = first + (i * 7919) % n;
        sql += (i ? ", (" : "(") + std::to_string(k) + ", 'row " + std::to_string(k) + " of a page split', " +
               std::to_string(k % 97) + ", " + (k % 5 ? "2" : "NULL") + ")";
    }
    return sql;
}

}  // namespace

// Each statement answers on the index-organized table as on the heap one.
TEST(IotTable, StatementsAnswerAsOnAHeapTable) {
    Folder f;
    start_listening(f, "");
    // One session a table, so that their transactions stay apart.
    ZcConn h, c;
    std::string err;
    ASSERT_TRUE(zc_connect(iot_admin(f.port), &h, &err)) << err;
    ASSERT_TRUE(zc_connect(iot_admin(f.port), &c, &err)) << err;
    for (const char* org : {"", " ORGANIZATION INDEX"}) {
        const std::string p = *org ? "ip" : "hp", t = *org ? "it" : "ht";
        ASSERT_TRUE(iot_run(&c, "CREATE TABLE " + p + " (id INTEGER PRIMARY KEY, name VARCHAR(10))" + org).ok);
        ASSERT_TRUE(iot_run(&c, "CREATE TABLE " + t + " (k INTEGER PRIMARY KEY, v VARCHAR(40), n INTEGER, p INTEGER "
                                "REFERENCES " + p + " (id))" + org).ok);
    }
    // Enough rows to split pages many times, then changes across them.
    std::vector<IotStep> steps(std::begin(iot_steps), std::end(iot_steps));
    std::vector<std::string> more;
    for (int b = 0; b < 8; ++b) more.push_back(iot_rows(1000 + 400 * b, 400));
    for (const std::string& m : more) steps.push_back({m.c_str(), false});
    steps.push_back({"INSERT INTO {T} VALUES (1500, 'dup in a batch', 0, 2)", true});
    steps.push_back({"SELECT COUNT(*), SUM(k), MIN(k), MAX(k), SUM(n) FROM {T}", false});
    steps.push_back({"SELECT k, v, n FROM {T} WHERE k BETWEEN 2100 AND 2140 ORDER BY k", false});
    steps.push_back({"UPDATE {T} SET v = 'a row made longer by its update', n = n + 1 WHERE k % 3 = 0", false});
    steps.push_back({"UPDATE {T} SET k = k + 10000 WHERE k BETWEEN 3000 AND 3199", false});
    steps.push_back({"DELETE FROM {T} WHERE k % 7 = 1", false});
    steps.push_back({"SELECT COUNT(*), SUM(k), SUM(n) FROM {T}", false});
    steps.push_back({"SELECT k, v, n, p FROM {T} WHERE k >= 13150 ORDER BY k", false});
    steps.push_back({"SELECT k, v FROM {T} WHERE k IN (1003, 1004, 2999, 13000, 3000) ORDER BY k", false});
    steps.push_back({"BEGIN", false});
    steps.push_back({"DELETE FROM {T} WHERE k < 2000", false});
    steps.push_back({"UPDATE {T} SET k = k + 100000 WHERE k > 4000", false});
    steps.push_back({"SELECT COUNT(*), SUM(k) FROM {T}", false});
    steps.push_back({"ROLLBACK", false});
    steps.push_back({"SELECT COUNT(*), SUM(k), SUM(n) FROM {T}", false});
    for (const IotStep& s : steps) {
        const ZcResult heap = iot_run(&h, iot_subst(s.sql, "ht", "hp"));
        const ZcResult iot = iot_run(&c, iot_subst(s.sql, "it", "ip"));
        EXPECT_EQ(!heap.ok, s.fails) << s.sql << ": " << heap.error;
        EXPECT_EQ(iot_answer(iot), iot_answer(heap)) << s.sql << ": " << iot.error;
    }
    // A bound on the key reads its ranges, and only one range for a key.
    for (const auto& [sql, want] : {std::pair<std::string, std::string>{"SELECT v FROM it WHERE k = 7", "ranges=1"},
                                    {"SELECT v FROM it WHERE k IN (1, 5, 9)", "ranges=3"},
                                    {"SELECT v FROM it WHERE n = 7", "ranges=0"}}) {
        const ZcResult e = iot_run(&c, "EXPLAIN " + sql);
        ASSERT_TRUE(e.ok && !e.rows.empty()) << e.error;
        const std::string line = zc_value_text(e.columns[0], e.rows[0][0], true);
        EXPECT_EQ(line.rfind("IotScan", 0), 0u) << line;
        EXPECT_NE(line.find(want), std::string::npos) << sql << ": " << line;
    }
    // The rows are stored in key order: a scan without ORDER BY gives it.
    const ZcResult all = iot_run(&c, "SELECT k FROM it");
    ASSERT_TRUE(all.ok) << all.error;
    ASSERT_GT(all.rows.size(), 1000u);
    for (size_t i = 1; i < all.rows.size(); ++i)
        ASSERT_LT(std::stoll(zc_value_text(all.columns[0], all.rows[i - 1][0], true)),
                  std::stoll(zc_value_text(all.columns[0], all.rows[i][0], true)));
}

// Eight sessions insert interleaved and overlapping key ranges into a table
// whose rows fill its let quickly, so that the let splits again and again
// under them; every row is then found once by a full scan and once by its
// key.
TEST(IotTable, SplitsUnderEightSessionsKeepEveryRowOnce) {
    constexpr int SESSIONS = 8, ROWS = 2500;
    Folder f;
    // The rows and their split images fill more than one log file of the
    // tests' default size: on a loaded machine a session whose first record
    // lies in the file about to be reused is failed for holding the log
    // (3124), which is not what this test is about.
    start_listening(f, "default_xlog_size = 64;\r\n");
    ZcConn a;
    std::string err;
    ASSERT_TRUE(zc_connect(iot_admin(f.port), &a, &err)) << err;
    ASSERT_TRUE(iot_run(&a, "CREATE TABLE sp (k INTEGER PRIMARY KEY, pad VARCHAR(960)) ORGANIZATION INDEX").ok);
    std::atomic<int> failed{0};
    std::vector<std::thread> clients;
    for (int n = 0; n < SESSIONS; ++n) {
        clients.emplace_back([&, n] {
            ZcConn c;
            std::string why;
            if (!zc_connect(iot_admin(f.port), &c, &why)) {
                ++failed;
                return;
            }
            // Session n takes the keys congruent to n modulo 8 of a range
            // that every session walks in its own direction.
            for (int i = 0; i < ROWS; ++i) {
                const int step = n % 2 ? ROWS - 1 - i : i;
                const int key = step * SESSIONS + n;
                const ZcResult r = iot_run(&c, "INSERT INTO sp VALUES (" + std::to_string(key) + ", RPAD('r" +
                                                   std::to_string(key) + "', 950, '.'))");
                if (!r.ok) {
                    ADD_FAILURE() << key << ": " << r.error;
                    ++failed;
                    return;
                }
            }
        });
    }
    for (std::thread& t : clients) t.join();
    ASSERT_EQ(failed.load(), 0);
    const int total = SESSIONS * ROWS;
    const ZcResult all = iot_run(&a, "SELECT k, pad FROM sp");
    ASSERT_TRUE(all.ok) << all.error;
    ASSERT_EQ(all.rows.size(), static_cast<size_t>(total));
    for (int i = 0; i < total; ++i) {
        ASSERT_EQ(zc_value_text(all.columns[0], all.rows[i][0], true), std::to_string(i)) << "row " << i;
        ASSERT_EQ(zc_value_text(all.columns[1], all.rows[i][1], true).substr(0, 1 + std::to_string(i).size()),
                  "r" + std::to_string(i));
    }
    for (int key = 0; key < total; key += 37) {
        const ZcResult one = iot_run(&a, "SELECT COUNT(*) FROM sp WHERE k = " + std::to_string(key));
        ASSERT_TRUE(one.ok) << one.error;
        EXPECT_EQ(zc_value_text(one.columns[0], one.rows[0][0], true), "1") << key;
    }
    const ZcResult range = iot_run(&a, "SELECT COUNT(*) FROM sp WHERE k >= 1000 AND k < 3000");
    ASSERT_TRUE(range.ok) << range.error;
    EXPECT_EQ(zc_value_text(range.columns[0], range.rows[0][0], true), "2000");
}

// Four sessions add one to every row of key ranges that overlap while four
// others insert rows between them, splitting the let again and again under
// the updates' scans. A row lock lost in a split lets two updates read the
// same value and one increment vanish: the sum of the counters must equal
// the rows the updates reported.
TEST(IotTable, LocksOfScansHoldWhileTheirLetsSplit) {
    constexpr int UPDATERS = 4, INSERTERS = 4, ROWS = 400, GAP = 16;
    Folder f;
    // Log files large enough for the updates' images of their long rows.
    start_listening(f, "default_xlog_size = 128;\r\n");
    ZcConn a;
    std::string err;
    ASSERT_TRUE(zc_connect(iot_admin(f.port), &a, &err)) << err;
    ASSERT_TRUE(iot_run(&a, "CREATE TABLE lk (k INTEGER PRIMARY KEY, n INTEGER, pad VARCHAR(900)) ORGANIZATION INDEX").ok);
    for (int b = 0; b < ROWS; b += 100) {
        std::string sql = "INSERT INTO lk VALUES ";
        for (int i = b; i < b + 100; ++i)
            sql += (i > b ? ", (" : "(") + std::to_string(i * GAP) + ", 0, RPAD('x', 880, '.'))";
        ASSERT_TRUE(iot_run(&a, sql).ok);
    }
    std::atomic<int> failed{0};
    std::atomic<long> updated{0};
    std::atomic<int> inserters_left{INSERTERS};
    std::vector<std::thread> clients;
    for (int n = 0; n < UPDATERS; ++n) {
        clients.emplace_back([&, n] {
            ZcConn c;
            std::string why;
            if (zc_connect(iot_admin(f.port), &c, &why)) {
                for (int r = 0; inserters_left > 0 && !failed; ++r) {
                    // Ranges of a third of the table, each session from its
                    // own offset, so that every row is met by several.
                    const int lo = ((r * 7 + n * 5) % 12) * ROWS * GAP / 18;
                    const ZcResult u = iot_run(&c, "UPDATE lk SET n = n + 1 WHERE k BETWEEN " + std::to_string(lo) +
                                                       " AND " + std::to_string(lo + ROWS * GAP / 3));
                    if (!u.ok) {
                        ADD_FAILURE() << "update: " << u.error;
                        ++failed;
                    }
                    updated += u.updated;
                }
            } else {
                ++failed;
            }
        });
    }
    for (int n = 0; n < INSERTERS; ++n) {
        clients.emplace_back([&, n] {
            ZcConn c;
            std::string why;
            if (!zc_connect(iot_admin(f.port), &c, &why)) ++failed;
            // Keys between the updated ones; the updates go on until the
            // last of them is in.
            for (int i = 0; !failed && i < ROWS * (GAP - 1) / INSERTERS; ++i) {
                const int row = (i * 37 + n * 101) % ROWS;
                const int key = row * GAP + 1 + (n + INSERTERS * (i / ROWS)) % (GAP - 1);
                const ZcResult r =
                    iot_run(&c, "INSERT INTO lk VALUES (" + std::to_string(key) + ", 0, RPAD('y', 880, '.'))");
                if (!r.ok && r.code != 13001) {
                    ADD_FAILURE() << "insert " << key << ": " << r.error;
                    ++failed;
                }
            }
            --inserters_left;
        });
    }
    for (std::thread& t : clients) t.join();
    ASSERT_EQ(failed.load(), 0);
    const ZcResult sum = iot_run(&a, "SELECT SUM(n), COUNT(*) FROM lk");
    ASSERT_TRUE(sum.ok) << sum.error;
    EXPECT_EQ(zc_value_text(sum.columns[0], sum.rows[0][0], true), std::to_string(updated.load()));
    EXPECT_GT(std::stol(zc_value_text(sum.columns[1], sum.rows[0][1], true)), ROWS * 2);
}

// Random changes and queries on a heap table and an index-organized one
// with the same further indexes (one made before the rows, two after, one
// of them unique): every statement answers alike on both, and each query
// through an index of the index-organized table answers as the same query
// written so that no index serves it.
TEST(IotTable, SecondaryIndexesAnswerAsOnAHeapTableAndAFullScan) {
    Folder f;
    start_listening(f, "default_xlog_size = 64;\r\n");
    ZcConn h, c;
    std::string err;
    ASSERT_TRUE(zc_connect(iot_admin(f.port), &h, &err)) << err;
    ASSERT_TRUE(zc_connect(iot_admin(f.port), &c, &err)) << err;
    const auto both = [&](const std::string& sql, bool* failed = nullptr) {
        const ZcResult heap = iot_run(&h, iot_subst(sql, "hs", ""));
        const ZcResult iot = iot_run(&c, iot_subst(sql, "xs", ""));
        EXPECT_EQ(iot_answer(iot), iot_answer(heap)) << sql << ": " << iot.error;
        if (failed) *failed = !heap.ok;
        return iot;
    };
    for (const char* org : {"", " ORGANIZATION INDEX"}) {
        const std::string t = *org ? "xs" : "hs";
        ZcConn* on = *org ? &c : &h;
        ASSERT_TRUE(iot_run(on, "CREATE TABLE " + t + " (k INTEGER PRIMARY KEY, a INTEGER, b VARCHAR(8), c INTEGER, "
                                "pad VARCHAR(300))" + org).ok);
        ASSERT_TRUE(iot_run(on, "CREATE INDEX " + t + "_a ON " + t + " (a)").ok);
    }
    std::mt19937 rng(20261217);
    const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    const auto letters = [&] { return std::string("'") + static_cast<char>('p' + pick(6)) + "'"; };
    const auto insert_some = [&](int n) {
        std::string sql = "INSERT INTO {T} VALUES ";
        for (int i = 0; i < n; ++i)
            sql += (i ? ", (" : "(") + std::to_string(pick(3000)) + ", " + std::to_string(pick(40)) + ", " + letters() +
                   ", " + (pick(9) ? std::to_string(pick(200000)) : "NULL") + ", RPAD('p', " +
                   std::to_string(100 + pick(200)) + ", '.'))";
        both(sql);
    };
    for (int i = 0; i < 60; ++i) insert_some(1);
    for (int i = 0; i < 30; ++i) insert_some(20);
    for (const char* t : {"hs", "xs"}) {
        ZcConn* on = t[0] == 'x' ? &c : &h;
        ASSERT_TRUE(iot_run(on, std::string("CREATE INDEX ") + t + "_bc ON " + t + " (b, c)").ok);
        ASSERT_TRUE(iot_run(on, std::string("CREATE UNIQUE INDEX ") + t + "_c ON " + t + " (c)").ok);
    }
    // A query in two forms: its conditions on the columns, and the same
    // conditions on expressions that no index serves.
    const auto query = [&] {
        const std::string a = std::to_string(pick(40)), a2 = std::to_string(pick(40));
        const std::string cv = std::to_string(pick(200000));
        const std::string l = letters();
        switch (pick(6)) {
            case 0: return std::pair<std::string, std::string>{"a = " + a, "a + 0 = " + a};
            case 1: return std::pair<std::string, std::string>{"a BETWEEN " + a + " AND " + a2, "a + 0 BETWEEN " + a + " AND " + a2};
            case 2: return std::pair<std::string, std::string>{"b = " + l + " AND c > " + cv, "b || '' = " + l + " AND c + 0 > " + cv};
            case 3: return std::pair<std::string, std::string>{"c <= " + cv, "c + 0 <= " + cv};
            case 4: return std::pair<std::string, std::string>{"a IN (" + a + ", " + a2 + ", 7)", "a + 0 IN (" + a + ", " + a2 + ", 7)"};
            default: return std::pair<std::string, std::string>{"b = " + l, "b || '' = " + l};
        }
    };
    int through_index = 0;
    for (int round = 0; round < 300; ++round) {
        const int what = pick(10);
        const std::string k = std::to_string(pick(3000));
        if (what == 0) {
            insert_some(1 + pick(5));
        } else if (what == 1) {
            both("UPDATE {T} SET a = " + std::to_string(pick(40)) + ", b = " + letters() + " WHERE k BETWEEN " + k +
                 " AND " + k + " + 40");
        } else if (what == 2) {
            both("UPDATE {T} SET c = " + std::to_string(pick(200000)) + " WHERE k = " + k);
        } else if (what == 3) {
            // Moved rows collide only with rows there before the statement,
            // whatever order the rows are changed in.
            both("UPDATE {T} SET k = k + 10000, pad = RPAD('q', 280, '.') WHERE k < 10000 AND a = " +
                 std::to_string(pick(40)));
        } else if (what == 4) {
            both("DELETE FROM {T} WHERE b = " + letters() + " AND a < " + std::to_string(pick(10)));
        } else if (what == 5) {
            both("BEGIN");
            both("UPDATE {T} SET a = a + 1 WHERE a > " + std::to_string(pick(40)));
            insert_some(3);
            both("DELETE FROM {T} WHERE c < " + std::to_string(pick(50000)));
            both(pick(2) ? "ROLLBACK" : "COMMIT");
        } else {
            const auto [where, plain] = query();
            const std::string sql = "SELECT k, a, b, c FROM {T} WHERE " + where + " ORDER BY k";
            const ZcResult iot = both(sql);
            const ZcResult full = iot_run(&c, iot_subst("SELECT k, a, b, c FROM {T} WHERE " + plain + " ORDER BY k", "xs", ""));
            EXPECT_EQ(iot_answer(iot), iot_answer(full)) << where;
            const ZcResult e = iot_run(&c, iot_subst("EXPLAIN " + sql, "xs", ""));
            ASSERT_TRUE(e.ok && !e.rows.empty()) << e.error;
            if (zc_value_text(e.columns[0], e.rows[0][0], true).find("index=XS_") != std::string::npos) ++through_index;
        }
    }
    // The further indexes served most of the queries.
    EXPECT_GT(through_index, 40);
    both("SELECT COUNT(*), SUM(k), SUM(a), SUM(c) FROM {T}");
}
