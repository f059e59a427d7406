// Checkpoints: what the forced one records, the two phases of the periodic
// one, and an error inside leaving the control header as it was.
#include <gtest/gtest.h>

#include "log_util.h"

namespace {

struct Calls {
    std::vector<XTrans> active;
    uint64_t trans_min = XPOS_NONE;
    std::vector<uint64_t> flushed;  // positions given to flush_buffs
    bool flush_fails = false;
};
Calls* calls = nullptr;

CkptOps test_ops() {
    CkptOps o{};
    o.trans_min_xpos = [] { return calls->trans_min; };
    o.active_trans = [](XTrans* out, uint32_t max) {
        for (uint32_t i = 0; i < calls->active.size() && i < max; ++i) out[i] = calls->active[i];
        return static_cast<uint32_t>(calls->active.size());
    };
    o.flush_buffs = [](uint64_t pos) {
        if (calls->flush_fails) rk_throw(LV_ERROR, ERR_WRITE_BLK, 3u, "/DATA/X.DBF", "Input/output error");
        calls->flushed.push_back(pos);
    };
    return o;
}

}  // namespace

class CkptTest : public LogTest {
protected:
    Calls c;
    CkptTest() {
        calls = &c;
        set_ckpt_ops(test_ops());
        open_log(4 * 1024 * 1024);
        std::vector<uint8_t> r = make_rec(X_SET_BLK, 1000, 1);
        reg_redo_item(r.data(), 1000);
    }
    ~CkptTest() override { calls = nullptr; }

    // The checkpoint record at pos.
    std::vector<XTrans> record_at(uint64_t pos) {
        const Got g = read_rec(1, &pos);
        const int n = xlog_ckpt_count(g.rec, g.len);
        EXPECT_GE(n, 0);
        std::vector<XTrans> out;
        for (int i = 0; i < n; ++i) out.push_back(xlog_ckpt_trans(g.rec, i));
        return out;
    }
};

// The forced checkpoint lists the active transactions and makes its record
// the roll-forward start; the repair position is the oldest first position
// of a transaction, or the end of the log before the record when no
// transaction logged (a read-only one is listed but holds nothing).
TEST_F(CkptTest, ForcedRecordsItsPositionAndTheOldestNeeded) {
    struct Case {
        std::vector<XTrans> active;
        uint64_t trans_min;  // XPOS_NONE: the end before the record
    } cases[] = {
        {{}, XPOS_NONE},
        {{{0, 7, 7}, {3, 90, 8}}, 500},
        {{{0, 9, 9}}, XPOS_NONE},
    };
    for (const Case& k : cases) {
        c.active = k.active;
        c.trans_min = k.trans_min;
        c.flushed.clear();
        const uint64_t before = get_x_put_pos();
        forcibly_checkpoint();
        EXPECT_EQ(ctl_chkpt(), before);
        EXPECT_EQ(ctl_repair(), k.trans_min == XPOS_NONE ? before : k.trans_min);
        const uint64_t rec_len = xlog_ckpt_len(static_cast<uint32_t>(k.active.size()));
        EXPECT_EQ(get_x_put_pos(), before + rec_len + 4);
        EXPECT_GE(get_curr_xwpos(), before + rec_len + 4);
        ASSERT_EQ(c.flushed.size(), 1u);
        EXPECT_EQ(c.flushed[0], before + rec_len + 4);
        const std::vector<XTrans> got = record_at(before);
        ASSERT_EQ(got.size(), k.active.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].origin_node, k.active[i].origin_node);
            EXPECT_EQ(got[i].origin_id, k.active[i].origin_id);
            EXPECT_EQ(got[i].own_id, k.active[i].own_id);
        }
    }
}

// After a forced checkpoint the first periodic run only makes a record; the
// second writes what was dirty before that record and makes it the
// roll-forward start. A forced checkpoint between resets the cycle.
TEST_F(CkptTest, PeriodicRunsWorkInTwoPhases) {
    forcibly_checkpoint();
    const uint64_t forced_at = ctl_chkpt();
    const uint64_t forced_repair = ctl_repair();
    c.flushed.clear();

    c.trans_min = 300;
    const uint64_t r1 = get_x_put_pos();
    smoothly_checkpoint();
    EXPECT_EQ(ctl_chkpt(), forced_at);
    EXPECT_EQ(ctl_repair(), forced_repair);
    EXPECT_TRUE(c.flushed.empty());
    EXPECT_EQ(record_at(r1).size(), 0u);

    c.trans_min = 400;
    smoothly_checkpoint();
    EXPECT_EQ(ctl_chkpt(), r1);
    EXPECT_EQ(ctl_repair(), 300u);
    EXPECT_EQ(c.flushed, std::vector<uint64_t>{r1});

    forcibly_checkpoint();
    const uint64_t after_forced = ctl_chkpt();
    c.flushed.clear();
    smoothly_checkpoint();
    EXPECT_EQ(ctl_chkpt(), after_forced);
    EXPECT_TRUE(c.flushed.empty());
}

// A checkpoint that fails keeps the previous positions, and the next one
// can run.
TEST_F(CkptTest, ErrorKeepsThePreviousPositions) {
    forcibly_checkpoint();
    const uint64_t chkpt = ctl_chkpt();
    c.flush_fails = true;
    EXPECT_EQ(raised([] { forcibly_checkpoint(); }), ERR_WRITE_BLK);
    EXPECT_EQ(ctl_chkpt(), chkpt);
    c.flush_fails = false;
    forcibly_checkpoint();
    EXPECT_GT(ctl_chkpt(), chkpt);
}
