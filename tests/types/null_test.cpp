// The NULL type and the system functions over the thread and its session.
#include <ctime>

#include "runtime/setup.h"
#include "runtime/upcall.h"
#include "types/type_null.h"
#include "types_util.h"

using namespace zv::types;

namespace {


// The session and the thread are given different ids, user 7 against 9 and schema 40 against 41,
// and the two names differ too. A function that reads the wrong one therefore returns a visibly
// wrong value.
class SysFuncTest : public TypesTest {
protected:
    MemDbc s;
    TypeRows rows = get_null_rows();

    void SetUp() override {
        s.dbc.login_user_id = 7;
        s.dbc.schema_id = 40;
        std::strcpy(s.dbc.login_name, "alice");
        std::strcpy(s.dbc.user_name, "alice2");
        // The address is held with its first part in the highest byte: 10 << 24 | 7 must print as
        // 10.0.0.7.
        s.dbc.client_ip = 10u << 24 | 7;
        t.thd.session = &s.dbc;
        t.thd.user_id = 9;
        t.thd.schema_id = 41;
        // The upcall tables are global. They start empty so that a test can check what happens
        // without a look-up and then install just the ones it needs; TearDown empties them again
        // so that none reaches the next test.
        g_catalog_up = CatalogUpcalls{};
        g_txn_up = TxnUpcalls{};
    }
    void TearDown() override {
        g_catalog_up = CatalogUpcalls{};
        g_txn_up = TxnUpcalls{};
    }

