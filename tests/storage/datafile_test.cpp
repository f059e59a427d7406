// Data files: size normalisation and clean-up of a refused creation,
// preallocation, growth within the maximum, a full disk and a failed sync
// at growth, attribute changes, renames, and block I/O with checksums under
// faults.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <vector>

#include "storage/file/file_fault.h"
#include "storage/page/blk.h"
#include "storage/page/blk_sum.h"
#include "storage/space/datafile.h"
#include "storage/space/space.h"
#include "storage/space/space_fmt.h"
#include "runtime/sys_state.h"
#include "storage_util.h"

using namespace zv::storage;

namespace {

class DataFileTest : public StorageTest {
protected:
    std::string os(const char* name) const { return data_dir() + "/" + name; }
};

}  // namespace

TEST_F(DataFileTest, CreationNormalisesSizesAndPreallocates) {
    struct Case {
        int64_t size, step, max;
        int64_t want_size, want_step;
    } cases[] = {
        {100 * MB, 10 * MB, -1, 64 * MB, 64 * MB},
        {200 * MB, 130 * MB, -1, 192 * MB, 128 * MB},
        {-1, -1, -1, 256 * MB, 64 * MB},  // the defaults
        {64 * MB, 64 * MB, 64 * MB, 64 * MB, 64 * MB},
    };
    int i = 0;
    for (const Case& c : cases) {
        std::string db = "/DATA/F" + std::to_string(i++) + ".DBF";
        TFile t{db.c_str(), c.max, c.size, c.step};
        ASSERT_EQ(create_data_files(&t, 1), 1);
        EXPECT_EQ(t.size, c.want_size) << db;
        EXPECT_EQ(t.step, c.want_step) << db;
        std::string path = top + "/ZHOME" + db;
        EXPECT_EQ(zvs::size_of(path), c.want_size) << db;
        EXPECT_GE(zvs::allocated_of(path), c.want_size) << db << " is sparse";
    }
}

TEST_F(DataFileTest, RefusedCreationRemovesTheFilesItMade) {
    zvs::spit(os("C.DBF"), "here");
    TFile files[] = {{"/DATA/A.DBF", -1, 64 * MB, 64 * MB},
                     {"/DATA/B.DBF", -1, 64 * MB, 64 * MB},
                     {"/DATA/C.DBF", -1, 64 * MB, 64 * MB}};
    EXPECT_EQ(raised([&] { create_data_files(files, 3); }), ERR_FILE_EXIST);
    EXPECT_NE(err_text().find("/DATA/C.DBF"), std::string::npos) << err_text();
    EXPECT_FALSE(zvs::exists(os("A.DBF")));
    EXPECT_FALSE(zvs::exists(os("B.DBF")));
    EXPECT_EQ(zvs::slurp(os("C.DBF")), "here");

    TFile small[] = {{"/DATA/A.DBF", -1, 64 * MB, 64 * MB}, {"/DATA/S.DBF", 32 * MB, -1, -1}};
    EXPECT_EQ(raised([&] { create_data_files(small, 2); }), ERR_FILE_TOO_SMALL);
    EXPECT_FALSE(zvs::exists(os("A.DBF")));
    TFile unmapped = {"/NOWHERE/X.DBF", -1, 64 * MB, 64 * MB};
    EXPECT_EQ(raised([&] { create_data_files(&unmapped, 1); }), ERR_PATH);

    // A full disk while preallocating: ERR_DISK_SPACE and nothing left.
    TFile full = {"/DATA/FULL.DBF", -1, 64 * MB, 64 * MB};
    {
        FaultScope fs({FaultKind::no_space, FileCall::allocate, 0, 0, 10 * MB});
        EXPECT_EQ(raised([&] { create_data_files(&full, 1); }), ERR_DISK_SPACE);
    }
    EXPECT_FALSE(zvs::exists(os("FULL.DBF")));
}

