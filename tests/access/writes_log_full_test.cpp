// Changes that hold a data block while they log, on a log kept full: a
// heap change or a locking scan's row stamp holds its data block X, a
// B-tree change its leaf (a split the whole path it adopts), an overflow or
// large-object change its bitmap or slot block, a global store change its
// directory blocks; the checkpoint that frees a log file flushes those
// blocks. Each case runs its changes, one short transaction a round,
// against a filler that keeps the log at its limit, and must end.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <string>

#include "access/btree/bt_int.h"
#include "access/btree/btree.h"
#include "access/lob/lob.h"
#include "access/heap/heap_scan.h"
#include "access/ov/ov.h"
#include "gstore_util.h"
#include "heap_util.h"
#include "log_full.h"
#include "storage/ctl/ctl.h"
#include "txn/ckpt/ckpt.h"
#include "txn/log/xlog_image.h"
#include "txn/trans/trans_xlog.h"

using namespace zv::access;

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

    static void run(const std::function<void(int)>& change, const std::function<void()>& undo) {
        run_trans_against_full_log(WRITE_LAPS, change, undo);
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

TEST_F(RowLogFull, RowsReplacedWholeEnd) {
    // Rows put back whole, as an undo or a copy does, in turn long (with a
    // tail) and short: a short image frees the long tail before it, one
    // bitmap step at a time, each holding the area's block 0 X while it
    // logs.
    constexpr int ROWS = 8;
    constexpr size_t LONG = 30000;
    std::vector<uint64_t> rows;
    std::vector<std::string> vals;
    begin_command(false);
    for (int i = 0; i < ROWS; ++i) {
        vals.push_back(big(LONG, static_cast<char>('a' + i)));
        rows.push_back(insert({vals.back()}));
    }
    commit_trans();
    run_against_full_log(
        2 * 2 * 4 * MB, [] { return std::make_unique<TestThd>(); },
        [&](int round) {
            const int i = round % ROWS;
            const bool lengthen = round / ROWS % 2 == 1;
            const std::string v = big(lengthen ? LONG + round : 100 + round, static_cast<char>('a' + round % 26));
            std::vector<uint8_t> image = make_test_row({v});
            const auto [blk, slot] = at(rows[i]);
            ASSERT_EQ(replace_heap_row_at(heap, blk, slot, image.data(), -1), HEAP_OK);
            vals[i] = v;
        },
        LOG_FULL_FILL, 8 * ROWS);
    for (int i = 0; i < ROWS; ++i) EXPECT_EQ(current(rows[i]), Vals{vals[i]}) << i;
}

TEST_F(RowLogFull, LockingScansEnd) {
    // Rows over a few pages; each round's transaction stamps every one of
    // them afresh, and a page's first stamp after a checkpoint logs its
    // image while the page is held X.
    constexpr int ROWS = 4000;
    begin_command(false);
    for (int k = 0; k < ROWS; ++k) insert({big(300, static_cast<char>('a' + k % 26))});
    commit_trans();
    run(
        [&](int) {
            HeapScan sc;
            ASSERT_EQ(heap_scan_begin(sc, heap, true, nullptr, nullptr), 0);
            int seen = 0;
            while (heap_scan_next(sc)) ++seen;
            ASSERT_EQ(seen, ROWS);
        },
        [] {});
}

TEST_F(RowLogFull, OverflowValuesEnd) {
    // Values stored and freed outside any row change, as space reclaims
    // and drops free them: each bitmap change holds the area's block 0 X
    // while it logs.
    std::vector<std::pair<uint64_t, std::string>> live;
    std::mt19937 rng(5);
    run(
        [&](int round) {
            const std::string v = big(2000 + rng() % 20000, static_cast<char>('a' + round % 26));
            live.emplace_back(insert_ov(reinterpret_cast<const uint8_t*>(v.data()), static_cast<uint32_t>(v.size())),
                              v);
            if (live.size() > 4) {
                const size_t gone = rng() % live.size();
                delete_ov(live[gone].first);
                live.erase(live.begin() + static_cast<std::ptrdiff_t>(gone));
            }
        },
        [] {});
    for (const auto& [id, v] : live) {
        std::string back(v.size(), '\0');
        ASSERT_EQ(copy_ov(id, reinterpret_cast<uint8_t*>(back.data()), static_cast<uint32_t>(v.size())), v.size());
        EXPECT_EQ(back, v);
    }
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

TEST_F(RowLogFull, BtreeBuildsEnd) {
    // One let filled again from nothing each round, as an index build or a
    // let split fills one: its blocks are still cached, dirty, from the
    // round before, and each is logged whole once filled.
    Store* let = create_store(0, 8 * MB, STO_DATA, STA_PRIMARY);
    constexpr uint32_t ROWS = 3000;
    run(
        [&](int round) {
            BtLetBuild b;
            open_btlet_build(b, store_node_id, let->store_no);
            for (uint32_t k = 0; k < ROWS; ++k) {
                const std::vector<uint8_t> t = leaf_row(k, uint64_t(round) * ROWS + k + 1);
                add_btlet_build(b, t.data(), static_cast<uint32_t>(t.size()));
            }
            close_btlet_build(b, 1);
            // Each build that ends holds every row, under levels above its
            // leaves (a round the log fails leaves its let half built).
            EXPECT_GE(let->root_blk_no, 1);
            EXPECT_EQ(btlet_count_irow_num(let), static_cast<int>(ROWS));
        },
        [] {});
}

// Waits until the log stands still within a megabyte of the end of the
// file after the one holding the current transaction's start record: the
// filler waits for room that start holds (log files of 4 MB).
void await_log_held() {
    const uint64_t held = (curr_trans()->first_xpos / (4 * MB) + 2) * 4 * MB;
    for (uint64_t seen = 0;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const uint64_t now = get_x_put_pos();
        if (now == seen && now + MB > held) return;
        seen = now;
    }
}

TEST_F(RowLogFull, TransactionsWithoutUndoEnd) {
    // A transaction that placed its start record and no undo record holds
    // the log from its start on; the filler's records are as long as its
    // end record, so the room left below the limit is shorter. Its end
    // record is placed as it commits, or as it is rolled back once the log
    // failed it for holding a file back.
    for (const bool fail : {false, true}) {
        int failed = 0;
        run_against_full_log(
            0, [] { return std::make_unique<zvt::TxnThd>(); },
            [&](int) {
                begin_command(false);
                try {
                    if (fail) {
                        // Asking for room waits until the log fails the
                        // transaction.
                        for (;;) {
                            XlogRoom room(BLK_MAX_SIZE);
                            std::this_thread::sleep_for(std::chrono::milliseconds(1));
                        }
                    }
                    await_log_held();
                    commit_trans();
                } catch (const RkError&) {
                    ASSERT_EQ(curr_thd()->err.row, ERR_XLOG_HELD);
                    rollback_trans();
                    ++failed;
                }
                free_trans_locks(0);
            },
            XTRANS_REC_SIZE, 3);
        EXPECT_EQ(failed, fail ? 3 : 0) << fail;
    }
}

TEST_F(RowLogFull, TransactionsHoldingTheLogEndAfterACheckpoint) {
    // A checkpoint placed while a transaction holds the log back frees no
    // room (the transaction's start stays needed) and takes the room kept
    // for a checkpoint record; the transaction's end record must still
    // find room, or no checkpoint after it could free any.
    run_against_full_log(
        0, [] { return std::make_unique<zvt::TxnThd>(); },
        [&](int) {
            begin_command(false);
            await_log_held();
            forcibly_checkpoint();
            commit_trans();
            free_trans_locks(0);
        },
        XTRANS_REC_SIZE, 3);
}

constexpr int64_t GSTORE_LAPS = 4 * 2 * 4 * MB;  // four times round the log's files
constexpr uint32_t OBJ = 50;             // an object of master group 1

// The global store fixture with large objects, the buffer threads, the
// real checkpoint and blocks written after their records.
class GStoreLogFull : public GStoreTest {
protected:
    GStoreLogFull() {
        init_xlog_image();
        init_trans_xlog();
        init_lob();
        g_buff_log = xlog_buff_ops();
        CtlEdit{}->state = CTL_OPEN;
        save_ctl_all();
        start_buff_threads();
        set_ckpt_ops(CkptOps{save_store_ctls, nullptr, nullptr, nullptr});
        forcibly_checkpoint();
    }
    ~GStoreLogFull() override {
        set_ckpt_ops(CkptOps{});
        set_loblet_init_bmp(nullptr);
    }
};

TEST_F(GStoreLogFull, ChainChangesEnd) {
    // Chains kept, each with the member appended to it, and before a round.
    std::vector<std::pair<uint32_t, uint32_t>> kept;
    size_t kept_before = 0;
    // The changes are not undone: the transaction places its start and end
    // records and holds their locks. A round the log fails is rolled back
    // with nothing to undo, its end record placed on a log kept full.
    run_trans_against_full_log(
        GSTORE_LAPS,
        [&](int round) {
            kept_before = kept.size();
            const uint32_t head = create_gstore(OBJ, 1, 8 * MB, STO_DATA);
            ASSERT_NE(head, 0u);
            GStore added{};
            const uint32_t member = append_gstore(head, head, &added);
            ASSERT_NE(member, 0u);
            // A few chains stay; the others are truncated or dropped and
            // their stores freed. Until one has stayed, every round keeps
            // its chain: on a loaded machine the rounds that reach their
            // end may all fall between the eighth ones.
            if (kept.size() < 4 && (round % 8 == 0 || kept.empty())) {
                kept.emplace_back(head, member);
            } else {
                if (round % 2) truncate_gstores(head);
                drop_gstores(head);
                free_droped_stores(true);
            }
        },
        [&] { kept.resize(kept_before); });
    ASSERT_FALSE(kept.empty());
    for (const auto& [head, member] : kept) {
        GStore last{};
        EXPECT_EQ(get_last_gstore(head, &last), member) << head;
        EXPECT_EQ(last.head_no, head);
    }
}

TEST_F(GStoreLogFull, DirectoryRepairsEnd) {
    // Each round numbers a record wrong in each of the directory's first
    // blocks, as a torn start-up could leave them; the check repairs and
    // logs each block whole while it holds it X.
    constexpr uint32_t BLKS = 4;
    const uint32_t per = gsto_recs_per_blk();
    run_against_full_log(GSTORE_LAPS, [] { return std::make_unique<TestThd>(); }, [&](int round) {
        for (uint32_t b = 0; b < BLKS; ++b) {
            const uint32_t index = b * per + 1 + static_cast<uint32_t>(round) % (per - 1);
            GStore r = dir(gsto_number(0, index));
            r.gsto_no = 7;
            BuffGuard g(gsys, b, BUF_LOCK_X);
            ASSERT_NE(g.b, nullptr);
            std::memcpy(g.page() + gsto_rec_off(index), &r, sizeof r);
        }
        testing::internal::CaptureStdout();
        check_gstores();
        ASSERT_EQ(testing::internal::GetCapturedStdout(), "Check master file(1) ... have error,repaired.\r\n");
    });
    testing::internal::CaptureStdout();
    check_gstores();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Check master file(1) ...ok.\r\n");
}

// Content of an object: byte i of version v.
std::string lob_bytes(size_t n, int v) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + v * 17) & 0xFF);
    return s;
}

