// Sequence values under load and across a crash, and the rights that
// taking them needs: sessions on their own threads never get one value
// twice; after a crash the sequence, loaded again from its row, hands out
// no value it handed out before, also to a serial column; a user without
// the right is refused; taking a value leaves the transaction's hold on
// the store of the sequence's row as it was.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "access/gstore/gstore.h"
#include "access/heap/heap_vacuum.h"
#include "access/store/store_lsn.h"
#include "catalog/auth/auth_audit.h"
#include "catalog/auth/auth_cache.h"
#include "catalog/auth/auth_check.h"
#include "catalog/auth/auth_grant.h"
#include "catalog/auth/auth_user.h"
#include "catalog/cache/cata_close.h"
#include "catalog/dict/cata_sys_open.h"
#include "catalog/obj/cata_obj.h"
#include "catalog/scan/cata_scan.h"
#include "catalog/seq/cata_seq.h"
#include "ddl_fixture.h"
#include "slt/slt_local.h"
#include "test_thd.h"
#include "txn/trans/trans.h"

using namespace zv::net;
using namespace zv::slt;

namespace {

constexpr int32_t SEQ_SYS_DROP = 7007;

class SeqValueTest : public SqlDbTest {
protected:
    explicit SeqValueTest(bool threads = true) : SqlDbTest(threads) {}

    static SltReply run(const std::string& sql, int32_t user, bool query = true) {
        SltLocalBackend b(DB, 1);
        b.session()->user_id = static_cast<uint32_t>(user);
        return query ? b.run_query(sql) : b.run_statement(sql);
    }
    static void ok(const std::string& sql) {
        SltLocalBackend b(DB, 1);
        b.session()->user_id = static_cast<uint32_t>(INTERNAL_USER_ID);
        const SltReply r = b.run_statement(sql);
        ASSERT_TRUE(r.ok) << sql << ": " << r.error;
    }
    // n values of seq, taken one statement each on session b.
    static std::vector<int64_t> take(SltLocalBackend& b, const char* seq, int n) {
        std::vector<int64_t> out;
        const std::string sql = std::string("SELECT ") + seq + ".NEXTVAL FROM DUAL";
        for (int i = 0; i < n; ++i) {
            const SltReply r = b.run_query(sql);
            EXPECT_TRUE(r.ok && r.rows.size() == 1) << r.error;
            if (!r.ok || r.rows.size() != 1) break;
            out.push_back(std::stoll(r.rows[0][0].text));
        }
        return out;
    }
};

TEST_F(SeqValueTest, SessionsTakingValuesAtOnceNeverShareOne) {
    // Small blocks, so that the sessions reserve many of them while the
    // other is taking values from its own.
    ok("CREATE SEQUENCE shared_seq CACHE 3");
    constexpr int PER_SESSION = 150;
    std::vector<int64_t> got[2];
    std::vector<std::thread> threads;
    for (auto& g : got)
        threads.emplace_back([&g] {
            TestThd thd;
            SltLocalBackend b(DB, 1);
            b.session()->user_id = static_cast<uint32_t>(INTERNAL_USER_ID);
            g = take(b, "shared_seq", PER_SESSION);
        });
    for (std::thread& t : threads) t.join();
    std::set<int64_t> all;
    for (const auto& g : got) {
        ASSERT_EQ(g.size(), static_cast<size_t>(PER_SESSION));
        // Each session's values rise.
        for (size_t i = 1; i < g.size(); ++i) EXPECT_LT(g[i - 1], g[i]);
        all.insert(g.begin(), g.end());
    }
    EXPECT_EQ(all.size(), 2u * PER_SESSION);
    EXPECT_EQ(*all.begin(), 1);
}

class SeqValueCrashTest : public SeqValueTest {
protected:
    SeqValueCrashTest() : SeqValueTest(false) {}
};

TEST_F(SeqValueCrashTest, AfterACrashNoValueHandedOutBeforeComesAgain) {
    // Block sizes that end inside, at and outside a crash's last block.
    for (const char* cache : {"1", "4", "20"}) {
        const std::string name = std::string("crash_seq") + cache;
        ok("CREATE SEQUENCE " + name + " CACHE " + cache);
        const int32_t id = get_obj_info(DB, 0, name.c_str()).obj_id;
        ASSERT_GT(id, 0);
        std::set<int64_t> seen;
        for (int round = 0; round < 3; ++round) {
            {
                SltLocalBackend b(DB, 1);
                b.session()->user_id = static_cast<uint32_t>(INTERNAL_USER_ID);
                for (int64_t v : take(b, name.c_str(), 6)) EXPECT_TRUE(seen.insert(v).second) << cache << ": " << v;
            }
            end_command();
            // What a restart forgets: the cached object and its block.
            close_cached_obj(DB, id);
            crash_and_recover();
        }
        EXPECT_EQ(seen.size(), 18u) << cache;
    }
}

// A serial column's rows keep rising across a crash: the column finds its
// sequence again by the id its catalog row holds.
TEST_F(SeqValueCrashTest, ASerialColumnGoesOnAfterACrash) {
    ok("CREATE TABLE crash_ser (id INTEGER IDENTITY(10, 5), v INTEGER)");
    const int32_t table = get_obj_info(DB, 0, "CRASH_SER").obj_id;
    ASSERT_GT(table, 0);
    const SltReply col = run("SELECT SERIAL_ID, IS_SERIAL, NOT_NULL FROM SYS_COLUMNS WHERE TABLE_ID = " +
                                 std::to_string(table) + " AND COL_NAME = 'ID'",
                             INTERNAL_USER_ID);
    ASSERT_TRUE(col.ok && col.rows.size() == 1) << col.error;
    const int32_t seq = std::stoi(col.rows[0][0].text);
    ASSERT_GT(seq, 0);
    EXPECT_EQ(col.rows[0][1].text, "1");
    EXPECT_EQ(col.rows[0][2].text, "1");
    for (int round = 0; round < 2; ++round) {
        ok("INSERT INTO crash_ser (v) VALUES (1), (2), (3)");
        end_command();
        close_cached_obj(DB, table);
        close_cached_obj(DB, seq);
        crash_and_recover();
    }
    const SltReply r = run("SELECT id FROM crash_ser ORDER BY v, id", INTERNAL_USER_ID);
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.rows.size(), 6u);
    std::set<int64_t> ids;
    for (const auto& row : r.rows) {
        const int64_t v = std::stoll(row[0].text);
        EXPECT_EQ((v - 10) % 5, 0) << v;
        EXPECT_GE(v, 10);
        ids.insert(v);
    }
    EXPECT_EQ(ids.size(), 6u);
}

