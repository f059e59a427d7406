// The statement dispatcher: tags without a handler, the transaction
// statements' effect on the current transaction, and exec_sql's one
// statement and its restored statement text. Here beside the scripts, over
// the same fixture: in the SQL tests' batches the statement records' names
// clash with the access layer's.
#include <gtest/gtest.h>

#include "catalog/cata_sys_util.h"
#include "catalog/auth/auth_audit.h"
#include "sql/grammar/parse_entry.h"
#include "sql/stmt/stmt_dispatch.h"

namespace {

class DispatchTest : public SysCataTest {
protected:
    DispatchTest() {
        static std::once_flag once;
        std::call_once(once, [] { init_audit_mgr(64, 4); });
        end_command();
        stop_trans();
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
