// Undo through the log: a failed statement undoes only itself, a rollback
// to a savepoint exactly what followed it, a rollback the whole
// transaction, each with the transaction-end callbacks of the work it
// undoes; a chain that cannot be read stops the server and never ends the
// transaction as if it were undone; the room a rollback may need is held
// for it.
#include <memory>
#include <string>
#include <vector>

#include "cell_owner.h"
#include "log_util.h"
#include "runtime/error.h"
#include "storage/page/blk.h"
#include "txn/log/xlog.h"
#include "txn/log/xlog_rec.h"
#include "txn/recovery/recover.h"
#include "txn/trans/undo.h"
#include "txn_util.h"

using namespace zv::txn;

namespace {

using zvc::cell;
using zvc::set_cell;

class UndoTest : public LogTest {
protected:
    UndoTest() {
        open_log(4 * 1024 * 1024);
        zvc::open_cells(top + "/cells.dat");
        init_trans_xlog();
    }
};

std::vector<uint64_t> cells(int n) {
    std::vector<uint64_t> v;
    for (int i = 0; i < n; ++i) v.push_back(cell(i));
    return v;
}

using V = std::vector<uint64_t>;

TEST_F(UndoTest, FailedStatementUndoesOnlyItself) {
    zvt::TxnThd me;
    begin_command(false);
    set_cell(0, 1);
    end_command();
    begin_command(false);
    set_cell(1, 2);
    set_cell(0, 3);
    rollback_cmd();
    EXPECT_EQ(cells(2), (V{1, 0}));
    begin_command(false);
    set_cell(2, 4);
    end_command();
    rollback_trans();
    EXPECT_EQ(cells(3), (V{0, 0, 0})) << "the rollback goes back past the undone statement";
    free_trans_locks(0);
}

// A command's mark goes into the chain with its first change: a command
// that changes nothing places no record, and still undoes only itself when
// it fails; so does a command that failed before its first change, one run
// inside another, and one that opened a savepoint first.
TEST_F(UndoTest, CommandMarkPlacedWithTheFirstChangeStillBoundsTheCommand) {
    zvt::TxnThd me;
    begin_command(false);
    set_cell(0, 1);
    end_command();
    const uint64_t end = get_x_put_pos();
    begin_command(false);
    end_command();
    EXPECT_EQ(get_x_put_pos(), end) << "a command that changes nothing logs nothing";
    begin_command(false);
    rollback_cmd();
    EXPECT_EQ(cells(1), (V{1})) << "a failure before the first change undoes nothing";
    begin_command(false);
    begin_command(false);
    set_cell(1, 2);
    rollback_cmd();
    set_cell(2, 3);
    EXPECT_EQ(cells(3), (V{1, 0, 3}));
    rollback_cmd();
    EXPECT_EQ(cells(3), (V{1, 0, 0})) << "the outer command undid only itself";
    begin_command(false);
    create_savepoint("s");
    set_cell(3, 4);
    rollback_trans_to("s");
    set_cell(3, 5);
    rollback_cmd();
    EXPECT_EQ(cells(4), (V{1, 0, 0, 0})) << "a savepoint first: the command undid only itself";
    rollback_trans();
    EXPECT_EQ(cells(4), (V{0, 0, 0, 0}));
    free_trans_locks(0);
}

TEST_F(UndoTest, RollbackToSavepointUndoesExactlyWhatFollowedIt) {
    zvt::TxnThd me;
    begin_command(false);
    set_cell(0, 1);
    create_savepoint("a");
    set_cell(1, 2);
    create_savepoint("b");
    set_cell(2, 3);
    set_cell(0, 4);
    rollback_trans_to("a");
    EXPECT_EQ(cells(3), (V{1, 0, 0}));
    set_cell(3, 5);
    rollback_trans_to("a");
    EXPECT_EQ(cells(4), (V{1, 0, 0, 0})) << "the savepoint can be rolled back to again";
    set_cell(1, 6);
    stop_trans();
    EXPECT_EQ(cells(4), (V{1, 6, 0, 0}));
}

TEST_F(UndoTest, UnreadableChainStopsTheServerAndLeavesTheTransactionOpen) {
    zvt::TxnThd me;
    begin_command(false);
    set_cell(0, 1);
    set_cell(1, 2);
    const uint64_t tid = me.trans()->tid;
    me.trans()->last_undo += 3;  // lands inside a record
    EXPECT_EQ(raised_row([] { rollback_trans(); }), ERR_UNDO_BROKEN);
    EXPECT_EQ(LogEnv::stops.load(), 1);
    EXPECT_TRUE(me.trans()->active) << "no end record for a rollback left half done";
    EXPECT_EQ(get_trans_ctl(tid), me.trans());
    me.trans()->last_undo = XPOS_NONE;
    clean_trans();
}

TEST_F(UndoTest, RecordOfAnotherTransactionBreaksTheChain) {
    zvt::TxnThd me;
    TransCtl* other = take_trans_ctl();
    attach_trans(&me.t.thd, other);
    begin_command(false);
    set_cell(4, 9);
    const uint64_t foreign = other->last_undo;
    attach_trans(&me.t.thd, me.t.thd.own_trans);
    begin_command(false);
    set_cell(5, 1);
    me.trans()->last_undo = foreign;
    EXPECT_EQ(raised_row([] { undo_cmd(); }), ERR_UNDO_BROKEN);
    EXPECT_EQ(cell(4), 9u) << "nothing of the other transaction is undone";
    me.trans()->last_undo = XPOS_NONE;
    clean_trans();
    attach_trans(&me.t.thd, other);
    clean_trans();
    attach_trans(&me.t.thd, me.t.thd.own_trans);
    give_back_trans_ctl(other);
}

// What the callbacks saw: their name and cell 0 at the time they ran.
std::vector<std::string> g_ran;
void ran(void* name) { g_ran.push_back(std::string(static_cast<const char*>(name)) + ":" + std::to_string(cell(0))); }

std::vector<std::string> take_ran() {
    std::vector<std::string> v;
    v.swap(g_ran);
    return v;
}

using S = std::vector<std::string>;

// A failed statement takes back the transaction-end work it registered:
// its commit callbacks never run, its abort callbacks run with its undo
// (the first list before it, the second after); those of statements that
// ended well, and of the outer statement when a nested one fails, stay.
TEST_F(UndoTest, FailedStatementTakesBackItsTransactionEndCallbacks) {
    zvt::TxnThd me;
    char ok1[] = "ok1", bad[] = "bad", a[] = "a", a2[] = "a2", outer[] = "outer", inner[] = "inner", after[] = "after";
    begin_command(false);
    set_cell(0, 1);
    on_trans_commit(ran, ok1);
    end_command();
    begin_command(false);
    set_cell(0, 2);
    on_trans_commit(ran, bad);
    on_trans_abort(ran, a);
    on_trans_abort2(ran, a2);
    rollback_cmd();
    EXPECT_EQ(take_ran(), (S{"a:2", "a2:1"}));
    begin_command(false);
    set_cell(1, 3);
    on_trans_commit(ran, outer);
    begin_command(false);
    set_cell(0, 4);
    on_trans_commit(ran, inner);
    rollback_cmd();
    EXPECT_EQ(cells(2), (V{1, 3})) << "the nested statement undid only itself";
    on_trans_commit(ran, after);
    end_command();
    EXPECT_TRUE(take_ran().empty());
    stop_trans();
    EXPECT_EQ(take_ran(), (S{"after:1", "outer:1", "ok1:1"}));
}

// Statements that register no transaction-end work cost the transaction no
// memory each (a million single-row INSERTs in one transaction), and still
// fail one by one: nested statements that registered nothing, failing in
// turn, each undo only themselves and take back only their own callbacks.
TEST_F(UndoTest, StatementsWithoutCallbacksKeepTheTransactionMemoryFlat) {
    zvt::TxnThd me;
    char c1[] = "c1", c2[] = "c2", c4[] = "c4";
    begin_command(false);
    set_cell(0, 1);
    on_trans_commit(ran, c1);
    end_command();
    const MemCtx* mem = as_ctx(curr_trans()->mem);
    const uint64_t blocks = mem->blocks;
    for (int i = 0; i < 2000; ++i) {
        begin_command(false);
        set_cell(3, static_cast<uint64_t>(i));
        end_command();
    }
    EXPECT_LE(mem->blocks, blocks + 2) << "memory per statement";
    begin_command(false);
    set_cell(0, 2);
    begin_command(false);
    set_cell(1, 3);
    begin_command(false);
    set_cell(2, 4);
    on_trans_commit(ran, c4);
    rollback_cmd();
    EXPECT_EQ(cells(3), (V{2, 3, 0}));
    rollback_cmd();
    EXPECT_EQ(cells(3), (V{2, 0, 0})) << "the middle statement undid only itself";
    on_trans_commit(ran, c2);
    end_command();
    EXPECT_TRUE(take_ran().empty());
    stop_trans();
    EXPECT_EQ(take_ran(), (S{"c2:2", "c1:2"}));
    EXPECT_EQ(cells(4), (V{2, 0, 0, 1999}));
}

// A rollback to a savepoint takes back the transaction-end work registered
// after it, each time it is rolled back to, and keeps what came before.
TEST_F(UndoTest, RollbackToSavepointTakesBackTheCallbacksAfterIt) {
    zvt::TxnThd me;
    char before[] = "before", b1[] = "b1", b2[] = "b2", a[] = "a", a2[] = "a2", kept[] = "kept";
    begin_command(false);
    set_cell(0, 1);
    on_trans_commit(ran, before);
    on_trans_abort(ran, a);
    create_savepoint("sa");
    set_cell(0, 2);
    on_trans_commit(ran, b1);
    on_trans_abort(ran, a);
    on_trans_abort2(ran, a2);
    create_savepoint("sb");
    on_trans_commit(ran, b2);
    rollback_trans_to("sa");
    EXPECT_EQ(take_ran(), (S{"a:2", "a2:1"}));
    on_trans_commit(ran, b2);
    rollback_trans_to("sa");
    EXPECT_TRUE(take_ran().empty());
    EXPECT_EQ(raised_row([] { rollback_trans_to(LOCK_LEVELS); }), ERR_SP_NO_DEF);
    on_trans_commit(ran, kept);
    stop_trans();
    EXPECT_EQ(take_ran(), (S{"kept:1", "before:1"})) << "the earlier abort callback goes with the commit";
}

// The room held for a rollback: every undo record, and the image of each
// block its records name once, whatever order the blocks come in (a
// rollback logs a block's image once after a checkpoint); a record of no
// one block counts an image of its own; a new transaction counts afresh.
constexpr uint32_t REC_LEN = 60;
constexpr int32_t BLK = 8192;

class UndoDebtTest : public LogTest {
protected:
    UndoDebtTest() {
        open_log(4 * 1024 * 1024);
        for (uint32_t i = 0; i < 2; ++i) spaces[i].id = 3 + i;
    }
    Tablespace spaces[2]{};

