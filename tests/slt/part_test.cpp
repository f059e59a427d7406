// Partitioned tables where SQL cannot see: how many rows each partition's
// (and subpartition's) stores hold after inserts, against partitions worked out here from the
// bounds and the hash; and partitions, rows, pruning and an index after a
// crash and a restart that loads the table afresh from the catalog.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "access/gstore/gstore.h"
#include "access/heap/heap_count.h"
#include "access/lob/lob.h"
#include "access/lob/lob_let.h"
#include "catalog/index/cata_index.h"
#include "catalog/obj/cata_obj.h"
#include "catalog/table/cata_tab_open.h"
#include "catalog/table/cata_table.h"
#include "ddl_fixture.h"
#include "runtime/hash_func.h"
#include "slt/slt_local.h"

using namespace zv::net;
using namespace zv::slt;

namespace {

// Runs SQL against the test database and then looks past it, at the row counts and store numbers
// behind each partition. Each statement goes through a backend built for that one call, with the
// internal user set on its session, so a test's steps share the database rather than a backend
// object. The tests compare per_parti() with counts worked out from the bounds or with
// hash_parti(), and the crash tests repeat such checks after crash_and_recover().
class PartiTest : public SqlDbTest {
protected:
    explicit PartiTest(bool threads = true) : SqlDbTest(threads) {}

    static SltReply sql(const std::string& text) {
        // The prefix test decides between run_query and run_statement. It is case-sensitive and
        // looks at position 0, so a query written in lower case or after a blank would go to
        // run_statement.
        SltLocalBackend b(DB, 1);
        b.session()->user_id = static_cast<uint32_t>(INTERNAL_USER_ID);
        return text.rfind("SELECT", 0) == 0 || text.rfind("EXPLAIN", 0) == 0 ? b.run_query(text)
                                                                            : b.run_statement(text);
    }
    static void ok(const std::string& text) {
        const SltReply r = sql(text);
        // A fatal assertion in a helper returns from the helper alone: the calling test records
        // the failure and goes on with its next statement.
        ASSERT_TRUE(r.ok) << text << ": " << r.error;
    }
    static std::string one(const std::string& text) {
        const SltReply r = sql(text);
        EXPECT_TRUE(r.ok) << text << ": " << r.error;
        // Anything but a single cell comes back as "?" plus the error text, so a comparison with
        // the expected value fails and shows the reason. A query that succeeds with no row gives a
        // bare "?".
        return r.ok && r.rows.size() == 1 && r.rows[0].size() == 1 ? r.rows[0][0].text : "?" + r.error;
    }
    // The committed rows in each piece's stores, in piece order (partition
    // major, then subpartition).
    static std::vector<uint64_t> per_parti(const char* name) {
        // The table is opened and its stores counted inside one transaction, which commit_trans()
        // ends. Callers pass the name in upper case, as in "PR" for a table created as pr. A table
        // that does not open gives an empty vector, which fails against the expected counts.
        begin_trans(false);
        CataTable* t = open_table(DB, get_obj_info(DB, 1, name).obj_id, LOCK_IS);
        std::vector<uint64_t> out;
        // Piece p stands for partition p / subparti_num and subpartition p % subparti_num. With 2
        // partitions of 3 subpartitions, p = 4 is the second partition's second subpartition.
        for (int p = 0; t && p < t->tab.parti_num * t->tab.subparti_num; ++p)
            out.push_back(count_gstore_chain_rows(t->tab.first_gstores[p], false, nullptr));
        commit_trans();
        return out;
    }
    // The first store of every piece (partition major) of the table's index
    // with that name; empty when there is none.
    static std::vector<uint32_t> index_piece_stores(const char* table, const char* index) {
        begin_command(true);
        const CataTable* t = open_table(DB, get_obj_info(DB, 1, table).obj_id, LOCK_IS);
        std::vector<uint32_t> out;
        for (int i = 0; t && i < t->index_count; ++i) {
            const CataIndex* ci = t->indexes[i];
            // The null check must come first, because building a std::string from a null name is
            // undefined.
            if (!ci->name || std::string(ci->name) != index) continue;
            for (int p = 0; p < ci->parti_num * ci->subparti_num; ++p) out.push_back(ci->lets[p].first_gstore);
        }
        end_command();
        stop_trans();
        return out;
    }
    static uint32_t hash_parti(const void* bytes, int32_t n, uint32_t count) {
        // The cast binds before the modulo. A hash of -1 becomes 4294967295, and 4294967295 % 4 is
        // 3, whereas -1 % 4 would be -1 and no index into the counts.
        return static_cast<uint32_t>(tag_hash(0, bytes, n)) % count;
    }
};

// Passes false for the threads argument. Each test here calls end_command() right after
// crash_and_recover(), before its next SQL, and a new test should keep that pair.
class PartiCrashTest : public PartiTest {
protected:
    PartiCrashTest() : PartiTest(false) {}
};

// Large-object values in partitioned tables, through SQL; restarts too.
class PartiLobTest : public PartiTest {
protected:
    // The constructor runs before SetUp and the destructor after TearDown, so the large-object
    // layer is in place for the whole of the fixture's set-up, test and tear-down.
    PartiLobTest() : PartiTest(false) { init_lob(); }
    // Later fixtures of this program make stores without the large-object
    // layer: its bitmap hook must not outlive this one.
    ~PartiLobTest() override { set_loblet_init_bmp(nullptr); }

