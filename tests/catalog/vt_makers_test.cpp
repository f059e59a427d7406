// The virtual tables whose rows come from the lower layers, each read
// through the maker the opener hooked to it: every table shows real rows
// of the state it lists (a known error row, a setting, the control-file
// header, a character set, a store just made, the running transaction, a
// lock just taken, the operators, the view texts, a service thread).
#include <gtest/gtest.h>

#include <string>

#include "access/gstore/gstore_rows.h"
#include "access/store/store_rows.h"
#include "cata_sys_util.h"
#include "catalog/dict/cata_systable.h"
#include "catalog/registry/op_registry.h"
#include "exec/scan/tid_scan.h"
#include "runtime/dbc.h"
#include "runtime/errdef.h"
#include "runtime/setup.h"
#include "txn/lock/glock.h"
#include "txn/lock/lock.h"
#include "types/charset/cs_sets.h"
#include "vt_rows_util.h"
#include "catalog/registry/mt_registry.h"
#include "catalog/registry/reg_list.h"
#include "types_once.h"

using namespace zv::catalog;

namespace {

// Each test puts the server into a known state, reads a table through rows() and then looks a row
// up by a key column, since other rows may be listed beside the expected one. The lookups return
// nullptr when nothing matches, so a test asserts on the pointer before it reads cells.
class MakersTest : public SysCataTest {
protected:
    // Set up after the base fixture is complete and released before the base is torn down. The
    // makers get this context for their rows, so the row pointers are good only within the test.
    MemCtx* ctx = as_ctx(create_link_mem(curr_mem(), false));
    ~MakersTest() override { destroy_mem(ctx); }

    // The rows of a table through the maker hooked to it.
    std::vector<const uint8_t*> rows(const char* table) {
        const VTable* vt = get_sys_vtable(find_sys_tab_def(table));
        // EXPECT is needed here because ASSERT can only be used in functions returning void. A
        // table without a virtual table is recorded as a failure and read as an empty list.
        EXPECT_NE(vt, nullptr) << table;
        return vt ? rows_of(vt->make_rows(ctx, vt)) : std::vector<const uint8_t*>{};
    }
    // The first row whose INTEGER (BIGINT when wide) column col is v.
    static const uint8_t* row_with(const std::vector<const uint8_t*>& rs, const char* table, const char* col,
                                   int64_t v, bool wide = false) {
        const int c = vt_col(table, col);
        // NULL cells are passed over before a reader is called, because int_at and i8_at record a
        // failure unless the cell has exactly 4 or 8 bytes. For the same reason wide must match
        // the column's type. Both results are compared as 64-bit numbers.
        for (const uint8_t* r : rs)
            if (!srow_is_null(r, static_cast<uint32_t>(c)) && (wide ? i8_at(r, c) : int_at(r, c)) == v) return r;
        return nullptr;
    }
    static const uint8_t* row_named(const std::vector<const uint8_t*>& rs, const char* table, const char* col,
                                    const std::string& v) {
        const int c = vt_col(table, col);
        for (const uint8_t* r : rs)
            if (text_at(r, c) == v) return r;
        return nullptr;
    }
};

}  // namespace

TEST_F(MakersTest, ErrorDefinitionsListEveryRowWithItsMessage) {
    const auto rs = rows("SYS_ERR_DEFS");
    EXPECT_EQ(rs.size(), static_cast<size_t>(ERR_ROW_COUNT));
    // One error has two numbers: ERR_NO 280, used for the lookup, and ERR_CODE 4002.
    const uint8_t* r = row_with(rs, "SYS_ERR_DEFS", "ERR_NO", 280);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(int_at(r, vt_col("SYS_ERR_DEFS", "ERR_CODE")), 4002);
    EXPECT_EQ(text_at(r, vt_col("SYS_ERR_DEFS", "ERR_NAME")), "SCHEMA_NOT_EXIST");
    EXPECT_EQ(text_at(r, vt_col("SYS_ERR_DEFS", "ERR_STR")), "schema (%s) does not exist");
}

TEST_F(MakersTest, VariablesListEverySettingKey) {
    const auto rs = rows("SYS_VARS");
    EXPECT_EQ(rs.size(), static_cast<size_t>(SETUP_KEYS));
    const uint8_t* r = row_named(rs, "SYS_VARS", "VAR_NAME", "default_timezone");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(text_at(r, vt_col("SYS_VARS", "VAR_TYPE")), "STRING");
    EXPECT_TRUE(bool_at(r, vt_col("SYS_VARS", "IS_GLOBAL")));
    EXPECT_EQ(text_at(r, vt_col("SYS_VARS", "ACCESS")), "R/W");
    EXPECT_EQ(text_at(r, vt_col("SYS_VARS", "DESCRI")), "Default time zone");
}

