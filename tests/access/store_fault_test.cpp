// Crashes around store creation and dropping: the file layer fails every
// write from the nth on, as if the process had died there; then the test
// restarts as the server does (tablespaces opened from the control file,
// the log rolled forward from the last checkpoint, dropped stores freed,
// the chains checked) and checks that the directory is consistent: the
// chains match the records, every store in use owns its units alone, and
// the stores that existed before the crash are intact.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <unistd.h>
#include <map>

#include "access/heap/heap_count.h"
#include "access/heap/heap_int.h"
#include "access/space/space_change.h"
#include "access/store/store_int.h"
#include "access/store/store_lsn.h"
#include "access/store/store_xlog.h"
#include "txn/ckpt/ckpt.h"
#include "runtime/sys_state.h"
#include "storage/file/file_fault.h"
#include "storage/file/file_io.h"
#include "runtime/svc_util.h"
#include "storage/page/blk_sum.h"
#include "storage/space/space_fmt.h"
#include "store_util.h"
#include "txn/log/xlog_image.h"
#include "txn/log/xlog_replay.h"
#include "txn/recovery/recover.h"
#include "txn/trans/trans_xlog.h"

using namespace zv::access;

namespace {

// Directory blocks the tests look at lie among the first few.
constexpr uint32_t SCANNED_BLKS = 4;

// A database whose log the buffer pool waits for, with two stores and a
// checkpoint; restart() is the start-up after a crash.
class StoreCrash : public StoreSpaceTest {
protected:
    std::vector<Store> before;

    StoreCrash() {
        log_like_a_server();
        g_storage_up.each_store_run = each_store_run;
        for (uint32_t g : {11, 12}) before.push_back(*create_store(g, 8 * MB, STO_DATA, STA_PRIMARY));
        forcibly_checkpoint();
    }
    ~StoreCrash() override {
        g_access_up = AccessUpcalls{};
        sys_state = SYS_STARTING;
        g_storage_up.each_store_run = nullptr;
    }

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
    // database opens again as the start-up opens it; between the two,
    // between_runs() sees the files as the crash left them.
    // during_recovery() runs right after the roll-forward, as the buffer
    // threads may write then.
    void restart(const std::function<void()>& between_runs = {}, bool free_dropped = true,
                 const std::function<void()>& during_recovery = {}) {
        stop_ckpt_thd();
        stop_buff_thds();
        stop_wb_thds();
        stop_lbuff_thds();
        threads = false;
        close_redo_log(false);
        fault_stop();
        if (between_runs) between_runs();
        reopen_files();
        data = get_tablespace(DATA_SPACE_ID);
        ASSERT_NE(data, nullptr);
        start_buff_threads();
        start_ckpt_thd();
        xlog_rollforward();
        if (during_recovery) during_recovery();
        sys_state = SYS_STARTING;
        check_all_spaces();
        clr_repaired_flags();
        if (free_dropped) free_droped_stores(true);
    }

    // Bitmap block 0 of the data space holds counts that match its bits
    // and the space's counters.
    void expect_counts_match() const {
        const std::vector<uint8_t> b = block(data, 0);
        const uint32_t covered = blk_get32(b.data(), BMP_COVERED), free = blk_get32(b.data(), BMP_FREE);
        EXPECT_EQ(covered, data->unit_num);
        uint32_t clear = 0;
        for (uint32_t u = 0; u < covered; ++u) clear += !unit_taken(data, u);
        EXPECT_EQ(free, clear);
        EXPECT_EQ(data->bmp[0].covered, covered);
        EXPECT_EQ(data->bmp[0].free, free);
        EXPECT_EQ(data->free_units, free);
    }

    // The start-up's check finds the three chains sound, and every store
    // in use owns its units alone.
    static void expect_sound_directory() {
        testing::internal::CaptureStdout();
        check_stores();
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "Check delay drop store queue...ok.\r\nCheck droped store queue...ok.\r\n"
                  "Check free store queue...ok.\r\n");
        expect_units_owned();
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