// Taking a value needs the UPDATE right on the sequence (or ownership),
// reading CURRVAL the SELECT right; neither reaches the other.
TEST_F(SeqValueTest, AUserWithoutTheRightIsRefused) {
    remove_acl_cache_of_db(DB);
    ok("CREATE SEQUENCE guarded");
    begin_command(false);
    const int32_t user = sys_create_user(DB, "SEQ_USER", nullptr, "Secret9", true, nullptr, 0, 0, false, false,
                                         nullptr, default_quota());
    end_command();
    commit_trans();
    ASSERT_GT(user, 0);
    const int32_t seq = get_obj_info(DB, 0, "GUARDED").obj_id;
    ASSERT_GT(seq, 0);
    auto grant = [&](uint64_t bits) {
        begin_command(false);
        sys_grant(DB, INTERNAL_USER_ID, INTERNAL_USER_ID, "SEQ_USER", seq, AOBJ_SEQUENCE, bits, false);
        end_command();
        commit_trans();
    };
    EXPECT_EQ(run("SELECT sysdba.guarded.NEXTVAL FROM DUAL", user).code, NO_AUTH_CODE);
    EXPECT_EQ(run("SELECT sysdba.guarded.CURRVAL FROM DUAL", user).code, NO_AUTH_CODE);
    // A sequence's right bits: SELECT 0x1, UPDATE 0x2. SELECT alone
    // does not take a value.
    grant(0x1);
    EXPECT_EQ(run("SELECT sysdba.guarded.NEXTVAL FROM DUAL", user).code, NO_AUTH_CODE);
    grant(0x2);
    SltLocalBackend b(DB, 1);
    b.session()->user_id = static_cast<uint32_t>(user);
    const SltReply r = b.run_query("SELECT sysdba.guarded.NEXTVAL, sysdba.guarded.CURRVAL FROM DUAL");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.rows[0][0].text, "1");
    EXPECT_EQ(r.rows[0][1].text, "1");
    // Nor may the user change or drop it.
    EXPECT_NE(run("ALTER SEQUENCE sysdba.guarded CACHE 5", user, false).code, 0);
    EXPECT_EQ(run("DROP SEQUENCE sysdba.guarded", user, false).code, NO_AUTH_CODE);
    remove_acl_cache_of_db(DB);
}

// Taking a value of a sequence that has an audit definition for updates
// writes an audit row; reading CURRVAL is no update of it.
TEST_F(SeqValueTest, TakingAValueIsAuditedAsAnUpdate) {
    ok("CREATE SEQUENCE watched");
    const int32_t seq = get_obj_info(DB, 0, "WATCHED").obj_id;
    ASSERT_GT(seq, 0);
    begin_command(false);
    create_audit(DB, 0, seq, AOBJ_SEQUENCE, uint64_t{1} << AUDIT_UPDATE, 3);
    end_command();
    commit_trans();
    auto rows = [] {
        renew_trans_visibility();
        begin_command(false);
        int n = 0;
        CScanPtr c(new CScan(DB, cata_table(get_sys_table(0, "SYS_AUDIT_RESULTS")), nullptr, nullptr, false));
        if (c->begin())
            while (c->next()) n += get_field_i4(c.get(), "OBJ_ID") == get_obj_info(DB, 0, "WATCHED").obj_id;
        end_command();
        return n;
    };
    EXPECT_EQ(rows(), 0);
    SltLocalBackend b(DB, 1);
    b.session()->user_id = static_cast<uint32_t>(INTERNAL_USER_ID);
    ASSERT_TRUE(b.run_query("SELECT watched.NEXTVAL FROM DUAL").ok);
    EXPECT_EQ(rows(), 1);
    ASSERT_TRUE(b.run_query("SELECT watched.CURRVAL FROM DUAL").ok);
    EXPECT_EQ(rows(), 1);
    begin_command(false);
    del_obj_audits(DB, seq, AOBJ_SEQUENCE);
    end_command();
    commit_trans();
}

