// Crashes around store creation and dropping: the file layer fails every
// write from the nth on, as if the process had died there; then the test
// restarts as the server does (tablespaces opened from the control file,
// the log rolled forward from the last checkpoint, dropped stores freed,
// the chains checked) and checks that the directory is consistent: the
// chains match the records, every store in use owns its units alone, and
// the stores that existed before the crash are intact.
#include <gtest/gtest.h>

#include <map>

#include "runtime/sys_state.h"
#include "storage/file/file_fault.h"
#include "storage/space/space_fmt.h"
#include "store_util.h"
#include "txn/log/xlog_replay.h"

namespace {

class StoreFault : public StoreSpaceTest, public testing::WithParamInterface<uint32_t> {
protected:
    std::vector<Store> before;

    StoreFault() {
        g_buff_log.flush_to = xlog_flush_to;
        CtlEdit{}->state = CTL_OPEN;
        set_xlog_info(env.paths, 4 * MB);
        save_ctl_all();
        for (uint32_t g : {11, 12}) before.push_back(*create_store(g, 8 * MB, STO_DATA, STA_PRIMARY));
        forcibly_checkpoint();
    }
    ~StoreFault() override { sys_state = SYS_STARTING; }

    // The stores work made, as far as it came.
    struct Made {
        uint32_t dropped[4];  // dropped at once
        uint32_t queued;
        uint32_t last;  // the store made last
    };
    static inline Made made{};

    // Creates, extends, queues, drops and frees stores, then waits until
    // the log holds it all.
    static void work() {
        made = Made{};
        Store* a = create_store(13, 16 * MB, STO_DATA, STA_PRIMARY);
        made.dropped[0] = a->store_no;
        Store* t = create_store(0, 8 * MB, STO_TEMP_FILE, STA_PRIMARY);
        made.dropped[1] = t->store_no;
        made.dropped[2] = append_store(t)->store_no;
        Store* b = create_store(14, 8 * MB, STO_DATA, STA_MIRROR);
        made.queued = b->store_no;
        delay_drop_store(b->store_no);
        drop_store(a->store_no);
        drop_stores(t->store_no);
        free_droped_stores(true);
        Store* c = create_store(15, 32 * MB, STO_DATA, STA_PRIMARY);
        made.dropped[3] = c->store_no;
        drop_store(c->store_no);
        made.last = create_store(16, 8 * MB, STO_LOB, STA_PRIMARY)->store_no;
        flush_redo_log(0);
    }

    // Every thread stops (the buffer threads write what is dirty, unless
    // the crash came first), what memory held is forgotten, and the
    // database opens again as the start-up opens it.
    void restart() {
        stop_ckpt_thd();
        stop_buff_thds();
        stop_wb_thds();
        stop_lbuff_thds();
        threads = false;
        close_redo_log(false);
        fault_stop();
        reopen_files();
        data = get_tablespace(DATA_SPACE_ID);
        ASSERT_NE(data, nullptr);
        start_buff_threads();
        start_ckpt_thd();
        clr_repaired_flags();
        xlog_rollforward();
        sys_state = SYS_STARTING;
        check_all_spaces();
        free_droped_stores(true);
    }

    // Every store in use owns units set in its space's bitmap, and no unit
    // is owned twice.
    static void expect_units_owned() {
        std::map<std::pair<uint32_t, uint32_t>, uint32_t> owner;
        const uint32_t per = store_recs_per_blk();
        for (uint32_t b = 0;; ++b) {
            std::vector<Store> recs(per);
            {
                BuffGuard g(sys_space, b, BUF_LOCK_S);
                if (!g.b) break;
                std::memcpy(static_cast<void*>(recs.data()), g.page() + 8, per * sizeof(Store));
            }
            for (const Store& s : recs) {
                if (s.store_no < STO_FIRST || s.blk_num == 0) continue;
                const Tablespace* sp = get_tablespace(s.space_id);
                ASSERT_NE(sp, nullptr) << s.store_no;
                for (uint32_t u = s.chunk_no; u < s.chunk_no + s.blk_num / blks_per_unit(); ++u) {
                    EXPECT_TRUE(unit_taken(sp, u)) << "store " << s.store_no << " unit " << u;
                    auto [it, fresh] = owner.emplace(std::make_pair(s.space_id, u), s.store_no);
                    EXPECT_TRUE(fresh) << "unit " << u << " of stores " << it->second << " and " << s.store_no;
                }
            }
        }
    }
};

}  // namespace

TEST_P(StoreFault, DirectoryIsConsistentAfterACrash) {
    FaultPlan plan;
    plan.call = FileCall::write;
    plan.nth = GetParam();
    plan.crash = true;
    fault_start(plan);
    const bool done = raised(work) == -1;
    restart();
    testing::internal::CaptureStdout();
    check_stores();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Check delay drop store queue...ok.\r\nCheck droped store queue...ok.\r\n"
              "Check free store queue...ok.\r\n");
    expect_units_owned();
    for (const Store& s : before) {
        Store now;
        get_store(s.store_no, now);
        now.flags &= static_cast<uint8_t>(~STO_REPAIRED);
        EXPECT_TRUE(same(now, s)) << s.store_no;
    }
    // Work the log holds whole is all there.
    if (done) {
        // Numbers come back once freed: the last store may have one.
        for (uint32_t no : made.dropped) {
            if (no != made.last) {
                EXPECT_EQ(get_store(no), nullptr) << no;
            }
        }
        Store q;
        get_store(made.queued, q);
        EXPECT_EQ(store_state(&q), STA_MIRROR);
        EXPECT_NE(q.flags2 & STO_DELAY_DROP, 0);
        Store* last = get_store(made.last);
        ASSERT_NE(last, nullptr);
        EXPECT_EQ(last->gsto_no, 16u);
    }
    // The restarted directory takes new stores, and work runs again.
    EXPECT_EQ(raised(work), -1) << err_text();
    expect_units_owned();
}

// Crash points from the first write of the work (about 20 writes) to the
// blocks written when the threads stop, and past everything.
INSTANTIATE_TEST_SUITE_P(Writes, StoreFault, testing::Values(1u, 3u, 7u, 12u, 16u, 19u, 22u, 26u, 40u, 1000u));
