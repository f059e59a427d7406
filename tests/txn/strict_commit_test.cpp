// What a commit promises about a crash that comes right after it returns.
// A strict commit (the session's option, or def_strictly_commit without a
// session) returns only once its end record is on disk, so the repair at the
// next start keeps it. Any other commit returns while the record may still be
// on its way: a crash then loses the transaction whole, unless something
// waited for the log before the crash. Each crashing run is a child process
// whose log writes are slow, so that a commit that does not wait returns
// long before its record reaches the disk, and that ends by SIGKILL: no
// exit handler runs, and the writer stops wherever it is.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <chrono>
#include <csignal>
#include <new>
#include <thread>

#include "cell_owner.h"
#include "log_util.h"
#include "runtime/dbc.h"
#include "runtime/setup.h"
#include "runtime/sys_state.h"
#include "runtime/upcall.h"
#include "storage/file/file_io.h"
#include "txn/ckpt/ckpt.h"
#include "txn/recovery/recover.h"
#include "txn/trans/trans_int.h"
#include "txn/trans/trans_xlog.h"
#include "txn_util.h"

using namespace zv::txn;

namespace {

using zvc::cell;
using zvc::set_cell;

constexpr int64_t LOG_SIZE = 4 * 1024 * 1024;

// What the crashing run notes before it is killed: whether the log files
// held the whole log when the commit returned.
constexpr char ON_DISK[] = "on disk";
constexpr char NOT_ON_DISK[] = "not on disk";

std::atomic<bool> slow_writes{false};

ssize_t slow_pwrite(int fd, const void* buf, size_t n, off_t off) {
    if (slow_writes.load()) std::this_thread::sleep_for(std::chrono::milliseconds(400));
    return sys_file_ops.pwrite(fd, buf, n, off);
}

// The session option a session's strict_commit answers.
bool session_strict = false;

void bind_session_ups() {
    g_net_up.close_all_cursor = [](DBC*) {};
    g_net_up.close_trans_cursors = [](DBC*) {};
    g_net_up.end_trans_temp = [](DBC*) {};
    g_net_up.auto_commit = [](DBC*) { return false; };
    g_net_up.strict_commit = [](DBC*) { return session_strict; };
    g_net_up.session_id = [](DBC*) { return 1; };
}

enum class Serves { nobody, session };
enum class Then { crash, flush, strict_commit };

struct Case {
    const char* name;
    Serves serves;
    bool strict;  // the session's option, or def_strictly_commit
    Then then;    // what happens between the commit's return and the crash
    const char* at_return;
    bool kept;  // whether the restart finds the transaction committed
};

class StrictCommit : public LogTest {
protected:
    StrictCommit() {
        zvc::open_cells(top + "/cells.dat");
        init_trans_xlog();
    }

    // Opens a new log, commits a transaction that set cells 0 and 1 (still
    // in memory only) in the case's mode, notes whether the commit's record
    // was on disk when it returned, and crashes.
    void crashing_run(const Case& c) {
        static FileOps ops = sys_file_ops;
        ops.pwrite = slow_pwrite;
        g_file_ops = &ops;
        zvt::TxnThd me;
        open_log(LOG_SIZE);
        set_xlog_info(paths, LOG_SIZE);
        CtlEdit{}->state = CTL_OPEN;
        save_ctl_all();
        DBC s{};
        bind_session_ups();
        session_strict = g_def_strictly_commit = c.strict;
        if (c.serves == Serves::session) me.t.thd.session = &s;
        begin_command(false);
        set_cell(0, 7, false);
        set_cell(1, 8, false);
        slow_writes = true;
        commit_trans();
        zvs::spit(at_return_file(), get_curr_xwpos() >= get_x_put_pos() ? ON_DISK : NOT_ON_DISK);
        if (c.then == Then::flush) flush_redo_log(0);
        if (c.then == Then::strict_commit) {
            g_def_strictly_commit = true;
            me.t.thd.session = nullptr;
            begin_command(false);
            set_cell(2, 9, false);
            commit_trans();
        }
        ::kill(::getpid(), SIGKILL);
    }

    std::string at_return_file() const { return top + "/at_return"; }