// A serial column's sequence belongs to the column: no DROP SEQUENCE
// reaches it, and t.c.NEXTVAL needs the INSERT right on the table.
TEST_F(SeqValueTest, ASerialColumnsSequenceIsTheColumns) {
    remove_acl_cache_of_db(DB);
    ok("CREATE TABLE guarded_ser (id BIGINT IDENTITY, v INTEGER)");
    const SltReply name = run("SELECT s.SEQ_NAME FROM SYS_SEQUENCES s, SYS_COLUMNS c, SYS_TABLES t WHERE "
                              "s.SEQ_ID = c.SERIAL_ID AND c.TABLE_ID = t.TABLE_ID AND t.TABLE_NAME = 'GUARDED_SER'",
                              INTERNAL_USER_ID);
    ASSERT_TRUE(name.ok && name.rows.size() == 1) << name.error;
    EXPECT_EQ(name.rows[0][0].text.rfind("$SYS_SEQ_", 0), 0u) << name.rows[0][0].text;
    EXPECT_EQ(run("DROP SEQUENCE \"" + name.rows[0][0].text + "\"", INTERNAL_USER_ID, false).code, SEQ_SYS_DROP);
    begin_command(false);
    const int32_t user = sys_create_user(DB, "SER_USER", nullptr, "Secret9", true, nullptr, 0, 0, false, false,
                                         nullptr, default_quota());
    end_command();
    commit_trans();
    ASSERT_GT(user, 0);
    // A table's right bits: SELECT 0x1, INSERT 0x4.
    const int32_t table = get_obj_info(DB, 0, "GUARDED_SER").obj_id;
    auto grant = [&](uint64_t bits) {
        begin_command(false);
        sys_grant(DB, INTERNAL_USER_ID, INTERNAL_USER_ID, "SER_USER", table, AOBJ_TABLE, bits, false);
        end_command();
        commit_trans();
    };
    grant(0x1);
    EXPECT_EQ(run("SELECT t.id.NEXTVAL FROM sysdba.guarded_ser t", user).code, NO_AUTH_CODE);
    grant(0x4);
    ok("INSERT INTO guarded_ser (v) VALUES (1)");
    const SltReply r = run("SELECT t.id.NEXTVAL FROM sysdba.guarded_ser t", user);
    ASSERT_TRUE(r.ok && r.rows.size() == 1) << r.error;
    EXPECT_EQ(r.rows[0][0].text, "2");
    remove_acl_cache_of_db(DB);
}

// A transaction that locked rows of the sequences' table holds its store
// until it ends: taking a value meanwhile leaves that hold in place, so
// that the store maintenance of another transaction still waits for it.
TEST_F(SeqValueTest, TakingAValueKeepsTheTransactionsHoldOnTheRowsStore) {
    ok("CREATE SEQUENCE held_seq CACHE 1");
    const int32_t id = get_obj_info(DB, 0, "HELD_SEQ").obj_id;
    ASSERT_GT(id, 0);
    SltLocalBackend b(DB, 1, false);
    b.session()->user_id = static_cast<uint32_t>(INTERNAL_USER_ID);
    uint16_t node = 0;
    uint32_t store_no = 0;
    get_major_info(rowpos_store(open_sequence(DB, id)->obj.row_pos), &node, &store_no);
    Store* store = get_store(store_no);
    ASSERT_NE(store, nullptr);
    // Each value reserves a block of one, in place in the row's store: on
    // its own, the reservation's hold goes with it.
    EXPECT_EQ(take(b, "held_seq", 1), (std::vector<int64_t>{1}));
    EXPECT_EQ(held_lock_mode(store_lock_id(store_no)), LOCK_NONE);
    const SltReply locked = b.run_query("SELECT SEQ_ID FROM SYS_SEQUENCES WHERE SEQ_NAME = 'HELD_SEQ' FOR UPDATE");
    ASSERT_TRUE(locked.ok && locked.rows.size() == 1) << locked.error;
    ASSERT_EQ(held_lock_mode(store_lock_id(store_no)), LOCK_IX);
    EXPECT_EQ(take(b, "held_seq", 2), (std::vector<int64_t>{2, 3}));
    EXPECT_EQ(held_lock_mode(store_lock_id(store_no)), LOCK_IX);
    int32_t granted = 0;
    {
        SltLocalBackend other(DB, 1, false);
        int32_t cursor = -1;
        granted = reclaim_heap_space(store, 0, &cursor, 1, 20);
        free_trans_locks(0);
    }
    EXPECT_EQ(granted, -1) << "another transaction took the store X while the first still held it";
    ASSERT_TRUE(b.run_statement("ROLLBACK").ok);
}

}  // namespace
