// CREATE INDEX and REINDEX on a filled table build the index from its
// sorted rows, writing whole pages: the index answers every lookup as one
// filled row by row does, a repeated key of a unique index is refused as
// before, and a crash during the build leaves no index (its stores freed
// at the restart) while a crash after its commit leaves it whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "access/btree/btidx.h"
#include "access/fulltext/ftidx.h"
#include "catalog/cata_sys_util.h"
#include "catalog/obj/cata_obj.h"
#include "ddl_fixture.h"
#include "diff_fixture.h"
#include "runtime/errdef.h"
#include "runtime/setup.h"
#include "slt/slt_local.h"

using namespace zv::net;
using namespace zv::slt;

namespace {

struct BuildCrash {};

class IndexBuildTest : public SqlDbTest {
protected:
    explicit IndexBuildTest(bool threads = true) : SqlDbTest(threads) {
        lets_closed = 0;
        table_reads = 0;
        bt_bulk_scan_hook = [] { ++table_reads; };
        bt_bulk_let_hook = [](int let) {
            lets_closed = let;
            if (let == crash_at) {
                clean_trans();
                throw BuildCrash{};
            }
        };
        ft_bulk_let_hook = bt_bulk_let_hook;
        ok("CREATE TABLE ib_d (d INTEGER)");
        ok("INSERT INTO ib_d VALUES (0), (1), (2), (3), (4), (5), (6), (7), (8), (9)");
    }
    ~IndexBuildTest() override {
        bt_bulk_let_hook = nullptr;
        ft_bulk_let_hook = nullptr;
        bt_bulk_scan_hook = nullptr;
        crash_at = 0;
    }

    static inline int lets_closed = 0;
    static inline int table_reads = 0;  // reads of a table's rows by the builds
    static inline int crash_at = 0;

