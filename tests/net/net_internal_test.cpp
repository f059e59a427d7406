// Internal sessions: the fields a new one starts with, the two send
// variants, and the end that gives back its transaction block, its
// variables and its memory.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "net/net_internal.h"
#include "net/net_session.h"
#include "runtime/errdef.h"
#include "runtime/setup.h"
#include "txn/trans/trans.h"
#include "txn/txn_util.h"
#include "types/type_sess_var.h"
#include "net_mgr_once.h"

using namespace zv::net;

namespace {

// Each test makes its sessions with new_null_conn or new_mem_conn, works them through dbc_send or
// their ops, and ends them with end_internal_conn. Two things stand behind that: me, the thread
// with a transaction block of its own, and ctx, the memory context handed to the session makers.
// Ending a session leaves its DBC readable, so a test can still look at the cleared fields; the
// DBC then goes with ctx, or must be freed by hand when no context was given.
struct InternalConnTest : ::testing::Test {
    zvt::TxnThd me;
    MemCtx* ctx = as_ctx(create_link_mem(nullptr, false));
    InternalConnTest() {
        start_session_mgr_once();
    }
    ~InternalConnTest() override { destroy_mem(ctx); }
};

TEST_F(InternalConnTest, StartsAsAnInternalSessionOfItsOwn) {
    for (auto make : {new_null_conn, new_mem_conn}) {
        DBC* s = make(ctx);
        EXPECT_EQ(s->conn_kind, DBC_INTERNAL);
        EXPECT_EQ(s->session_id, 0);
        EXPECT_EQ(s->logged_in, 1);
        EXPECT_TRUE(s->socket_open);
        EXPECT_EQ(s->isolation, ISO_READ_COMMITTED);
        ASSERT_NE(s->trans, nullptr);
        // The session carries a block apart from the thread's, so work done for it can't mix with
        // the caller's own transaction.
        EXPECT_NE(s->trans, me.trans());
        EXPECT_EQ(s->trans->iso_level, ISO_READ_COMMITTED);
        EXPECT_FALSE(s->trans->active);
        EXPECT_STREQ(s->cs_name, g_default_char_set);
        EXPECT_STREQ(s->time_zone, g_default_timezone);
        EXPECT_EQ(s->rollback_all, g_def_rollback_all);
        EXPECT_FALSE(s->auto_commit);
        EXPECT_EQ(s->db_id, 0u);
        for (int i = 0; i < DBC_QUOTA_ITEMS; ++i) EXPECT_EQ(s->quota_limit[i], -1) << i;
        EXPECT_NE(s->mem, nullptr);
        EXPECT_EQ(s->ops->test_input(s), 0);
        // There is no peer to read from: the read must raise at once rather than wait for bytes,
        // and raised_row hands back the error's number.
        char b[4];
        EXPECT_EQ(raised_row([&] { s->ops->read(s, b, 4); }), ERR_NO_SUPPORT);
        end_internal_conn(s);
    }
}

TEST_F(InternalConnTest, NullSessionDiscardsMemorySessionCollects) {
    DBC* null_s = new_null_conn(ctx);
    DBC* mem_s = new_mem_conn(ctx);
    std::string big(5000, 'x');
    // Starts at 1 so that the 0 expected from the null session proves the call wrote it.
    uint32_t len = 1;
    for (DBC* s : {null_s, mem_s}) {
        dbc_send(s, "ab", 2);
        dbc_send_u32(s, 0x01020304);
        dbc_send(s, big.data(), static_cast<uint32_t>(big.size()));
        dbc_flush(s);
    }
    EXPECT_EQ(mem_conn_replies(null_s, &len), nullptr);
    EXPECT_EQ(len, 0u);
    const uint8_t* got = mem_conn_replies(mem_s, &len);
    // 2 bytes of text, 4 of the number and 5000 of the long string make 5006; the number goes most
    // significant byte first.
    ASSERT_EQ(len, 6u + big.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(got), 6), std::string("ab\x01\x02\x03\x04", 6));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(got) + 6, big.size()), big);
    // Without this the next replies would still begin with the 5006 bytes above instead of being
    // "z" alone.
    mem_conn_empty(mem_s);
    dbc_send(mem_s, "z", 1);
    got = mem_conn_replies(mem_s, &len);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(got), len), "z");
    end_internal_conn(null_s);
    end_internal_conn(mem_s);
}

TEST_F(InternalConnTest, WithoutAContextComesFromNetMem) {
    const uint64_t before = mem_stats(net_mem).bytes;
    DBC* s = new_null_conn(nullptr);
    EXPECT_GT(mem_stats(net_mem).bytes, before);
    end_internal_conn(s);
    // end_internal_conn leaves the DBC itself allocated, so it is freed here; only then can the
    // byte count come back to its starting value.
    mc_free(net_mem, s);
    EXPECT_EQ(mem_stats(net_mem).bytes, before);
}

TEST_F(InternalConnTest, EndGivesBackBlockVariablesAndMemory) {
    DBC* s = new_null_conn(ctx);
    // Kept aside because the end sets s->trans to null, and the block is compared again below.
    TransCtl* block = s->trans;
    create_session_var(s, "V", 1);
    // Measured after the variable is made, while the session still holds its memory, so the end
    // has something to bring down.
    const uint64_t in_use = mem_stats(ctx).bytes;
    // The thread works for the session, as a job would.
    thd_set_session(&me.t.thd, s);
    // Makes the session's block the thread's current one; the end must then put own_trans back, or
    // the thread would go on with a block already in the pool.
    attach_trans(&me.t.thd, block);
    ASSERT_EQ(curr_trans(), block);
    end_internal_conn(s);
    EXPECT_EQ(s->trans, nullptr);
    EXPECT_EQ(s->session_vars, nullptr);
    EXPECT_EQ(me.t.thd.session, nullptr);
    EXPECT_EQ(curr_trans(), me.trans());
    EXPECT_EQ(me.trans(), me.t.thd.own_trans);
    EXPECT_LT(mem_stats(ctx).bytes, in_use);  // the session memory went back
    // The block went back to the pool: the next one taken is the same.
    TransCtl* again = take_trans_ctl();
    EXPECT_EQ(again, block);
    give_back_trans_ctl(again);
}

}  // namespace
