// Tablespace changes: the refusals of creation, the layout a creation
// leaves (bitmaps, directories, records, control file), added and changed
// files, renames, growth, and units taken until the disk is full.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "access_util.h"
#include "storage/buffer/buff_guard.h"
#include "storage/buffer/buff_wb.h"
#include "storage/page/blk.h"
#include "storage/space/space_fmt.h"

using namespace zv::access;

namespace {

class SpaceChange : public AccessTest {};

}  // namespace

TEST_F(SpaceChange, CreationRefusals) {
    ::mkdir((data_dir() + "/SUB").c_str(), 0700);
    ::symlink("/tmp", (data_dir() + "/LINK").c_str());
    struct Case {
        const char* what;
        std::vector<TFile> files;
        int row;
        const char* named;  // a text the message must hold
    } cases[] = {
        {"two growable files", {tfile("/DATA/A.DBF", 64 * MB, -1), tfile("/DATA/B.DBF", 64 * MB, -1)}, ERR_LAST_FILE,
         "/DATA/A.DBF"},
        {"maximum below the size", {tfile("/DATA/A.DBF", 128 * MB, 64 * MB)}, ERR_DFILE_MAX_SIZE, "/DATA/A.DBF"},
        {"no files", {}, ERR_CRE_FILE, nullptr},
        {"unmapped", {tfile("/NOWHERE/A.DBF", 64 * MB, -1)}, ERR_PATH, nullptr},
        {"escape by ..", {tfile("/DATA/../../../A.DBF", 64 * MB, -1)}, ERR_PATH_OUTSIDE, "/DATA/../../../A.DBF"},
        {"escape by a link", {tfile("/DATA/LINK/A.DBF", 64 * MB, -1)}, ERR_PATH_OUTSIDE, "/DATA/LINK/A.DBF"},
        {"the control directory", {tfile("/CTLS/ZOVU9.CTL", 64 * MB, -1)}, ERR_SERVER_FILE_PATH, "/CTLS/ZOVU9.CTL"},
        {"the control directory by ..", {tfile("/DATA/../CTLS/X.DBF", 64 * MB, -1)}, ERR_SERVER_FILE_PATH, nullptr},
        {"not a file name", {tfile("/DATA/SUB/..", 64 * MB, -1)}, ERR_PATH, nullptr},
        {"a missing directory", {tfile("/DATA/NONE/A.DBF", 64 * MB, -1)}, ERR_PATH, nullptr},
    };
    for (Case& c : cases) {
        EXPECT_EQ(raised([&] { create_tablespace("TS", c.files.data(), static_cast<int>(c.files.size()), SPACE_DATA, 0); }),
                  c.row)
            << c.what;
        if (c.named) {
            EXPECT_NE(err_text().find(c.named), std::string::npos) << c.what << ": " << err_text();
        }
        EXPECT_EQ(find_tablespace("TS"), nullptr) << c.what;
    }
    EXPECT_TRUE(placed_records().empty());
    // A full first file followed by a growable one is accepted.
    TFile ok[] = {tfile("/DATA/A.DBF", 64 * MB, 64 * MB), tfile("/DATA/B.DBF", 64 * MB, -1)};
    ASSERT_NE(create_tablespace("TS", ok, 2, SPACE_DATA, 0), nullptr);
    EXPECT_EQ(raised([&] { create_tablespace("ts", ok, 2, SPACE_DATA, 0); }), ERR_SPACE_EXIST);
}

