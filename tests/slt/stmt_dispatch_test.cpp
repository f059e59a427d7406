// The statement dispatcher: tags without a handler, the transaction
// statements' effect on the current transaction, and exec_sql's one
// statement and its restored statement text. Here beside the scripts, over
// the same fixture: in the SQL tests' batches the statement records' names
// clash with the access layer's.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "catalog/cata_sys_util.h"
#include "catalog/auth/auth_audit.h"
#include "access/store/store.h"
#include "sql/grammar/parse_entry.h"
#include "sql/stmt/stmt_dispatch.h"
#include "storage/buffer/buff_wb.h"
#include "txn/ckpt/ckpt.h"
#include "txn/trans/trans.h"

using namespace zv::sql;

namespace {

// Runs f; ends the program, failing, when f has not returned within the
// bound, so that a statement that hangs fails instead of stalling the run.
template <class F>
void returns_within(int seconds, const char* what, F f) {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::thread dog([&] {
        std::unique_lock<std::mutex> g(m);
        if (cv.wait_for(g, std::chrono::seconds(seconds), [&] { return done; })) return;
        std::fprintf(stderr, "%s did not return within %d s\n", what, seconds);
        std::_Exit(1);
    });
    f();
    {
        std::lock_guard<std::mutex> g(m);
        done = true;
    }
    cv.notify_one();
    dog.join();
}

class DispatchTest : public SysCataTest {
protected:
    DispatchTest() {
        static std::once_flag once;
        std::call_once(once, [] { init_audit_mgr(64, 4); });
        end_command();
        stop_trans();
        // What the server runs under every statement: the writers a
        // checkpoint waits for, and what it asks of the other layers.
        start_buff_threads();
        set_ckpt_ops(CkptOps{save_store_ctls, get_trans_min_xpos, list_active_trans, nullptr});
    }
    ~DispatchTest() override {
        stop_ckpt_thd();
        set_ckpt_ops(CkptOps{});
    }
    int sql(const char* text) {
        return raised_row([&] { exec_sql(nullptr, text, DIALECT_DEFAULT); });
    }
};

TEST_F(DispatchTest, TagsWithoutHandlerAreNotSupported) {
    for (uint32_t tag : {0u, 399u, 400u, 411u, 436u, 442u, 755u, 756u, 100000u}) {
        alignas(8) uint8_t raw[64] = {};
        std::memcpy(raw, &tag, sizeof tag);
        EXPECT_EQ(raised_row([&] { run_command(reinterpret_cast<Node*>(raw)); }), ERR_NO_SUPPORT) << tag;
        EXPECT_EQ(curr_thd()->err.level, LV_ERROR) << tag;
        EXPECT_EQ(curr_thd()->err.code, 19067) << tag;
    }
}

TEST_F(DispatchTest, CommitAndRollbackBeginTheNextTransactionRollbackToDoesNot) {
    ASSERT_EQ(sql("BEGIN"), -1);
    ASSERT_TRUE(trans()->active);
    ASSERT_EQ(sql("SAVEPOINT a"), -1);
    const uint64_t first = trans()->tid;
    EXPECT_EQ(sql("ROLLBACK TO a"), -1);
    EXPECT_EQ(trans()->tid, first);
    EXPECT_EQ(trans()->sp_level, 1);
    EXPECT_EQ(sql("COMMIT"), -1);
    EXPECT_TRUE(trans()->active);
    EXPECT_NE(trans()->tid, first);
    EXPECT_EQ(trans()->sp_level, 0);
    const uint64_t second = trans()->tid;
    EXPECT_EQ(sql("ROLLBACK"), -1);
    EXPECT_TRUE(trans()->active);
    EXPECT_NE(trans()->tid, second);
}

TEST_F(DispatchTest, SavepointOutsideATransactionBeginsOne) {
    ASSERT_FALSE(trans()->active);
    EXPECT_EQ(sql("SAVEPOINT a"), -1);
    EXPECT_TRUE(trans()->active);
    EXPECT_NE(trans()->tid, 0u);
    EXPECT_EQ(trans()->sp_level, 1);
}

// Inside an open transaction that changed a block: the block is written,
// the roll-forward start moves past the change, and roll-back still
// reaches the transaction's start.
TEST_F(DispatchTest, CheckpointWritesChangedBlocksAndMovesTheRollForwardStart) {
    ASSERT_EQ(sql("BEGIN"), -1);
    begin_command(false);
    add_db(5, 100, 100, 100);
    end_command();
    const uint64_t after_row = get_x_put_pos(), was = ctl_chkpt(), writes = get_wb_stats().writes;
    ASSERT_NE(trans()->first_xpos, XPOS_NONE);
    int row = 0;
    returns_within(30, "CHECKPOINT", [&] { row = sql("CHECKPOINT"); });
    EXPECT_EQ(row, -1) << curr_thd()->err.text;
    EXPECT_GT(ctl_chkpt(), was);
    EXPECT_GE(ctl_chkpt(), after_row);
    EXPECT_LE(CtlEdit{}->repair_xpos, trans()->first_xpos);
    EXPECT_GT(get_wb_stats().writes, writes);
    EXPECT_TRUE(trans()->active);
}

TEST_F(DispatchTest, ExecSqlRunsTheFirstStatementOnly) {
    ASSERT_EQ(sql("BEGIN"), -1);
    EXPECT_EQ(sql("SAVEPOINT a; SAVEPOINT b; LISTEN x"), -1);
    EXPECT_EQ(trans()->sp_level, 1);
    EXPECT_EQ(sql("LISTEN x; SAVEPOINT c"), ERR_NO_SUPPORT);
    EXPECT_EQ(trans()->sp_level, 1);
}

TEST_F(DispatchTest, ExecSqlPutsBackTheStatementTextAlsoAfterAnError) {
    char outer[] = "the caller's text";
    curr_thd()->request_text = outer;
    const std::pair<const char*, int> cases[] = {
        {"BEGIN", -1}, {"LISTEN x", ERR_NO_SUPPORT}, {"BEGIN BEGIN", ERR_PARSE}, {"SAVEPOINT a; LISTEN x", -1}};
    for (const auto& [text, row] : cases) {
        EXPECT_EQ(sql(text), row) << text;
        EXPECT_EQ(curr_thd()->request_text, outer) << text;
    }
    curr_thd()->request_text = nullptr;
}

}  // namespace