    // Every unit taken in the data space's bitmap but unit 0 has a store
    // in use that owns it.
    void expect_no_unowned_units() const {
        std::vector<bool> owned(data->unit_num, false);
        owned[0] = true;
        each_store_run(
            DATA_SPACE_ID,
            [](void* ctx, uint32_t unit, uint32_t units) {
                for (uint32_t u = unit; u < unit + units; ++u) (*static_cast<std::vector<bool>*>(ctx))[u] = true;
            },
            &owned);
        for (uint32_t u = 0; u < data->unit_num; ++u)
            EXPECT_TRUE(!unit_taken(data, u) || owned[u]) << "unit " << u << " is taken by no store";
    }

    // A start-up during which every write of the system space's file
    // tears, the buffer threads writing what the roll-forward left dirty;
    // the row it raised, -1 for none.
    int torn_restart() {
        return raised([&] {
            restart(
                [] { fault_start(FaultPlan{FaultKind::torn_write, FileCall::write, 1, EIO, 512, true, "SYSTEM.DBF"}); },
                false, [] { flush_all_buffs(); });
        });
    }

    // The directory blocks as the pool holds them.
    static std::vector<std::vector<uint8_t>> dir_blks() {
        std::vector<std::vector<uint8_t>> out;
        for (uint32_t b = 0; b < SCANNED_BLKS; ++b) {
            BuffGuard g(sys_space, b, BUF_LOCK_S);
            out.emplace_back(g.page(), g.page() + blk_size());
        }
        return out;
    }

    // Block b of a space as a write of now torn just before its first
    // changed byte past the block header: now's head, was's rest, the
    // checksum failing wherever it lies.
    static std::vector<uint8_t> torn(const Tablespace* s, uint32_t b, std::vector<uint8_t> now,
                                     const std::vector<uint8_t>& was) {
        const BlkSum kind = space_blk_sum(s, b);
        blk_sum_set(now.data(), blk_size(), kind);
        size_t cut = 8;
        while (cut < blk_size() - 4 && now[cut] == was[cut]) ++cut;
        std::vector<uint8_t> t(was);
        std::copy(now.begin(), now.begin() + static_cast<std::ptrdiff_t>(cut), t.begin());
        EXPECT_FALSE(blk_sum_ok(t.data(), blk_size(), kind)) << "block " << b << " is torn";
        return t;
    }

    // Writes bytes over block b of a data file, behind the server's back.
    void overwrite_blk(const std::string& db_path, uint32_t b, const std::vector<uint8_t>& bytes) const {
        const int fd = ::open(os(db_path).c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(b) * blk_size()),
                  static_cast<ssize_t>(bytes.size()));
        ::close(fd);
    }

    // Whether two directory blocks hold the same records, repaired flags
    // aside.
    static bool same_records(std::vector<uint8_t> a, std::vector<uint8_t> b, uint32_t blk) {
        const uint32_t per = store_recs_per_blk();
        for (uint32_t r = 0; r < per; ++r) {
            const size_t f = store_rec_off(blk * per + r) + offsetof(Store, flags);
            a[f] &= static_cast<uint8_t>(~STO_REPAIRED);
            b[f] &= static_cast<uint8_t>(~STO_REPAIRED);
        }
        return std::equal(a.begin() + 8, a.begin() + 8 + per * sizeof(Store), b.begin() + 8);
    }
};

class StoreFault : public StoreCrash, public testing::WithParamInterface<uint32_t> {};

}  // namespace

