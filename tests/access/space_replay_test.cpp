// Replay of the tablespace records: a lost tablespace rebuilt from its
// records alone, byte for byte; records met again after they took effect
// change nothing; a bitmap block a crash tore is left to its logged image;
// replay never logs; damaged records fail without effect; and start-up
// opening of what the control file lists.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <random>
#include <unistd.h>

#include "access_util.h"
#include "storage/page/blk.h"
#include "storage/page/blk_sum.h"
#include "storage/space/space_fmt.h"

using namespace zv::access;

namespace {

class SpaceReplay : public AccessTest {
protected:
    // Forgets the tablespaces in memory, as a restart does.
    void forget() {
        close_all_space();
        init_space_mgr();
    }
    uint32_t replay_all(const std::vector<XRecord>& recs) {
        size_t placed = placed_records().size();
        uint32_t applied = 0;
        for (const XRecord& r : recs) {
            int got = replay(r);
            EXPECT_EQ(got, 1) << "record of type " << int(xlog_rec_type(r.data())) << ": " << err_text();
            applied += static_cast<uint32_t>(got);
        }
        EXPECT_EQ(placed_records().size(), placed) << "replay logged";
        return applied;
    }
    // The blocks of unit 0 (the bitmaps) of a data space.
    std::vector<std::vector<uint8_t>> bitmaps(const Tablespace* s) {
        std::vector<std::vector<uint8_t>> out;
        for (uint32_t b = 0; b < 4; ++b) out.push_back(block(s, b));
        return out;
    }
};

}  // namespace

TEST_F(SpaceReplay, LostTablespaceIsRebuiltFromItsRecords) {
    TFile first = tfile("/DATA/R1.DBF", 64 * MB, 64 * MB);
    Tablespace* s = create_tablespace("R", &first, 1, SPACE_DATA, 0);
    ASSERT_NE(s, nullptr);
    const uint32_t id = s->id;
    TFile second = tfile("/DATA/R2.DBF", 64 * MB, -1);
    add_space_file("R", &second);
    TFile bigger{"/DATA/R2.DBF", 0, 128 * MB, 0};
    chg_space_file_attr("R", &bigger);
    {
        MutexGuard g(&s->mutex);
        ASSERT_EQ(append_data_space(s), 1);
    }
    const auto want = bitmaps(s);
    const uint32_t units = s->unit_num, free_units = s->free_units;
    const std::vector<XRecord> recs = placed_records();

    forget();
    ::unlink(os("/DATA/R1.DBF").c_str());
    ::unlink(os("/DATA/R2.DBF").c_str());
    EXPECT_EQ(replay_all(recs), recs.size());
    Tablespace* r = get_tablespace(id);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->name, "R");
    EXPECT_EQ(r->file_num, 2);
    EXPECT_EQ(zvs::size_of(os("/DATA/R1.DBF")), 64 * MB);
    EXPECT_EQ(zvs::size_of(os("/DATA/R2.DBF")), 192 * MB);
    EXPECT_EQ(bitmaps(r), want);
    check_all_spaces();
    EXPECT_EQ(r->unit_num, units);
    EXPECT_EQ(r->free_units, free_units);

    // Meeting every record again, now that all took effect, changes nothing.
    EXPECT_EQ(replay_all(recs), recs.size());
    EXPECT_EQ(r->file_num, 2);
    EXPECT_EQ(bitmaps(r), want);
    EXPECT_EQ(zvs::size_of(os("/DATA/R2.DBF")), 192 * MB);
}

