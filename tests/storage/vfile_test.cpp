// Temporary files and the swap pool under them: the byte stream against a
// model across swap blocks and stores, the row framings and their edge
// cases, clean-up through the thread's list, several files written and
// read at once through a swap pool far smaller than they are, the
// temporary space a session may hold, a cancelled request stopping at a
// swap block, and the temporary space made new at start.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "vfile_util.h"
#include "runtime/dbc.h"
#include "storage/space/space_fmt.h"
#include "storage/temp/temp_space.h"
#include "types/type_var.h"

using namespace zv::storage;

using zvb::TestThread;
using zvb::wait_until;

namespace {

// One SRow of a single field of d data bytes: 4 + d bytes, or 5 + d with
// wide offsets when d does not fit a byte.
std::vector<uint8_t> srow(uint32_t d, uint8_t fill) {
    std::vector<uint8_t> r = {1, 0, 0, static_cast<uint8_t>(d)};
    if (d > 255) r = {1, 0x08, 0, static_cast<uint8_t>(d >> 8), static_cast<uint8_t>(d)};
    r.resize(r.size() + d, fill);
    return r;
}

std::string cell_bytes(const ZVVar& c) { return std::string(var_data(&c), var_len(&c)); }

}  // namespace

// Random writes, seeks and reads against a model, across swap blocks and
// two stores, with the pinned block kept between calls or not; then the
// files are released through the thread's clean-up list.
TEST_F(VFileTest, TheByteStreamMatchesAModel) {
    build(4, 2, 8);
    start_thds();
    for (bool keep : {true, false}) {
        VFile* f = create_vfile(keep);
        ASSERT_NE(f, nullptr);
        std::string model;
        std::mt19937 rnd(keep ? 7 : 8);
        int64_t pos = 0;
        const size_t target = keep ? 9 * MB : MB;  // only the first needs a second store
        while (model.size() < target) {
            const int n = static_cast<int>(rnd() % 300000);
            std::string bytes(static_cast<size_t>(n), static_cast<char>(rnd()));
            for (size_t k = 0; k < bytes.size(); k += 97) bytes[k] = static_cast<char>(rnd());
            if (rnd() % 4 == 0) pos = vf_seek(f, static_cast<int64_t>(rnd() % (model.size() + 1)), 0);
            ASSERT_EQ(vf_write(f, bytes.data(), n), n);
            model.resize(std::max(model.size(), static_cast<size_t>(pos) + bytes.size()));
            model.replace(static_cast<size_t>(pos), bytes.size(), bytes);
            pos += n;
            ASSERT_EQ(f->position, pos);
        }
        EXPECT_EQ(f->size, static_cast<int64_t>(model.size()));
        EXPECT_EQ(f->store_num, keep ? 2u : 1u);
        for (int i = 0; i < 30; ++i) {
            const int64_t at = static_cast<int64_t>(rnd() % model.size());
            const int n = static_cast<int>(rnd() % 300000);
            ASSERT_EQ(vf_seek(f, at, 0), at);
            std::string got(static_cast<size_t>(n), '\0');
            const int want = static_cast<int>(std::min<int64_t>(n, static_cast<int64_t>(model.size()) - at));
            ASSERT_EQ(vf_read(f, got.data(), n), want);
            ASSERT_EQ(got.substr(0, static_cast<size_t>(want)), model.substr(static_cast<size_t>(at), static_cast<size_t>(want)));
        }
        EXPECT_EQ(t.thd.res_count, keep ? 1u : 0u);
        vf_release_buff(f);
    }
    const int drops = FakeStores::the().drops;
    thd_release_res_items(&t.thd);
    EXPECT_EQ(FakeStores::the().drops, drops + 2);
    EXPECT_EQ(t.thd.res_count, 0u);
    EXPECT_EQ(FakeStores::the().free_units.size(), 7u);
}