    // Each row as key:bytes:first two and last two characters of its
    // value, in key order.
    static std::vector<std::string> values(const std::string& table) {
        const SltReply r =
            sql("SELECT a, LENGTHB(b), SUBSTR(b, 1, 2) || SUBSTR(b, LENGTHB(b) - 1, 2) FROM " + table + " ORDER BY a");
        EXPECT_TRUE(r.ok) << r.error;
        std::vector<std::string> out;
        for (const auto& row : r.rows) out.push_back(row[0].text + ":" + row[1].text + ":" + row[2].text);
        return out;
    }
};

TEST_F(PartiTest, RowsLandInThePartitionTheirKeyNames) {
    ok("CREATE TABLE pr (a INTEGER) PARTITION BY RANGE (a) PARTITIONS ((MAXVALUES), (20), (10))");
    ok("INSERT INTO pr VALUES (9), (10), (25), (19), (-3), (20), (NULL)");
    // The bounds were given in descending order but the pieces count in ascending order: 9 and -3
    // lie below 10, 10 and 19 below 20, and 25, 20 and NULL fall to MAXVALUES. A bound is
    // exclusive, so 10 and 20 each land in the partition after it.
    EXPECT_EQ(per_parti("PR"), (std::vector<uint64_t>{2, 2, 3}));

    ok("CREATE TABLE pl (a INTEGER) PARTITION BY LIST (a) PARTITIONS ((9), (OTHERVALUES), (1), (5))");
    ok("INSERT INTO pl VALUES (5), (6), (1), (9), (9), (NULL)");
    // The pieces follow the list values 1, 5, 9, with OTHERVALUES last wherever it was written.
    // The two rows with 9 fill the third piece; 6 and NULL match no listed value and fill the
    // fourth.
    EXPECT_EQ(per_parti("PL"), (std::vector<uint64_t>{1, 1, 2, 2}));

    // Hash of the value's four bytes from 0, a negative hash taken as
    // unsigned before the modulo.
    ok("CREATE TABLE ph (a INTEGER) PARTITION BY HASH (a) PARTITIONS 4");
    std::vector<uint64_t> want(4);
    std::string values;
    for (int32_t v = -50; v <= 50; ++v) {
        // The expected counts are built from the same values as the INSERT, so the check holds
        // whatever the hash spreads them to.
        ++want[hash_parti(&v, 4, 4)];
        values += (values.empty() ? "(" : ", (") + std::to_string(v) + ")";
    }
    ok("INSERT INTO ph VALUES " + values);
    EXPECT_EQ(per_parti("PH"), want);
    int negative = 0;
    for (int32_t v = -50; v <= 50; ++v) negative += tag_hash(0, &v, 4) < 0;
    EXPECT_GT(negative, 0) << "the values cover negative hashes";

    // A CHAR key routes without its padding.
    ok("CREATE TABLE pc (c CHAR(6)) PARTITION BY HASH (c) PARTITIONS 5");
    ok("INSERT INTO pc VALUES ('ab'), ('xyz')");
    std::vector<uint64_t> chars(5);
    // The lengths 2 and 3 are those of the bare texts, although the column is six characters wide.
    ++chars[hash_parti("ab", 2, 5)];
    ++chars[hash_parti("xyz", 3, 5)];
    EXPECT_EQ(per_parti("PC"), chars);
}

TEST_F(PartiTest, AddedListPartitionsTakeTheirPlaceInValueOrder) {
    ok("CREATE TABLE pa (c CHAR(1)) PARTITION BY LIST (c) PARTITIONS (px VALUES ('X'), pz VALUES ('Z'))");
    ok("INSERT INTO pa VALUES ('X'), ('Z'), ('Z')");
    ok("ALTER TABLE pa ADD PARTITION py VALUES ('Y')");
    ok("INSERT INTO pa VALUES ('Y'), ('Y'), ('Y')");
    // The partition for 'Y' was added last but counts second, between 'X' and 'Z', so the stores
    // of 'Z' move from the second place to the third.
    EXPECT_EQ(per_parti("PA"), (std::vector<uint64_t>{1, 3, 2}));
    // The two rows were stored before the new partition shifted theirs, so this finds them only if
    // pruning uses the new position.
    EXPECT_EQ(one("SELECT COUNT(*) FROM pa WHERE c = 'Z'"), "2");
}

TEST_F(PartiTest, RowsLandInTheSubpartitionTheirKeyNames) {
    // Range partitions over list subpartitions; a row whose subpartition
    // key changes moves.
    ok("CREATE TABLE sl (a INTEGER, b INTEGER) PARTITION BY RANGE (a) PARTITIONS ((10), (MAXVALUES)) "
       "SUBPARTITION BY LIST (b) SUBPARTITIONS ((OTHERVALUES), (7), (3))");
    ok("INSERT INTO sl VALUES (1, 3), (1, 7), (1, 7), (15, 3), (15, 8), (NULL, NULL)");
    // Within each partition the subpartitions run 3, 7, OTHERVALUES. Below 10 that gives one, two
    // and no rows; in the MAXVALUES partition (15, 3) takes the first place, while (15, 8) and the
    // row of NULLs take the last.
    EXPECT_EQ(per_parti("SL"), (std::vector<uint64_t>{1, 2, 0, 1, 0, 2}));
    ok("UPDATE sl SET b = 3 WHERE a = 1 AND b = 7");
    // Both rows with b = 7 leave the second piece for the first, so 1, 2 becomes 3, 0 and the
    // other partition stays as it was.
    EXPECT_EQ(per_parti("SL"), (std::vector<uint64_t>{3, 0, 0, 1, 0, 2}));

    // List partitions over hash subpartitions: the hash of the
    // subpartition key alone.
    ok("CREATE TABLE sh (a INTEGER, b INTEGER) PARTITION BY LIST (a) PARTITIONS ((1), (2)) "
       "SUBPARTITION BY HASH (b) SUBPARTITIONS 3");
    std::vector<uint64_t> want(6);
    std::string values;
    for (int32_t b = -20; b <= 20; ++b) {
        // For a negative odd b, b % 2 is -1, which still counts as true, so odd values go to list
        // partition 1 and even ones to 2.
        const int32_t a = b % 2 ? 1 : 2;
        // Partition major order again: a row with a = 2 and hash remainder 1 belongs to piece (2 -
        // 1) * 3 + 1 = 4.
        ++want[static_cast<size_t>((a - 1) * 3) + hash_parti(&b, 4, 3)];
        values += (values.empty() ? "(" : ", (") + std::to_string(a) + ", " + std::to_string(b) + ")";
    }
    ok("INSERT INTO sh VALUES " + values);
    EXPECT_EQ(per_parti("SH"), want);
}

TEST_F(PartiCrashTest, SubpartitionsRowsAndLocalIndexesSurviveARestart) {
    ok("CREATE TABLE sk (id INTEGER, g INTEGER, v INTEGER) PARTITION BY LIST (g) PARTITIONS (g1 VALUES (1), "
       "g2 VALUES (2)) SUBPARTITION BY RANGE (v) SUBPARTITIONS (lo VALUES LESS THAN (100), hi VALUES LESS THAN (200))");
    ok("CREATE INDEX skv ON sk (v)");
    ok("INSERT INTO sk VALUES (1, 1, 10), (2, 1, 150), (3, 2, 20), (4, 2, 199), (5, 2, 50)");
    ok("ALTER TABLE sk ADD PARTITION g3 VALUES (3)");
    ok("INSERT INTO sk VALUES (6, 3, 120)");
    // Removes ids 1 and 2 but keeps the partition, which must still take a row after the restart.
    ok("ALTER TABLE sk TRUNCATE PARTITION g1");
    crash_and_recover();
    end_command();
    EXPECT_EQ(one("SELECT SUBPARTI_NUM FROM SYS_INDEXES WHERE INDEX_NAME = 'SKV'"), "2");
    EXPECT_EQ(one("SELECT id FROM sk WHERE v = 199"), "4");
    // Ids 3, 5 and 6 hold 20, 50 and 120. The range crosses the bound at 100, so the scan has to
    // read both the lo and hi subpartitions.
    EXPECT_EQ(one("SELECT COUNT(*) FROM sk WHERE v >= 20 AND v < 130"), "3");
    // The loaded bounds route new rows at both levels.
    EXPECT_EQ(sql("INSERT INTO sk VALUES (7, 3, 200)").code, 5248);
    // The two codes tell the levels apart: 5248 means the partition was found but no subpartition
    // takes v = 200, as the bound 200 is exclusive; 5247 means no partition takes g = 4.
    EXPECT_EQ(sql("INSERT INTO sk VALUES (7, 4, 1)").code, 5247);
    ok("INSERT INTO sk VALUES (7, 1, 150)");
    ok("ALTER TABLE sk DROP PARTITION g2");
    // With g2 dropped the pieces are g1 lo, g1 hi, g3 lo and g3 hi. Id 7 is in g1 hi and id 6,
    // with v = 120, in g3 hi.
    EXPECT_EQ(per_parti("SK"), (std::vector<uint64_t>{0, 1, 0, 1}));
    // Id 2 also had v = 150 before the truncation, so a leftover index entry for it would show up
    // here.
    EXPECT_EQ(one("SELECT id FROM sk WHERE v = 150"), "7");
}

TEST_F(PartiCrashTest, PartitionsRowsAndIndexesSurviveARestart) {
    ok("CREATE TABLE pk (id INTEGER PRIMARY KEY, g INTEGER, v INTEGER) PARTITION BY RANGE (g) "
       "PARTITIONS (low VALUES LESS THAN (100), high VALUES LESS THAN (MAXVALUES))");
    ok("INSERT INTO pk VALUES (1, 1, 10), (2, 150, 20), (3, 99, 30), (4, 100, 40)");
    ok("CREATE INDEX pkv ON pk (v)");
    crash_and_recover();
    end_command();
    EXPECT_EQ(one("SELECT v FROM pk WHERE g = 100"), "40");
    EXPECT_EQ(one("SELECT g FROM pk WHERE v = 30"), "99");
    // Id 2 is already stored in HIGH with g = 150, while the new row's g = 0 leads to LOW. The
    // refusal shows that the primary key holds across partitions, not just within one.
    EXPECT_EQ(sql("INSERT INTO pk VALUES (2, 0, 0)").code, 13001);
    ok("INSERT INTO pk VALUES (5, 2, 50)");
    // LOW holds g values 1, 99 and 2, and HIGH holds 150 and 100; the refused row is not counted.
    EXPECT_EQ(per_parti("PK"), (std::vector<uint64_t>{3, 2}));
    const std::string plan = one("EXPLAIN SELECT v FROM pk WHERE g = 100");
    // The bound 100 is exclusive, so g = 100 rules out LOW and the plan must name HIGH alone.
    EXPECT_NE(plan.find("partitions=HIGH)"), std::string::npos) << plan;
}

TEST_F(PartiCrashTest, LocalIndexPartitionsSurviveARestart) {
    ok("CREATE TABLE lx (g INTEGER, v INTEGER) PARTITION BY RANGE (g) "
       "PARTITIONS (p0 VALUES LESS THAN (10), p1 VALUES LESS THAN (20), p2 VALUES LESS THAN (30))");
    ok("INSERT INTO lx VALUES (1, 5), (11, 5), (12, 6), (21, 5)");
    ok("CREATE INDEX lxv ON lx (v)");
    ok("ALTER TABLE lx DROP PARTITION p0");
    ok("ALTER TABLE lx ADD PARTITION p3 VALUES LESS THAN (40)");
    ok("INSERT INTO lx VALUES (35, 5)");
    ok("ALTER TABLE lx TRUNCATE PARTITION p2");
    crash_and_recover();
    end_command();
    // One catalog row each for p1, p2 and p3: the index lost a partition with p0, gained one with
    // p3, and kept that of the merely truncated p2.
    EXPECT_EQ(one("SELECT COUNT(*) FROM SYS_IDX_PARTIS WHERE INDEX_ID = "
                  "(SELECT INDEX_ID FROM SYS_INDEXES WHERE INDEX_NAME = 'LXV')"),
              "3");
    EXPECT_EQ(one("SELECT PARTI_NUM FROM SYS_INDEXES WHERE INDEX_NAME = 'LXV'"), "3");
    const SltReply r = sql("SELECT g FROM lx WHERE v = 5 ORDER BY g");
    ASSERT_TRUE(r.ok) << r.error;
    // Of the rows with v = 5, g = 1 went with p0 and g = 21 with the truncation of p2, which
    // leaves 11 and 35. The row with g = 12 has v = 6.
    ASSERT_EQ(r.rows.size(), 2u);
    EXPECT_EQ(r.rows[0][0].text, "11");
    EXPECT_EQ(r.rows[1][0].text, "35");
    const std::string plan = one("EXPLAIN SELECT g FROM lx WHERE v = 5 AND g >= 30");
    // The index is keyed on v but divided by the table's g, so the condition on g can cut the
    // search to P3.
    EXPECT_NE(plan.find("index=LXV,partitions=P3)"), std::string::npos) << plan;
    EXPECT_EQ(one("SELECT g FROM lx WHERE v = 5 AND g >= 30"), "35");
    ok("INSERT INTO lx VALUES (25, 5)");
    // The partition truncated before the crash takes rows and index entries again, and the old row
    // with g = 21 stays gone.
    EXPECT_EQ(one("SELECT g FROM lx WHERE v = 5 AND g >= 20 AND g < 30"), "25");
}

TEST_F(PartiCrashTest, GlobalIndexPartitionsSurviveARestart) {
    ok("CREATE TABLE gx (g INTEGER, v INTEGER) PARTITION BY HASH (g) PARTITIONS 2");
    ok("INSERT INTO gx VALUES (1, 5), (2, 15), (4, 5)");
    ok("CREATE INDEX gxv ON gx (v) GLOBAL PARTITION BY RANGE (v) "
       "PARTITIONS (v1 VALUES LESS THAN (10), v2 VALUES LESS THAN (20))");
    // The table hashes g and could place this row, but the index is divided by v and has no
    // partition for 25 yet. The insert into the table is refused for the index's sake, until v3 is
    // added.
    EXPECT_EQ(sql("INSERT INTO gx VALUES (5, 25)").code, 5247);
    ok("ALTER INDEX gx.gxv ADD PARTITION v3 VALUES LESS THAN (30)");
    ok("INSERT INTO gx VALUES (5, 25), (3, 25)");
    crash_and_recover();
    end_command();
    EXPECT_EQ(one("SELECT PARTI_KEY FROM SYS_INDEXES WHERE INDEX_NAME = 'GXV'"), "\"V\"");
    const SltReply r = sql("SELECT g FROM gx WHERE v >= 20 ORDER BY g");
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.rows.size(), 2u);
    EXPECT_EQ(r.rows[0][0].text, "3");
    EXPECT_EQ(r.rows[1][0].text, "5");
    EXPECT_EQ(one("SELECT COUNT(*) FROM gx WHERE v = 5"), "2");
    const std::string plan = one("EXPLAIN SELECT g FROM gx WHERE v >= 20");
    EXPECT_NE(plan.find("index=GXV,partitions=V3)"), std::string::npos) << plan;
    // The loaded bounds route new rows: still none above the last.
    ok("INSERT INTO gx VALUES (6, 12)");
    EXPECT_EQ(sql("INSERT INTO gx VALUES (7, 30)").code, 5247);
    // Two rows have v between 10 and 20, namely g = 2 with 15 and g = 6 with 12; the condition on
    // g leaves the one inserted after the restart.
    EXPECT_EQ(one("SELECT g FROM gx WHERE v > 10 AND v < 20 AND g > 2"), "6");
}