TEST_F(DataFileTest, GrowthStaysWithinTheMaximumAndShowsAFullDisk) {
    DataFile* f = create_data_file("/DATA/G.DBF", 64 * MB, 74 * MB, 64 * MB);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(append_data_file(f), 10 * MB);  // 10 MB below the maximum
    EXPECT_EQ(f->size, 74 * MB);
    EXPECT_EQ(append_data_file(f), 0);  // at the maximum
    EXPECT_EQ(zvs::size_of(os("G.DBF")), 74 * MB);

    TFile more{nullptr, -1, 0, 0};
    ASSERT_EQ(chg_data_file_attr(f, &more), 1);
    {
        FaultScope fs({FaultKind::no_space, FileCall::allocate, 0, 0, 1 * MB});
        EXPECT_EQ(raised([&] { append_data_file(f); }), ERR_DISK_SPACE);
    }
    EXPECT_EQ(f->size, 74 * MB);
    EXPECT_EQ(zvs::size_of(os("G.DBF")), 74 * MB);  // cut back
    // The sync of the grown file fails: no new room is reported, and the
    // server stops, as the sync may have lost earlier writes of the file;
    // no later sync counts until the next start.
    static std::atomic<int> stops{0};
    g_fatal_stop = [](int32_t) { ++stops; };
    {
        FaultScope fs({FaultKind::error, FileCall::sync, 1, EIO});
        EXPECT_EQ(raised([&] { append_data_file(f); }), ERR_SYNC_FILE);
    }
    g_fatal_stop = sys_exit;
    EXPECT_EQ(stops.load(), 1);
    EXPECT_EQ(f->size, 74 * MB);
    EXPECT_EQ(zvs::size_of(os("G.DBF")), 74 * MB);
    EXPECT_EQ(raised([&] { append_data_file(f); }), ERR_SYNC_FILE);
    EXPECT_EQ(f->size, 74 * MB);
    init_data_file_syncs();
    EXPECT_EQ(append_data_file(f), 64 * MB);
    EXPECT_GE(zvs::allocated_of(os("G.DBF")), 138 * MB);
    close_data_file(f);
}

TEST_F(DataFileTest, AttributeChanges) {
    DataFile* f = create_data_file("/DATA/A.DBF", 64 * MB, -1, 64 * MB);
    ASSERT_NE(f, nullptr);
    struct Case {
        TFile want;
        int ok;
        int row;
        int64_t size, max, step;
    } cases[] = {
        {{nullptr, 0, 0, 0}, 1, 0, 64 * MB, -1, 64 * MB},                       // nothing to change
        {{nullptr, 0, 32 * MB, 0}, 0, ERR_DFILE_SHRINK, 64 * MB, -1, 64 * MB},  // shrinking
        {{nullptr, 32 * MB, 0, 0}, 0, ERR_DFILE_MAX_BELOW, 64 * MB, -1, 64 * MB},
        {{nullptr, 100 * MB, 128 * MB, 0}, 0, ERR_DFILE_MAX_BELOW, 64 * MB, -1, 64 * MB},  // checked before growing
        {{nullptr, 200 * MB, 128 * MB, 8 * MB}, 1, 0, 128 * MB, 200 * MB, 8 * MB},
    };
    for (const Case& c : cases) {
        t.thd.err.row = 0;
        EXPECT_EQ(chg_data_file_attr(f, &c.want), c.ok);
        EXPECT_EQ(t.thd.err.row, c.row);
        EXPECT_EQ(f->size, c.size);
        EXPECT_EQ(f->max_size, c.max);
        EXPECT_EQ(f->step, c.step);
        EXPECT_EQ(zvs::size_of(os("A.DBF")), c.size);
    }
    close_data_file(f);
}

TEST_F(DataFileTest, RenameKeepsTheFileUsable) {
    DataFile* f = create_data_file("/DATA/R.DBF", 64 * MB, -1, 64 * MB);
    ASSERT_NE(f, nullptr);
    zvs::spit(os("TAKEN.DBF"), "other");
    EXPECT_EQ(rename_data_file(f, "/DATA/TAKEN.DBF"), 0);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(zvs::slurp(os("TAKEN.DBF")), "other");
    EXPECT_STREQ(f->path, "/DATA/R.DBF");
    EXPECT_EQ(rename_data_file(f, "/NOWHERE/R.DBF"), 0);
    ASSERT_EQ(rename_data_file(f, "/DATA/R2.DBF"), 1);
    EXPECT_STREQ(f->path, "/DATA/R2.DBF");
    // The descriptor still reaches the file under its new name.
    std::vector<uint8_t> blk(8192);
    blk_init(blk.data(), 1);
    write_df_blocks(f, 3, blk.data(), 1, BlkSum::page);
    std::vector<uint8_t> back(8192);
    read_df_blocks(f, 3, back.data(), 1, BlkSum::page);
    EXPECT_EQ(back, blk);
    EXPECT_FALSE(zvs::exists(os("R.DBF")));
    EXPECT_TRUE(zvs::exists(os("R2.DBF")));
    close_data_file(f);
}

