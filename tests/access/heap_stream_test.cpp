// Bulk load through memory stores: rows placed in block images, split rows
// whose tails wait in the image's overflow buffer, images shipped by tasks
// of the task pool to the copy of the chain's last global store, the
// loader waiting while both images ship, a failed copy reported at the
// next hand-over, and loaded rows read back through the heap scan, also
// after a crash that left their blocks only in the log.
#include <gtest/gtest.h>

#include <atomic>

#include "access/gstore/gstore.h"
#include "access/gstore/gstore_node.h"
#include "access/gstore/gstore_xlog.h"
#include "access/heap/heap_int.h"
#include "access/heap/heap_scan.h"
#include "access/heap/heap_stream.h"
#include "heap_util.h"
#include "runtime/sys_state.h"
#include "runtime/task_schedule.h"
#include "txn/log/xlog_image.h"
#include "txn/log/xlog_replay.h"
#include "txn/txn_upcalls.h"
#include "types/type_var.h"

using namespace zv::access;

namespace {

constexpr int GSTORE_UNIT = 8 * MB;

// The loaded table: an INTEGER and a varying CHAR.
const Field cols[] = {{"ID", type_num(TypeID::Integer), false, true, false, false, 0, 4},
                      {"V", type_num(TypeID::Char), true, false, false, false, 60000, 60000}};

class BulkLoad : public HeapTest {
protected:
    Field fields[2] = {cols[0], cols[1]};
    uint32_t first[1] = {0};
    StreamTable table{fields, first, 0};
    StreamBuffer sb{};
    int32_t saved_workers = g_task_thd_num;

    BulkLoad() {
        // Blocks reach their files only after their log records: the
        // restart finds what the log holds.
        g_buff_log = xlog_buff_ops();
        set_xlog_info(env.paths, 4 * MB);
        TFile m{"/DATA/GSYS1.DBF", -1, 64 * MB, 64 * MB};
        EXPECT_NE(create_tablespace("GSYS1", &m, 1, SPACE_MASTER, 1), nullptr);
        CtlEdit{}->state = CTL_OPEN;
        save_ctl_all();
        set_gsto_cluster(nullptr);
        set_gsto_remote(GStoreRemote{});
        init_gstore_mgr();
        init_gstore_xlog();
        // Room for the members' copies, and for the overflow stores that
        // copies writing long rows at once may add.
        TFile grow{"/DATA/D1.DBF", -1, 0, 0};
        EXPECT_EQ(chg_space_file_attr("D1", &grow), 1);
        first[0] = create_gstore(40, 1, GSTORE_UNIT, STO_DATA);
        // Two workers that wait until the server runs.
        init_thd_mgr();
        g_txn_up = txn_upcalls();
        *task_runner_slot(TASK_STREAM_SYNC) = do_stream_sync;
        g_task_thd_num = 2;
        set_task_pool_times(TaskPoolTimes{20, 100000, 300000});
        init_task_pool();
        begin_command(false);
    }
    ~BulkLoad() override {
        set_sys_state(SYS_RUNNING);
        stop_task_thds();
        EXPECT_TRUE(zvt::eventually([] {
            MutexGuard g(&thd_spin);
            return thd_list.next == &thd_list;
        }));
        set_sys_state(SYS_STARTING);
        g_txn_up = TxnUpcalls{};
        *task_runner_slot(TASK_STREAM_SYNC) = nullptr;
        g_task_thd_num = saved_workers;
        set_gsto_cluster(nullptr);
        init_gstore_mgr();
    }

