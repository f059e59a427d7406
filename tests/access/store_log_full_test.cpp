// Store changes on a log kept full: the threads that create, extend, save
// and drop stores hold directory blocks, which the checkpoint that frees a
// log file must lock (to copy the changed records) and flush. Each case
// runs its store changes against a filler that keeps the log at its limit,
// and must end: a hang fails the test after a minute instead of blocking.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "access/heap/heap_count.h"
#include "access/store/store_lsn.h"
#include "log_full.h"
#include "store_util.h"
#include "txn/ckpt/ckpt.h"
#include "txn/log/xlog_image.h"
#include "txn/trans/trans_xlog.h"

using namespace zv::access;

namespace {

constexpr int64_t LAPS = 3 * 2 * 4 * MB;  // three times round the log's files

// The store whose record every checkpoint saves.
Store* changed = nullptr;

// Store changes that log under directory blocks; the store-change fixture
// with the real checkpoint (it saves the changed store records) on a log
// of two 4 MB files.
class StoreLogFull : public StoreSpaceTest {
protected:
    StoreLogFull() {
        log_like_a_server();
        set_ckpt_ops(CkptOps{save_store_ctls, nullptr, nullptr, nullptr});
        changed = create_store(11, 8 * MB, STO_DATA, STA_PRIMARY);
        forcibly_checkpoint();
    }
    ~StoreLogFull() override {
        set_ckpt_ops(CkptOps{});
        g_access_up = AccessUpcalls{};
    }

    // Runs change until the log went round its two files three times, and
    // at least 20 times; each round first changes the saved store's
    // counter, so that every checkpoint has a record to copy into directory
    // block 0.
    static void run_against_full_log(const std::function<void(int)>& change) {
        ::run_against_full_log(LAPS, [] { return std::make_unique<TestThd>(); }, [&](int i) {
            bump_store_lsn(changed);
            change(i);
        });
    }
};

// One table of the kinds of change, each holding directory blocks while it
// logs: creation with extension and a chained drop, creation with a single
// drop and the freeing, saves with a log record, state changes.
struct Change {
    const char* name;
    void (*run)(int round);
};

const Change changes[] = {
    {"create_append_drop_chain",
     [](int round) {
         Store* t = create_store(0, 8 * MB, STO_TEMP_FILE, STA_PRIMARY);
         append_store(t);
         drop_stores(t->store_no);
         // Three chains fill two thirds of the temporary space.
         if (round % 3 == 2) free_droped_stores(true);
     }},
    {"create_drop_free",
     [](int round) {
         Store* s = create_store(20, 8 * MB, STO_DATA, STA_PRIMARY);
         drop_store(s->store_no);
         if (round % 4 == 3) free_droped_stores(true);
     }},
    {"save_and_state",
     [](int round) {
         set_store_hot(changed, round % 100);
         save_store_ctl(changed, true);
         set_store_state(changed->store_no, round % 2 ? STA_MIRROR : STA_PRIMARY);
     }},
};

class StoreLogFullCase : public StoreLogFull, public testing::WithParamInterface<Change> {};

TEST_P(StoreLogFullCase, CheckpointsFinishWhileStoreChangesWaitForLogRoom) {
    // Its record shares directory block 0 with every store the changes make.
    ASSERT_EQ(store_rec_blk(changed->store_no), 0u);
    run_against_full_log(GetParam().run);
    // The directory holds the saved store's counter as the cache does
    // once a checkpoint ran with the log quiet.
    forcibly_checkpoint();
    EXPECT_EQ(dir(changed->store_no).lsn, changed->lsn);
}

INSTANTIATE_TEST_SUITE_P(Kinds, StoreLogFullCase, testing::ValuesIn(changes),
                         [](const testing::TestParamInfo<Change>& i) { return std::string(i.param.name); });

}  // namespace
