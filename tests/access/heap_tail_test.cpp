// Updates of rows with overflow tails: the new tail goes to fresh pieces and
// the old one is freed at the commit, so that whatever ends the
// transaction (commit, rollback of it, of a savepoint or of a command, a
// crash at any record and the repair after it) the row reads as one of its
// two versions whole, and the overflow area holds exactly the pieces of the
// tails the rows name: none leaked, none named but free.
#include <gtest/gtest.h>

#include <bit>
#include <fcntl.h>
#include <functional>
#include <set>
#include <unistd.h>

#include "access/heap/heap_int.h"
#include "heap_util.h"
#include "runtime/byte_at.h"
#include "storage/file/mount.h"
#include "txn/log/xlog_read.h"
#include "txn/trans/trans_xlog.h"

using namespace zv::access;

namespace {

constexpr uint32_t OV_AT = 20;  // bitmap bytes and pieces begin after the block header

// Sizes of a row: short (no tail), one piece of tail, several pieces.
const Vals SHORT{"short", "v"};
const Vals ONE_PIECE{"one", big(9000, 'a')};
const Vals PIECES{"many", big(14000, 'b')};

struct Case {
    const char* what;
    Vals from, to;
};
const Case CASES[] = {
    {"tail grows", ONE_PIECE, PIECES},
    {"tail shrinks", PIECES, ONE_PIECE},
    {"to no tail", PIECES, SHORT},
    {"back to a tail", SHORT, PIECES},
};

class HeapTailTest : public HeapTest {
protected:
    struct Row {
        uint64_t pos;
        Vals vals;
        Vals other = {};  // another version a crash may leave, before the repair's roll-back
    };
    std::vector<Row> rows;
    // Rows that did not read as a version of theirs between the repair's
    // passes, when the log was rolled forward and nothing undone yet.
    static inline std::vector<std::string> torn;
    static inline HeapTailTest* self = nullptr;

    HeapTailTest() {
        set_xlog_info(env.paths, 4 * MB);
        CtlEdit{}->state = CTL_OPEN;
        save_ctl_all();
        // As the server does, the undos of the repair find the area's table;
        // then every row must read whole before anything is undone.
        self = this;
        g_repair_between_passes = [] {
            init_ov_mgr();
            self->heap = get_store(self->heap->store_no);
            for (const Row& r : self->rows) {
                Vals now;
                if (raised_row([&] { now = self->current(r.pos); }) != -1 || (now != r.vals && now != r.other))
                    torn.push_back("row at " + std::to_string(r.pos));
            }
        };
    }
    ~HeapTailTest() override {
        g_repair_between_passes = nullptr;
        self = nullptr;
    }

    // A row inserted and committed; its index in rows.
    size_t add(const Vals& v) {
        begin_command(false);
        rows.push_back({insert(v), v});
        commit_trans();
        return rows.size() - 1;
    }
    int update(size_t r, const Vals& v) {
        std::vector<uint8_t> row = make_test_row(v);
        return update_heap_row(heap, static_cast<int>(row_pos_blk(rows[r].pos)),
                               static_cast<int>(row_pos_slot(rows[r].pos)), row.data());
    }