TEST_F(SpaceReplay, RecordsMetAgainChangeNothing) {
    TFile f = tfile("/DATA/A.DBF", 64 * MB, 64 * MB);
    Tablespace* s = create_tablespace("A", &f, 1, SPACE_DATA, 0);
    TFile more = tfile("/DATA/B.DBF", 64 * MB, -1);
    add_space_file("A", &more);
    const auto r1 = records_of(X_CRE_SPACE).at(0);
    const auto r4 = records_of(X_CRE_DFILE).at(0);
    const auto r10 = records_of(X_ALLOC_SPACE).at(0);
    const auto before = bitmaps(s);
    const uint32_t spaces = all_space_num;

    // Record 1 of a tablespace already open.
    EXPECT_EQ(replay(r1), 1);
    EXPECT_EQ(all_space_num, spaces);
    EXPECT_EQ(bitmaps(s), before);

    // Record 4 whose file is in the chain: the chain stays, the bitmaps are
    // rebuilt (block 0, made to look as if the space had 5 units, covers
    // all 16 again).
    {
        std::vector<uint8_t> b0 = block(s, 0);
        blk_put32(b0.data(), BMP_COVERED, 5);
        blk_put32(b0.data(), BMP_FREE, blk_get32(b0.data(), BMP_FREE) - 11);
        write_blk(s, 0, b0.data(), blk_size());
    }
    EXPECT_EQ(replay(r4), 1);
    EXPECT_EQ(s->file_num, 2);
    EXPECT_EQ(bitmaps(s), before);

    // Record 10 applies when its sequence is ahead of the block's stamp,
    // and a second time changes nothing.
    {
        std::vector<uint8_t> b0 = block(s, 0);
        b0[BMP_BITS] = 0;
        blk_put32(b0.data(), BLK_STAMP, 0);
        write_blk(s, 0, b0.data(), blk_size());
    }
    EXPECT_EQ(replay(r10), 1);
    auto once = bitmaps(s);
    EXPECT_EQ(once[0][BMP_BITS], 1);
    EXPECT_EQ(replay(r10), 1);
    EXPECT_EQ(bitmaps(s), once);
}

// A roll-forward from a checkpoint taken between the formatting records
// and the run-time changes: block 0 on disk was torn by its last write.
// Each record that reads it leaves it alone, and the image logged before
// that write restores it.
TEST_F(SpaceReplay, TornBitmapBlockIsLeftToItsImage) {
    TFile f = tfile("/DATA/A.DBF", 64 * MB, -1);
    Tablespace* s = create_tablespace("A", &f, 1, SPACE_DATA, 0);
    ASSERT_NE(s, nullptr);
    const std::vector<uint8_t> was = block(s, 0);
    {
        // Few units free: the space grows by a step first.
        MutexGuard g(&s->mutex);
        take_space_units(s, 2);
    }
    const std::vector<uint8_t> now = block(s, 0);
    const std::vector<XRecord> images = records_of(X_PAGE_IMAGE);
    ASSERT_EQ(images.size(), 2u);  // the growth's, the allocation's
    // The write cut after the block header: new stamp and checksum, old
    // counts and bits.
    std::vector<uint8_t> t(was);
    std::copy(now.begin(), now.begin() + 8, t.begin());
    ASSERT_FALSE(blk_sum_ok(t.data(), blk_size(), space_blk_sum(s, 0)));
    const int fd = ::open(os("/DATA/A.DBF").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, t.data(), t.size(), 0), static_cast<ssize_t>(t.size()));
    ::close(fd);
    for (uint8_t type : {X_ALLOC_SPACE, X_APPEND_FILE}) {
        int got = 0;
        EXPECT_EQ(raised([&] { got = replay(records_of(type).at(0)); }), -1)
            << "type " << int(type) << ": " << err_text();
        EXPECT_EQ(got, 1) << "type " << int(type);
        std::vector<uint8_t> on_disk(blk_size());
        ASSERT_EQ(read_blk(s, 0, on_disk.data(), blk_size(), BlkIo::raw), 1);
        EXPECT_EQ(on_disk, t) << "type " << int(type);
    }
    EXPECT_EQ(replay(images.back()), 1);
    EXPECT_EQ(block(s, 0), now);
}