    // Row i: its number and a text of a length that varies with i, every
    // seventh one longer than a block holds.
    static Vals row_of(int i) {
        std::string v(static_cast<size_t>(i % 7 == 3 ? 9000 + i : 20 + i * 37 % 900), '\0');
        for (size_t k = 0; k < v.size(); ++k) v[k] = static_cast<char>('a' + (i + k * 3) % 26);
        const int32_t id = i;
        return {std::string(reinterpret_cast<const char*>(&id), 4), v};
    }
    static Record* record_of(const Vals& v) {
        Record* r = new_record(curr_mem(), 2);
        SetStrVar(&record_cells(r)[0], v[0]->data(), 4);
        SetStrVar(&record_cells(r)[1], v[1]->data(), static_cast<uint32_t>(v[1]->size()));
        return r;
    }
    void load(int from, int to) {
        for (int i = from; i < to; ++i) insert_heap_table_stream(table, record_of(row_of(i)), &sb);
    }

    // The copy of g on this node.
    static Store* copy_of(uint32_t g) {
        GStore r{};
        EXPECT_TRUE(get_gstore(g, &r));
        return get_store(r.store_no[0]);
    }
    // Every row of the chain's copies, member by member, with its writer.
    std::vector<Vals> chain_rows(std::vector<uint64_t>* writers = nullptr) {
        std::vector<Vals> out;
        for (uint32_t g = first[0]; g != 0;) {
            HeapScan sc;
            heap_scan_begin(sc, copy_of(g));
            while (heap_scan_next(sc)) {
                out.push_back(row_vals(sc.row));
                if (writers) writers->push_back(row_writer(sc.row.data()));
            }
            GStore r{};
            EXPECT_TRUE(get_gstore(g, &r));
            g = r.next_no;
        }
        return out;
    }
    static std::vector<Vals> rows_between(int from, int to) {
        std::vector<Vals> out;
        for (int i = from; i < to; ++i) out.push_back(row_of(i));
        return out;
    }
    static uint32_t count(MStore& m, uint32_t MStore::*field) {
        MutexGuard l(&m.mutex);
        return m.*field;
    }
};

}  // namespace

TEST_F(BulkLoad, LongRowKeepsItsTailInTheOverflowBuffer) {
    init_stream_buffer(&sb, curr_mem(), 0, 2);
    MStore& m = sb.ms[0];
    RowId id{};
    std::vector<uint8_t> small = make_test_row({"x"});
    ASSERT_EQ(insert_heap_row_memory(&m, small.data(), 0, &id), HEAP_OK);
    EXPECT_EQ(id.pos, 0u);
    EXPECT_EQ(row_writer(small.data()), trans()->tid) << "stamped with the loading transaction";
    // Longer than the block's room: a head of at least a quarter block,
    // the rest from head byte h - 8 in the buffer, named by the head.
    const std::vector<uint8_t> long_row = make_test_row({std::string(20000, 'q') + "end"});
    std::vector<uint8_t> row = long_row;
    ASSERT_EQ(insert_heap_row_memory(&m, row.data(), 0, &id), HEAP_OK);
    EXPECT_EQ(id.pos, 1u) << "block 0, slot 1";
    EXPECT_EQ(id.extra, 0u);
    EXPECT_NE(m.flags & MSTORE_HAS_OV, 0);
    uint32_t h;
    const uint8_t* head = blk_tup(m.blocks, 1, &h);
    ASSERT_NE(head, nullptr);
    EXPECT_TRUE(row_has_ov(head));
    EXPECT_GE(h, blk_size() / 4);
    const uint32_t tail = static_cast<uint32_t>(long_row.size()) - h + 8;
    EXPECT_EQ(head_ov_id(head, h), uint64_t{tail} << 32 | 0);
    EXPECT_EQ(m.ov_used, tail);
    EXPECT_EQ(std::memcmp(m.ov_buf, long_row.data() + h - 8, tail), 0);
    EXPECT_EQ(std::memcmp(head + ROW_STAMP + 2, row.data() + ROW_STAMP + 2, h - 8 - ROW_STAMP - 2), 0)
        << "the head is the row's start";
    EXPECT_EQ(row, [&] {
        std::vector<uint8_t> r = long_row;
        std::memcpy(r.data() + 6, row.data() + 6, 12);
        return r;
    }()) << "the caller's row is given back whole";
    EXPECT_EQ(m.rows, 2u);
    EXPECT_EQ(page_stamp(m.blocks), m.counter);
    // The image fills up: the next rows go to block 1, then no room is left.
    int full = HEAP_OK;
    int placed = 0;
    while (full == HEAP_OK && placed < 100) {
        row = long_row;
        full = insert_heap_row_memory(&m, row.data(), 0, &id);
        ++placed;
    }
    EXPECT_EQ(full, HEAP_FULL);
    EXPECT_EQ(id.pos, ~uint64_t{0});
    EXPECT_EQ(m.cur_blk, 1);
    // A row above 64 KB is refused.
    std::vector<uint8_t> huge = make_test_row({std::string(65535, 'h')});
    EXPECT_EQ(raised_row([&] { insert_heap_row_memory(&sb.ms[1], huge.data(), 0, &id); }), ERR_REC_LEN);
}