TEST_F(PartiCrashTest, GlobalIndexSubpartitionsSurviveARestart) {
    ok("CREATE TABLE gs (id INTEGER, a INTEGER, b INTEGER)");
    ok("INSERT INTO gs VALUES (1, 1, 5), (2, 3, 15), (3, 3, 5)");
    // The index is keyed on id but divided by a and b, which are not part of its key, so a search
    // needs conditions on those columns to pick a piece.
    ok("CREATE INDEX gsi ON gs (id) GLOBAL PARTITION BY LIST (a) PARTITIONS (a1 VALUES (1), a3 VALUES (3)) "
       "SUBPARTITION BY RANGE (b) SUBPARTITIONS (lo VALUES LESS THAN (10), hi VALUES LESS THAN (20))");
    ok("ALTER INDEX gs.gsi ADD PARTITION a2 VALUES (2)");
    ok("INSERT INTO gs VALUES (4, 2, 19)");
    crash_and_recover();
    end_command();
    // One store of its own for each of the 3 × 2 pieces.
    std::vector<uint32_t> stores = index_piece_stores("GS", "GSI");
    ASSERT_EQ(stores.size(), 6u);
    for (size_t i = 0; i < stores.size(); ++i) {
        EXPECT_NE(stores[i], 0u) << i;
        for (size_t j = 0; j < i; ++j) EXPECT_NE(stores[i], stores[j]) << i << " " << j;
    }
    EXPECT_EQ(one("SELECT SUBPARTI_KEY FROM SYS_INDEXES WHERE INDEX_NAME = 'GSI'"), "\"B\"");
    // The condition id > 0 holds for all the rows; it gives the query a condition on the index
    // key, while a and b choose the piece.
    const std::string plan = one("EXPLAIN SELECT id FROM gs WHERE id > 0 AND a = 2 AND b >= 10");
    EXPECT_NE(plan.find("index=GSI,partitions=A2,subpartitions=HI)"), std::string::npos) << plan;
    EXPECT_EQ(one("SELECT id FROM gs WHERE id > 0 AND a = 2 AND b >= 10"), "4");
    EXPECT_EQ(one("SELECT id FROM gs WHERE id > 0 AND a = 3 AND b < 10"), "3");
    // The loaded bounds route new rows at both levels.
    EXPECT_EQ(sql("INSERT INTO gs VALUES (5, 4, 1)").code, 5247);
    // The partition for a = 1 exists, but b = 20 is not below hi's bound, so the failure comes
    // from the subpartition level.
    EXPECT_EQ(sql("INSERT INTO gs VALUES (5, 1, 20)").code, 5248);
    ok("INSERT INTO gs VALUES (5, 1, 12)");
    EXPECT_EQ(one("SELECT id FROM gs WHERE id > 0 AND a = 1 AND b >= 10"), "5");
    // Dropping the index frees every piece's store.
    stores = index_piece_stores("GS", "GSI");
    // The store numbers are read before the drop because index_piece_stores() finds the index by
    // name and returns nothing once it is gone.
    ok("DROP INDEX gs.gsi");
    for (const uint32_t g : stores) EXPECT_FALSE(get_gstore(g, nullptr)) << g;
}

