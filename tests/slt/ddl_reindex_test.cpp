// REINDEX run as SQL text on an internal session: a rebuilt index holds the
// entries it held before, in a new store, the old one freed; a unique
// index that meets a key twice is not rebuilt and stays as it was; the
// statement's errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "access/btree/btidx.h"
#include "access/btree/btree.h"
#include "access/gstore/gstore.h"
#include "access/store/store.h"
#include "catalog/cache/cata_close.h"
#include "catalog/cata_sys_util.h"
#include "catalog/index/cata_idx_def.h"
#include "catalog/index/cata_index.h"
#include "catalog/obj/cata_obj.h"
#include "catalog/scan/cata_scan.h"
#include "catalog/table/cata_tab_open.h"
#include "catalog/table/cata_table.h"
#include "ddl_fixture.h"
#include "slt/slt_local.h"

using namespace zv::net;
using namespace zv::slt;

namespace {

// Compares an index before and after REINDEX from three sides: the store number its catalog row
// names, the number of stores in use, and the row positions its tree holds. Each test builds a
// small table, records these values, runs REINDEX as text and reads them again. Statements each go
// through a new local session, while the helpers read the catalog and the trees directly. Index
// names passed to the helpers are upper case, the form the unquoted names in the statements are
// stored in.
class ReindexTest : public SqlDbTest {
protected:
    static SltReply sql(const std::string& text, int32_t user = INTERNAL_USER_ID) {
        SltLocalBackend b(DB, 1);
        b.session()->user_id = static_cast<uint32_t>(user);
        return b.run_statement(text);
    }
    // The assertion leaves only this helper when it fails: the calling test records the failure
    // and runs on.
    static void ok(const std::string& text) {
        const SltReply r = sql(text);
        ASSERT_TRUE(r.ok) << text << ": " << r.error;
    }
    static int32_t table_id(const char* name) { return get_obj_info(DB, 1, name).obj_id; }
    // Looks at store numbers 1 to 511 only, so the result is meant for comparing a count before
    // with one after, not as a total.
    static int used_stores() {
        int n = 0;
        for (uint32_t g = 1; g < 512; ++g) n += get_gstore(g, nullptr) ? 1 : 0;
        return n;
    }
    // The store of each index of the table, in the order of the index ids.
    static std::vector<int32_t> index_stores(int32_t tid) {
        ZVVar key{};
        var_set<int32_t>(&key, tid);
        CScanPtr c(new CScan(DB, sys_table("SYS_INDEXES"), "TABLE_ID", &key, false));
        std::vector<std::pair<int32_t, int32_t>> rows;
        if (c->begin())
            while (c->next()) rows.emplace_back(get_field_i4(c.get(), "INDEX_ID"), get_field_i4(c.get(), "GSTO_NO"));
        // Pairs sort by index id first, so a position means the same index in every call, whatever
        // order the scan gives. The tests count on position 0 being the index created first.
        std::sort(rows.begin(), rows.end());
        std::vector<int32_t> out;
        for (const auto& r : rows) out.push_back(r.second);
        return out;
    }
    // False also when no row has this index id, since the scan then yields nothing to read.
    static bool valid(int32_t index_id) {
        ZVVar key{};
        var_set<int32_t>(&key, index_id);
        CScanPtr c(new CScan(DB, sys_table("SYS_INDEXES"), "INDEX_ID", &key, false));
        return c->begin() && c->next() && get_field_bool(c.get(), "VALID");
    }
    // The row positions of every entry of the table's index, in key order.
    static std::vector<uint64_t> entries(int32_t tid, const char* index) {
        begin_command(true);
        CataTable* t = open_table(DB, tid, LOCK_S);
        std::vector<uint64_t> out;
        EXPECT_NE(t, nullptr);
        for (int32_t i = 0; t && i < t->index_count; ++i) {
            if (std::string(t->indexes[i]->name) != index) continue;
            BtIndex* bi = &t->indexes[i]->bt;
            // One-field bounds marked -1 and 1 instead of carrying a value, so the range takes in
            // every leading key the index holds.
            KeyField lo{0, -1, {}}, hi{0, 1, {}};
            const Key kl{1, &lo}, kh{1, &hi};
            // Each piece of the tree appends to the same vector, so comparing two results checks
            // the order of the entries as well as their number.
            for (const BtLetLoc& loc : pick_btlets(bi, &kl, &kh, 0))
                btlet_get_rowposs(get_store(loc.store), &kl, &kh, bi->key_num, out);
        }
        // Ends the transaction that took the shared table lock, so that it is not still open when
        // the next statement runs.
        end_command();
        stop_trans();
        return out;
    }
};

}  // namespace