TEST_F(VFileTest, PositionsAndCapacityFollowTheirBounds) {
    start_thds();
    VFile* f = create_vfile(true);
    std::string mb(MB, 'x');
    for (int i = 0; i < 7; ++i) vf_write(f, mb.data(), static_cast<int>(MB));
    EXPECT_EQ(f->store_num, 1u);
    vf_write(f, mb.data(), static_cast<int>(MB));  // reaches 8 MB exactly: the next store comes now
    EXPECT_EQ(f->store_num, 2u);
    EXPECT_EQ(f->capacity, 2 * VF_STORE_BYTES);
    struct Case {
        int64_t offset;
        int whence;
        int64_t want;
    } cases[] = {{100, 0, 100}, {-50, 1, 50}, {-10, 2, 8 * MB - 10}, {1, 2, 8 * MB}, {-1, 0, 0}, {5, 7, 0}};
    for (const Case& c : cases) EXPECT_EQ(vf_seek(f, c.offset, c.whence), c.want) << c.offset << " " << c.whence;
    vf_seek(f, 0, 2);
    char byte;
    EXPECT_EQ(vf_read(f, &byte, 1), 0);
    ZVVar cell{};
    EXPECT_EQ(vf_read_row1(f, &cell), 0);

    FakeStores::the().refuse = true;
    std::string big(9 * MB, 'y');
    EXPECT_EQ(raised([&] { vf_write(f, big.data(), static_cast<int>(big.size())); }), ERR_STORE_DISK);
    delete_vfile(f);
    EXPECT_EQ(create_vfile(true), nullptr);
    EXPECT_EQ(t.thd.res_count, 0u);
}

TEST_F(VFileTest, RowRecordsAreFoundBothWays) {
    start_thds();
    VFile* f = create_vfile(true);
    std::string lead(LBLK_SIZE - 5, 'p');  // the records straddle a swap block
    vf_write(f, lead.data(), static_cast<int>(lead.size()));
    const auto eight = srow(4, 'a'), nine = srow(5, 'b');
    std::vector<uint8_t> heap(18, 's');
    const auto tail = srow(200, 'c');
    heap.insert(heap.end(), tail.begin(), tail.end());
    const int64_t p8 = vf_write_srow(f, eight.data());
    const int64_t p9 = vf_write_srow(f, nine.data());
    const int64_t ph = vf_write_row(f, heap.data());
    EXPECT_EQ(p8, static_cast<int64_t>(lead.size()));
    EXPECT_EQ(p9, p8 + 12);
    EXPECT_EQ(ph, p9 + 13);
    EXPECT_EQ(f->size, ph + 4 + static_cast<int64_t>(heap.size()));

    ZVVar cell{};
    vf_seek(f, p8, 0);
    ASSERT_EQ(vf_read_row(f, &cell), 1);
    EXPECT_FALSE(cell.len & VAR_PTR);  // 8 bytes: inline
    EXPECT_EQ(cell_bytes(cell), std::string(eight.begin(), eight.end()));
    ASSERT_EQ(vf_read_row(f, &cell), 1);
    EXPECT_TRUE(cell.len & VAR_PTR);  // 9 bytes: the cell's own buffer
    EXPECT_EQ(cell_bytes(cell), std::string(nine.begin(), nine.end()));
    ASSERT_EQ(vf_pread_row(f, ph, &cell), 1);
    EXPECT_EQ(cell_bytes(cell), std::string(heap.begin(), heap.end()));
    EXPECT_EQ(f->position, f->size - 2);

    // Backwards from the end: each record in turn, then the lead is no record.
    EXPECT_EQ(vf_skip_row(f, f->size, 0), ph);
    EXPECT_EQ(vf_skip_row(f, ph, 0), p9);
    EXPECT_EQ(vf_skip_row(f, p9, 1), ph);
    vf_seek(f, 0, 2);
    for (const std::vector<uint8_t>* want : std::initializer_list<const std::vector<uint8_t>*>{&heap, &nine, &eight}) {
        ASSERT_EQ(vf_back_read_row(f, &cell), 1);
        EXPECT_EQ(cell_bytes(cell), std::string(want->begin(), want->end()));
    }
    EXPECT_EQ(f->position, p8);
    vf_seek(f, 3, 0);
    EXPECT_EQ(vf_back_read_row(f, &cell), 0);

    // A trailing length overwritten: the record reads as damaged.
    const uint16_t wrong = 99;
    vf_seek(f, p9 + 2 + 9, 0);
    vf_write(f, &wrong, 2);
    vf_seek(f, p9, 0);
    EXPECT_EQ(vf_read_row(f, &cell), 0);

    // One-sided records: forwards only.
    vf_seek(f, 0, 2);
    const int64_t q = vf_write_srow1(f, nine.data());
    const int64_t q2 = vf_write_row1(f, heap.data());
    EXPECT_EQ(vf_skip_row1(f, q, 1), q2);
    EXPECT_EQ(vf_skip_row1(f, q2, 0), -1);
    EXPECT_EQ(vf_skip_row1(f, f->size, 1), -1);
    vf_seek(f, q, 0);
    ASSERT_EQ(vf_read_row1(f, &cell), 1);
    EXPECT_EQ(cell_bytes(cell), std::string(nine.begin(), nine.end()));
    ASSERT_EQ(vf_read_row1(f, &cell), 1);
    EXPECT_EQ(cell_bytes(cell), std::string(heap.begin(), heap.end()));
    EXPECT_EQ(vf_read_row1(f, &cell), 0);

    const auto huge = srow(65531, 'h');  // 65536 bytes: one more than a length word holds
    EXPECT_EQ(raised([&] { vf_write_srow(f, huge.data()); }), ERR_ROW_SIZE);
    delete_vfile(f);
}