    // Functions are found by name in the type's own method rows, so the registration is tested
    // along with the function. They take no parameters, hence the null argument array.
    ZVVar call(const char* name) {
        for (int i = 0; i < rows.mthd_count; ++i) {
            if (std::strcmp(rows.mthds[i].name, name) != 0) continue;
            EXPECT_EQ(rows.mthds[i].param_count, 0);
            // The cell starts with 12345, so a function that returns without writing its result
            // shows up as a wrong value.
            ZVVar r = cell<int32_t>(12345);
            rows.mthds[i].fn(nullptr, &r);
            return r;
        }
        ADD_FAILURE() << name;
        return ZVVar{};
    }
};

TEST_F(SysFuncTest, Identifiers) {
    ZVVar r = call("SYS_USERID");
    EXPECT_EQ(var_len(&r), 4u);
    EXPECT_EQ(var_get<int32_t>(&r), 7);
    r = call("CURRENT_USERID");
    EXPECT_EQ(var_get<int32_t>(&r), 9);
    r = call("CURRENT_SCHEMAID");
    EXPECT_EQ(var_get<int32_t>(&r), 41);
    r = call("CURRENT_DB_ID");
    EXPECT_EQ(var_len(&r), 8u);
    EXPECT_EQ(var_get<int64_t>(&r), 0);
    // db_id has 32 bits but the result has 64: all ones must come out as -1 and not as 4294967295.
    t.thd.db_id = 0xFFFFFFFF;
    r = call("CURRENT_DB_ID");
    EXPECT_EQ(var_get<int64_t>(&r), -1);
    r = call("IS_SYS_DBA");
    EXPECT_EQ(var_truth(&r), BOOL_FALSE);
    // Only the thread's user changes to 2 while the session's stays 7, so IS_SYS_DBA must go by
    // the thread.
    t.thd.user_id = 2;
    r = call("IS_SYS_DBA");
    EXPECT_EQ(var_truth(&r), BOOL_TRUE);
    EXPECT_EQ(text_of(call("CURRENT_IP")), "10.0.0.7");
    EXPECT_EQ(text_of(call("CURRENT_USER")), "alice");
    EXPECT_EQ(text_of(call("SESSION_USER")), "alice");
    EXPECT_EQ(text_of(call("SYSTEM_USER")), "alice2");
    // A name filling its whole field is read no further.
    std::memset(s.dbc.user_name, 'x', sizeof s.dbc.user_name);
    r = call("SYSTEM_USER");
    EXPECT_EQ(var_len(&r), sizeof s.dbc.user_name);
    var_release(&r);
    t.thd.session = nullptr;
    // The cast binds the returned temporary to a reference so that its address can be taken; it
    // lives to the end of the statement, long enough for the check.
    EXPECT_TRUE(var_is_null(&(const ZVVar&)call("CURRENT_USER")));
    EXPECT_TRUE(var_is_null(&(const ZVVar&)call("SYS_USERID")));
}

TEST_F(SysFuncTest, CatalogNames) {
    // Without a database: NULL, and no look-up is needed.
    EXPECT_TRUE(var_is_null(&(const ZVVar&)call("CURRENT_SCHEMA")));
    EXPECT_TRUE(var_is_null(&(const ZVVar&)call("CURRENT_DB")));
    t.thd.db_id = 3;
    // With a database set the name has to be looked up, and an upcall that is not installed raises
    // an error instead of giving NULL.
    EXPECT_EQ(raised([&] { call("CURRENT_DB"); }), ERR_NO_SUPPORT);
    // Answers for schema 40 only, the session's. If CURRENT_SCHEMA used the thread's 41 it would
    // find nothing here.
    g_catalog_up.schema_name = [](uint32_t db, uint32_t id) -> const char* {
        return db == 3 && id == 40 ? "sales" : nullptr;
    };
    g_catalog_up.user_name = [](uint32_t id) -> const char* { return id == 50 ? "bob" : nullptr; };
    g_catalog_up.db_name = [](uint32_t id) -> const char* { return id == 3 ? "shop" : ""; };
    EXPECT_EQ(text_of(call("CURRENT_SCHEMA")), "sales");
    // No schema has id 50, so the id is tried as a user's and gives "bob". 51 is neither, and the
    // result is NULL.
    s.dbc.schema_id = 50;
    EXPECT_EQ(text_of(call("CURRENT_SCHEMA")), "bob");
    s.dbc.schema_id = 51;
    EXPECT_TRUE(var_is_null(&(const ZVVar&)call("CURRENT_SCHEMA")));
    EXPECT_EQ(text_of(call("CURRENT_DATABASE")), "shop");
    t.thd.db_id = 4;
    // The look-up returns "" for database 4. An empty name is a text of length 0; only a missing
    // one is NULL.
    ZVVar r = call("CURRENT_DB");
    EXPECT_FALSE(var_is_null(&r));
    EXPECT_EQ(var_len(&r), 0u);
}

TEST_F(SysFuncTest, Errors) {
    ZVVar r = call("SQLCODE");
    EXPECT_EQ(var_get<int32_t>(&r), 0);
    EXPECT_TRUE(var_is_null(&(const ZVVar&)call("SQLERRM")));
    // raised catches the error, but its row and text stay in the thread, and that is what SQLCODE
    // and SQLERRM report afterwards.
    EXPECT_EQ(raised([] { rk_throw(LV_ERROR, ERR_DATA_FORMAT, 1); }), ERR_DATA_FORMAT);
    r = call("SQLCODE");
    EXPECT_EQ(var_get<int32_t>(&r), 71);
    EXPECT_EQ(text_of(call("SQLERRM")), t.thd.err.text);
    EXPECT_NE(var_len(&(const ZVVar&)call("SQLERRM")), 0u);
    raised([] { rk_throw_user(20001, "custom failure"); });
    r = call("SQLCODE");
    EXPECT_EQ(var_get<int32_t>(&r), 20001);
    EXPECT_EQ(text_of(call("SQLERRM")), "custom failure");
    // Only the text is emptied; the code is still 20001. SQLERRM then gives a fixed sentence, not
    // the NULL it gave before any error.
    t.thd.err.text[0] = 0;
    EXPECT_EQ(text_of(call("SQLERRM")), "System running normally.");
}

TEST_F(SysFuncTest, ClockWithTimeZone) {
    int32_t saved = g_sys_timez;
    g_sys_timez = 8 * 3600;
    timespec before, after;
    // The clock is read before and after the calls, so each result has to lie between two known
    // times and needs no tolerance.
    clock_gettime(CLOCK_REALTIME, &before);
    ZVVar dt = call("NOW"), d = call("CURRENT_DATE"), tm = call("SYSTIME");
    clock_gettime(CLOCK_REALTIME, &after);
    g_sys_timez = saved;
    // Local time in microseconds: the zone's 28800 seconds are added before scaling. Dividing by
    // 86400000000, the microseconds of a day, gives the day number checked below.
    int64_t lo = (before.tv_sec + 8 * 3600) * 1000000LL + before.tv_nsec / 1000;
    int64_t hi = (after.tv_sec + 8 * 3600) * 1000000LL + after.tv_nsec / 1000;
    int64_t v = var_get<int64_t>(&dt);
    EXPECT_GE(v, lo);
    EXPECT_LE(v, hi);
    EXPECT_EQ(var_len(&d), 4u);
    EXPECT_GE(var_get<int32_t>(&d), lo / 86400000000LL);
    EXPECT_LE(var_get<int32_t>(&d), hi / 86400000000LL);
    int32_t ms = var_get<int32_t>(&tm);
    EXPECT_GE(ms, 0);
    EXPECT_LT(ms, 86400000);
    int64_t lo_ms = (lo / 1000) % 86400000, hi_ms = (hi / 1000) % 86400000;
    // If midnight falls between the two readings, lo_ms may be 86399999 and hi_ms 0, and no range
    // can be checked.
    if (lo_ms <= hi_ms) {  // not across midnight
        EXPECT_GE(ms, lo_ms);
        EXPECT_LE(ms, hi_ms);
    }
}

TEST_F(SysFuncTest, TransactionStamp) {
    EXPECT_TRUE(var_is_null(&(const ZVVar&)call("DBTS")));
    // Any pointer that is not null will do as the transaction: the upcall below ignores its
    // argument, so the address is never followed. It is cleared at the end so that nothing takes
    // it for a real transaction.
    t.thd.curr_trans = reinterpret_cast<TransCtl*>(&s);
    EXPECT_EQ(raised([&] { call("DBTS"); }), ERR_NO_SUPPORT);
    g_txn_up.trans_id_of = [](const TransCtl*) -> uint64_t { return 0x1122334455667788ull; };
    ZVVar r = call("DBTS");
    EXPECT_EQ(var_len(&r), 8u);
    EXPECT_EQ(var_get<uint64_t>(&r), 0x1122334455667788ull);
    t.thd.curr_trans = nullptr;
}

TEST_F(SysFuncTest, Descriptor) {
    TType* nt = make_type_null();
    EXPECT_STREQ(nt->name, "NULL");
    EXPECT_EQ(type_num(nt->type_id), 1);
    EXPECT_EQ(nt->fix_len, 0);
    // The NULL type has neither a compare nor an output function, so code that uses a descriptor
    // must test these pointers before calling through them.
    EXPECT_EQ(nt->cmp, nullptr);
    EXPECT_EQ(nt->out, nullptr);
    check_rows(rows);
    // The count is fixed on purpose: adding or removing a system function means changing it here
    // too.
    EXPECT_EQ(rows.mthd_count, 23);
    EXPECT_EQ(rows.op_count, 0);
}

}  // namespace