TEST_F(PartiCrashTest, IntervalPartitionsMadeByInsertsSurviveARestart) {
    ok("CREATE TABLE iv (d DATE, v INTEGER) PARTITION BY RANGE (d) INTERVAL 1 YEAR "
       "PARTITIONS (p0 VALUES LESS THAN ('2020-01-01'))");
    ok("CREATE INDEX ivv ON iv (v)");
    ok("INSERT INTO iv VALUES ('2019-05-01', 1), ('2020-02-01', 2), ('2020-12-31', 3), ('2023-07-01', 4)");
    crash_and_recover();
    end_command();
    // Only the years that receive rows get a partition: SYS_P2 covers 2020, and the row of 2023
    // makes SYS_P3 with the bound 2024-01-01, leaving none for 2021 or 2022.
    EXPECT_EQ(one("SELECT PARTI_VAL FROM SYS_PARTIS WHERE PARTI_NAME = 'SYS_P3'"), "('2024-01-01')");
    EXPECT_EQ(one("SELECT PARTI_NUM FROM SYS_INDEXES WHERE INDEX_NAME = 'IVV'"), "3");
    EXPECT_EQ(one("SELECT COUNT(*) FROM iv WHERE v = 4 AND d >= '2023-01-01'"), "1");
    const std::string plan = one("EXPLAIN SELECT v FROM iv WHERE v = 3 AND d >= '2020-06-01' AND d < '2020-12-01'");
    // The date range lies wholly in 2020. The row with v = 3 is dated 2020-12-31, outside the
    // range, but the check is on the pruning and not on rows.
    EXPECT_NE(plan.find("partitions=SYS_P2)"), std::string::npos) << plan;
    // The loaded table goes on growing from its last bound.
    ok("INSERT INTO iv VALUES ('2024-03-03', 5)");
    EXPECT_EQ(one("SELECT PARTI_VAL FROM SYS_PARTIS WHERE PARTI_NAME = 'SYS_P4'"), "('2025-01-01')");
    // p0 has the row of 2019, SYS_P2 both rows of 2020, and SYS_P3 and SYS_P4 one each.
    EXPECT_EQ(per_parti("IV"), (std::vector<uint64_t>{1, 2, 1, 1}));
}