// The swap pool writes a dirty block nobody holds within a cycle of its
// maintainer, whatever delay_write_time says, and ignores a null unlock; a
// store smaller than one swap block has none to discard.
TEST_F(VFileTest, TheSwapMaintainerWritesDirtyBlocksAtOnce) {
    g_delay_write_time = 1000000;
    start_thds();
    unlock_lbuff(nullptr, 3);
    const uint32_t blk = blks_per_unit() * 2;
    Buffer* b = lock_space_lbuff(temp, blk, BUF_LOCK_X, true);
    std::memset(b->frame, 0x6B, LBLK_SIZE);
    unlock_lbuff(b, 3);
    {
        WordGuard gl(&swap_pool.groups[0].mutex);
        EXPECT_EQ(b->redo_pos, 1u);
    }
    std::string disk(LBLK_SIZE, '\0');
    int64_t off = 0;
    const int fd = get_file_off_of_blk(temp, blk, &off);
    EXPECT_TRUE(wait_until([&] {
        file_read_at(fd, disk.data(), disk.size(), off);
        return disk == std::string(LBLK_SIZE, 'k');
    }));
    yield_store_lbuffs(temp, blk, static_cast<uint32_t>(LBLK_SIZE / blk_size()) - 1);
    int frames, free_frames, dirty, queued;
    get_lbuffer_info(frames, free_frames, dirty, queued);
    EXPECT_EQ(queued, 1);
    yield_store_lbuffs(temp, blk, static_cast<uint32_t>(LBLK_SIZE / blk_size()));
    get_lbuffer_info(frames, free_frames, dirty, queued);
    EXPECT_EQ(queued, 0);
    EXPECT_EQ(free_frames, frames);
}