TEST_F(DataFileTest, CheckPath) {
    zvs::spit(os("E.DBF"), "keep");
    EXPECT_EQ(check_path("/DATA/E.DBF"), -1);
    EXPECT_EQ(zvs::slurp(os("E.DBF")), "keep");
    EXPECT_EQ(check_path("/DATA/NEW.DBF"), 1);
    EXPECT_FALSE(zvs::exists(os("NEW.DBF")));
    EXPECT_EQ(check_path("/NOWHERE/X.DBF"), -2);
    EXPECT_EQ(check_path("/DATA/NO_DIR/X.DBF"), -2);
}

// Every failure of block I/O raises with the file and block named, and a
// block that did not fully reach the file is caught by its checksum.
TEST_F(DataFileTest, BlockIoFailuresAreErrorsNamingFileAndBlock) {
    DataFile* f = create_data_file("/DATA/B.DBF", 64 * MB, -1, 64 * MB);
    ASSERT_NE(f, nullptr);
    std::vector<uint8_t> blk(8192), back(8192);
    blk_init(blk.data(), 1);
    for (int i = 0; i < 200; ++i) blk_insert_tup(blk.data(), "row data", 8);
    write_df_blocks(f, 7, blk.data(), 1, BlkSum::page);

    struct Case {
        const char* what;
        FaultPlan plan;
        bool write;
        int row;
    } cases[] = {
        {"read error", {FaultKind::error, FileCall::read, 1, EIO}, false, ERR_READ_BLK},
        {"write error", {FaultKind::error, FileCall::write, 1, EIO}, true, ERR_WRITE_BLK},
        {"full disk at write", {FaultKind::no_space, FileCall::write, 0, 0, 100}, true, ERR_DISK_SPACE},
    };
    for (const Case& c : cases) {
        FaultScope fs(c.plan);
        int row = raised([&] {
            if (c.write)
                write_df_blocks(f, 7, blk.data(), 1, BlkSum::page);
            else
                read_df_blocks(f, 7, back.data(), 1, BlkSum::page);
        });
        EXPECT_EQ(row, c.row) << c.what;
        if (row != ERR_DISK_SPACE) {
            EXPECT_NE(err_text().find("/DATA/B.DBF"), std::string::npos) << err_text();
            EXPECT_NE(err_text().find(" 7 "), std::string::npos) << err_text();
        }
    }
    // A block beyond the end of the file.
    EXPECT_EQ(raised([&] { read_df_blocks(f, 8192, back.data(), 1, BlkSum::page); }), ERR_READ_BLK);

    // A torn write: a new image of block 7 of which only the first 4 KB
    // reached the file fails its checksum on the next read.
    std::vector<uint8_t> newer = blk;
    blk_replace_nth_tup(newer.data(), 0, "changed!", 8);
    blk_delete_nth_tup(newer.data(), 150);
    {
        FaultScope fs({FaultKind::torn_write, FileCall::write, 1, EIO, 4096});
        EXPECT_EQ(raised([&] { write_df_blocks(f, 7, newer.data(), 1, BlkSum::page); }), ERR_WRITE_BLK);
    }
    EXPECT_EQ(raised([&] { read_df_blocks(f, 7, back.data(), 1, BlkSum::page); }), ERR_BLK_CHECKSUM);
    EXPECT_NE(err_text().find("block 7 of file (/DATA/B.DBF)"), std::string::npos) << err_text();
    // Never-written blocks of the preallocated file read as zeros.
    read_df_blocks(f, 100, back.data(), 1, BlkSum::page);
    EXPECT_EQ(back, std::vector<uint8_t>(8192, 0));
    close_data_file(f);
}

TEST_F(DataFileTest, ChecksumsCatchAnyDamagedByte) {
    for (BlkSum kind : {BlkSum::page, BlkSum::bitmap, BlkSum::dir}) {
        std::vector<uint8_t> blk(8192);
        for (size_t i = 0; i < blk.size(); ++i) blk[i] = static_cast<uint8_t>(i * 31 + 7);
        blk_sum_set(blk.data(), 8192, kind);
        ASSERT_TRUE(blk_sum_ok(blk.data(), 8192, kind));
        for (size_t at : {0ul, 4ul, 7ul, 16ul, 19ul, 20ul, 4000ul, 8188ul, 8191ul}) {
            blk[at] ^= 0x10;
            EXPECT_FALSE(blk_sum_ok(blk.data(), 8192, kind)) << static_cast<int>(kind) << " byte " << at;
            blk[at] ^= 0x10;
        }
    }
    std::vector<uint8_t> zeros(8192, 0);
    EXPECT_TRUE(blk_sum_ok(zeros.data(), 8192, BlkSum::page));
    zeros[100] = 1;
    EXPECT_FALSE(blk_sum_ok(zeros.data(), 8192, BlkSum::page));
}