    static SltReply sql(const std::string& text) {
        SltLocalBackend b(DB, 1);
        b.session()->user_id = static_cast<uint32_t>(INTERNAL_USER_ID);
        return b.run_statement(text);
    }
    static void ok(const std::string& text) {
        const SltReply r = sql(text);
        ASSERT_TRUE(r.ok) << text << ": " << r.error;
    }
    static std::vector<std::vector<SltCell>> query(const std::string& text) {
        SltLocalBackend b(DB, 1);
        b.session()->user_id = static_cast<uint32_t>(INTERNAL_USER_ID);
        const SltReply r = b.run_query(text);
        EXPECT_TRUE(r.ok) << text << ": " << r.error;
        return r.rows;
    }
    // 20,000 rows into table t: k each value 0 .. 4999 four times and
    // every 97th row NULL, v the row's number plus v_shift; in two
    // transactions, which the test log holds.
    static void fill(const std::string& t, int v_shift = 0) {
        for (int i = 0; i < 2; ++i)
            ok("INSERT INTO " + t + " SELECT CASE WHEN MOD(n, 97) = 0 THEN NULL ELSE MOD(n * 7919, 5000) END, n + " +
               std::to_string(v_shift) + " FROM (SELECT " +
               std::to_string(i * 10000) +
               " + b.d * 1000 + c.d * 100 + e.d * 10 + f.d AS n FROM ib_d b, ib_d c, ib_d e, ib_d f) s");
    }
    // What the index of t on k answers for a few keys and ranges.
    static std::vector<std::string> lookups(const std::string& t) {
        std::vector<std::string> out;
        for (const std::string& cond : {std::string("k = 0"), std::string("k = 7919"), std::string("k = 4999"),
                                        std::string("k = 5000"), std::string("k BETWEEN 2000 AND 2010"),
                                        std::string("k < 3"), std::string("k >= 4997")}) {
            const std::string q = "SELECT k, v FROM " + t + " WHERE " + cond + " ORDER BY v";
            std::string rows = cond + ":";
            for (const auto& r : query(q)) rows += " (" + r[0].text + "," + r[1].text + ")";
            out.push_back(rows);
        }
        const auto n = query("SELECT COUNT(*) FROM " + t + " WHERE k >= 0");
        out.push_back("counted: " + (n.empty() ? std::string() : n[0][0].text));
        return out;
    }
    // The temporary space that sort runs take their stores from, counted.
    struct TempSpace {
        TempSpace() {
            TFile f{"/TEMP/T1.DBF", -1, 64 * MB, 64 * MB};
            EXPECT_NE(create_tablespace("T1", &f, 1, SPACE_TEMP, TEMP_SPACE_ID), nullptr);
            difftest::temp_stores() = difftest::temp_chains_live() = 0;
            g_storage_up.create_temp_store = difftest::count_temp_store;
            g_storage_up.drop_temp_chain = difftest::count_drop_chain;
        }
        ~TempSpace() {
            g_storage_up.create_temp_store = nullptr;
            g_storage_up.drop_temp_chain = nullptr;
        }
    };
    // A statement run with 1 MB of work memory and sort runs of 3,000 rows.
    static SltReply spilled(const std::string& text) {
        const int32_t saved_mem = g_max_sga_mem;
        const uint32_t saved_run = g_sort_run_rows;
        g_max_sga_mem = 1;
        g_sort_run_rows = 3000;
        const SltReply r = sql(text);
        g_max_sga_mem = saved_mem;
        g_sort_run_rows = saved_run;
        return r;
    }
    // n documents of 60 words into ib_ft (k INTEGER, s VARCHAR), in
    // transactions of 200 rows: words of five letters (none begins another)
    // drawn unevenly from 3,000, so that a few are in most documents.
    static std::vector<std::string> fill_docs(int n) {
        std::vector<std::string> docs;
        uint32_t x = 12345;
        const auto next = [&x] { return x = x * 1103515245 + 12345, (x >> 8) % 3000; };
        const auto word = [](uint32_t w) {
            std::string out;
            for (int i = 0; i < 5; ++i, w /= 20) out += static_cast<char>('a' + w % 20);
            return out;
        };
        for (int i = 0; i < n; i += 200) {
            std::string sql = "INSERT INTO ib_ft VALUES ";
            for (int k = i; k < std::min(n, i + 200); ++k) {
                std::string d;
                for (int j = 0; j < 60; ++j) d += (j ? " " : "") + word(next() % (1 + next()));
                sql += (k > i ? ", (" : "(") + std::to_string(k) + ", '" + d + "')";
                docs.push_back(d);
            }
            ok(sql);
        }
        return docs;
    }
    // Per word of a few, the count and key sum of the documents holding it
    // as the index (or a read of the text) gives them, and as docs have
    // them.
    static std::vector<std::string> ft_answers(const std::vector<std::string>& docs, bool sql_side) {
        std::vector<std::string> out;
        for (const char* w : {"aaaaa", "baaaa", "caaaa", "abaaa", "hdaaa", "qcbaa", "dbaaa", "ttttt"}) {
            if (sql_side) {
                const auto r = query(std::string("SELECT COUNT(*), SUM(k) FROM ib_ft WHERE s CONTAINS '") + w + "'");
                out.push_back(w + (r.empty() ? std::string(" ?") : " " + r[0][0].text + " " + r[0][1].text));
                continue;
            }
            long long n = 0, sum = 0;
            for (size_t k = 0; k < docs.size(); ++k)
                if ((" " + docs[k] + " ").find(std::string(" ") + w + " ") != std::string::npos) ++n, sum += static_cast<long long>(k);
            out.push_back(w + (" " + std::to_string(n) + " " + (n ? std::to_string(sum) : std::string())));
        }
        return out;
    }
    static bool ft_through_index() {
        const auto p = query("EXPLAIN SELECT k FROM ib_ft WHERE s CONTAINS 'aaaaa'");
        return !p.empty() && p[0][0].text.find("FullTextScan") != std::string::npos;
    }
    static bool through_index(const std::string& t) {
        const auto p = query("EXPLAIN SELECT k, v FROM " + t + " WHERE k = 7919");
        return !p.empty() && p[0][0].text.find("IndexScan") != std::string::npos;
    }
};

// Filled row by row (an index made on the empty table) and built from the
// filled table's sorted rows, by CREATE INDEX and again by REINDEX, the
// index answers the same.
TEST_F(IndexBuildTest, ABuiltIndexAnswersAsOneFilledRowByRow) {
    ok("CREATE TABLE ib_rows (k INTEGER, v INTEGER)");
    ok("CREATE INDEX ib_rows_k ON ib_rows (k)");
    fill("ib_rows");
    EXPECT_EQ(lets_closed, 0);
    ok("CREATE TABLE ib_bulk (k INTEGER, v INTEGER)");
    fill("ib_bulk");
    ok("CREATE INDEX ib_bulk_k ON ib_bulk (k)");
    EXPECT_GE(lets_closed, 1) << "the sorted build closed its lets";
    ASSERT_TRUE(through_index("ib_rows"));
    ASSERT_TRUE(through_index("ib_bulk"));
    const std::vector<std::string> want = lookups("ib_rows");
    EXPECT_EQ(want.back(), "counted: 19793");
    EXPECT_EQ(lookups("ib_bulk"), want);
    lets_closed = 0;
    ok("REINDEX ib_bulk.ib_bulk_k");
    EXPECT_GE(lets_closed, 1);
    EXPECT_EQ(lookups("ib_bulk"), want);
    // Rows added after the build go into its lets.
    for (const char* t : {"ib_bulk", "ib_rows"})
        ok(std::string("INSERT INTO ") + t +
           " SELECT MOD(n * 31, 5000), n + 100000 FROM (SELECT c.d * 100 + e.d * 10 + f.d AS n FROM ib_d c, ib_d e, "
           "ib_d f) s");
    EXPECT_EQ(lookups("ib_bulk"), lookups("ib_rows"));
}

// Rows past the work memory limit are sorted in runs on temporary files
// and merged: the index answers the same, and the table is read once; a
// unique key repeated far apart (in two runs) is refused, leaving no
// index, and a deleted row's key repeats freely.
TEST_F(IndexBuildTest, RowsPastTheWorkMemoryLimitAreSortedInRuns) {
    ok("CREATE TABLE ib_big (k INTEGER, v INTEGER)");
    fill("ib_big");
    fill("ib_big", 20000);
    ASSERT_FALSE(through_index("ib_big"));
    const std::vector<std::string> want = lookups("ib_big");
    const TempSpace temp;
    // 40,000 index rows exceed 1 MB.
    const auto refused = [](const SltReply& r) { return r.ok ? 0 : r.code; };
    const int dup = err_info_tab[ERR_DUP_VAL_ON_INDEX].code;

    table_reads = 0;
    const SltReply made = spilled("CREATE INDEX ib_big_k ON ib_big (k)");
    ASSERT_TRUE(made.ok) << made.error;
    EXPECT_GE(lets_closed, 1) << "the sorted build closed its lets";
    EXPECT_EQ(table_reads, 1) << "the table was read once";
    ASSERT_TRUE(through_index("ib_big"));
    EXPECT_EQ(lookups("ib_big"), want);
    EXPECT_EQ(refused(spilled("CREATE UNIQUE INDEX ib_big_uk ON ib_big (k)")), dup);

    ok("INSERT INTO ib_big VALUES (1, 5)");  // v = 5 again, read last
    EXPECT_EQ(refused(spilled("CREATE UNIQUE INDEX ib_big_uv ON ib_big (v)")), dup);
    EXPECT_TRUE(query("EXPLAIN SELECT k FROM ib_big WHERE v = 5")[0][0].text.find("IndexScan") == std::string::npos);
    ok("DELETE FROM ib_big WHERE v = 5 AND k = 1");
    const SltReply unique = spilled("CREATE UNIQUE INDEX ib_big_uv ON ib_big (v)");
    ASSERT_TRUE(unique.ok) << unique.error;
    EXPECT_EQ(query("SELECT COUNT(*) FROM ib_big WHERE v = 20077")[0][0].text, "1");
    EXPECT_FALSE(sql("INSERT INTO ib_big VALUES (3, 39999)").ok);
    EXPECT_GT(difftest::temp_stores(), 0) << "the builds spilled";
    EXPECT_EQ(difftest::temp_chains_live(), 0) << "every run file went, after a refusal too";
}

// A first row far smaller than the rest: its size times the row count fits
// the work memory, so the build gathers rows in memory, passes the limit
// halfway through the table and hands what it gathered to the sort; the
// table is read once and the index finds every row.
TEST_F(IndexBuildTest, RowsGatheredBeforeTheLimitGoToTheSort) {
    ok("CREATE TABLE ib_w (w VARCHAR(200), v INTEGER)");
    ok("INSERT INTO ib_w VALUES ('a', -1)");
    // In transactions of 2,000 rows: one of 10,000 wide rows would hold
    // most of the test database's small log, and be refused when it began
    // late in a log file.
    for (const char* shift : {"0", "10000"})
        for (const char* first : {"0", "2", "4", "6", "8"})
            ok("INSERT INTO ib_w SELECT CAST(MOD(n * 7919, 5000) AS VARCHAR(10)) || '" + std::string(100, 'x') +
               "', n + " + shift + " FROM (SELECT b.d * 1000 + c.d * 100 + e.d * 10 + f.d AS n FROM ib_d b, ib_d c, " +
               "ib_d e, ib_d f WHERE b.d IN (" + first + ", " + first + " + 1)) s");
    const auto answers = [] {
        std::vector<std::string> out;
        for (const std::string& key : {std::string("a"), std::string("0"), std::string("4999")}) {
            const auto r = query("SELECT COUNT(*), SUM(v) FROM ib_w WHERE w = '" + (key == "a" ? key : key + std::string(100, 'x')) + "'");
            out.push_back(key + ": " + r[0][0].text + " " + r[0][1].text);
        }
        out.push_back(query("SELECT COUNT(*) FROM ib_w WHERE w >= ''")[0][0].text);
        return out;
    };
    const std::vector<std::string> want = answers();
    EXPECT_EQ(want.back(), "20001");
    const TempSpace temp;
    table_reads = 0;
    const SltReply made = spilled("CREATE INDEX ib_w_w ON ib_w (w)");
    ASSERT_TRUE(made.ok) << made.error;
    EXPECT_EQ(table_reads, 1);
    EXPECT_GT(difftest::temp_stores(), 0) << "the build spilled";
    EXPECT_EQ(difftest::temp_chains_live(), 0);
    const auto plan = query("EXPLAIN SELECT v FROM ib_w WHERE w = 'a'");
    ASSERT_FALSE(plan.empty());
    EXPECT_NE(plan[0][0].text.find("IndexScan"), std::string::npos);
    EXPECT_EQ(answers(), want);
}

TEST_F(IndexBuildTest, ARepeatedKeyRefusesAUniqueIndex) {
    ok("CREATE TABLE ib_u (k INTEGER, v INTEGER)");
    fill("ib_u");
    const SltReply r = sql("CREATE UNIQUE INDEX ib_u_k ON ib_u (k)");
    EXPECT_EQ(r.ok ? 0 : r.code, err_info_tab[ERR_DUP_VAL_ON_INDEX].code) << r.error;
    // NULLs repeat freely; the key with its row number is unique.
    ok("CREATE UNIQUE INDEX ib_u_kv ON ib_u (k, v)");
    ok("CREATE UNIQUE INDEX ib_u_v ON ib_u (v)");
    EXPECT_EQ(query("SELECT COUNT(*) FROM ib_u WHERE v = 77")[0][0].text, "1");
    EXPECT_FALSE(sql("INSERT INTO ib_u VALUES (1, 77)").ok);
}

// A full-text index over documents whose postings, one logged record
// each, would hold more log than the test database's log files: built from
// the sorted postings, page by page, it fits and answers as reading the
// text does, also when it is cut into several lets (each closed after
// 256 KB of pages here); rows added afterwards go into its lets.
TEST_F(IndexBuildTest, AFullTextIndexIsBuiltInPagesThatTheLogHolds) {
    ok("CREATE TABLE ib_ft (k INTEGER, s VARCHAR(1000))");
    const std::vector<std::string> docs = fill_docs(2000);
    const std::vector<std::string> want = ft_answers(docs, false);
    EXPECT_EQ(ft_answers(docs, true), want) << "read from the text";
    const SltReply r = sql("CREATE INDEX ib_ft_s ON ib_ft (s) INDEXTYPE IS FULL_TEXT");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(lets_closed, 1);
    ASSERT_TRUE(ft_through_index());
    EXPECT_EQ(ft_answers(docs, true), want);
    ft_bulk_let_bytes = 256 * 1024;
    lets_closed = 0;
    const SltReply re = sql("REINDEX ib_ft.ib_ft_s");
    ft_bulk_let_bytes = 0;
    ASSERT_TRUE(re.ok) << re.error;
    EXPECT_GE(lets_closed, 5);
    EXPECT_EQ(ft_answers(docs, true), want);
    ok("INSERT INTO ib_ft VALUES (2000, 'aaaaa ttttt'), (2001, 'zzzzz')");
    const auto added = query("SELECT SUM(k) FROM ib_ft WHERE s CONTAINS 'zzzzz | ttttt'");
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0][0].text, "4001");
}