// A swap block's checksum is kept beside the pool: a block written out and
// read back whole passes; one with a byte flipped on disk meanwhile is
// refused, and so is every later read of it.
TEST_F(VFileTest, AFlippedByteOfASwapBlockIsCaughtWhenReadBack) {
    build(4, 2, 1);  // four swap frames
    start_thds();
    const uint32_t per = static_cast<uint32_t>(LBLK_SIZE / blk_size());
    const uint32_t first = blks_per_unit();
    for (uint32_t k = 0; k < 8; ++k) {
        Buffer* b = lock_space_lbuff(temp, first + k * per, BUF_LOCK_X, true);
        ASSERT_NE(b, nullptr);
        std::memset(b->frame, 'a' + static_cast<int>(k), LBLK_SIZE);
        unlock_lbuff(b, 3);
    }
    auto cached = [&](uint32_t blk) {
        WordGuard gl(&swap_pool.groups[0].mutex);
        return find_hashed(&swap_pool, temp, blk) != nullptr;
    };
    ASSERT_TRUE(wait_until([&] { return !cached(first) && !cached(first + per); }));
    Buffer* whole = lock_space_lbuff(temp, first + per, BUF_LOCK_S);
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(whole->frame[LBLK_SIZE - 1], 'b');
    unlock_lbuff(whole, 3);

    int64_t off = 0;
    const int fd = get_file_off_of_blk(temp, first, &off);
    const char flipped = 'a' ^ 0x10;
    ASSERT_EQ(file_write_at(fd, &flipped, 1, off + 4321), 0);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(raised([&] { unlock_lbuff(lock_space_lbuff(temp, first, BUF_LOCK_S), 3); }), ERR_BLK_CHECKSUM) << i;
}

// Four threads fill and read back files of 3 MB each through a swap pool
// of 2 MB: blocks are written out and read in again all the time.
TEST_F(VFileTest, FilesOfSeveralThreadsShareASmallSwapPool) {
    build(4, 2, 2);
    start_thds();
    std::atomic<int> bad{0};
    std::vector<std::unique_ptr<TestThread>> threads;
    for (int w = 0; w < 4; ++w) {
        threads.push_back(std::make_unique<TestThread>([&, w] {
            VFile* f = create_vfile(true);
            if (!f) {
                ++bad;
                return;
            }
            std::vector<uint8_t> rec;
            for (uint32_t i = 0; i < 3000; ++i) {
                rec = srow(1000, static_cast<uint8_t>(w * 31 + i));
                vf_write_srow1(f, rec.data());
            }
            vf_seek(f, 0, 0);
            ZVVar cell{};
            for (uint32_t i = 0; i < 3000; ++i) {
                rec = srow(1000, static_cast<uint8_t>(w * 31 + i));
                if (vf_read_row1(f, &cell) != 1 || cell_bytes(cell) != std::string(rec.begin(), rec.end())) ++bad;
            }
            delete_vfile(f);
        }));
    }
    threads.clear();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_GT(swap_pool.groups[0].reads, 0u);
    EXPECT_EQ(FakeStores::the().free_units.size(), 7u);
}

// Each file here holds one store: a session gets as many as the smaller of
// its user's TEMP_SPACE quota and max_session_temp_space allow, the one
// past them is refused with the limit named, and deleting the files gives
// their space back. A thread without a session is held to nothing but the
// stores there are.
TEST_F(VFileTest, ASessionHoldsNoMoreTemporarySpaceThanItsLimit) {
    start_thds();
    DBC s{};
    struct Case {
        int32_t setting_mb;
        int32_t quota_kb;
        bool session;
        int files;          // files made before the refusal, or all 7 stores
        const char* named;  // the limit the refusal names
    } cases[] = {
        {16, -1, true, 2, "(16 MB, the setting max_session_temp_space)"},
        {0, 24 * 1024, true, 3, "(24 MB, the user's TEMP_SPACE quota)"},
        {40, 8192, true, 1, "(8 MB, the user's TEMP_SPACE quota)"},
        {24, 100, true, 0, "(100 KB, the user's TEMP_SPACE quota)"},
        {0, -1, true, 7, nullptr},
        {8, 1024, false, 7, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting_mb * 100000 + c.quota_kb);
        g_max_session_temp_space = c.setting_mb;
        s.quota_limit[1] = c.quota_kb;
        t.thd.session = c.session ? &s : nullptr;
        std::vector<VFile*> files;
        int row = -1;
        while (row < 0 && files.size() < 8) {
            row = raised([&] {
                if (VFile* f = create_vfile(true)) files.push_back(f);
                else files.push_back(nullptr);
            });
        }
        if (!files.empty() && !files.back()) files.pop_back();  // the stores ran out
        EXPECT_EQ(static_cast<int>(files.size()), c.files);
        EXPECT_EQ(row, c.named ? ERR_TEMP_SPACE_LIMIT : -1);
        if (c.named) {
            EXPECT_NE(err_text().find(c.named), std::string::npos) << err_text();
        }
        EXPECT_EQ(session_temp_bytes(&s), c.session ? c.files * VF_STORE_BYTES : 0);
        // A file that grows past the limit is refused the same way.
        if (c.named && !files.empty()) {
            std::string mb(MB, 'g');
            EXPECT_EQ(raised([&] {
                for (int i = 0; i < 9; ++i) vf_write(files[0], mb.data(), static_cast<int>(MB));
            }),
                      ERR_TEMP_SPACE_LIMIT);
            EXPECT_EQ(files[0]->store_num, 1u);
        }
        for (VFile* f : files) delete_vfile(f);
        EXPECT_EQ(session_temp_bytes(&s), 0);
        EXPECT_EQ(FakeStores::the().free_units.size(), 7u);
        EXPECT_EQ(t.thd.res_count, 0u);
    }
    t.thd.session = nullptr;
    g_max_session_temp_space = -1;
}

