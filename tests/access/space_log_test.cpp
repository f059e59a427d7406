// The tablespace records through the real log: a tablespace whose files
// were lost is rebuilt by rolling the log forward, byte for byte.
#include <gtest/gtest.h>

#include "access_util.h"
#include "runtime/guard.h"
#include "runtime/sys_state.h"
#include "txn/log/xlog.h"
#include "txn/log/xlog_replay.h"

using namespace zv::access;

namespace {

class SpaceLog : public AccessTest {
protected:
    const std::vector<std::string> paths{"/REDO/REDO1.LOG", "/REDO/REDO2.LOG"};

    SpaceLog() {
        // Detaches the sink behind placed_records(), so records go to the redo log created below;
        // the test later checks that the sink stayed empty.
        set_xlog_put(nullptr);
        init_redo_mgr();
        create_redo_log(paths, 4 * MB);
        open_redo_log(XlogOpen{paths, 0, 0, 0, 0});
    }
    ~SpaceLog() override {
        close_redo_log(false);
        sys_state = SYS_STARTING;
    }
};

}  // namespace

TEST_F(SpaceLog, LostTablespaceIsRebuiltByRollForward) {
    // Capped at its own size, because add_space_file refuses a new file while the last one can
    // still grow.
    TFile first{"/DATA/R1.DBF", 64 * MB, 64 * MB, 64 * MB};
    Tablespace* s = create_tablespace("R", &first, 1, SPACE_DATA, 0);
    ASSERT_NE(s, nullptr);
    const uint32_t id = s->id;
    TFile second{"/DATA/R2.DBF", -1, 64 * MB, 64 * MB};
    ASSERT_EQ(add_space_file("R", &second), 1);
    {
        MutexGuard g(&s->mutex);
        // Grows R2.DBF, the last file, from 64 MB to 128 MB, the size expected after the
        // roll-forward.
        ASSERT_EQ(append_data_space(s), 1);
    }
    std::vector<std::vector<uint8_t>> want;
    for (uint32_t b = 0; b < 4; ++b) want.push_back(block(s, b));
    // Copied out now, since s must not be used once close_all_space() has run.
    const uint32_t free_units = s->free_units;
    EXPECT_GT(get_x_put_pos(), 0u);
    EXPECT_TRUE(placed_records().empty()) << "records went past the log";

    // The process dies; the data files are lost; the log holds everything.
    close_redo_log(false);
    close_all_space();
    init_space_mgr();
    ::unlink(os("/DATA/R1.DBF").c_str());
    ::unlink(os("/DATA/R2.DBF").c_str());
    open_redo_log(XlogOpen{paths, 0, 0, 0, 0});
    // Five is a floor: creation, bitmap formatting, unit 0's allocation, the second file and the
    // growth each log at least one record.
    EXPECT_GE(xlog_rollforward(), 5u);

    Tablespace* r = get_tablespace(id);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->file_num, 2);
    EXPECT_EQ(zvs::size_of(os("/DATA/R2.DBF")), 128 * MB);
    for (uint32_t b = 0; b < 4; ++b) EXPECT_EQ(block(r, b), want[b]) << "bitmap block " << b;
    check_all_spaces();
    EXPECT_EQ(r->free_units, free_units);
}