class IndexBuildCrashTest : public IndexBuildTest {
protected:
    IndexBuildCrashTest() : IndexBuildTest(false) {}

    static int used_stores() {
        int n = 0;
        for (uint32_t g = 1; g < 512; ++g) n += get_gstore(g, nullptr) ? 1 : 0;
        return n;
    }
    // Runs a build that crashes as it closes its first let, then restarts:
    // whether it crashed there.
    bool crashed_and_recovered(const std::string& build, int32_t table_id) {
        crash_at = 1;
        bool crashed = false;
        try {
            sql(build);
        } catch (const BuildCrash&) {
            crashed = true;
        }
        crash_at = 0;
        if (!crashed) return false;
        crash_and_recover();
        close_cached_obj(DB, table_id);
        end_command();
        return true;
    }
};

// A crash as the build closes its let: after the restart there is no
// index and its stores are free. A crash right after the commit of the
// next build: the index is whole.
TEST_F(IndexBuildCrashTest, ACrashLeavesNoIndexOrAWholeOne) {
    ok("CREATE TABLE ib_c (k INTEGER, v INTEGER)");
    fill("ib_c");
    const std::vector<std::string> want = lookups("ib_c");
    const int32_t table_id = get_obj_info(DB, 1, "IB_C").obj_id;
    const int stores = used_stores();
    ASSERT_TRUE(crashed_and_recovered("CREATE INDEX ib_c_k ON ib_c (k)", table_id));
    EXPECT_EQ(used_stores(), stores);
    EXPECT_FALSE(through_index("ib_c"));
    EXPECT_EQ(lookups("ib_c"), want);

    ok("CREATE INDEX ib_c_k ON ib_c (k)");
    EXPECT_GE(lets_closed, 1);
    crash_and_recover();
    close_cached_obj(DB, table_id);
    end_command();
    ASSERT_TRUE(through_index("ib_c"));
    EXPECT_EQ(lookups("ib_c"), want);
}

}  // namespace