TEST_F(SpaceChange, CreationLaysOutBitmapsLogsAndSaves) {
    TFile f = tfile("/DATA/D.DBF", 64 * MB, -1);
    const uint32_t expected_id = all_space_num;
    Tablespace* s = create_tablespace("D", &f, 1, SPACE_DATA, 0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->id, expected_id);
    EXPECT_EQ(find_tablespace("d"), s);
    // 8 units, unit 0 for the bitmaps; bitmap blocks past the first cover none.
    EXPECT_EQ(s->unit_num, 8u);
    EXPECT_EQ(s->free_units, 7u);
    auto b0 = block(s, 0);
    EXPECT_EQ(blk_get32(b0.data(), BMP_COVERED), 8u);
    EXPECT_EQ(blk_get32(b0.data(), BMP_FREE), 7u);
    EXPECT_EQ(b0[BMP_BITS], 1);
    auto b1 = block(s, 1);
    EXPECT_EQ(blk_get32(b1.data(), BMP_COVERED), 0u);
    // Records: the creation, then one 9 per bitmap block and one 10 for
    // unit 0.
    EXPECT_EQ(xlog_rec_type(placed_records().front().data()), X_CRE_SPACE);
    EXPECT_EQ(records_of(X_INIT_BMP_BLK).size(), blks_per_unit());
    auto r10 = records_of(X_ALLOC_SPACE);
    ASSERT_EQ(r10.size(), 1u);
    EXPECT_EQ(xlog_rec_type(placed_records().back().data()), X_ALLOC_SPACE);
    EXPECT_EQ(xlog_rec_seq(r10[0].data()), blk_get32(b0.data(), BLK_STAMP) & XLOG_SEQ_MASK);
    auto r1 = records_of(X_CRE_SPACE);
    ASSERT_EQ(r1.size(), 1u);
    uint32_t id;
    std::memcpy(&id, r1[0].data() + 8, 4);
    EXPECT_EQ(id, expected_id);
    EXPECT_STREQ(reinterpret_cast<const char*>(r1[0].data()) + 20, "D");
    // The control files list it.
    init_ctl_mgr();
    load_ctl();
    auto listed = load_space_infos();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].id, expected_id);
    EXPECT_EQ(listed[0].files[0].path, "/DATA/D.DBF");
}

TEST_F(SpaceChange, AddChangeAndRenameFiles) {
    TFile f = tfile("/DATA/A.DBF", 64 * MB, -1);
    Tablespace* s = create_tablespace("T", &f, 1, SPACE_DATA, 0);
    ASSERT_NE(s, nullptr);
    TFile more = tfile("/DATA/B.DBF", 64 * MB, -1);
    EXPECT_EQ(raised([&] { add_space_file("T", &more); }), ERR_LAST_FILE);
    EXPECT_EQ(raised([&] { add_space_file("NONE", &more); }), ERR_SPACE_NO_EXIST);
    TFile cap = tfile("/DATA/A.DBF", 0, 64 * MB, 0);
    ASSERT_EQ(chg_space_file_attr("T", &cap), 1);
    ASSERT_EQ(add_space_file("T", &more), 1);
    EXPECT_EQ(s->file_num, 2);
    EXPECT_EQ(s->unit_num, 16u);
    EXPECT_EQ(s->free_units, 15u);
    EXPECT_EQ(records_of(X_CRE_DFILE).size(), 1u);
    // Only the last file's attributes change.
    TFile grow = tfile("/DATA/A.DBF", 128 * MB, 0, 0);
    EXPECT_EQ(raised([&] { chg_space_file_attr("T", &grow); }), ERR_MODI_FILE_SIZE);
    TFile grow_b = tfile("/DATA/B.DBF", 128 * MB, 0, 0);
    ASSERT_EQ(chg_space_file_attr("T", &grow_b), 1);
    EXPECT_EQ(s->unit_num, 24u);
    EXPECT_EQ(s->free_units, 23u);
    TFile shrink = tfile("/DATA/B.DBF", 64 * MB, 0, 0);
    EXPECT_EQ(raised([&] { chg_space_file_attr("T", &shrink); }), ERR_DFILE_SHRINK);
    TFile missing = tfile("/DATA/C.DBF", 0, 0, 0);
    EXPECT_EQ(raised([&] { chg_space_file_attr("T", &missing); }), ERR_DFILE_NOT_EXIST);
    // Renames: onto a path of the tablespace, onto a file on disk, then one
    // that works.
    t.thd.err.row = 0;
    EXPECT_EQ(rename_space_file("T", "/DATA/A.DBF", "/DATA/B.DBF"), 0);
    EXPECT_EQ(t.thd.err.row, ERR_FILE_EXIST);
    zvs::spit(os("/DATA/OTHER.DBF"), "keep");
    EXPECT_EQ(rename_space_file("T", "/DATA/A.DBF", "/DATA/OTHER.DBF"), 0);
    EXPECT_EQ(t.thd.err.row, ERR_FILE_EXIST);
    EXPECT_EQ(zvs::slurp(os("/DATA/OTHER.DBF")), "keep");
    EXPECT_EQ(rename_space_file("T", "/DATA/NOPE.DBF", "/DATA/C.DBF"), 0);
    EXPECT_EQ(t.thd.err.row, ERR_DFILE_NOT_EXIST);
    ASSERT_EQ(rename_space_file("T", "/DATA/A.DBF", "/DATA/A2.DBF"), 1);
    EXPECT_TRUE(zvs::exists(os("/DATA/A2.DBF")));
    EXPECT_FALSE(zvs::exists(os("/DATA/A.DBF")));
    EXPECT_EQ(records_of(X_RENAME_DFILE).size(), 1u);
    init_ctl_mgr();
    load_ctl();
    auto listed = load_space_infos();
    ASSERT_EQ(listed.size(), 1u);
    ASSERT_EQ(listed[0].files.size(), 2u);
    EXPECT_EQ(listed[0].files[0].path, "/DATA/A2.DBF");
    EXPECT_EQ(listed[0].files[1].size, 128 * MB);
}