TEST_P(StoreFault, DirectoryIsConsistentAfterACrash) {
    FaultPlan plan;
    plan.call = FileCall::write;
    plan.nth = GetParam();
    plan.crash = true;
    fault_start(plan);
    const bool done = raised(work) == -1;
    restart();
    expect_sound_directory();
    expect_no_unowned_units();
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

// A crash after a store's units were taken in the bitmap, whose image the
// log holds, and before its record was placed: the start-up check frees
// the units no store owns, and they serve the next store.
TEST_F(StoreCrash, UnitsTakenForAStoreNeverRecordedAreFreedAtStartUp) {
    uint32_t unit = 0;
    {
        MutexGuard m(&data->mutex);
        unit = take_space_units(data, 2);
    }
    flush_redo_log(0);
    ASSERT_TRUE(unit_taken(data, unit));
    const uint32_t free_before = data->free_units;
    fault_start(FaultPlan{FaultKind::error, FileCall::write, 1, EIO, 0, true});
    restart();
    expect_sound_directory();
    expect_no_unowned_units();
    EXPECT_FALSE(unit_taken(data, unit));
    EXPECT_FALSE(unit_taken(data, unit + 1));
    EXPECT_EQ(data->free_units, free_before + 2);
    expect_counts_match();
    Store* s = create_store(31, 16 * MB, STO_DATA, STA_PRIMARY);
    EXPECT_EQ(s->chunk_no, unit);
}

// Replay tells a block's stamp from a record's 24-bit sequence only within
// a window: once the stores changed a quarter of it since the checkpoint
// that may start the roll-forward, a checkpoint is made, so that no block
// meets a record too far ahead of the image that began its replay.
TEST_F(StoreCrash, ManyStoreChangesBringACheckpointBeforeTheStampsCanWrap) {
    set_ckpt_ops(CkptOps{save_store_ctls, nullptr, nullptr, nullptr});
    forcibly_checkpoint();
    forcibly_checkpoint();
    const uint64_t c0 = ctl_chkpt();
    Store* s = get_store(before[0].store_no);
    ASSERT_NE(s, nullptr);
    for (uint32_t i = 0; i + 1 < XLOG_SEQ_AHEAD / 4; ++i) bump_store_lsn(s);
    ::usleep(200000);
    EXPECT_EQ(ctl_chkpt(), c0);
    bump_store_lsn(s);
    EXPECT_TRUE(wait_until([&] { return ctl_chkpt() != c0; }));
    set_ckpt_ops(CkptOps{});
}

// A store's changes since the checkpoint, then a store appended to its
// chain, then a crash: the start-up's change counter is at least the last
// number a block of it carries, whether the counter came through a
// checkpoint after the append (which saves only a record whose changed
// flag the append kept) or through the replay of the changes and of the
// link. A counter behind a block's stamp would have the next crash's
// replay skip the changes made after this start.
TEST_F(StoreCrash, AStoreAppendedToKeepsItsChangeCounterThroughACrash) {
    init_heap_xlog();
    set_ckpt_ops(CkptOps{save_store_ctls, nullptr, nullptr, nullptr});
    struct OpsBack {
        ~OpsBack() { set_ckpt_ops(CkptOps{}); }
    } ops_back;
    for (bool ckpt_after : {false, true}) {
        SCOPED_TRACE(ckpt_after ? "a checkpoint after the append" : "replayed");
        Store* s = create_store(40, 8 * MB, STO_DATA, STA_PRIMARY);
        const uint32_t no = s->store_no;
        forcibly_checkpoint();
        uint32_t last = 0;
        for (uint32_t b = 0; b < 10; ++b) {
            BuffGuard g;
            lock_store_page(g, s, b, BUF_LOCK_X, true);
            last = bump_store_lsn(s);
            format_heap_page(g.page(), HEAP_LINK_NONE, last);
            xlog_heap_blk(g.b, X_NEW_HEAP_BLK, last, no, b, 0);
        }
        append_store(s);
        if (ckpt_after) forcibly_checkpoint();
        flush_redo_log(0);
        ASSERT_EQ(raised([&] { restart(); }), -1) << err_text();
        ASSERT_NE(get_store(no), nullptr);
        EXPECT_GE(get_store(no)->lsn, last);
        save_store_ctls();
        EXPECT_GE(dir(no).lsn, last);
        expect_sound_directory();
    }
}

namespace {

// The heap layer's row-count entries, as the server binds them.
AccessUpcalls row_count_ups() {
    AccessUpcalls up{};
    set_row_count_ups(up);
    return up;
}

// One change of the store directory after a checkpoint: prepare() runs
// before the checkpoint, change() after it.
struct DirChange {
    const char* what;
    uint32_t blocks;  // directory blocks it changes (among the first few)
    std::function<void(uint32_t& no)> prepare;
    std::function<void(uint32_t no)> change;
};

class TornDirBlock : public StoreCrash, public testing::WithParamInterface<std::tuple<int, int>> {
public:
    static const DirChange cases[13];

protected:

    // The free chain starts at record at of block 1: the records before it
    // follow the last record of the directory, so the chain keeps them all.
    static void free_chain_from(uint32_t at) {
        Store head = dir(STO_FREE_HEAD);
        ASSERT_LT(head.next_no, at);
        const uint32_t last = sys_space->unit_num * blks_per_unit() * store_recs_per_blk() - 1;
        Store end = dir(last), before_at = dir(at - 1);
        ASSERT_EQ(end.next_no, 0u);
        ASSERT_EQ(before_at.next_no, at);
        end.next_no = head.next_no;
        before_at.next_no = 0;
        head.next_no = at;
        for (const Store* s : {&end, &before_at, &head}) put_dir(*s);
    }

    // A store of block 0 holding 10 rows.
    static void counted_store(uint32_t& no) {
        Store* s = create_store(30, 8 * MB, STO_DATA, STA_PRIMARY);
        no = s->store_no;
        s->row_num = 10;
        save_store_ctl(s, true);
    }
};

// Store numbers from 200 on lie in directory block 1.
const DirChange TornDirBlock::cases[13] = {
    {"creation with the record outside block 0", 2, [](uint32_t&) { free_chain_from(200); },
     [](uint32_t) { create_store(21, 8 * MB, STO_DATA, STA_PRIMARY); }},
    {"append with the new record in another block than the last one's", 2,
     [](uint32_t& no) {
         no = create_store(22, 8 * MB, STO_DATA, STA_PRIMARY)->store_no;
         free_chain_from(200);
     },
     [](uint32_t no) { append_store(get_store(no)); }},
    {"drop", 2,
     [](uint32_t& no) {
         free_chain_from(200);
         no = create_store(23, 8 * MB, STO_DATA, STA_PRIMARY)->store_no;
     },
     [](uint32_t no) { drop_store(no); }},
    {"delayed drop behind a queued store of another block", 2,
     [](uint32_t& no) {
         free_chain_from(200);
         delay_drop_store(create_store(24, 8 * MB, STO_DATA, STA_MIRROR)->store_no);
         no = create_store(25, 8 * MB, STO_DATA, STA_MIRROR)->store_no;
     },
     [](uint32_t no) { delay_drop_store(no); }},
    {"drop of the queue's head", 2,
     [](uint32_t&) {
         free_chain_from(200);
         delay_drop_store(create_store(26, 8 * MB, STO_DATA, STA_MIRROR)->store_no);
         init_store_drop();  // queued before a restart: due at once
     },
     [](uint32_t) { drop_delay_stores(); }},
    {"freeing", 2,
     [](uint32_t&) {
         free_chain_from(200);
         drop_store(create_store(27, 8 * MB, STO_DATA, STA_PRIMARY)->store_no);
     },
     [](uint32_t) { free_droped_stores(true); }},
    {"zeroing", 1,
     [](uint32_t& no) {
         free_chain_from(200);
         no = create_store(28, 8 * MB, STO_DATA, STA_PRIMARY)->store_no;
         Store* s = get_store(no);
         s->row_num = 5;
         s->hot_blk_no = 3;
         save_store_ctl(s, true);
     },
     [](uint32_t no) { zero_store(no); }},
    {"free chain rebuilt by the start-up's check", 2,
     [](uint32_t&) {
         free_chain_from(200);
         // The chain holds record 201 alone.
         Store head = dir(STO_FREE_HEAD), r = dir(201);
         head.next_no = 201;
         r.next_no = 0;
         for (const Store* s : {&head, &r}) put_dir(*s);
     },
     [](uint32_t) {
         testing::internal::CaptureStdout();
         check_stores();
         EXPECT_NE(testing::internal::GetCapturedStdout().find("free store queue...error!"), std::string::npos);
     }},
    {"repaired flags cleared by the start-up", 2,
     [](uint32_t&) {
         free_chain_from(200);
         // A store of block 1 and one of block 0, as a replay leaves them.
         for (uint32_t no : {create_store(29, 8 * MB, STO_DATA, STA_PRIMARY)->store_no, uint32_t{STO_FIRST}}) {
             Store s = dir(no);
             s.flags |= STO_REPAIRED;
             put_dir(s);
         }
     },
     [](uint32_t) { clr_repaired_flags(); }},
    {"growth of the system space", 1,
     [](uint32_t&) {},
     [](uint32_t) {
         MutexGuard g(&sys_space->mutex);
         ASSERT_EQ(append_sys_space(sys_space), 1);
     }},
    // Records written back without a save record of their own.
    {"checkpoint's write-back of a changed cached record", 1, counted_store,
     [](uint32_t no) {
         Store* s = get_store(no);
         s->row_num = 9;
         s->flags |= STO_CHANGED;
         save_store_ctls();
     }},
    {"row count of a commit", 1, counted_store,
     [](uint32_t no) { row_count_ups().commit_rows(get_store(no), 77, 4, 1); }},
    {"row count taken back by a rollback", 1, counted_store,
     [](uint32_t no) { row_count_ups().undo_row_num(XRowNum{77, no, 0, 4}); }},
};

}  // namespace

// The change's log reaches disk, then the crash tears the write of one
// block it changed (the first or the second of them); the roll-forward
// restores the block from the image logged with the change, and the
// directory holds the change whole.
TEST_P(TornDirBlock, RecoveryRepairsTheBlock) {
    const auto [at, nth] = GetParam();
    const DirChange& c = cases[at];
    SCOPED_TRACE(c.what);
    uint32_t no = 0;
    c.prepare(no);
    forcibly_checkpoint();
    const auto was = dir_blks();
    c.change(no);
    flush_redo_log(0);
    const auto now = dir_blks();
    std::vector<uint32_t> changed;
    for (uint32_t b = 0; b < SCANNED_BLKS; ++b)
        if (now[b] != was[b]) changed.push_back(b);
    ASSERT_EQ(changed.size(), c.blocks);
    const uint32_t b = changed[static_cast<size_t>(nth)];
    SCOPED_TRACE("torn block " + std::to_string(b));
    // From here on nothing the run writes reaches the files.
    fault_start(FaultPlan{FaultKind::error, FileCall::write, 1, EIO, 0, true, nullptr});
    const int row = raised([&] {
        restart(
            [&] { overwrite_blk("/DATA/SYSTEM.DBF", b, torn(sys_space, b, now[b], was[b])); },
            false);
    });
    ASSERT_EQ(row, -1) << err_text();
    const auto after = dir_blks();
    for (uint32_t k = 0; k < SCANNED_BLKS; ++k) EXPECT_TRUE(same_records(after[k], now[k], k)) << "block " << k;
    expect_sound_directory();
}

// Each case with each block it changes.
std::vector<std::tuple<int, int>> torn_cases() {
    std::vector<std::tuple<int, int>> out;
    for (int i = 0; i < static_cast<int>(std::size(TornDirBlock::cases)); ++i)
        for (int n = 0; n < static_cast<int>(TornDirBlock::cases[i].blocks); ++n) out.emplace_back(i, n);
    return out;
}

INSTANTIATE_TEST_SUITE_P(Changes, TornDirBlock, testing::ValuesIn(torn_cases()));

namespace {

// A copy of block 0 of a store, as a block copy logs it.
std::vector<uint8_t> first_blk_of(const Store* s) {
    std::vector<uint8_t> copy(blk_size());
    BuffGuard first(get_tablespace(s->space_id), s->chunk_no * blks_per_unit(), BUF_LOCK_S);
    std::memcpy(copy.data(), first.page(), blk_size());
    return copy;
}

}  // namespace

// A record replayed before the first change of a directory block since the
// checkpoint looks its store up in that block. A crash that tore the
// block's write after that change leaves the block's image further on in
// the log: the roll-forward reads the block from it.
TEST_F(StoreCrash, ALookupBeforeATornBlocksImageReadsThatImage) {
    Store* s = get_store(before[0].store_no);
    ASSERT_EQ(store_rec_blk(s->store_no), 0u);
    forcibly_checkpoint();
    const auto was = dir_blks();
    // Its replay looks the store up; it changes no directory block here.
    xlog_reg_copy_blk(s->store_no, 0, first_blk_of(s).data());
    s->row_num = 7;
    save_store_ctl(s, true);
    flush_redo_log(0);
    const auto now = dir_blks();
    fault_start(FaultPlan{FaultKind::error, FileCall::write, 1, EIO, 0, true, nullptr});
    const int row = raised([&] {
        restart(
            [&] { overwrite_blk("/DATA/SYSTEM.DBF", 0, torn(sys_space, 0, now[0], was[0])); },
            false);
    });
    ASSERT_EQ(row, -1) << err_text();
    EXPECT_EQ(get_store(before[0].store_no)->row_num, 7);
    EXPECT_TRUE(same_records(dir_blks()[0], now[0], 0));
    expect_sound_directory();
}

// A start-up changes no directory block before its recovery ended unless
// the log holds the block's image: a crash tearing the write of such a
// block during the roll-forward would leave it nothing to be rebuilt from.
// Here a store carries the repaired flag an earlier recovery set, and the
// log holds a record whose replay marks another store repaired.
TEST_F(StoreCrash, AStartUpTornWhileRecoveringLeavesADirectoryTheNextRepairs) {
    const uint32_t old_flag = before[0].store_no, copied = before[1].store_no;
    ASSERT_EQ(store_rec_blk(old_flag), 0u);
    ASSERT_EQ(store_rec_blk(copied), 0u);
    Store f = dir(old_flag);
    f.flags |= STO_REPAIRED;
    put_dir(f);
    forcibly_checkpoint();
    xlog_reg_copy_blk(copied, 0, first_blk_of(get_store(copied)).data());
    flush_redo_log(0);
    const int torn_row = torn_restart();
    SCOPED_TRACE("the torn start-up raised row " + std::to_string(torn_row));
    ASSERT_EQ(raised([&] { restart(); }), -1) << err_text();
    expect_sound_directory();
    EXPECT_EQ(get_store_lsn(old_flag) & 0x80000000u, 0u);
    EXPECT_NE(get_store_lsn(copied) & 0x80000000u, 0u);
}

// A row count is logged apart from the image of its directory block, so a
// checkpoint may come between them: its replay must leave the block alone,
// or a write of it that a crash tears during the start-up leaves a block
// the log holds no image of. The count reaches the directory with the
// checkpoint after the start-up.
TEST_F(StoreCrash, ARowCountReplayedLeavesItsDirectoryBlockToTheNextCheckpoint) {
    struct OpsBack {
        AccessUpcalls old = g_access_up;
        ~OpsBack() { g_access_up = old; }
    } ops_back;
    set_row_count_ups(g_access_up);
    init_trans_xlog();
    const uint32_t no = before[0].store_no;
    ASSERT_EQ(store_rec_blk(no), 0u);
    forcibly_checkpoint();
    xlog_row_num(XRowNum{77, no, 12, 12});
    flush_redo_log(0);
    const int torn_row = torn_restart();
    SCOPED_TRACE("the torn start-up raised row " + std::to_string(torn_row));
    const int row = raised([&] { restart(); });
    EXPECT_EQ(row, -1) << err_text();
    if (row == -1) {
        EXPECT_EQ(get_store(no)->row_num, 12u);
        // A checkpoint's first step.
        save_store_ctls();
        forcibly_checkpoint();
        EXPECT_EQ(dir(no).row_num, 12u);
        // Replayed no more, the count stays.
        EXPECT_EQ(raised([&] { restart(); }), -1) << err_text();
        EXPECT_EQ(dir(no).row_num, 12u);
        expect_sound_directory();
    }
}

namespace {

// One change of bitmap block 0 of the data space after a checkpoint:
// prepare() runs before the checkpoint, change() after it; freed: the
// store whose units the change gives back (0 when none).
struct BmpChange {
    const char* what;
    std::function<void(uint32_t& freed)> prepare;
    std::function<void(Tablespace* data)> change;
};

const BmpChange bmp_changes[] = {
    {"allocation at store creation", [](uint32_t&) {},
     [](Tablespace*) { create_store(31, 16 * MB, STO_DATA, STA_PRIMARY); }},
    {"freeing of a dropped store",
     [](uint32_t& freed) {
         freed = create_store(32, 16 * MB, STO_DATA, STA_PRIMARY)->store_no;
         drop_store(freed);
     },
     [](Tablespace*) { free_droped_stores(true); }},
    {"growth of the space", [](uint32_t&) {},
     [](Tablespace* d) {
         MutexGuard g(&d->mutex);
         ASSERT_EQ(append_data_space(d), 1);
     }},
};

// A case, and where the tear comes: at the write itself, the process dying
// there (true), or found by the restart after the change completed and its
// log reached disk (false).
class TornBmpBlock : public StoreCrash, public testing::WithParamInterface<std::tuple<int, bool>> {};

}  // namespace

// The start-up after the tear opens the space, rolls the log forward and
// finds a sound bitmap: every store in use owns its units, a freed store's
// units are free again, and the counts match the bits.
TEST_P(TornBmpBlock, RecoveryRestoresTheBitmap) {
    // Plain variables, not a structured binding: clang 14 cannot capture one.
    const auto at = std::get<0>(GetParam());
    const auto mid_write = std::get<1>(GetParam());
    const BmpChange& c = bmp_changes[at];
    SCOPED_TRACE(c.what);
    uint32_t freed = 0;
    c.prepare(freed);
    Store freed_rec{};
    if (freed) freed_rec = dir(freed);
    forcibly_checkpoint();
    const std::vector<uint8_t> was = block(data, 0);
    std::vector<uint8_t> now;
    if (mid_write) {
        // The data file opened again under the plan, which tears its first
        // write after the block header (the counts and bits lie behind it)
        // and fails every call after it.
        FaultPlan plan{FaultKind::torn_write, FileCall::write, 1, EIO, 8, true, "/D1.DBF"};
        fault_start(plan);
        const int fd = file_open(os("/DATA/D1.DBF").c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        DataFile* f = data->files;
        file_close(f->fd);
        f->fd = fd;
        EXPECT_NE(raised([&] { c.change(data); }), -1);
        ASSERT_TRUE(fault_fired());
    } else {
        c.change(data);
        flush_redo_log(0);
        now = block(data, 0);
        ASSERT_NE(now, was);
        // From here on nothing the run writes reaches the files.
        fault_start(FaultPlan{FaultKind::error, FileCall::write, 1, EIO, 0, true, nullptr});
    }
    const int row = raised([&] {
        restart([&] {
            if (!mid_write) overwrite_blk("/DATA/D1.DBF", 0, torn(data, 0, now, was));
            // The tear met the bitmap block.
            std::vector<uint8_t> on_disk(blk_size());
            const int fd = ::open(os("/DATA/D1.DBF").c_str(), O_RDONLY);
            ASSERT_GE(fd, 0);
            EXPECT_EQ(::pread(fd, on_disk.data(), on_disk.size(), 0), static_cast<ssize_t>(on_disk.size()));
            ::close(fd);
            EXPECT_FALSE(blk_sum_ok(on_disk.data(), blk_size(), space_blk_sum(data, 0)));
        });
    });
    ASSERT_EQ(row, -1) << err_text();
    expect_sound_directory();
    expect_counts_match();
    if (!mid_write) {
        EXPECT_EQ(block(data, 0), now) << "the bitmap as changed";
    }
    if (freed) {
        for (uint32_t u = freed_rec.chunk_no; u < freed_rec.chunk_no + freed_rec.blk_num / blks_per_unit(); ++u)
            EXPECT_FALSE(unit_taken(data, u)) << "unit " << u << " of the freed store";
    }
    // The restarted space takes new stores.
    EXPECT_EQ(raised([] { create_store(33, 64 * MB, STO_DATA, STA_PRIMARY); }), -1) << err_text();
    expect_units_owned();
}

INSTANTIATE_TEST_SUITE_P(Changes, TornBmpBlock,
                         testing::Combine(testing::Range(0, static_cast<int>(std::size(bmp_changes))),
                                          testing::Bool()));

// A checkpoint moved past the image of a bitmap block before the block's
// write, which a crash then tore: the log holds no image of it since the
// roll-forward's start, and the start-up rebuilds it from the units the
// stores own.
TEST_F(StoreCrash, ATornBitmapBlockWithoutAnImageIsRebuiltFromTheStores) {
    const std::vector<uint8_t> was = block(data, 0);
    const uint32_t made = create_store(34, 16 * MB, STO_DATA, STA_PRIMARY)->store_no;
    forcibly_checkpoint();
    const std::vector<uint8_t> now = block(data, 0);
    fault_start(FaultPlan{FaultKind::error, FileCall::write, 1, EIO, 0, true, nullptr});
    const int row = raised([&] { restart([&] { overwrite_blk("/DATA/D1.DBF", 0, torn(data, 0, now, was)); }); });
    ASSERT_EQ(row, -1) << err_text();
    // The bits and counts as the change left them.
    for (uint32_t u = 0; u < data->unit_num; ++u)
        EXPECT_EQ(unit_taken(data, u), (now[BMP_BITS + u / 8] >> (u % 8) & 1) != 0) << "unit " << u;
    EXPECT_EQ(blk_get32(block(data, 0).data(), BMP_FREE), blk_get32(now.data(), BMP_FREE));
    expect_counts_match();
    expect_sound_directory();
    EXPECT_NE(get_store(made), nullptr);
}