TEST_F(SpaceReplay, DamagedRecordsFailWithoutEffect) {
    TFile f = tfile("/DATA/A.DBF", 64 * MB, 64 * MB);
    ASSERT_NE(create_tablespace("A", &f, 1, SPACE_DATA, 0), nullptr);
    TFile more = tfile("/DATA/B.DBF", 64 * MB, -1);
    add_space_file("A", &more);
    ASSERT_EQ(rename_space_file("A", "/DATA/B.DBF", "/DATA/B2.DBF"), 1);
    std::vector<XRecord> samples;
    for (uint8_t type : {X_CRE_SPACE, X_CRE_DFILE, X_RENAME_DFILE, X_INIT_BMP_BLK, X_ALLOC_SPACE})
        samples.push_back(records_of(type).at(0));
    forget();
    // Cut short before their last field ends: the texts lose their zero or
    // the numbers their bytes.
    for (const XRecord& r : samples) {
        size_t need = r.size();
        while (need > 8 && r[need - 1] == 0) --need;
        for (size_t len = 0; len < need; ++len) {
            EXPECT_EQ(redo_xlog_rec(r.data(), static_cast<uint32_t>(len)), 0)
                << "type " << int(r.size() > 7 ? r[7] : 0) << " cut to " << len;
            EXPECT_EQ(all_space_num, 0u);
        }
    }
    // Random bytes under each type: no crash, and nothing made.
    std::mt19937 rng(5);
    for (int i = 0; i < 2000; ++i) {
        XRecord r(8 + rng() % 80);
        for (auto& b : r) b = static_cast<uint8_t>(rng());
        r[7] = static_cast<uint8_t>(1 + rng() % 11);
        if (r[7] == X_CRE_SPACE) continue;  // a valid-looking creation would make files
        int got = redo_xlog_rec(r.data(), static_cast<uint32_t>(r.size()));
        EXPECT_TRUE(got == 0 || got == 1);
    }
    EXPECT_EQ(all_space_num, 0u);
}

TEST_F(SpaceReplay, StartUpOpensWhatTheControlFileLists) {
    create_basic_tablespaces();
    CtlEdit{}->state = CTL_OPEN;
    save_ctl_all();
    Tablespace* temp = get_tablespace(TEMP_SPACE_ID);
    {
        MutexGuard g(&temp->mutex);
        take_space_units(temp, 1);
    }
    struct Seen {
        uint32_t id, kind, units, free;
    };
    std::vector<Seen> want;
    for (uint32_t id : {1u, SYS_SPACE_ID, TEMP_SPACE_ID, DATA_SPACE_ID}) {
        Tablespace* s = get_tablespace(id);
        want.push_back({s->id, s->kind, s->unit_num, s->id == TEMP_SPACE_ID ? s->free_units + 1 : s->free_units});
    }
    forget();
    init_ctl_mgr();
    ASSERT_TRUE(load_ctl());
    open_all_tablespace(true);
    for (const Seen& w : want) {
        Tablespace* s = get_tablespace(w.id);
        ASSERT_NE(s, nullptr) << w.id;
        EXPECT_EQ(s->kind, w.kind);
        EXPECT_EQ(s->unit_num, w.units);
        EXPECT_EQ(s->free_units, w.free) << w.id;  // the temporary space starts empty again
    }
    EXPECT_EQ(sys_space, get_tablespace(SYS_SPACE_ID));

    // A listed file missing: strict start-up refuses, otherwise it is left out.
    forget();
    ::rename(os("/DATA/DATA1.DBF").c_str(), os("/DATA/MOVED.DBF").c_str());
    EXPECT_EQ(raised([] { open_all_tablespace(true); }), ERR_DB_FILE);
    EXPECT_NE(err_text().find("/DATA/DATA1.DBF"), std::string::npos) << err_text();
    EXPECT_NE(err_text().find("No such file or directory"), std::string::npos) << err_text();
    forget();
    open_all_tablespace(false);
    EXPECT_EQ(get_tablespace(DATA_SPACE_ID), nullptr);
    EXPECT_NE(get_tablespace(SYS_SPACE_ID), nullptr);
}
