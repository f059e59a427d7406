// Control files: a new pair, save and load round trips of both sections,
// falling back to copy 2 when copy 1 is torn, refusing when both are bad,
// a crash at every call of a full save, and the size kept for a temporary
// file.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>
#include <vector>

#include "storage/ctl/ctl.h"
#include "storage/file/file_fault.h"
#include "storage/space/space.h"
#include "storage/space/space_fmt.h"
#include "storage_util.h"

using namespace zv::storage;

namespace {

class Ctl : public StorageTest {
protected:
    Ctl() {
        init_ctl_mgr();
        init_space_mgr();
    }
    ~Ctl() override { close_all_space(); }

    std::string copy(int i) const { return top + "/ZHOME/CTLS/ZOVU" + std::to_string(i) + ".CTL"; }

    // Registers a tablespace of kind over one new file.
    void add_space(uint32_t kind, uint32_t id, const char* path, int64_t max_size) {
        DataFile* f = create_data_file(path, 64 * MB, max_size, 64 * MB);
        ASSERT_NE(f, nullptr);
        Tablespace* s = new_tablespace(kind, id, nullptr);
        add_space_file_rec(s, f);
        register_tablespace(s);
    }

    // Forgets everything in memory, as a restart does, and loads again.
    bool reload() {
        init_ctl_mgr();
        return load_ctl();
    }
};

}  // namespace

TEST_F(Ctl, NewPairThenFullSaveRoundTrip) {
    EXPECT_FALSE(load_ctl());  // no database yet
    ASSERT_TRUE(zvs::exists(copy(1)));
    ASSERT_TRUE(zvs::exists(copy(2)));
    EXPECT_EQ(g_ctl_var.magic, CTL_MAGIC);
    EXPECT_STREQ(g_ctl_var.banner, "Zovu SQL Server 7.0.0");
    EXPECT_EQ(g_ctl_var.trans_id, 1u);
    EXPECT_EQ(g_ctl_var.state, CTL_NEW);
    EXPECT_EQ(zvs::size_of(copy(1)), 128);

    // Nothing is written while no log files are known.
    add_space(SPACE_SYSTEM, SYS_SPACE_ID, "/DATA/LSYS1.DBF", -1);
    save_ctl_all();
    EXPECT_EQ(zvs::size_of(copy(1)), 128);

    add_space(SPACE_MASTER, 1, "/DATA/GSYS1.DBF", -1);
    add_space(SPACE_DATA, DATA_SPACE_ID, "/DATA/DATA1.DBF", 64 * MB);
    {
        DataFile* second = create_data_file("/DATA/DATA2.DBF", 128 * MB, -1, 64 * MB);
        ASSERT_NE(second, nullptr);
        add_space_file_rec(get_tablespace(DATA_SPACE_ID), second);
    }
    set_xlog_info({"/REDO/A.LOG", "/REDO/B.LOG", "/REDO/C.LOG", "/REDO/D.LOG"}, 500 * MB);
    CtlEdit{}->state = CTL_OPEN;
    g_ctl_var.trans_id = 4242;
    save_ctl_all();
    const std::string saved = zvs::slurp(copy(1));
    EXPECT_EQ(zvs::slurp(copy(2)), saved);

    ASSERT_TRUE(reload());
    EXPECT_EQ(g_ctl_var.trans_id, 4242u);
    uint64_t size = 0;
    EXPECT_EQ(load_xlog_info(&size), (std::vector<std::string>{"/REDO/A.LOG", "/REDO/B.LOG", "/REDO/C.LOG", "/REDO/D.LOG"}));
    EXPECT_EQ(size, static_cast<uint64_t>(500 * MB));
    auto spaces = load_space_infos();
    ASSERT_EQ(spaces.size(), 2u);  // master spaces are not listed
    EXPECT_EQ(spaces[0].id, SYS_SPACE_ID);
    EXPECT_EQ(spaces[0].kind, SPACE_SYSTEM);
    EXPECT_EQ(spaces[1].id, DATA_SPACE_ID);
    ASSERT_EQ(spaces[1].files.size(), 2u);
    EXPECT_EQ(spaces[1].files[0].path, "/DATA/DATA1.DBF");
    EXPECT_EQ(spaces[1].files[0].max_size, 64 * MB);
    EXPECT_EQ(spaces[1].files[1].path, "/DATA/DATA2.DBF");
    EXPECT_EQ(spaces[1].files[1].size, 128 * MB);
    EXPECT_EQ(spaces[1].files[1].max_size, -1);
    EXPECT_EQ(spaces[1].files[1].step, 64 * MB);

    // Two log files: the reader stops at the closing tag.
    set_xlog_info({"/REDO/A.LOG", "/REDO/B.LOG"}, 100);
    save_ctl_all();
    ASSERT_TRUE(reload());
    EXPECT_EQ(load_xlog_info(&size).size(), 2u);
    EXPECT_EQ(load_space_infos().size(), 2u);
}