TEST_F(MakersTest, ControlVariablesShowTheHeaderWithNoneAsZero) {
    {
        // The block ends the life of this edit before the maker reads the header and before the
        // temporary CtlEdit objects below are built, so two are never alive at once in this test.
        CtlEdit e;
        e->trans_id = 777001;
        e->restore_xpos = 0xFFFFFFFFFFFFull;
        e->repair_xpos = ~0ull;
    }
    const auto rs = rows("SYS_CTL_VARS");
    ASSERT_EQ(rs.size(), 1u);
    const char* t = "SYS_CTL_VARS";
    EXPECT_EQ(i8_at(rs[0], vt_col(t, "TRANS_ID")), 777001);
    EXPECT_EQ(i8_at(rs[0], vt_col(t, "CHKPT_XPOS")), static_cast<int64_t>(CtlEdit{}->chkpt_xpos));
    // RESTORE_XPOS was set to 48 one bits, the value that counts as none and is shown as 0.
    // REPAIR_XPOS was set to 64 one bits, which is not turned into 0 and reads as -1 in a signed
    // BIGINT.
    EXPECT_EQ(i8_at(rs[0], vt_col(t, "RESTORE_XPOS")), 0) << "none";
    EXPECT_EQ(int_at(rs[0], vt_col(t, "MIN_RESTORE_XFN")), 0);
    EXPECT_EQ(i8_at(rs[0], vt_col(t, "REPAIR_XPOS")), -1) << "all 64 bits set is shown unchanged";
    // The stored seconds get the zone offset added and are then shown in microseconds: with an
    // offset of 28800, a first_t of 100 becomes (100 + 28800) * 1000000 = 28900000000. The cast
    // comes first so that the product is computed in 64 bits.
    EXPECT_EQ(i8_at(rs[0], vt_col(t, "FIRST_T")),
              (static_cast<int64_t>(CtlEdit{}->first_t) + g_sys_timez) * 1000000);
}

TEST_F(MakersTest, CharacterSetsListTheTable) {
    const auto rs = rows("SYS_CHARSETS");
    // Counts entries up to the first empty slot, with CS_SLOTS as the limit when none is empty. A
    // set placed after a gap would not be counted.
    size_t filled = 0;
    while (filled < CS_SLOTS && sys_charsets[filled]) ++filled;
    EXPECT_EQ(rs.size(), filled);
    const uint8_t* r = row_named(rs, "SYS_CHARSETS", "COLLATE_NAME", "utf8_general_ci");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(text_at(r, vt_col("SYS_CHARSETS", "CHARSET_NAME")), "utf8");
    EXPECT_EQ(int_at(r, vt_col("SYS_CHARSETS", "MAX_BYTES")), 3);
    EXPECT_EQ(int_at(r, vt_col("SYS_CHARSETS", "MIN_BYTES")), 1);
}

TEST_F(MakersTest, StoresListAStoreJustMade) {
    const uint32_t g = create_gstore(40, 1, 8 * MB, STO_DATA);
    uint16_t node = 0;
    uint32_t store = 0;
    // create_gstore returns the global number, but SYS_STORES is searched by STORE_NO, so the
    // number of the store behind it is fetched first.
    get_major_info(g, &node, &store);
    const auto rs = rows("SYS_STORES");
    const uint8_t* r = row_with(rs, "SYS_STORES", "STORE_NO", store);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(int_at(r, vt_col("SYS_STORES", "GSTO_NO")), static_cast<int32_t>(g));
    EXPECT_FALSE(srow_is_null(r, static_cast<uint32_t>(vt_col("SYS_STORES", "DELAY_DROP"))));
    // The store layer's own list is the measure: the virtual table may neither drop nor add a row.
    // No store is made or dropped between the two reads.
    EXPECT_EQ(rs.size(), sys_stores_rows_maker().size());
    // Both tables must list the global store and lead back to the same local store through
    // STORE_NO1.
    for (const char* t : {"SYS_GSTORES", "SYS_LGSTORES"}) {
        const auto gs = rows(t);
        const uint8_t* gr = row_with(gs, t, "GSTO_NO", g);
        ASSERT_NE(gr, nullptr) << t;
        EXPECT_EQ(int_at(gr, vt_col(t, "STORE_NO1")), static_cast<int32_t>(store)) << t;
    }
    // The chains list what the store layer lists, DELAY_DROP left NULL.
    const std::pair<const char*, std::vector<StoreRow>> chains[] = {
        {"SYS_FREE_STORES", sys_free_stores_rows_maker()},
        {"SYS_DROPED_STORES", sys_droped_stores_rows_maker()},
        {"SYS_DELAY_STORES", sys_delay_stores_rows_maker()},
    };
    // The maker hooked to each chain must keep the store layer's order, as rows are compared by
    // position; col[0] of a StoreRow is the store number. The size check keeps list[i] in range,
    // and for an empty chain it is the only check.
    for (const auto& [t, list] : chains) {
        const auto cs = rows(t);
        ASSERT_EQ(cs.size(), list.size()) << t;
        for (size_t i = 0; i < cs.size(); ++i) {
            EXPECT_EQ(int_at(cs[i], vt_col(t, "STORE_NO")), list[i].col[0]) << t;
            EXPECT_TRUE(srow_is_null(cs[i], static_cast<uint32_t>(vt_col(t, "DELAY_DROP")))) << t;
        }
    }
}