// A cancelled request goes on within the swap block it holds and stops
// with ERR_ABORT at the next one a file reads or writes; the error clears
// the cancel, and the file is deleted by its owner as after any error.
TEST_F(VFileTest, ACancelledRequestStopsAtTheNextSwapBlock) {
    start_thds();
    VFile* f = create_vfile(true);
    ASSERT_NE(f, nullptr);
    std::string bytes(LBLK_SIZE, 'z');
    vf_write(f, bytes.data(), 1000);
    __atomic_store_n(&t.thd.interrupt, THD_INT_CANCEL, __ATOMIC_RELAXED);
    EXPECT_EQ(raised([&] { vf_write(f, bytes.data(), 1000); }), -1);
    EXPECT_EQ(raised([&] { vf_write(f, bytes.data(), static_cast<int>(LBLK_SIZE)); }), ERR_ABORT);
    EXPECT_EQ(f->position, static_cast<int64_t>(LBLK_SIZE));
    EXPECT_EQ(t.thd.interrupt, 0u);
    vf_seek(f, 0, 0);
    __atomic_store_n(&t.thd.interrupt, THD_INT_CANCEL, __ATOMIC_RELAXED);
    char back[16];
    EXPECT_EQ(raised([&] { vf_read(f, back, sizeof back); }), ERR_ABORT);
    EXPECT_EQ(vf_read(f, back, sizeof back), static_cast<int>(sizeof back));
    delete_vfile(f);
    EXPECT_EQ(FakeStores::the().free_units.size(), 7u);
}

// At start a temporary space whose file grew is cut back to the size it was
// made with and its bitmaps are made new: every unit but the bitmaps' is
// free. The default limit of a session comes from the disk space free
// there.
TEST_F(VFileTest, TheTemporarySpaceIsMadeNewAtStart) {
    DataFile* f = temp->files;
    f->max_size = -1;  // the fixture's file may not grow
    uint32_t unit = 0;
    {
        MutexGuard g(&temp->mutex);
        init_data_tablespace(temp);
        for (int i = 0; i < 3; ++i) {
            ASSERT_NE(grow_space_file(temp), nullptr);
            rebuild_space_bitmaps(temp, nullptr);
        }
        ASSERT_TRUE(alloc_space_units(temp, 8, &unit, nullptr));
    }
    EXPECT_EQ(f->size.load(), 4 * 64 * MB);
    EXPECT_EQ(temp->unit_num, 32u);
    g_temp_default_mb = 0;
    reset_temp_spaces();
    EXPECT_EQ(f->size.load(), 64 * MB);
    EXPECT_EQ(zvs::size_of(top + "/ZHOME/TEMP/T1.DBF"), 64 * MB);
    EXPECT_EQ(temp->unit_num, 8u);
    EXPECT_EQ(temp->free_units, 7u);
    EXPECT_GT(g_temp_default_mb, 0);
    g_temp_default_mb = 0;
}