TEST_F(Ctl, TornOrMissingCopyIsRepairedFromTheOther) {
    load_ctl();
    set_xlog_info({"/REDO/A.LOG", "/REDO/B.LOG"}, 100);
    CtlEdit{}->state = CTL_OPEN;
    save_ctl_all();
    const std::string good = zvs::slurp(copy(1));
    struct Case {
        const char* what;
        int bad_copy;
        std::string content;  // empty: the copy is missing
    } cases[] = {
        {"copy 1 torn", 1, good.substr(0, 100)},
        {"copy 1 with one byte changed", 1, std::string(good).replace(140, 1, "x")},
        {"copy 1 missing", 1, ""},
        {"copy 2 torn", 2, good.substr(0, good.size() - 3)},
        {"copy 1 with a wrong magic", 1, std::string("\x01") + good.substr(1)},
    };
    for (const Case& c : cases) {
        if (c.content.empty())
            ::unlink(copy(c.bad_copy).c_str());
        else
            zvs::spit(copy(c.bad_copy), c.content);
        EXPECT_TRUE(reload()) << c.what;
        EXPECT_EQ(g_ctl_var.state, CTL_OPEN) << c.what;
        EXPECT_EQ(zvs::slurp(copy(1)), good) << c.what;
        EXPECT_EQ(zvs::slurp(copy(2)), good) << c.what;
    }
}

TEST_F(Ctl, BothCopiesBadStopsWithoutOverwriting) {
    zvs::spit(copy(1), "not a control file");
    zvs::spit(copy(2), std::string(200, 'z'));
    EXPECT_EQ(raised([] { load_ctl(); }), ERR_CTL_DAMAGED);
    EXPECT_EQ(zvs::slurp(copy(1)), "not a control file");
    EXPECT_EQ(zvs::slurp(copy(2)), std::string(200, 'z'));
    // One bad copy and no other is refused the same way.
    ::unlink(copy(2).c_str());
    EXPECT_EQ(raised([this] { reload(); }), ERR_CTL_DAMAGED);
}

// A copy of another database beside a copy of this one, good or damaged
// (its header readable), in either place: the start stops naming both, and
// neither copy is changed.
TEST_F(Ctl, CopiesOfTwoDatabasesStopTheStartUntouched) {
    load_ctl();
    set_xlog_info({"/REDO/A.LOG", "/REDO/B.LOG"}, 100);
    CtlEdit{}->state = CTL_OPEN;
    save_ctl_all();
    const std::string ours = zvs::slurp(copy(1));
    renew_ctl();
    set_xlog_info({"/REDO/A.LOG", "/REDO/B.LOG"}, 100);
    CtlEdit{}->state = CTL_OPEN;
    save_ctl_all();
    const std::string theirs = zvs::slurp(copy(1));
    ASSERT_NE(ours.substr(64, 8), theirs.substr(64, 8)) << "two databases, two identities";
    struct Case {
        const char* what;
        std::string one, two;
    } cases[] = {
        {"copy 1 of another database", theirs, ours},
        {"copy 2 of another database", ours, theirs},
        {"copy 2 of another database, damaged", ours, std::string(theirs).replace(140, 1, "x")},
        {"copy 1 of another database, cut short", theirs.substr(0, theirs.size() - 3), ours},
    };
    for (const Case& c : cases) {
        zvs::spit(copy(1), c.one);
        zvs::spit(copy(2), c.two);
        EXPECT_EQ(raised([this] { reload(); }), ERR_DB_FILE) << c.what;
        EXPECT_NE(err_text().find("another database"), std::string::npos) << err_text();
        EXPECT_EQ(zvs::slurp(copy(1)), c.one) << c.what;
        EXPECT_EQ(zvs::slurp(copy(2)), c.two) << c.what;
    }
}