TEST_F(MakersTest, TransactionsAndLocksShowTheRunningTransaction) {
    add_db(9, 0x100000, 1024, 1);
    const uint64_t tid = trans()->tid;
    ASSERT_NE(tid, 0u);
    // The start is taken from the server's clock, which already runs in its
    // time zone: shown as it is, whatever the zone.
    const int32_t zone = g_sys_timez;
    // The zone is changed only around the maker call and put back before the next ASSERT, which
    // could leave the test early and pass the changed zone on to later tests.
    g_sys_timez = 8 * 3600;
    const auto ts = rows("SYS_TRANS");
    g_sys_timez = zone;
    const uint8_t* t = row_with(ts, "SYS_TRANS", "TRANID", static_cast<int64_t>(tid), true);
    ASSERT_NE(t, nullptr);
    // START_T is the time of day in milliseconds. A start_time of 90061 gives 90061 % 86400 = 3661
    // and so 3661000, which is 01:01:01; the largest value, 86399000, fits the 32-bit column. Had
    // the maker added the zone, the result would be off by eight hours.
    EXPECT_EQ(int_at(t, vt_col("SYS_TRANS", "START_T")), static_cast<int32_t>(trans()->start_time % 86400 * 1000));
    const uint64_t id = make_lock_id(LCLS_NAME, 4242);
    ASSERT_NE(lock(id, LOCK_X, 0), 0);
    const auto ls = rows("SYS_LOCKS");
    // A lock id carries both the class and the object. The row splits them: LOCK_ID shows only the
    // bits under LOCK_OBJ_MASK, LOCK_TYPE the class.
    const uint8_t* l = row_with(ls, "SYS_LOCKS", "LOCK_ID", static_cast<int64_t>(id & LOCK_OBJ_MASK), true);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(int_at(l, vt_col("SYS_LOCKS", "LOCK_TYPE")), static_cast<int32_t>(LCLS_NAME));
    // REF prints five numbered entries; the single LOCK_X request shows as 1 in entry 1, the
    // others stay 0.
    EXPECT_EQ(text_at(l, vt_col("SYS_LOCKS", "REF")), "[0]0,[1]1,[2]0,[3]0,[4]0");
    const uint64_t gid = make_lock_id(LCLS_NAME, 4343);
    ASSERT_NE(glock(gid, LOCK_S, 0), 0);
    const auto gs = rows("SYS_GLOCKS");
    // The test passes a plain id to glock, while the listed one has LOCK_GLOBAL_BIT set. The bit
    // is added before masking, so the expected value is right whether or not the mask covers it.
    const uint8_t* g = row_with(gs, "SYS_GLOCKS", "LOCK_ID", static_cast<int64_t>((gid | LOCK_GLOBAL_BIT) & LOCK_OBJ_MASK), true);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(int_at(g, vt_col("SYS_GLOCKS", "LOCK_TYPE")), static_cast<int32_t>(LCLS_NAME));
}