TEST_F(PartiCrashTest, IntervalPartitionsOfASubpartitionedTableSurviveARestart) {
    ok("CREATE TABLE is2 (d DATE, v INTEGER) PARTITION BY RANGE (d) INTERVAL 1 YEAR "
       "PARTITIONS (p0 VALUES LESS THAN ('2020-01-01')) "
       "SUBPARTITION BY LIST (v) SUBPARTITIONS (lo VALUES (1), hi VALUES (OTHERVALUES))");
    ok("CREATE INDEX is2v ON is2 (v)");
    ok("INSERT INTO is2 VALUES ('2019-05-01', 1), ('2020-02-01', 2), ('2020-03-01', 1), ('2022-07-01', 5)");
    // A partition made by a failed insert goes with it (no partition
    // takes a NULL key).
    EXPECT_EQ(sql("INSERT INTO is2 VALUES ('2030-01-01', 1), (NULL, 1)").code, 5247);
    // The three are p0, SYS_P2 for 2020 and SYS_P3 for 2022; the partition that the row of 2030
    // called for is not among them.
    EXPECT_EQ(one("SELECT COUNT(*) FROM SYS_PARTIS WHERE TABLE_ID = (SELECT TABLE_ID FROM SYS_TABLES WHERE "
                  "TABLE_NAME = 'IS2')"),
              "3");
    crash_and_recover();
    end_command();
    EXPECT_EQ(one("SELECT PARTI_VAL FROM SYS_PARTIS WHERE PARTI_NAME = 'SYS_P3'"), "('2023-01-01')");
    EXPECT_EQ(one("SELECT PARTI_NUM FROM SYS_INDEXES WHERE INDEX_NAME = 'IS2V'"), "3");
    EXPECT_EQ(one("SELECT v FROM is2 WHERE d = '2022-07-01'"), "5");
    EXPECT_EQ(one("SELECT COUNT(*) FROM is2 WHERE v = 1 AND d >= '2020-01-01'"), "1");
    // The loaded table goes on growing, each new partition with both
    // subpartitions.
    ok("INSERT INTO is2 VALUES ('2023-03-03', 1), ('2023-04-04', 9)");
    // The next partition is numbered 4, so the failed insert left no gap in the names.
    EXPECT_EQ(one("SELECT PARTI_VAL FROM SYS_PARTIS WHERE PARTI_NAME = 'SYS_P4'"), "('2024-01-01')");
    // In pairs of lo and hi: p0 has 1 and 0, SYS_P2 has 1 and 1, SYS_P3 has 0 and 1, and SYS_P4
    // has 1 and 1. The empty pieces still have their place in the order.
    EXPECT_EQ(per_parti("IS2"), (std::vector<uint64_t>{1, 0, 1, 1, 0, 1, 1, 1}));
    EXPECT_EQ(one("SELECT COUNT(*) FROM is2 WHERE v = 1"), "3");
}