    // The ids of the pieces of the tail a row's head names.
    std::vector<uint64_t> tail_of(uint64_t pos) {
        std::vector<uint64_t> ids;
        const std::vector<uint8_t> page = page_of(heap, row_pos_blk(pos));
        uint32_t len;
        const uint8_t* t = blk_tup(page.data(), row_pos_slot(pos), &len);
        if (!t || !row_has_ov(t)) return ids;
        const uint32_t piece = (blk_size() - OV_AT) / 8;
        for (uint64_t id = head_ov_id(t, len); id != OV_NONE && ids.size() < 100;) {
            ids.push_back(id);
            const std::vector<uint8_t> b = page_of(get_store(static_cast<uint32_t>(id >> 32)), id >> 16 & 0xFFFF);
            id = byte_at::get<uint64_t>(b.data(), OV_AT + (id & 0xFFFF) * piece);
        }
        return ids;
    }
    // The pieces in use in the overflow area.
    std::set<uint64_t> in_use() {
        std::set<uint64_t> out;
        for (uint32_t no = STO_FIRST; const Store* s = no ? get_store(no) : nullptr; no = s->next_no) {
            const std::vector<uint8_t> b0 = page_of(s, 0);
            const uint32_t u = std::min<uint32_t>(s->blk_num - 1u, blk_size() - OV_AT);
            for (uint32_t j = 0; j < u; ++j)
                for (uint32_t k = 0; k < 8; ++k)
                    if (b0[OV_AT + j] >> k & 1) out.insert(uint64_t{no} << 32 | uint64_t{j + 1} << 16 | k);
        }
        return out;
    }
    // Every row reads as expected, and the area holds the pieces of their
    // tails and no other.
    void check(const std::string& when) {
        SCOPED_TRACE(when);
        std::set<uint64_t> named;
        for (const Row& r : rows) {
            Vals now;
            ASSERT_EQ(raised_row([&] { now = current(r.pos); }), -1) << "head and tail disagree";
            EXPECT_TRUE(now == r.vals) << "the row reads as another version";
            for (uint64_t id : tail_of(r.pos)) EXPECT_TRUE(named.insert(id).second) << "two tails share a piece";
        }
        EXPECT_EQ(in_use(), named) << "pieces in use are the pieces the rows name";
    }

    // A crash whose log ends at cut, then the start-up's repair.
    void crash_at(uint64_t cut) {
        const uint32_t no = heap->store_no;
        torn.clear();
        flush_redo_log(0);
        const uint64_t end = get_x_put_pos();
        close_redo_log(false);
        const uint64_t size = 4 * MB;
        for (uint64_t at = cut; at < end; at = (at / size + 1) * size) {
            std::string os;
            ASSERT_TRUE(map_db_path(env.paths[at / size % 2].c_str(), &os));
            const int fd = ::open(os.c_str(), O_WRONLY);
            ASSERT_GE(fd, 0);
            const std::vector<uint8_t> zeros(size - at % size, 0);
            EXPECT_EQ(::pwrite(fd, zeros.data(), zeros.size(), static_cast<off_t>(at % size)),
                      static_cast<ssize_t>(zeros.size()));
            ::close(fd);
        }
        reopen_files();
        repair_database();
        clr_repaired_flags();
        heap = get_store(no);
        ASSERT_NE(heap, nullptr);
        EXPECT_TRUE(torn.empty()) << "a head names a tail of another version: " << torn.front();
    }
};

}  // namespace

// Each way a transaction that updated rows ends leaves each row at one of
// its versions and gives back every piece no row names: a rollback of a
// command or to a savepoint takes back the later update only.
TEST_F(HeapTailTest, EveryEndOfAnUpdateLeavesTheTailsTheRowsName) {
    enum End { commit, rollback, cmd_rollback, sp_rollback };
    for (const Case& c : CASES) {
        for (const End end : {commit, rollback, cmd_rollback, sp_rollback}) {
            const std::string what = std::string(c.what) + " end " + std::to_string(end);
            SCOPED_TRACE(what);
            const size_t kept = add(c.from);
            const size_t r = add(c.from);
            begin_command(false);
            ASSERT_EQ(update(kept, c.to), HEAP_OK);
            if (end == cmd_rollback) {
                end_command();
                begin_command(false);
            }
            if (end == sp_rollback) create_savepoint("s1");
            ASSERT_EQ(update(r, c.to), HEAP_OK);
            if (end == cmd_rollback) rollback_cmd();
            if (end == sp_rollback) rollback_trans_to("s1");
            if (end == rollback) {
                rollback_trans();
            } else {
                commit_trans();
                rows[kept].vals = c.to;
            }
            if (end == commit) rows[r].vals = c.to;
            check(what);
        }
    }
}

// One transaction updates a row several times; a savepoint rollback takes
// back the later updates only, and the commit frees every tail the row no
// longer names, those the transaction made included.
TEST_F(HeapTailTest, UpdatesOfOneRowInOneTransactionFreeWhatTheyReplaced) {
    const size_t r = add(ONE_PIECE);
    begin_command(false);
    ASSERT_EQ(update(r, PIECES), HEAP_OK);
    ASSERT_EQ(update(r, SHORT), HEAP_OK);
    ASSERT_EQ(update(r, PIECES), HEAP_OK);
    create_savepoint("s1");
    ASSERT_EQ(update(r, ONE_PIECE), HEAP_OK);
    ASSERT_EQ(update(r, PIECES), HEAP_OK);
    rollback_trans_to("s1");
    commit_trans();
    rows[r].vals = PIECES;
    check("after the commit");
}