    // Buffers standing for n blocks of space s, numbered from first.
    std::vector<Buffer*> blocks(int s, uint32_t first, uint32_t n) {
        std::vector<Buffer*> out;
        for (uint32_t i = 0; i < n; ++i) {
            Buffer* b = new Buffer{};
            b->space = &spaces[s];
            b->blk_no = first + i;
            b->size = BLK;
            owned.emplace_back(b);
            out.push_back(b);
        }
        return out;
    }
    std::vector<std::unique_ptr<Buffer>> owned;
};

constexpr uint64_t IMAGE = BLK + XIMAGE_HDR_SIZE + XFRAME_EXTRA;
constexpr uint64_t NO_BLK_IMAGE = BLK_MAX_SIZE + XIMAGE_HDR_SIZE + XFRAME_EXTRA;

// The debt of undo records naming the blocks of a case in turn lies
// between the records with one image per distinct block and per record of
// no block (what the rollback may log), and that with one image more and
// some slack per record: no block is counted twice.
TEST_F(UndoDebtTest, EachBlockCountsOneImageWhateverTheOrder) {
    zvt::TxnThd me;
    struct Case {
        std::string name;
        std::vector<Buffer*> names;  // null: a record of no one block
        int records;
        uint64_t blocks;  // distinct
        uint64_t no_blk;  // records of no block
    };
    const std::vector<Buffer*> two = blocks(0, 0, 2);
    const std::vector<Buffer*> five = blocks(0, 100, 5);
    const std::vector<Buffer*> many = blocks(0, 1000, 1500);
    std::vector<Buffer*> same_no = blocks(0, 7, 1);
    for (Buffer* b : blocks(1, 7, 1)) same_no.push_back(b);
    std::vector<Buffer*> many_twice = many;
    many_twice.insert(many_twice.end(), many.begin(), many.end());
    const std::vector<Case> cases{
        {"one block", {two[0]}, 50, 1, 0},
        {"two blocks in alternation", two, 1000, 2, 0},
        {"five blocks round robin", five, 5000, 5, 0},
        {"one block number in two spaces", same_no, 100, 2, 0},
        {"1500 blocks named twice over", many_twice, 3000, 1500, 0},
        {"records of no block", {nullptr}, 10, 0, 10},
        {"no block between two", {two[0], nullptr, two[1], nullptr}, 400, 2, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        begin_command(false);
        TransCtl* t = me.trans();
        for (int i = 0; i < c.records; ++i) add_undo_debt(REC_LEN, c.names[i % c.names.size()]);
        const uint64_t least = uint64_t{REC_LEN} * c.records + c.blocks * IMAGE + c.no_blk * NO_BLK_IMAGE;
        EXPECT_GE(t->undo_debt, least);
        EXPECT_LT(t->undo_debt, least + IMAGE + 256u * c.records);
        rollback_trans();
        EXPECT_EQ(t->undo_debt, 0u);
        free_trans_locks(0);
    }
}

// The blocks of an ended transaction are forgotten: the next one that
// names them holds their images again.
TEST_F(UndoDebtTest, ANewTransactionCountsItsBlocksAfresh) {
    zvt::TxnThd me;
    const std::vector<Buffer*> bs = blocks(0, 0, 4);
    for (int round = 0; round < 2; ++round) {
        begin_command(false);
        for (int i = 0; i < 40; ++i) add_undo_debt(REC_LEN, bs[i % 4]);
        EXPECT_GE(me.trans()->undo_debt, 40u * REC_LEN + 4 * IMAGE) << "round " << round;
        commit_trans();
        free_trans_locks(0);
    }
}

}  // namespace