TEST_F(MakersTest, OperatorsFollowTheRegistry) {
    // Fills the registry first, because both the expected count and the expected texts are taken
    // from it.
    init_buildin_ops();
    const auto rs = rows("SYS_OPERATORS");
    ASSERT_EQ(rs.size(), static_cast<size_t>(buildin_op_count()));
    const char* t = "SYS_OPERATORS";
    int prefix = 0;
    for (size_t i = 0; i < rs.size(); ++i) {
        // Operator numbers start at 1 while rows start at 0, so row 0 is operator 1.
        const Operator* op = get_operator(static_cast<int32_t>(i + 1));
        EXPECT_EQ(text_at(rs[i], vt_col(t, "NAME")), op->symbol);
        EXPECT_EQ(text_at(rs[i], vt_col(t, "RET_TYPE")), op->result);
        EXPECT_EQ(text_at(rs[i], vt_col(t, "R_OPERAND_TYP")), op->right);
        EXPECT_TRUE(bool_at(rs[i], vt_col(t, "IS_SYS")));
        const int lc = vt_col(t, "L_OPERAND_TYP");
        // An operator without a left operand has an empty left type. The NULL flag is checked
        // apart from the text, because text_at does not look at it.
        if (!*op->left) {
            ++prefix;
            EXPECT_FALSE(srow_is_null(rs[i], static_cast<uint32_t>(lc))) << "an empty text, not NULL";
            EXPECT_EQ(text_at(rs[i], lc), "");
        }
    }
    EXPECT_GT(prefix, 0) << "the unary minus rows";
}

TEST_F(MakersTest, MethodsFollowTheRegistry) {
    // Types are started before the methods are registered, and both come before the rows are made,
    // since the registry supplies the expected values.
    start_types_once();
    init_buildin_mthds();
    const auto rs = rows("SYS_METHODS");
    ASSERT_EQ(rs.size(), static_cast<size_t>(buildin_mthd_count()));
    const char* t = "SYS_METHODS";
    bool some_params = false;
    for (size_t i = 0; i < rs.size(); ++i) {
        const Method* m = get_method(static_cast<int32_t>(i + 1));
        // One byte more than the longest text, for the closing zero.
        char params[MTHD_PARAMS_TEXT_MAX + 1];
        method_params_text(m, params);
        EXPECT_EQ(text_at(rs[i], vt_col(t, "NAME")), m->name);
        EXPECT_EQ(text_at(rs[i], vt_col(t, "RET_TYPE")), m->result);
        EXPECT_EQ(int_at(rs[i], vt_col(t, "PARAM_NUM")), m->param_count);
        EXPECT_EQ(text_at(rs[i], vt_col(t, "PARAMS")), params);
        EXPECT_TRUE(bool_at(rs[i], vt_col(t, "IS_SYS")));
        // Makes sure that at least one method has two or more parameters, so that the PARAMS
        // comparison has also covered a list and not just single types or empty texts.
        some_params = some_params || m->param_count > 1;
    }
    EXPECT_TRUE(some_params);
}

TEST_F(MakersTest, SystemViewsShowTheBuiltInTexts) {
    const auto rs = rows("SYS_SYSTEM_VIEWS");
    ASSERT_EQ(rs.size(), static_cast<size_t>(SYS_VIEW_NUM));
    const char* t = "SYS_SYSTEM_VIEWS";
    for (int i = 0; i < SYS_VIEW_NUM; ++i) {
        // View ids are positions in sys_view_defs and start at 0, unlike the operator and method
        // numbers, which start at 1.
        EXPECT_EQ(int_at(rs[i], vt_col(t, "VIEW_ID")), i);
        EXPECT_EQ(text_at(rs[i], vt_col(t, "VIEW_NAME")), sys_view_defs[i].name);
        EXPECT_TRUE(bool_at(rs[i], vt_col(t, "VALID")));
        EXPECT_TRUE(srow_is_null(rs[i], static_cast<uint32_t>(vt_col(t, "DB_ID"))));
    }
    EXPECT_EQ(text_at(rs[0], vt_col(t, "DEFINE")), "CREATE VIEW SV_DATABASES AS SELECT * FROM SYS_DATABASES;");
}

TEST_F(MakersTest, ThreadStatusShowsAServingWorker) {
    DBC session{};
    std::strcpy(session.user_name, "scott");
    Thd worker{};
    worker.tid = 31337;
    worker.kind = THD_TASK;
    worker.db_id = 12;
    worker.loop_count = 5;
    // The thread itself holds no user name: USER is expected to come from the session it serves,
    // so session must live as long as the worker is linked.
    worker.session = &session;
    link_thd(&worker);
    const auto rs = rows("SYS_THD_STATUS");
    // The worker lives on this function's stack, so it leaves the thread list before the ASSERT
    // below can return; otherwise the list would keep a pointer to a dead object.
    unlink_thd(&worker);
    const char* t = "SYS_THD_STATUS";
    const uint8_t* r = row_with(rs, t, "ID", 31337);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(int_at(r, vt_col(t, "TYPE")), static_cast<int32_t>(THD_TASK));
    EXPECT_EQ(int_at(r, vt_col(t, "DATABASE")), 12);
    EXPECT_EQ(text_at(r, vt_col(t, "USER")), "scott");
    EXPECT_EQ(i8_at(r, vt_col(t, "LOOP_NUM")), 5);
}