TEST_F(SpaceChange, UnitsAreTakenAndFreedUntilTheDiskIsFull) {
    // One file of 64 MB that may grow to 192 MB: 24 units, unit 0 reserved.
    TFile f = tfile("/DATA/U.DBF", 64 * MB, 192 * MB);
    Tablespace* s = create_tablespace("U", &f, 1, SPACE_DATA, 0);
    ASSERT_NE(s, nullptr);
    MutexGuard g(&s->mutex);
    std::vector<uint32_t> taken;
    int row = -1;
    while (row < 0 && taken.size() < 100) {
        row = raised([&] { taken.push_back(take_space_units(s, 1)); });
        if (row < 0) {
            EXPECT_NE(taken.back(), 0u);
            EXPECT_EQ(std::count(taken.begin(), taken.end(), taken.back()), 1);
        }
    }
    EXPECT_EQ(row, ERR_DISK_SPACE);
    EXPECT_EQ(s->unit_num, 24u);
    // A block is searched only while it has more free units than asked: the
    // last free unit of the bitmap block stays.
    EXPECT_EQ(taken.size(), 22u);
    EXPECT_EQ(s->free_units, 1u);
    for (size_t i = 0; i < taken.size(); i += 2) free_space_units(s, taken[i], 1, &space_bmp_log);
    EXPECT_EQ(s->free_units, 12u);
    // Eight units in one byte: only a whole free byte will do.
    EXPECT_EQ(raised([&] { take_space_units(s, 8); }), ERR_DISK_SPACE);
    for (size_t i = 1; i < taken.size(); i += 2) free_space_units(s, taken[i], 1, &space_bmp_log);
    EXPECT_EQ(take_space_units(s, 8), 8u);
    // The counters agree with the bits.
    uint32_t free_before = s->free_units;
    check_space_bitmaps(s);
    EXPECT_EQ(s->free_units, free_before);
}