// Whether every live object reads back whole as the model holds it.
void expect_lobs(const std::map<LobId, std::string>& live, const char* when) {
    for (const auto& [id, data] : live) {
        std::string back(data.size() + 1, '\0');
        ASSERT_EQ(read_lob(id, 0, back.data(), static_cast<int>(back.size())), static_cast<int>(data.size()))
            << when << " " << id;
        back.resize(data.size());
        EXPECT_EQ(back, data) << when << " " << id;
    }
}

TEST_F(GStoreLogFull, LargeObjectChangesEnd) {
    const uint32_t g = create_gstore(OBJ, 1, 8 * MB, STO_LOB);
    // Each live object's content.
    std::map<LobId, std::string> live, before;
    std::mt19937 rng(3);
    run_trans_against_full_log(
        GSTORE_LAPS,
        [&](int round) {
            // What the last round committed or its rollback left, at once:
            // an object the rounds leave unlike the model may be deleted
            // before the end.
            expect_lobs(live, "at a round's start");
            before = live;
            const std::string data = lob_bytes(1000 + rng() % 30000, round);
            LobCtl ctl;
            create_lob(ctl, g, data.data(), static_cast<int>(data.size()));
            live[ctl.pieces[0]] = data;
            auto it = std::next(live.begin(), static_cast<std::ptrdiff_t>(rng() % live.size()));
            // Rewritten in place, the write running past the end into new
            // slots (a write keeps the length), then grown by an append;
            // or deleted once enough live.
            if (live.size() < 6) {
                std::string& obj = it->second;
                const std::string more = lob_bytes(3000 + rng() % 6000, round + 1);
                const uint32_t at = static_cast<uint32_t>(rng() % obj.size());
                ASSERT_EQ(write_lob(it->first, at, more.data(), static_cast<int>(more.size())),
                          static_cast<int>(more.size()));
                obj.replace(at, std::min(more.size(), obj.size() - at), more, 0, obj.size() - at);
                const std::string tail = lob_bytes(500 + at % 2000, round + 2);
                ASSERT_EQ(append_write_lob(it->first, tail.data(), static_cast<int>(tail.size())),
                          static_cast<int>(tail.size()));
                obj += tail;
            } else {
                delete_lob(it->first);
                live.erase(it);
            }
        },
        [&] { live = before; });
    begin_command(true);
    expect_lobs(live, "at the end");
}