TEST_F(BulkLoad, SmallLoadShipsAtTheEndOnlyAndEveryRowReadsBack) {
    set_sys_state(SYS_RUNNING);
    init_stream_buffer(&sb, curr_mem(), 0, 8);
    load(0, 12);
    EXPECT_EQ(count(sb.ms[0], &MStore::copies), 0u) << "nothing ships before the image is full";
    EXPECT_EQ(copy_of(first[0])->hot_blk_no, -1);
    finish_stream_load(table, &sb);
    EXPECT_EQ(count(sb.ms[0], &MStore::copies), 1u) << "one task for the one copy";
    EXPECT_EQ(count(sb.ms[0], &MStore::finished), 1u);
    EXPECT_EQ(count(sb.ms[1], &MStore::copies), 0u);
    std::vector<uint64_t> writers;
    EXPECT_TRUE(chain_rows(&writers) == rows_between(0, 12));
    EXPECT_EQ(writers, std::vector<uint64_t>(12, 0)) << "loaded rows are written by no transaction";
    Store* s = copy_of(first[0]);
    EXPECT_EQ(s->row_num, 12u);
    EXPECT_NE(s->flags & STO_HAVE_OV, 0) << "row 3 keeps a tail as an overflow value";
    GStore head{};
    ASSERT_TRUE(get_gstore(first[0], &head));
    EXPECT_EQ(head.next_no, 0u) << "the end of a load adds no member";
}

TEST_F(BulkLoad, FullImagesShipToNewMembersWhileTheLoadGoesOn) {
    set_sys_state(SYS_RUNNING);
    init_stream_buffer(&sb, curr_mem(), 0, 6);
    ASSERT_EQ(raised_row([&] {
                  load(0, 100);
                  finish_stream_load(table, &sb);
              }),
              -1)
        << err_text();
    EXPECT_TRUE(chain_rows() == rows_between(0, 100));
    uint32_t members = 0;
    for (uint32_t g = first[0]; g != 0; ++members) {
        GStore r{};
        ASSERT_TRUE(get_gstore(g, &r));
        EXPECT_LE(copy_of(g)->hot_blk_no, 5) << "one image of 6 blocks per member";
        g = r.next_no;
    }
    EXPECT_GT(members, 2u);
}