TEST_F(SpaceChange, DirectoryFormattingAndGrowth) {
    TFile sys = tfile("/DATA/LSYS1.DBF", 64 * MB, -1);
    Tablespace* s = create_tablespace("LSYS1", &sys, 1, SPACE_SYSTEM, SYS_SPACE_ID);
    ASSERT_NE(s, nullptr);
    const uint32_t per = (blk_size() - 8) / STORE_REC_SIZE;
    auto rec = [&](const std::vector<uint8_t>& b, uint32_t r, uint32_t field) {
        return blk_get32(b.data(), 8 + r * STORE_REC_SIZE + field);
    };
    auto b0 = block(s, 0);
    EXPECT_EQ(rec(b0, 1, 0), 1u);
    EXPECT_EQ(rec(b0, 1, 8), 0u);  // records 0 and 1 are heads
    EXPECT_EQ(rec(b0, 2, 8), 3u);  // the free chain starts at record 2
    const uint32_t last_blk = 8 * blks_per_unit() - 1;
    auto bl = block(s, last_blk);
    EXPECT_EQ(rec(bl, per - 1, 0), (last_blk + 1) * per - 1);
    EXPECT_EQ(rec(bl, per - 1, 8), 0u);
    // Growth from 8 to 16 units: the new records head the free chain, the
    // last of them linking to the old head (record 3: nothing was taken).
    // Block 0 changes in the buffer pool.
    init_buff_mgr(16, 2);
    init_buff_io();
    {
        MutexGuard g(&s->mutex);
        ASSERT_EQ(append_sys_space(s), 1);
    }
    EXPECT_EQ(s->unit_num, 16u);
    const uint32_t first_new = 8 * blks_per_unit() * per;
    {
        BuffGuard pooled(s, 0, BUF_LOCK_S);
        ASSERT_NE(pooled.b, nullptr);
        EXPECT_EQ(rec(std::vector<uint8_t>(pooled.page(), pooled.page() + blk_size()), 2, 8), first_new);
    }
    EXPECT_EQ(rec(block(s, 0), 2, 8), 3u) << "the file's copy waits for the pool to write it";
    auto nb = block(s, 8 * blks_per_unit());
    EXPECT_EQ(rec(nb, 0, 0), first_new);
    EXPECT_EQ(rec(nb, 0, 8), first_new + 1);
    EXPECT_EQ(rec(block(s, 16 * blks_per_unit() - 1), per - 1, 8), 3u);
    EXPECT_EQ(records_of(X_APPEND_FILE).size(), 1u);

    // A master space of group 1 with one group numbers records i + 1.
    TFile m = tfile("/DATA/GSYS1.DBF", 64 * MB, -1);
    Tablespace* ms = create_tablespace("GSYS1", &m, 1, SPACE_MASTER, 1);
    auto mb = block(ms, 0);
    EXPECT_EQ(blk_get32(mb.data(), 8 + 5 * GSTORE_REC_SIZE), 6u);
    EXPECT_EQ(blk_get32(mb.data(), 8 + 8), 2u);  // record 0 links to record 1's number
}

TEST_F(SpaceChange, BasicTablespacesOfANewDatabase) {
    create_basic_tablespaces();
    struct Want {
        const char* name;
        uint32_t id, kind;
        const char* file;
    } wants[] = {
        {"GSYS1", 1, SPACE_MASTER, "/DATA/GSYS1.DBF"},
        {"LSYS1", SYS_SPACE_ID, SPACE_SYSTEM, "/DATA/LSYS1.DBF"},
        {"DEF_TEMP", TEMP_SPACE_ID, SPACE_TEMP, "/TEMP/TEMP1.DBF"},
        {"DATA1", DATA_SPACE_ID, SPACE_DATA, "/DATA/DATA1.DBF"},
    };
    for (const Want& w : wants) {
        Tablespace* s = find_tablespace(w.name);
        ASSERT_NE(s, nullptr) << w.name;
        EXPECT_EQ(s->id, w.id);
        EXPECT_EQ(s->kind, w.kind);
        EXPECT_STREQ(s->files.load()->path, w.file);
        EXPECT_EQ(zvs::size_of(os(w.file)), 64 * MB);
    }
    EXPECT_EQ(sys_space, get_tablespace(SYS_SPACE_ID));
    uint64_t size;
    EXPECT_EQ(load_xlog_info(&size).size(), 2u);
    // Leftovers of an interrupted first start are not taken over.
    close_all_space();
    init_space_mgr();
    EXPECT_EQ(raised([] { create_basic_tablespaces(); }), ERR_FILE_EXIST);
}