// The block size and a random identity are recorded at creation; a start
// with another block size is refused before anything is written, the
// repair of a bad copy included.
TEST_F(Ctl, ADatabaseOfOtherBlocksIsRefusedUntouched) {
    ASSERT_FALSE(zvs::exists(copy(1)));
    EXPECT_FALSE(ctl_found());
    load_ctl();
    EXPECT_TRUE(ctl_found());
    EXPECT_EQ(g_ctl_var.blk_size, 8192u);
    const uint64_t ident = g_ctl_var.db_ident;
    EXPECT_NE(ident, 0u);
    set_xlog_info({"/REDO/A.LOG", "/REDO/B.LOG"}, 100);
    CtlEdit{}->state = CTL_OPEN;
    save_ctl_all();
    const std::string good = zvs::slurp(copy(1));
    zvs::spit(copy(2), "torn");
    for (int32_t bs : {2048, 4096, 16384, 32768}) {
        g_data_block_size = bs;
        EXPECT_EQ(raised([this] { reload(); }), ERR_DB_FILE) << bs;
        EXPECT_NE(err_text().find("made with 8192-byte blocks"), std::string::npos) << err_text();
        EXPECT_NE(err_text().find("ZOVU1.CTL"), std::string::npos) << err_text();
        EXPECT_EQ(zvs::slurp(copy(1)), good);
        EXPECT_EQ(zvs::slurp(copy(2)), "torn");
    }
    g_data_block_size = 8192;
    EXPECT_TRUE(reload());
    EXPECT_EQ(g_ctl_var.db_ident, ident);
    EXPECT_EQ(zvs::slurp(copy(2)), good);

    // A layout begun again gets a new identity; a failed one leaves nothing.
    renew_ctl();
    EXPECT_NE(g_ctl_var.db_ident, ident);
    EXPECT_EQ(g_ctl_var.state, CTL_NEW);
    EXPECT_FALSE(reload());
    remove_ctl();
    EXPECT_FALSE(ctl_found());
}

// What an interrupted rewrite of a copy left is removed at load; other
// files of the directory stay.
TEST_F(Ctl, LeftoversOfAnInterruptedWriteAreRemoved) {
    load_ctl();
    const std::string dir = top + "/ZHOME/CTLS/";
    for (const char* n : {"ZOVU1.CTL.77.1.tmp", "ZOVU2.CTL.77.2.tmp", "OTHER.tmp", "ZOVU1.CTL.keep"})
        zvs::spit(dir + n, "x");
    reload();
    EXPECT_FALSE(zvs::exists(dir + "ZOVU1.CTL.77.1.tmp"));
    EXPECT_FALSE(zvs::exists(dir + "ZOVU2.CTL.77.2.tmp"));
    EXPECT_TRUE(zvs::exists(dir + "OTHER.tmp"));
    EXPECT_TRUE(zvs::exists(dir + "ZOVU1.CTL.keep"));
}