TEST_F(PartiCrashTest, IntervalPartitionsMadeByUpdatesSurviveARestart) {
    ok("CREATE TABLE ua (a DATE, b INTEGER, c INTEGER) PARTITION BY RANGE (a) INTERVAL 1 MONTH "
       "PARTITIONS (('2020-01-01'))");
    ok("CREATE TABLE us (a DATE, k INTEGER) PARTITION BY RANGE (a) INTERVAL 1 YEAR "
       "PARTITIONS (p0 VALUES LESS THAN ('2020-01-01')) "
       "SUBPARTITION BY LIST (k) SUBPARTITIONS (lo VALUES (1), hi VALUES (OTHERVALUES))");
    ok("CREATE INDEX usk ON us (k)");
    ok("INSERT INTO ua VALUES ('2019-12-05', 1, 1), ('2019-12-06', 2, 2)");
    ok("INSERT INTO us VALUES ('2019-05-05', 1), ('2019-06-06', 7), ('2019-07-07', 8)");
    ok("UPDATE ua SET a = '2021-05-05' WHERE b = 1");
    // Both keys change at once: the row of 2019 goes from p0's hi to the lo of a partition made
    // for 2022.
    ok("UPDATE us SET a = '2022-02-02', k = 1 WHERE k = 7");
    // A partition made by a failed update goes with it (no partition
    // takes a NULL key).
    EXPECT_EQ(sql("UPDATE us SET a = CASE k WHEN 8 THEN NULL ELSE '2030-01-01' END WHERE k > 1 OR a < '2019-06-01'")
                  .code,
              5247);
    // The failed update matched the row with k = 8, which would get NULL, and the row of
    // 2019-05-05, which would get 2030-01-01. What remains is p0 and the partition for 2022.
    EXPECT_EQ(one("SELECT COUNT(*) FROM SYS_PARTIS WHERE TABLE_ID = (SELECT TABLE_ID FROM SYS_TABLES WHERE "
                  "TABLE_NAME = 'US')"),
              "2");
    crash_and_recover();
    end_command();
    // Generated names are numbered within each table, and us has a SYS_P2 too, so the table must
    // be named as well. The monthly step puts 2021-05-05 below 2021-06-01.
    EXPECT_EQ(one("SELECT PARTI_VAL FROM SYS_PARTIS WHERE PARTI_NAME = 'SYS_P2' AND TABLE_ID = (SELECT TABLE_ID FROM "
                  "SYS_TABLES WHERE TABLE_NAME = 'UA')"),
              "('2021-06-01')");
    EXPECT_EQ(one("SELECT b FROM ua WHERE a >= '2021-05-01'"), "1");
    EXPECT_EQ(one("SELECT PARTI_NUM FROM SYS_INDEXES WHERE INDEX_NAME = 'USK'"), "2");
    EXPECT_EQ(one("SELECT CAST(a AS VARCHAR(10)) FROM us WHERE k = 1 AND a >= '2020-01-01'"), "2022-02-02");
    // The row of 2019-05-05 is back where the failed update found it.
    EXPECT_EQ(one("SELECT COUNT(*) FROM us WHERE k = 1 AND a < '2020-01-01'"), "1");
    // The loaded tables go on growing by updates. (The stores are counted
    // last: that read keeps its table lock in this test's session.)
    ok("UPDATE ua SET a = '2021-09-09' WHERE b = 2");
    EXPECT_EQ(one("SELECT PARTI_VAL FROM SYS_PARTIS WHERE PARTI_NAME = 'SYS_P3' AND TABLE_ID = (SELECT TABLE_ID FROM "
                  "SYS_TABLES WHERE TABLE_NAME = 'UA')"),
              "('2021-10-01')");
    ok("UPDATE us SET a = '2024-04-04' WHERE k = 8");
    // The last update took the row with k = 8 out of p0 into the hi of a partition for 2024, so p0
    // keeps just its lo row.
    EXPECT_EQ(per_parti("US"), (std::vector<uint64_t>{1, 0, 1, 0, 0, 1}));
    EXPECT_EQ(one("SELECT CAST(a AS VARCHAR(10)) FROM us WHERE k = 8"), "2024-04-04");
}