TEST_F(BulkLoad, LoaderWaitsWhileBothImagesShip) {
    init_stream_buffer(&sb, curr_mem(), 0, 1);
    // The workers do not run yet: the first two full images stay queued,
    // and the third hand-over finds neither image free.
    zvt::Worker loader;
    std::atomic<int> loaded{0};
    auto done = loader.run([&] {
        begin_command(false);
        for (int i = 0; i < 60; ++i) {
            insert_heap_table_stream(table, record_of(row_of(i * 7 + 1)), &sb);
            loaded = i + 1;
        }
        finish_stream_load(table, &sb);
    });
    EXPECT_TRUE(zvt::eventually([&] { return count(sb.ms[1], &MStore::copies) == 1; }));
    EXPECT_TRUE(zvt::still_waiting(done));
    const int stuck = loaded.load();
    EXPECT_EQ(count(sb.ms[0], &MStore::copies), 1u);
    EXPECT_EQ(count(sb.ms[0], &MStore::finished), 0u);
    EXPECT_TRUE(zvt::still_waiting(done));
    EXPECT_EQ(loaded.load(), stuck);
    set_sys_state(SYS_RUNNING);
    done.get();
    EXPECT_EQ(loaded.load(), 60);
    std::vector<Vals> want;
    for (int i = 0; i < 60; ++i) want.push_back(row_of(i * 7 + 1));
    EXPECT_TRUE(chain_rows() == want);
}

TEST_F(BulkLoad, FailedCopyStopsTheLoadAtTheNextHandOver) {
    set_sys_state(SYS_RUNNING);
    // The head's copy is full but for its last block: an image of two
    // blocks does not fit it, the next member's copy takes one.
    Store* s = copy_of(first[0]);
    s->hot_blk_no = static_cast<int16_t>(s->blk_num - 2);
    init_stream_buffer(&sb, curr_mem(), 0, 2);
    int i = 0;
    const int row = raised_row([&] {
        for (;; ++i) insert_heap_table_stream(table, record_of(Vals{std::string(4, 'k'), std::string(1500, 'r')}), &sb);
    });
    EXPECT_EQ(row, ERR_DISK_SPACE);
    // Five rows a block: the first image ships after 10 rows, the second
    // after 20, and taking the first again raises.
    EXPECT_EQ(i, 20);
    EXPECT_EQ(s->hot_blk_no, s->blk_num - 2) << "the failed copy wrote nothing";
    EXPECT_EQ(s->row_num, 0u);
    EXPECT_TRUE(zvt::eventually([&] { return count(sb.ms[1], &MStore::finished) == 1; }));
    GStore head{};
    ASSERT_TRUE(get_gstore(first[0], &head));
    EXPECT_EQ(copy_of(head.next_no)->row_num, 10u) << "the second image reached the next member";
}

TEST_F(BulkLoad, LoadedRowsSurviveACrashOnceTheLoadEnded) {
    set_sys_state(SYS_RUNNING);
    init_stream_buffer(&sb, curr_mem(), 0, 4);
    load(0, 30);
    finish_stream_load(table, &sb);
    const std::vector<Vals> want = rows_between(0, 30);
    ASSERT_TRUE(chain_rows() == want);
    std::vector<std::pair<uint32_t, int16_t>> copies;  // store, append block
    for (uint32_t g = first[0]; g != 0;) {
        Store* s = copy_of(g);
        copies.emplace_back(s->store_no, s->hot_blk_no);
        const uint32_t last = store_blk(s, static_cast<uint32_t>(s->hot_blk_no));
        {
            // Never written: zeros on disk, which only a block being taken
            // into use may read.
            BlankPagesAllowed unwritten;
            EXPECT_EQ(blk_slot_count(block(data, last).data()), 0u) << "the block is still only in memory";
        }
        GStore r{};
        ASSERT_TRUE(get_gstore(g, &r));
        g = r.next_no;
    }
    ASSERT_GE(copies.size(), 2u);
    // The crash: whatever memory held is gone; the start-up opens the
    // tablespaces and rolls the log forward.
    close_redo_log(false);
    reopen_files();
    data = get_tablespace(DATA_SPACE_ID);
    xlog_rollforward();
    clr_repaired_flags();
    init_ov_mgr();
    init_gstore_mgr();
    const std::vector<Vals> got = chain_rows();
    EXPECT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want);
    uint32_t rows = 0;
    for (auto [store_no, hot] : copies) {
        const Store* s = get_store(store_no);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->hot_blk_no, hot);
        rows += s->row_num;
    }
    EXPECT_EQ(rows, 30u);
}