TEST_F(GStoreLogFull, LargeObjectRollbacksStayInTheirDebt) {
    // A transaction failed for holding the log back has only its debt left
    // to roll back in: what the rollback places, every block image due
    // after a checkpoint, must fit in it. Objects are written where earlier
    // ones left every other slot free, so that giving their slots back
    // changes many bytes of the bitmap.
    const uint32_t g = create_gstore(OBJ, 1, 8 * MB, STO_LOB);
    const std::string small = lob_bytes(100, 0);
    std::vector<LobId> holes;
    begin_command(false);
    for (int i = 0; i < 512; ++i) {
        LobCtl ctl;
        create_lob(ctl, g, small.data(), static_cast<int>(small.size()));
        if (i % 2) holes.push_back(ctl.pieces[0]);
    }
    commit_trans();
    begin_command(false);
    for (LobId id : holes) delete_lob(id);
    commit_trans();
    // Objects that live on, for the writes that grow them.
    std::vector<LobId> grown;
    begin_command(false);
    for (int i = 0; i < 8; ++i) {
        LobCtl ctl;
        create_lob(ctl, g, small.data(), static_cast<int>(small.size()));
        grown.push_back(ctl.pieces[0]);
    }
    commit_trans();
    auto create = [&](int n, size_t bytes) {
        for (int i = 0; i < n; ++i) {
            const std::string data = lob_bytes(bytes, i);
            LobCtl ctl;
            create_lob(ctl, g, data.data(), static_cast<int>(data.size()));
        }
    };
    struct Case {
        const char* what;
        std::function<void()> writes;
    } cases[] = {
        {"many one-slot objects created", [&] { create(200, 1000); }},
        {"a few long objects created", [&] { create(4, 120000); }},
        {"objects grown by writes",
         [&] {
             const std::string more = lob_bytes(40000, 1);
             for (LobId id : grown)
                 ASSERT_EQ(write_lob(id, 50, more.data(), static_cast<int>(more.size())),
                           static_cast<int>(more.size()));
         }},
    };
    for (const Case& c : cases) {
        begin_command(false);
        c.writes();
        forcibly_checkpoint();
        const uint64_t debt = curr_trans()->undo_debt;
        const uint64_t from = get_x_put_pos();
        rollback_trans();
        EXPECT_LE(get_x_put_pos() - from, debt) << c.what;
    }
    begin_command(true);
    for (LobId id : grown) {
        std::string back(small.size() + 1, '\0');
        EXPECT_EQ(read_lob(id, 0, back.data(), static_cast<int>(back.size())), static_cast<int>(small.size()));
        EXPECT_EQ(back.substr(0, small.size()), small);
    }
}

}  // namespace
