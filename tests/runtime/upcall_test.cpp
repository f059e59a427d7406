// The upcall tables: a missing entry is named, whichever entry of whichever
// table it is; a built layer with one stops the start with status 3; and a
// thread kind is never started without the loop its layer owes.
#include <gtest/gtest.h>

#include <unistd.h>

#include "runtime/schedule.h"
#include "runtime/upcall.h"
#include "runtime/zv_assert.h"
#include "svc_util.h"
#include "test_thd.h"

using namespace zv::runtime;

namespace {

struct UpcallTest : ::testing::Test {
    void TearDown() override {
        g_types_up = TypesUpcalls{};
        g_txn_up = TxnUpcalls{};
        g_cluster_up = ClusterUpcalls{};
    }
};

TEST_F(UpcallTest, TheFirstUnsetEntryIsNamed) {
    struct Case {
        UpLayer layer;
        const char* name;
        const char* first;
    } cases[] = {
        {UpLayer::TYPES, "types", "cs_to_utf8_log"},         {UpLayer::STORAGE, "storage", "buff_mem_loop"},
        {UpLayer::TXN, "txn", "trans_id_of"},                {UpLayer::ACCESS, "access", "commit_rows"},
        {UpLayer::CATALOG, "catalog", "setup_auth"},         {UpLayer::SQL, "sql", "make_check_val"},
        {UpLayer::NET, "net", "param_type_of"},              {UpLayer::PL, "pl", "free_obj"},
        {UpLayer::CLUSTER, "cluster", "clu_maint_loop"},     {UpLayer::SERVICES, "services", "run_job"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(up_layer_name(c.layer), c.name);
        EXPECT_STREQ(upcall_unset(c.layer), c.first) << c.name;
    }
    // Filling entries moves the name along, to null when all are set.
    g_txn_up.trans_id_of = [](const TransCtl*) -> uint64_t { return 1; };
    g_txn_up.take_own = [](Thd*) {};
    EXPECT_STREQ(upcall_unset(UpLayer::TXN), "give_back_own");
    ThdLoopFn loop = [](Thd*) {};
    TaskRunFn run = [](Task*) {};
    CheckFn check = [] {};
    RemoteTransFn remote = [](uint16_t, uint64_t) {};
    RemoteLevelFn to_level = [](uint16_t, uint64_t, int32_t) {};
    g_cluster_up = ClusterUpcalls{loop,  loop,  loop,  loop,  loop,   loop,   loop,     loop,  run,
                                  run,   check, check, check, remote, remote, to_level, remote};
    EXPECT_EQ(upcall_unset(UpLayer::CLUSTER), nullptr);
    g_cluster_up.check_rpc_pool = nullptr;
    EXPECT_STREQ(upcall_unset(UpLayer::CLUSTER), "check_rpc_pool");
}

void any_fn() {}

// Every entry of every table, the upward calls of every layer among them,
// is one the check names when it is unset: each entry is cleared in turn
// in a table otherwise full.
TEST_F(UpcallTest, EveryEntryOfEveryTableIsNamedWhenUnset) {
#define ZV_TEST_FILL(type, entry) t.entry = reinterpret_cast<type>(&any_fn);
#define ZV_TEST_CLEAR(type, entry)                       \
    t.entry = nullptr;                                   \
    EXPECT_STREQ(upcall_unset(layer), #entry) << #entry; \
    t.entry = reinterpret_cast<type>(&any_fn);
#define ZV_TEST_LAYER(id, name, Record, global, ENTRIES)  \
    {                                                     \
        const UpLayer layer = UpLayer::id;                \
        const Record saved = global;                      \
        Record& t = global;                               \
        ENTRIES(ZV_TEST_FILL)                             \
        EXPECT_EQ(upcall_unset(layer), nullptr) << #name; \
        ENTRIES(ZV_TEST_CLEAR)                            \
        global = saved;                                   \
    }
    ZV_UPCALL_LAYERS(ZV_TEST_LAYER)
#undef ZV_TEST_LAYER
#undef ZV_TEST_CLEAR
#undef ZV_TEST_FILL
}

using UpcallDeathTest = UpcallTest;
// The stores of temporary files are entries of the storage table: a server
// that binds every loop but not them does not start.
TEST_F(UpcallDeathTest, UnboundTemporaryFileStoresStopTheStart) {
    const UpLayer built[] = {UpLayer::STORAGE};
    ThdLoopFn loop = [](Thd*) {};
    const StorageUpcalls saved = g_storage_up;
    g_storage_up = StorageUpcalls{};
    g_storage_up.buff_mem_loop = g_storage_up.buff_maint_loop = g_storage_up.write_back_loop = loop;
    g_storage_up.store_maint_loop = g_storage_up.lbuff_maint_loop = loop;
    g_storage_up.each_store_run = [](uint32_t, UnitRunFn, void*) {};
    EXPECT_EXIT(
        {
            dup2(2, 1);
            check_upcalls(built, 1);
        },
        ::testing::ExitedWithCode(3), "Upcall storage.create_temp_store is not set.");
    g_storage_up.create_temp_store = [](uint32_t, TempStore*) { return false; };
    EXPECT_STREQ(upcall_unset(UpLayer::STORAGE), "drop_temp_chain");
    g_storage_up.drop_temp_chain = [](uint32_t) {};
    EXPECT_EQ(upcall_unset(UpLayer::STORAGE), nullptr);
    g_storage_up = saved;
}


TEST_F(UpcallDeathTest, ABuiltLayerWithAnUnsetEntryStopsTheStart) {
    const UpLayer built[] = {UpLayer::CLUSTER};
    ThdLoopFn loop = [](Thd*) {};
    TaskRunFn run = [](Task*) {};
    CheckFn check = [] {};
    RemoteTransFn remote = [](uint16_t, uint64_t) {};
    RemoteLevelFn to_level = [](uint16_t, uint64_t, int32_t) {};
    g_cluster_up = ClusterUpcalls{loop, loop,  loop,  loop,  nullptr, loop,   loop,     loop,  run,
                                  run,  check, check, check, remote,  remote, to_level, remote};
    // The message goes to the console (standard output), read here on stderr.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            check_upcalls(built, 1);
        },
        ::testing::ExitedWithCode(3), "Upcall cluster.msg_handle_loop is not set.");
    // Complete, the built layer passes; the empty tables of layers not built
    // are not checked.
    g_cluster_up.msg_handle_loop = loop;
    check_upcalls(built, 1);
    check_upcalls(nullptr, 0);
}

// The upward calls of the transaction manager, the access layer, the
// executor and the catalog stop the start when unset, as every entry of a
// layer the server checks does.
TEST_F(UpcallDeathTest, AnUnsetUpwardCallOfACheckedLayerStopsTheStart) {
    const AccessUpcalls access = g_access_up;
    const CatalogUpcalls catalog = g_catalog_up;
    const SqlUpcalls sql = g_sql_up;
    const NetUpcalls net = g_net_up;
#define ZV_TEST_FILL(type, entry) t.entry = reinterpret_cast<type>(&any_fn);
    {
        AccessUpcalls& t = g_access_up;
        ZV_ACCESS_UPCALLS(ZV_TEST_FILL)
    }
    {
        CatalogUpcalls& t = g_catalog_up;
        ZV_CATALOG_UPCALLS(ZV_TEST_FILL)
    }
    {
        SqlUpcalls& t = g_sql_up;
        ZV_SQL_UPCALLS(ZV_TEST_FILL)
    }
    {
        NetUpcalls& t = g_net_up;
        ZV_NET_UPCALLS(ZV_TEST_FILL)
    }
#undef ZV_TEST_FILL
    const struct {
        UpLayer layer;
        const char* message;
        void (*unset)();
    } cases[] = {
        {UpLayer::ACCESS, "Upcall access.commit_rows is not set.", [] { g_access_up.commit_rows = nullptr; }},
        {UpLayer::ACCESS, "Upcall access.get_major_info is not set.", [] { g_access_up.get_major_info = nullptr; }},
        {UpLayer::CATALOG, "Upcall catalog.seq_next_val is not set.", [] { g_catalog_up.seq_next_val = nullptr; }},
        {UpLayer::CATALOG, "Upcall catalog.close_sequence is not set.", [] { g_catalog_up.close_sequence = nullptr; }},
        {UpLayer::SQL, "Upcall sql.eval_parti_bound is not set.", [] { g_sql_up.eval_parti_bound = nullptr; }},
        {UpLayer::NET, "Upcall net.auto_commit is not set.", [] { g_net_up.auto_commit = nullptr; }},
    };
    for (const auto& c : cases) {
        EXPECT_EXIT(
            {
                dup2(2, 1);
                c.unset();
                check_upcalls(&c.layer, 1);
            },
            ::testing::ExitedWithCode(3), c.message);
        check_upcalls(&c.layer, 1);
    }
    g_access_up = access;
    g_catalog_up = catalog;
    g_sql_up = sql;
    g_net_up = net;
}

TEST_F(UpcallDeathTest, AThreadKindIsNeverStartedWithoutItsLoop) {
    if (!zv_asserts_on) GTEST_SKIP() << "checks are not compiled in";
    MemOnce mem_once;
    TestThd t{THD_MAIN};
    ASSERT_EQ(*thd_loop_slot(THD_MSG_SEND), nullptr);
    EXPECT_DEATH(make_service_thds(THD_MSG_SEND, 1), "Internal error");
}

}  // namespace