    // A start after the crash: the log opened where the control file says,
    // and the repair; then the system state it had before the repair, as
    // the next case starts from it.
    void restart() {
        const int32_t state = sys_state.load();
        env.reopen();
        repair_database();
        clean_trans();
        set_sys_state(state);
    }
};

TEST_F(StrictCommit, ACrashRightAfterTheCommitKeepsWhatTheModePromises) {
    const Case cases[] = {
        {"strict session", Serves::session, true, Then::crash, ON_DISK, true},
        {"session not strict", Serves::session, false, Then::crash, NOT_ON_DISK, false},
        {"no session, strict by default", Serves::nobody, true, Then::crash, ON_DISK, true},
        {"no session, def_strictly_commit off", Serves::nobody, false, Then::crash, NOT_ON_DISK, false},
        {"not strict, then a flush of the log", Serves::session, false, Then::flush, NOT_ON_DISK, true},
        {"not strict, then a strict commit", Serves::session, false, Then::strict_commit, NOT_ON_DISK, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int i = 0; i < 3; ++i) zvc::write_cell(i, 0);
        // A log made over old files would find the last case's records.
        for (const char* f : {"/REDO1.LOG", "/REDO2.LOG"}) ::unlink((redo_dir() + f).c_str());
        ::unlink(at_return_file().c_str());
        EXPECT_EQ(in_child([&] { crashing_run(c); }), -1) << "killed";
        EXPECT_EQ(zvs::slurp(at_return_file()), c.at_return);
        zvt::TxnThd me;
        restart();
        EXPECT_EQ(cell(0), c.kept ? 7u : 0u);
        EXPECT_EQ(cell(1), c.kept ? 8u : 0u) << "a transaction is kept or lost whole";
        EXPECT_EQ(cell(2), c.then == Then::strict_commit ? 9u : 0u);
        EXPECT_TRUE(unfinished_trans().empty());
        close_redo_log(false);
    }
}

// What the sessions of a crashing run share with the test across the
// crash: each session's last answered commit, and who ran the log's syncs.
constexpr int SESSIONS = 12;
struct Answered {
    std::atomic<uint64_t> value[SESSIONS];
    std::atomic<uint32_t> writer_syncs;
    std::atomic<uint32_t> other_syncs;
};
Answered* g_answered = nullptr;

// A sync slow enough that commits queue behind it, noting whether the log
// writer thread or a committing thread ran it.
int counted_slow_datasync(int fd) {
    const zv::runtime::Thd* thd = curr_thd();
    ++(thd && thd->kind == THD_LOG_WRITER ? g_answered->writer_syncs : g_answered->other_syncs);
    ::usleep(1000);
    return sys_file_ops.datasync(fd);
}

}  // namespace

// Many sessions commit at once, each its own cell, counting up; the run
// crashes while they keep committing. Every commit that was answered is
// kept (a session's cell holds its last answered value, or the next one
// when the crash came after that commit's sync and before its answer). The
// commits share rounds: the first that finds no round running writes and
// syncs the log itself, and each one that ends hands the turn to a waiting
// commit, so that the committers, not the writer thread, run nearly all
// the syncs.
TEST_F(StrictCommit, EveryAnsweredCommitOfManySessionsSurvivesACrash) {
    void* mem = ::mmap(nullptr, sizeof(Answered), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mem, MAP_FAILED);
    g_answered = new (mem) Answered{};
    for (int i = 0; i < SESSIONS; ++i) zvc::write_cell(i, 0);
    EXPECT_EQ(in_child([&] {
                  static FileOps ops = sys_file_ops;
                  ops.datasync = counted_slow_datasync;
                  g_file_ops = &ops;
                  zvt::TxnThd me;
                  open_log(LOG_SIZE);
                  set_xlog_info(paths, LOG_SIZE);
                  CtlEdit{}->state = CTL_OPEN;
                  save_ctl_all();
                  bind_session_ups();
                  g_def_strictly_commit = true;
                  for (int s = 0; s < SESSIONS; ++s) {
                      std::thread([s] {
                          zvt::TxnThd t;
                          for (uint64_t v = 1;; ++v) {
                              begin_command(false);
                              set_cell(s, v);
                              commit_trans();
                              g_answered->value[s].store(v);
                          }
                      }).detach();
                  }
                  auto fewest = [] {
                      uint64_t n = UINT64_MAX;
                      for (const auto& v : g_answered->value) n = std::min(n, v.load());
                      return n;
                  };
                  while (fewest() < 40) ::usleep(1000);
                  ::kill(::getpid(), SIGKILL);
              }),
              -1)
        << "killed";
    zvt::TxnThd me;
    restart();
    for (int s = 0; s < SESSIONS; ++s) {
        const uint64_t answered = g_answered->value[s].load();
        EXPECT_GE(cell(s), answered) << "session " << s;
        EXPECT_LE(cell(s), answered + 1) << "session " << s;
    }
    EXPECT_TRUE(unfinished_trans().empty());
    close_redo_log(false);
    const uint32_t writer = g_answered->writer_syncs.load(), others = g_answered->other_syncs.load();
    EXPECT_GT(others, 8 * writer) << writer << " syncs by the writer thread, " << others << " by committers";
    ::munmap(mem, sizeof(Answered));
}

// A checkpoint lists the transactions whose start record is in the log
// before its own record and whose end record is not, in step with the log:
// one whose end record came first has ended for the repair, however late
// its block leaves the active list, and a crash after the checkpoint keeps
// its changes.
TEST_F(StrictCommit, AnEndPlacedBeforeTheCheckpointRecordIsNotRolledBack) {
    zvt::TxnThd me;
    open_log(LOG_SIZE);
    set_xlog_info(paths, LOG_SIZE);
    CtlEdit{}->state = CTL_OPEN;
    save_ctl_all();
    set_ckpt_ops(CkptOps{nullptr, get_trans_min_xpos, list_active_trans, nullptr});
    begin_command(false);
    set_cell(0, 7);
    TransCtl* t = me.trans();
    XTrans listed[4];
    ASSERT_EQ(list_active_trans(listed, 4), 1u);
    EXPECT_EQ(listed[0].own_id, t->tid);
    // The commit's end record is placed; the checkpoint comes before the
    // block leaves the active list.
    xlog_trans_end(t);
    EXPECT_EQ(list_active_trans(listed, 4), 0u);
    forcibly_checkpoint();
    end_trans_block(t);
    flush_redo_log(0);
    close_redo_log(false);
    restart();
    EXPECT_EQ(zvc::cell(0), 7u);
}
