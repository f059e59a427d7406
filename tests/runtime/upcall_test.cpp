// The upcall tables: a missing entry is named, a built layer with one stops
// the start with status 3, and a thread kind is never started without the
// loop its layer owes.
#include <gtest/gtest.h>

#include <unistd.h>

#include "runtime/schedule.h"
#include "runtime/upcall.h"
#include "runtime/zv_assert.h"
#include "svc_util.h"
#include "test_thd.h"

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
        {UpLayer::TXN, "txn", "trans_id_of"},            {UpLayer::CATALOG, "catalog", "setup_auth"},
        {UpLayer::NET, "net", "param_type_of"},          {UpLayer::PL, "pl", "free_obj"},
        {UpLayer::CLUSTER, "cluster", "clu_maint_loop"}, {UpLayer::SERVICES, "services", "run_job"},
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
    g_cluster_up = ClusterUpcalls{loop, loop, loop, loop, loop, loop, loop, loop, run, run, check, check, check};
    EXPECT_EQ(upcall_unset(UpLayer::CLUSTER), nullptr);
    g_cluster_up.check_rpc_pool = nullptr;
    EXPECT_STREQ(upcall_unset(UpLayer::CLUSTER), "check_rpc_pool");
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
    g_cluster_up = ClusterUpcalls{loop, loop, loop, loop, nullptr, loop, loop, loop, run, run, check, check, check};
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

TEST_F(UpcallDeathTest, AThreadKindIsNeverStartedWithoutItsLoop) {
    if (!zv_asserts_on) GTEST_SKIP() << "checks are not compiled in";
    MemOnce mem_once;
    TestThd t{THD_MAIN};
    ASSERT_EQ(*thd_loop_slot(THD_MSG_SEND), nullptr);
    EXPECT_DEATH(make_service_thds(THD_MSG_SEND, 1), "Internal error");
}

}  // namespace