// Full saves meeting a change of a file at the worst point: one has read
// the tablespaces and pauses there while the other changes a file and
// saves. The copies end with the last change, never with the section read
// before it and written after the newer one: the second save waits for the
// first (the first's pause then ends after a second).
TEST_F(Ctl, ConcurrentFullSavesEndWithTheNewestSection) {
    load_ctl();
    CtlEdit{}->state = CTL_OPEN;
    add_space(SPACE_DATA, DATA_SPACE_ID, "/DATA/DATA1.DBF", -1);
    set_xlog_info({"/REDO/A.LOG", "/REDO/B.LOG"}, 100);
    Tablespace* s = get_tablespace(DATA_SPACE_ID);
    ASSERT_NE(s, nullptr);
    auto grow = [s] {
        MutexGuard g(&s->mutex);
        s->files.load()->size = s->files.load()->size + 8192;
    };
    static std::atomic<std::thread::id> paused_thd;
    static std::atomic<int> stage;  // 1: the first read the tablespaces; 2: the second returned
    struct HookBack {
        ~HookBack() { g_ctl_spaces_read_hook = nullptr; }
    } hook_back;
    g_ctl_spaces_read_hook = [] {
        if (std::this_thread::get_id() != paused_thd.load()) return;
        stage = 1;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (stage.load() != 2 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    for (int round = 0; round < 2; ++round) {
        stage = 0;
        grow();
        std::thread first([] {
            TestThd th;
            paused_thd = std::this_thread::get_id();
            save_ctl_all();
        });
        while (stage.load() != 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        grow();
        save_ctl_all();
        stage = 2;
        first.join();
        paused_thd = std::thread::id();
        const int64_t last = s->files.load()->size;
        ASSERT_TRUE(reload());
        auto spaces = load_space_infos();
        ASSERT_EQ(spaces.size(), 1u);
        EXPECT_EQ(spaces[0].files[0].size, last) << "round " << round;
    }
}

TEST_F(Ctl, CrashAtEveryCallOfAFullSaveLeavesAGoodCopy) {
    load_ctl();
    CtlEdit{}->state = CTL_OPEN;
    add_space(SPACE_DATA, DATA_SPACE_ID, "/DATA/DATA1.DBF", -1);
    set_xlog_info({"/REDO/A.LOG", "/REDO/B.LOG"}, 100);
    g_ctl_var.trans_id = 100;
    save_ctl_all();
    uint32_t calls;
    {
        FaultScope fs({FaultKind::error, FileCall::any, 0});
        g_ctl_var.trans_id = 200;
        save_ctl_all();
        calls = fault_calls(FileCall::any);
    }
    for (uint32_t n = 1; n <= calls; ++n) {
        g_ctl_var.trans_id = 100;
        save_ctl_all();
        g_ctl_var.trans_id = 200;
        {
            // A crash in the closing of the last descriptor comes after the
            // save; every other one fails it.
            FaultScope fs({FaultKind::torn_write, FileCall::any, n, EIO, 64});
            int row = raised([] { save_ctl_all(); });
            EXPECT_TRUE(row == ERR_CTL_WRITE || (row == -1 && n == calls)) << "crash at call " << n;
        }
        ASSERT_TRUE(reload()) << "crash at call " << n;
        EXPECT_TRUE(g_ctl_var.trans_id == 100 || g_ctl_var.trans_id == 200) << "crash at call " << n;
        EXPECT_EQ(load_space_infos().size(), 1u);
        EXPECT_EQ(zvs::slurp(copy(1)), zvs::slurp(copy(2)));
    }
}

// A temporary file's growth lasts one run: the control file keeps the size
// the file was made with, where a data file's growth is kept.
TEST_F(Ctl, ATemporaryFileIsRecordedWithTheSizeItWasMadeWith) {
    EXPECT_FALSE(load_ctl());
    add_space(SPACE_TEMP, TEMP_SPACE_ID, "/TEMP/TEMP1.DBF", -1);
    add_space(SPACE_DATA, DATA_SPACE_ID, "/DATA/DATA1.DBF", -1);
    for (uint32_t id : {TEMP_SPACE_ID, DATA_SPACE_ID}) {
        Tablespace* s = get_tablespace(id);
        MutexGuard g(&s->mutex);
        ASSERT_NE(grow_space_file(s), nullptr);
    }
    set_xlog_info({"/REDO/A.LOG", "/REDO/B.LOG"}, 16 * MB);
    CtlEdit{}->state = CTL_OPEN;
    save_ctl_all();
    ASSERT_TRUE(reload());
    std::map<uint32_t, int64_t> sizes;
    for (const CtlSpace& e : load_space_infos()) {
        ASSERT_EQ(e.files.size(), 1u);
        sizes[e.id] = e.files[0].size;
    }
    EXPECT_EQ(sizes[TEMP_SPACE_ID], 64 * MB);
    EXPECT_EQ(sizes[DATA_SPACE_ID], 128 * MB);
}