TEST_F(PartiLobTest, ValuesFollowTheirRowsAcrossPartitionsAndGoWithTheirPartition) {
    ok("CREATE TABLE gl (a INTEGER, b CLOB) PARTITION BY RANGE (a) PARTITIONS (p0 VALUES LESS THAN (10), "
       "p1 VALUES LESS THAN (20), p2 VALUES LESS THAN (MAXVALUES))");
    ok("INSERT INTO gl VALUES (1, REPLICATE('x', 3000)), (2, REPLICATE('s', 5)), (3, REPLICATE('d', 900)), "
       "(15, REPLICATE('y', 2000)), (25, REPLICATE('z', 1500))");
    EXPECT_EQ(values("gl"),
              (std::vector<std::string>{"1:3000:xxxx", "2:5:ssss", "3:900:dddd", "15:2000:yyyy", "25:1500:zzzz"}));
    // Rows leave p0, one keeping its value, one with a new one; another
    // changes its value in place; a row of p1 is deleted.
    ok("UPDATE gl SET a = 12 WHERE a = 1");
    // Moves from p0 to p2 and replaces the five-character value with one of 700.
    ok("UPDATE gl SET a = 22, b = REPLICATE('n', 700) WHERE a = 2");
    ok("UPDATE gl SET b = REPLICATE('q', 800) WHERE a = 3");
    ok("DELETE FROM gl WHERE a = 15");
    // Emptying and dropping the partitions the rows left frees their
    // stores; new values then take the space.
    ok("ALTER TABLE gl TRUNCATE PARTITION p0");
    ok("INSERT INTO gl VALUES (4, REPLICATE('e', 3000)), (5, REPLICATE('f', 3000))");
    ok("ALTER TABLE gl DROP PARTITION p0");
    // With p0 gone, p1 starts at the bottom of the range, so key 6 now belongs to it along with
    // 16.
    ok("INSERT INTO gl VALUES (6, REPLICATE('g', 3000)), (16, REPLICATE('h', 2500))");
    // Rows 3, 4 and 5 went with p0 and 15 was deleted. Rows 12 and 22 had left p0 in time, and
    // their values must be unharmed by the new ones written after its stores were freed.
    EXPECT_EQ(values("gl"), (std::vector<std::string>{"6:3000:gggg", "12:3000:xxxx", "16:2500:hhhh",
                                                      "22:700:nnnn", "25:1500:zzzz"}));
    // One entry for each partition left, p1 and p2.
    EXPECT_EQ(one("SELECT COUNT(*) FROM SYS_LOBS WHERE TABLE_ID = (SELECT TABLE_ID FROM SYS_TABLES WHERE "
                  "TABLE_NAME = 'GL')"),
              "2");
}

