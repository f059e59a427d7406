// Row and index changes on a log kept full: a heap change holds its data
// block X, a B-tree change its leaf (a split the whole path it adopts) while
// it logs, and the checkpoint that frees a log file flushes those blocks.
// Each case runs its changes, one short transaction a round, against a
// filler that keeps the log at its limit, and must end.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

#include "access/btree/btree.h"
#include "heap_util.h"
#include "log_full.h"
#include "storage/ctl/ctl.h"
#include "txn/ckpt/ckpt.h"

namespace {

constexpr int64_t WRITE_LAPS = 8 * 2 * 4 * MB;  // eight times round the log's files

// The heap fixture with the buffer threads, the real checkpoint and blocks
// written after their records, on a log of two 4 MB files.
class RowLogFull : public HeapTest {
protected:
    RowLogFull() {
        g_buff_log = xlog_buff_ops();
        CtlEdit{}->state = CTL_OPEN;
        set_xlog_info(env.paths, 4 * MB);
        save_ctl_all();
        start_buff_threads();
        set_ckpt_ops(CkptOps{save_store_ctls, nullptr, nullptr, nullptr});
        forcibly_checkpoint();
    }
    ~RowLogFull() override { set_ckpt_ops(CkptOps{}); }

    // Runs change in a writing command of a transaction that commits,
    // once a round, on a thread attached to a transaction of its own. A
    // transaction the log fails for holding it back (the filler never
    // yields) is rolled back, as a session's would be, and undo takes its
    // round back from the test's model.
    static void run(const std::function<void(int)>& change, const std::function<void()>& undo) {
        run_against_full_log(WRITE_LAPS, [] { return std::make_unique<zvt::TxnThd>(); }, [&](int i) {
            try {
                begin_command(false);
                change(i);
                commit_trans();
            } catch (const RkError&) {
                if (curr_thd()->err.row != ERR_XLOG_HELD) throw;
                rollback_trans();
                free_trans_locks(0);
                undo();
            }
        });
    }
};

// The block and slot of a row position.
std::pair<int, int> at(uint64_t pos) {
    return {static_cast<int>(row_pos_blk(pos)), static_cast<int>(row_pos_slot(pos))};
}

// A row of one 300-byte field that varies with n.
std::vector<uint8_t> heap_row(int n) { return make_test_row({big(300, static_cast<char>('a' + n % 26))}); }

TEST_F(RowLogFull, HeapInsertsUpdatesAndDeletesEnd) {
    // Each row's position and the value its last change left (-1: deleted).
    std::vector<std::pair<uint64_t, int>> rows, before;
    std::mt19937 rng(7);
    run(
        [&](int round) {
            before = rows;
            std::vector<uint8_t> r = heap_row(round);
            RowId id{};
            ASSERT_EQ(insert_heap_row(heap, r.data(), 0, &id), HEAP_OK);
            rows.emplace_back(id.pos, round);
            for (int k = 0; k < 4; ++k) {
                auto& [pos, val] = rows[rng() % rows.size()];
                if (val < 0) continue;
                std::vector<uint8_t> u = heap_row(round + k + 1);
                const auto [blk, slot] = at(pos);
                ASSERT_EQ(update_heap_row(heap, blk, slot, u.data()), HEAP_OK);
                val = round + k + 1;
            }
            if (round % 4 == 3) {
                auto& [pos, val] = rows[rng() % rows.size()];
                const auto [blk, slot] = at(pos);
                ASSERT_EQ(delete_heap_row(heap, blk, slot), val < 0 ? HEAP_NO_ROW : HEAP_OK);
                val = -1;
            }
        },
        [&] { rows = before; });
    // Every row reads back as its last change left it.
    begin_command(true);
    for (const auto& [pos, val] : rows)
        ASSERT_EQ(visible(pos), val < 0 ? Vals{} : Vals{big(300, static_cast<char>('a' + val % 26))}) << pos;
}

TEST_F(RowLogFull, HeapSpaceReclaimsEnd) {
    // The row kept each round and its value.
    std::vector<std::pair<uint64_t, int>> kept;
    size_t kept_before = 0;
    run(
        [&](int round) {
            kept_before = kept.size();
            // Eight rows, all but one deleted; the earlier rounds' deletes
            // committed and reclaimed, page by page.
            std::vector<uint64_t> placed;
            for (int k = 0; k < 8; ++k) {
                std::vector<uint8_t> r = heap_row(round * 8 + k);
                RowId id{};
                ASSERT_EQ(insert_heap_row(heap, r.data(), 0, &id), HEAP_OK);
                placed.push_back(id.pos);
            }
            kept.emplace_back(placed[0], round * 8);
            for (int k = 1; k < 8; ++k) {
                const auto [blk, slot] = at(placed[k]);
                ASSERT_EQ(delete_heap_row(heap, blk, slot), HEAP_OK);
            }
            int32_t cursor = -1;
            ASSERT_GE(reclaim_heap_space(heap, curr_trans()->tid, &cursor, 1000), 0);
        },
        [&] { kept.resize(kept_before); });
    // The rows kept read back.
    begin_command(true);
    for (const auto& [pos, val] : kept)
        ASSERT_EQ(visible(pos), Vals{big(300, static_cast<char>('a' + val % 26))}) << pos;
}

// A leaf tuple of one CHAR key of 200 bytes led by key.
std::vector<uint8_t> leaf_row(uint32_t key, uint64_t pos) {
    std::string k = std::to_string(1000000000u + key);
    k.resize(200, 'k');
    std::vector<uint8_t> t(BT_LROW_HDR + 2 + k.size());
    std::memcpy(t.data(), &pos, 8);
    const uint16_t len = static_cast<uint16_t>(t.size());
    const int16_t off = BT_LROW_HDR + 2;
    std::memcpy(t.data() + 8, &len, 2);
    std::memcpy(t.data() + BT_LROW_HDR, &off, 2);
    std::memcpy(t.data() + off, k.data(), k.size());
    return t;
}

TEST_F(RowLogFull, BtreeInsertsSplitsAndDeletesEnd) {
    Store* let = create_store(0, 8 * MB, STO_DATA, STA_PRIMARY);
    const uint8_t types[1] = {static_cast<uint8_t>(TypeID::Char)};
    std::mt19937 rng(11);
    std::vector<std::vector<uint8_t>> live;
    // Let changes are logged and never undone: a failed round keeps what it
    // changed.
    run(
        [&](int round) {
            for (int k = 0; k < 4; ++k) {
                std::vector<uint8_t> t = leaf_row(static_cast<uint32_t>(rng()), uint64_t(round) * 4 + k + 1);
                ASSERT_EQ(btlet_insert(let, reinterpret_cast<const BtLRow*>(t.data()), types, 1), BT_OK);
                live.push_back(std::move(t));
            }
            const size_t gone = rng() % live.size();
            bool found = false;
            ASSERT_EQ(btlet_delete(let, reinterpret_cast<const BtLRow*>(live[gone].data()), types, 1, &found), BT_OK);
            EXPECT_TRUE(found);
            live.erase(live.begin() + static_cast<std::ptrdiff_t>(gone));
        },
        [] {});
    // Splits happened, and every entry still there is found once.
    EXPECT_GE(let->root_blk_no, 1);
    EXPECT_EQ(btlet_count_irow_num(let), static_cast<int>(live.size()));
}

}  // namespace
