// Index-organized lets across a crash: the log may end anywhere between
// the records one change places, and the repair must still undo what the
// unfinished transaction left. An insert that splits its leaf places the
// row's undo record, then the split as one group; a crash may keep the
// undo record and the logged move of the store's append block, and lose
// the group, so that the block the split took was never formatted.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "access/iot/iot.h"
#include "access/row/row_fmt.h"
#include "btree_util.h"
#include "txn/log/xlog_read.h"

using namespace zv::access;

namespace {

class IotLet : public TableTest {
protected:
    int32_t cols[1] = {0};
    uint8_t types[1] = {static_cast<uint8_t>(TypeID::Integer)};
    const IotKeyDef kd{1, cols, types};
    uint32_t let_no = 0;
    uint64_t next_rec_id = 1;

    IotLet() {
        init_btree_xlog();
        init_iot_xlog();
        set_xlog_info(env.paths, 4 * MB);
        CtlEdit{}->state = CTL_OPEN;
        save_ctl_all();
        const uint32_t gsto = create_gstore(44, 1, 8 * MB, STO_DATA);
        uint16_t node;
        get_major_info(gsto, &node, &let_no);
    }
    Store* let() { return get_store(let_no); }

    // Inserts the row of key k (padded, so that a leaf holds a few dozen).
    IotRowRef insert(int32_t k) {
        Record* r = new_record(curr_mem(), 2);
        var_set<int32_t>(&record_cells(r)[0], k);
        const std::string pad(300, static_cast<char>('a' + k % 26));
        SetStrVar(&record_cells(r)[1], pad.data(), static_cast<uint32_t>(pad.size()));
        IotRowRef at{};
        EXPECT_EQ(insert_iot_row(let(), make_iot_row(r), next_rec_id++, kd, &at), IOT_OK);
        return at;
    }
    bool visible(IotRowRef at) {
        RowImage img;
        copy_vi_brow(let(), &at, img);
        return !img.empty();
    }

    // The position of the first record of type at or after pos.
    static uint64_t next_of(uint8_t type, uint64_t pos) {
        for (;;) {
            const uint64_t at = pos;
            uint16_t len = 0;
            const uint8_t* r = read_x(1, &pos, &len);
            if (!r) return 0;
            if (xlog_rec_type(r) == type) return at;
        }
    }

    // Spoils a byte inside the record at pos in its log file, as a write
    // torn there leaves it: the record no longer reads back.
    void spoil_log_at(uint64_t pos) {
        const uint64_t file_size = 4 * MB;
        const std::string path = os(env.paths[(pos / file_size) % 2]);
        const int fd = ::open(path.c_str(), O_RDWR);
        ASSERT_GE(fd, 0) << path;
        const off_t off = static_cast<off_t>(pos % file_size + 2 + XLOG_HDR_SIZE);
        uint8_t b = 0;
        EXPECT_EQ(::pread(fd, &b, 1, off), 1);
        b ^= 0x5A;
        EXPECT_EQ(::pwrite(fd, &b, 1, off), 1);
        ::close(fd);
    }

    // Commits rows one a transaction until an insert splits the leaf, and
    // returns that row, its transaction still open; from: the end of the
    // log before it.
    IotRowRef insert_until_split(std::vector<IotRowRef>& committed, uint64_t* from) {
        for (int32_t k = 1; k < 200; ++k) {
            const int hot = let()->hot_blk_no;
            *from = get_x_put_pos();
            const IotRowRef at = insert(k);
            if (k > 1 && let()->hot_blk_no != hot) return at;
            committed.push_back(at);
            commit_trans();
            begin_command(false);
        }
        ADD_FAILURE() << "no split";
        return IotRowRef{};
    }

    void recover() {
        reopen_files();
        init_ov_mgr();
        repair_database();
        clr_repaired_flags();
    }
};

// A rolled-back insert that split its leaf into a new one: the undo finds
// the row from the split leaf its undo record names.
TEST_F(IotLet, RollbackOfAnInsertThatSplitFindsTheRowInTheNewLeaf) {
    std::vector<IotRowRef> committed;
    uint64_t from = 0;
    IotRowRef split_row = insert_until_split(committed, &from);
    ASSERT_NE(split_row.blk, 0) << "the row went to the new leaf";
    rollback_trans();
    begin_command(false);
    EXPECT_EQ(iotlet_check(let(), kd), "");
    for (const IotRowRef& at : committed) EXPECT_TRUE(visible(at)) << at.rec_id;
    EXPECT_FALSE(visible(split_row));
    ASSERT_TRUE(iot_find_row(let(), &split_row)) << "the row stays, marked deleted";
}

// Rows committed one a transaction until an insert splits the leaf; the
// crash keeps that insert's undo record and loses the split's group. The
// repair finds no row to undo where the undo record points, and the let
// holds the committed rows.
TEST_F(IotLet, ACrashThatLosesALeafSplitKeepsItsUndoRecordHarmless) {
    std::vector<IotRowRef> committed;
    uint64_t from = 0;
    const IotRowRef split_row = insert_until_split(committed, &from);
    ASSERT_NE(split_row.blk, 0) << "the row went to the new leaf";
    flush_redo_log(0);
    const uint64_t undo_at = next_of(X_UNDO_IOT_INS, from);
    const uint64_t head_at = next_of(X_GRP_HEAD, from);
    const uint64_t tail_at = next_of(X_GRP_TAIL, from);
    ASSERT_NE(undo_at, 0u);
    ASSERT_LT(undo_at, head_at) << "the undo record goes before the split's group";
    ASSERT_LT(head_at, tail_at);

    close_redo_log(false);
    spoil_log_at(tail_at);
    ASSERT_EQ(raised([&] { recover(); }), -1) << err_text();
    ASSERT_NE(let(), nullptr);
    ASSERT_FALSE(trans()->active) << "the repair ended the crashed transaction";
    begin_command(false);
    EXPECT_EQ(iotlet_check(let(), kd), "");
    for (const IotRowRef& at : committed) EXPECT_TRUE(visible(at)) << at.rec_id;
    IotRowRef lost{0, 0, split_row.rec_id};
    EXPECT_FALSE(iot_find_row(let(), &lost)) << "the lost split's row, sought from the first leaf";
    EXPECT_EQ(iotlet_get_irow_num(let()), committed.size() + 1) << "the sentinel and the committed rows";
}

}  // namespace