TEST_F(PartiLobTest, SubpartitionsAndIntervalPartitionsKeepValuesAcrossARestart) {
    ok("CREATE TABLE gs (a INTEGER, k INTEGER, b CLOB) PARTITION BY RANGE (a) PARTITIONS (p0 VALUES LESS THAN (10), "
       "p1 VALUES LESS THAN (MAXVALUES)) "
       "SUBPARTITION BY LIST (k) SUBPARTITIONS (k1 VALUES (1), k2 VALUES (OTHERVALUES))");
    ok("CREATE TABLE gi (a INTEGER, d DATE, b CLOB) PARTITION BY RANGE (d) INTERVAL 1 MONTH "
       "PARTITIONS (p0 VALUES LESS THAN ('2020-01-01'))");
    ok("INSERT INTO gs VALUES (1, 1, REPLICATE('a', 2000)), (2, 2, REPLICATE('b', 2000)), "
       "(15, 1, REPLICATE('c', 2000))");
    // A row changing subpartition only takes its value along.
    ok("UPDATE gs SET k = 2 WHERE a = 1");
    // Takes away row 15, so after the restart only the two rows of p0 may show.
    ok("ALTER TABLE gs TRUNCATE PARTITION p1");
    ok("INSERT INTO gi VALUES (1, '2019-12-05', REPLICATE('i', 2000)), (2, '2020-03-03', REPLICATE('j', 2000))");
    // The partition an update makes holds the value of the row it takes.
    ok("UPDATE gi SET d = '2021-05-05' WHERE a = 1");
    // Moves the row out of the partition for March 2020 and changes its value in the same
    // statement. That partition stays, now empty.
    ok("UPDATE gi SET d = '2021-08-08', b = REPLICATE('m', 900) WHERE a = 2");
    crash_and_recover();
    end_command();
    EXPECT_EQ(values("gs"), (std::vector<std::string>{"1:2000:aaaa", "2:2000:bbbb"}));
    EXPECT_EQ(values("gi"), (std::vector<std::string>{"1:2000:iiii", "2:900:mmmm"}));
    // The loaded tables route new values to the stores of their pieces.
    ok("ALTER TABLE gi DROP PARTITION p0");
    ok("INSERT INTO gs VALUES (16, 2, REPLICATE('o', 3000))");
    ok("INSERT INTO gi VALUES (3, '2022-01-01', REPLICATE('r', 3000))");
    ok("ALTER TABLE gs TRUNCATE PARTITION p0");
    EXPECT_EQ(values("gs"), (std::vector<std::string>{"16:3000:oooo"}));
    EXPECT_EQ(values("gi"), (std::vector<std::string>{"1:2000:iiii", "2:900:mmmm", "3:3000:rrrr"}));
    // The four are the months March 2020, May 2021, August 2021 and January 2022. The first holds
    // no rows any more but still counts, and p0 was dropped.
    EXPECT_EQ(one("SELECT COUNT(*) FROM SYS_LOBS WHERE TABLE_ID = (SELECT TABLE_ID FROM SYS_TABLES WHERE "
                  "TABLE_NAME = 'GI')"),
              "4");
}

}  // namespace