TEST_F(ReindexTest, ARebuiltIndexHoldsTheSameEntriesInANewStore) {
    ok("CREATE TABLE t (a INTEGER, b VARCHAR(8))");
    ok("CREATE UNIQUE INDEX t_a ON t (a)");
    ok("CREATE INDEX t_b ON t (b)");
    // 7 and 40 share no factor, so column a gets each of 0 to 39 once, out of order (0, 7, 14, ...
    // 35, 2), and the unique index accepts them all. Column b repeats five values, eight rows
    // each, which gives T_B runs of equal keys.
    for (int i = 0; i < 40; ++i)
        ok("INSERT INTO t VALUES (" + std::to_string((i * 7) % 40) + ", '" + std::to_string(i % 5) + "')");
    ok("INSERT INTO t VALUES (NULL, NULL)");
    const int32_t tid = table_id("T");
    const std::vector<uint64_t> a = entries(tid, "T_A"), b = entries(tid, "T_B");
    ASSERT_EQ(a.size(), 40u);
    ASSERT_EQ(b.size(), 40u) << "a NULL leading key is not held";
    const std::vector<int32_t> before = index_stores(tid);
    const int stores = used_stores();

    ok("REINDEX t.t_a");
    std::vector<int32_t> now = index_stores(tid);
    // Only the named index moves to another store; T_B, at position 1, must keep its own.
    EXPECT_NE(now[0], before[0]);
    EXPECT_EQ(now[1], before[1]);
    EXPECT_EQ(entries(tid, "T_A"), a);
    EXPECT_EQ(used_stores(), stores) << "the old store is freed";

    // An index marked not valid is valid once rebuilt.
    const int32_t t_b = get_index_id(DB, tid, "T_B");
    begin_command(false);
    set_index_valid(DB, t_b, false);
    end_command();
    stop_trans();
    // Makes sure the flag is really off first, so that finding it on afterwards can only come from
    // the rebuild.
    ASSERT_FALSE(valid(t_b));
    ok("REINDEX t.*");
    EXPECT_TRUE(valid(t_b));
    const std::vector<int32_t> again = index_stores(tid);
    // Compared with the stores after the first rebuild, as T_A had already left the one in before.
    // The star form must move both indexes.
    EXPECT_NE(again[0], now[0]);
    EXPECT_NE(again[1], now[1]);
    EXPECT_EQ(entries(tid, "T_A"), a);
    EXPECT_EQ(entries(tid, "T_B"), b);
    EXPECT_EQ(used_stores(), stores);
    // The rebuilt unique index still refuses a key it holds.
    EXPECT_EQ(sql("INSERT INTO t VALUES (7, 'x')").code, 13001);
    // 40 lies outside the keys 0 to 39, so it must go in: the refusal of 7 comes from the key, not
    // from an index that takes nothing.
    ok("INSERT INTO t VALUES (40, 'x')");
}

TEST_F(ReindexTest, AUniqueIndexMeetingAKeyTwiceStaysAsItWas) {
    ok("CREATE TABLE u (a INTEGER)");
    ok("CREATE INDEX u_a ON u (a)");
    // The index is not unique yet, so the second 2 is accepted.
    for (int v : {1, 2, 2, 3}) ok("INSERT INTO u VALUES (" + std::to_string(v) + ")");
    const int32_t tid = table_id("U");
    // An index whose row says unique over keys that are not.
    begin_command(false);
    cata_set_index_type(DB, get_index_id(DB, tid, "U_A"), false, true);
    // Drops the cached table, so the next open builds it from the changed row and not from the
    // earlier definition.
    close_cached_obj(DB, tid);
    end_command();
    stop_trans();
    const std::vector<uint64_t> held = entries(tid, "U_A");
    const std::vector<int32_t> before = index_stores(tid);
    const int stores = used_stores();
    // Both forms are checked against the same saved values, so the second also shows that the
    // first failure left nothing changed.
    for (const char* text : {"REINDEX u.u_a", "REINDEX u.*"}) {
        const SltReply r = sql(text);
        EXPECT_FALSE(r.ok) << text;
        EXPECT_EQ(r.code, 13001) << text;
        EXPECT_EQ(index_stores(tid), before) << text;
        EXPECT_EQ(entries(tid, "U_A"), held) << text;
        EXPECT_EQ(used_stores(), stores) << text << ": the new store is freed";
    }
}

TEST_F(ReindexTest, ErrorsNameWhatIsWrong) {
    ok("CREATE TABLE t (a INTEGER)");
    ok("CREATE INDEX t_a ON t (a)");
    ok("CREATE TABLE n (a INTEGER)");
    struct Case {
        const char* text;
        int32_t user;
        int code;
        const char* in_message;
    };
    // T_A exists, but on T, so N.T_A gets the same code as a name no index has: an index is looked
    // up within the table named. A missing table has its own code, the same for one index as for
    // the star.
    const Case cases[] = {
        {"REINDEX t", INTERNAL_USER_ID, 12016, ""},
        {"REINDEX t.t_b", INTERNAL_USER_ID, 12007, "T.T_B"},
        {"REINDEX n.t_a", INTERNAL_USER_ID, 12007, "N.T_A"},
        {"REINDEX nosuch.t_a", INTERNAL_USER_ID, 5021, "NOSUCH"},
        {"REINDEX nosuch.*", INTERNAL_USER_ID, 5021, "NOSUCH"},
        {"REINDEX sys_users.*", INTERNAL_USER_ID, 5038, ""},
        {"REINDEX t.t_a", 105, 18012, ""},
    };
    for (const Case& c : cases) {
        const SltReply r = sql(c.text, c.user);
        EXPECT_FALSE(r.ok) << c.text;
        EXPECT_EQ(r.code, c.code) << c.text << ": " << r.error;
        EXPECT_NE(r.error.find(c.in_message), std::string::npos) << c.text << ": " << r.error;
    }
    // A table without indexes has nothing to rebuild.
    ok("REINDEX n.*");
}