namespace {

// A crash as the full-text build closes its first let: after the restart
// there is no index, its stores are free and CONTAINS reads the text. A
// crash right after the commit of the next build: the index is whole.
TEST_F(IndexBuildCrashTest, ACrashDuringAFullTextBuildLeavesNoIndexOrAWholeOne) {
    ok("CREATE TABLE ib_ft (k INTEGER, s VARCHAR(1000))");
    const std::vector<std::string> docs = fill_docs(600);
    const std::vector<std::string> want = ft_answers(docs, false);
    const int32_t table_id = get_obj_info(DB, 1, "IB_FT").obj_id;
    const int stores = used_stores();
    ASSERT_TRUE(crashed_and_recovered("CREATE INDEX ib_ft_s ON ib_ft (s) INDEXTYPE IS FULL_TEXT", table_id));
    EXPECT_EQ(used_stores(), stores);
    EXPECT_FALSE(ft_through_index());
    EXPECT_EQ(ft_answers(docs, true), want);

    ok("CREATE INDEX ib_ft_s ON ib_ft (s) INDEXTYPE IS FULL_TEXT");
    EXPECT_GE(lets_closed, 1);
    crash_and_recover();
    close_cached_obj(DB, table_id);
    end_command();
    ASSERT_TRUE(ft_through_index());
    EXPECT_EQ(ft_answers(docs, true), want);
}

}  // namespace