// Rows placed in the page after an update shortened a row take the room its
// old head needs; the rollback still brings the old row back whole, its
// head cut to what fits and the rest chained before the old tail.
TEST_F(HeapTailTest, ARollbackFindsItsRoomTakenAndStillRestoresTheRow) {
    const size_t r = add(PIECES);
    const uint32_t b = row_pos_blk(rows[r].pos);
    begin_command(false);
    ASSERT_EQ(update(r, SHORT), HEAP_OK);
    zvt::Worker w;
    w.now([&] {
        begin_command(false);
        while (blk_free_bytes(page_of(heap, b).data()) > 200) {
            const uint64_t p = insert({"filler", big(150, 'f')});
            ASSERT_EQ(row_pos_blk(p), b);
            rows.push_back({p, {"filler", big(150, 'f')}});
        }
        commit_trans();
        free_trans_locks(0);
    });
    rollback_trans();
    check("after the rollback");
}

// An update that shortened a row's tail is rolled back while the overflow
// area has no free piece and cannot grow: the rollback needs none, as the
// old tail is still there for the old head.
TEST_F(HeapTailTest, ARollbackNeedsNoFreePiece) {
    const size_t r = add(PIECES);
    begin_command(false);
    ASSERT_EQ(update(r, ONE_PIECE), HEAP_OK);
    {
        BuffGuard g;
        lock_store_page(g, get_store(STO_FIRST), 0, BUF_LOCK_X);
        std::memset(g.page() + OV_AT, 0xFF, blk_size() - OV_AT);
        byte_at::put(g.page(), 12, uint32_t{0});
    }
    init_ov_mgr();
    EXPECT_EQ(raised_row([] { insert_ov(reinterpret_cast<const uint8_t*>("x"), 1); }), ERR_DISK_SPACE) << "full";
    EXPECT_EQ(raised_row([&] { rollback_trans(); }), -1);
    EXPECT_TRUE(current(rows[r].pos) == PIECES);
}

// A crash at any record of an update and its commit: the repair leaves the
// row at its old version until the end record is in the log and at its new
// one after, and the area holds the pieces the rows name and no other.
// Even before the repair undoes anything, each head names a tail of its own
// version. Each run updates the row afresh and crashes at the next record.
TEST_F(HeapTailTest, ACrashAtAnyRecordOfAnUpdateLeavesTheTailsTheRowsName) {
    for (const Case& c : CASES) {
        const size_t r = add(c.from);
        for (size_t i = 0;; ++i) {
            const uint64_t start = get_x_put_pos();
            begin_command(false);
            const uint64_t tid = trans()->tid;
            ASSERT_EQ(update(r, c.to), HEAP_OK) << "row " << t.thd.err.row << " " << t.thd.err.text << " i " << i;
            commit_trans();
            // The end of each record of the update and its commit.
            std::vector<uint64_t> cuts{start};
            uint64_t committed = 0;
            uint64_t pos = start;
            uint16_t len = 0;
            while (const uint8_t* rec = read_x(1, &pos, &len)) {
                XTrans x;
                if (xlog_rec_type(rec) == X_TRANS_END && read_trans_rec(rec, len, &x) && x.own_id == tid)
                    committed = pos;
                cuts.push_back(pos);
            }
            ASSERT_NE(committed, 0u);
            if (i >= cuts.size()) {
                rows[r].vals = c.to;
                check(std::string(c.what) + " with no crash");
                break;
            }
            rows[r].other = c.to;
            crash_at(cuts[i]);
            rows[r].other = {};
            rows[r].vals = cuts[i] >= committed ? c.to : c.from;
            check(std::string(c.what) + " cut after record " + std::to_string(i) + " of " +
                  std::to_string(cuts.size() - 1));
            if (HasFatalFailure()) return;
            if (cuts[i] < committed) continue;
            begin_command(false);
            ASSERT_EQ(update(r, c.from), HEAP_OK);
            commit_trans();
            rows[r].vals = c.from;
        }
    }
}