// Every block a tablespace keeps carries a checksum at every block size,
// the directories too (their records may fill a block to its last byte);
// a zeroed bitmap block or directory block of the first unit is damage,
// never an empty one (later units may be as growth left them).
TEST_F(DataFileTest, EveryBlockKindCarriesAChecksumAndOnlyPagesMayBeZero) {
    for (uint32_t bs = 2048; bs <= 32768; bs *= 2) {
        g_data_block_size = static_cast<int32_t>(bs);
        for (uint32_t kind : {SPACE_SYSTEM, SPACE_MASTER, SPACE_DATA}) {
            Tablespace* s = new_tablespace(kind, kind == SPACE_MASTER ? 1 : 300, nullptr);
            for (uint32_t blk : {0u, 5000u}) {
                const BlkSum sum = space_blk_sum(s, blk);
                EXPECT_NE(sum, BlkSum::none) << bs << " kind " << kind << " block " << blk;
                std::vector<uint8_t> b(bs);
                for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 13 + 5);
                blk_sum_set(b.data(), bs, sum);
                EXPECT_TRUE(blk_sum_ok(b.data(), bs, sum));
                for (size_t at : {size_t{0}, size_t{8}, size_t{bs - 1}}) {
                    b[at] ^= 1;
                    EXPECT_FALSE(blk_sum_ok(b.data(), bs, sum)) << bs << " kind " << kind << " byte " << at;
                    b[at] ^= 1;
                }
                std::vector<uint8_t> zeros(bs, 0);
                EXPECT_EQ(blk_sum_ok(zeros.data(), bs, sum), blk != 0) << bs << " kind " << kind;
            }
            free_tablespace(s);
        }
    }
}

// The sum is seeded with the database's identity: a block written by
// another database fails here, however whole it is.
TEST_F(DataFileTest, ABlockOfAnotherDatabaseFailsItsChecksum) {
    std::vector<uint8_t> b(8192, 7);
    set_blk_sum_seed(0x1234567890ull);
    blk_sum_set(b.data(), 8192, BlkSum::page);
    EXPECT_TRUE(blk_sum_ok(b.data(), 8192, BlkSum::page));
    set_blk_sum_seed(0x0987654321ull);
    EXPECT_FALSE(blk_sum_ok(b.data(), 8192, BlkSum::page));
    set_blk_sum_seed(0);
}

// A page of zeros was never written: it reads as such only where the unit
// bitmap says its unit is free. In a unit a store took, it is a lost write
// or a hole and fails as a bad checksum does, unless the log is being
// rolled forward or the reader takes the block into use.
TEST_F(DataFileTest, AZeroPageReadsOnlyWhereItsUnitIsFree) {
    DataFile* f = create_data_file("/DATA/Z1.DBF", 64 * MB, 64 * MB, 64 * MB);
    ASSERT_NE(f, nullptr);
    Tablespace* s = new_tablespace(SPACE_DATA, 300, nullptr);
    add_space_file_rec(s, f);
    init_data_tablespace(s);
    uint32_t taken = 0;
    ASSERT_TRUE(alloc_space_units(s, 1, &taken, nullptr));
    const uint32_t bpu = blks_per_unit(), bs = blk_size();
    const uint32_t used = taken * bpu + 3, unused = (taken + 1) * bpu + 3;
    std::vector<uint8_t> zeros(bs, 0), page(bs, 0);
    write_blk(s, used, page.data(), bs);  // written: zeros and a checksum
    EXPECT_EQ(raised([&] { read_blk(s, used, page.data(), bs); }), -1) << err_text();
    struct Case {
        const char* what;
        uint32_t blk;
        int32_t state;
        bool allowed;
        int row;
    } cases[] = {
        {"lost write in a taken unit", used, SYS_RUNNING, false, ERR_BLK_CHECKSUM},
        {"the same while starting", used, SYS_STARTING, false, ERR_BLK_CHECKSUM},
        {"never written in a free unit", unused, SYS_RUNNING, false, -1},
        {"rolled forward", used, SYS_RECOVERING, false, -1},
        {"taken into use", used, SYS_RUNNING, true, -1},
    };
    write_blk(s, used, zeros.data(), bs, BlkIo::raw);  // the write lost: zeros alone
    for (const Case& c : cases) {
        sys_state = c.state;
        EXPECT_EQ(raised([&] {
                      std::optional<BlankPagesAllowed> allow;
                      if (c.allowed) allow.emplace();
                      read_blk(s, c.blk, page.data(), bs);
                  }),
                  c.row)
            << c.what;
    }
    sys_state = SYS_STARTING;
    free_tablespace(s);
}
