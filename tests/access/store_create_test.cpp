// Creating, extending and zeroing stores: the units and directory record a
// creation takes, its refusals (size, no room) leaving everything as it
// was, chains grown at their end, zeroing, and the replay of a creation.
#include <gtest/gtest.h>

#include "access/store/store_lsn.h"
#include "storage/space/space_fmt.h"
#include "store_util.h"
#include "txn/log/xlog_type.h"

using namespace zv::access;

namespace {

class StoreCreate : public StoreSpaceTest {
protected:
    // A data space that cannot grow (8 units, unit 0 the bitmap).
    StoreCreate() : StoreSpaceTest(64 * MB) {}
    static uint8_t bitmap_byte(Tablespace* s) { return block(s, 0)[BMP_BITS]; }
};

}  // namespace

TEST_F(StoreCreate, CreationTakesUnitsAndTheFreeHead) {
    set_store_counts(0, 0);
    struct Case {
        int64_t size;
        uint32_t gsto;
        int type, state;
        uint32_t no, chunk;
        uint8_t bits;  // the data space's first bitmap byte after it
    } cases[] = {
        {8 * MB, 5, STO_DATA, STA_PRIMARY, 3, 1, 0x03},
        {16 * MB, 6, STO_DATA, STA_MIRROR, 4, 2, 0x0F},
        {16 * MB, 0, STO_LOB, STA_PRIMARY, 5, 4, 0x3F},
    };
    for (const Case& c : cases) {
        Store* s = nullptr;
        ASSERT_EQ(raised([&] { s = create_store(c.gsto, c.size, c.type, c.state); }), -1) << err_text();
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->store_no, c.no);
        EXPECT_EQ(s->chunk_no, c.chunk);
        EXPECT_EQ(s->space_id, DATA_SPACE_ID);
        EXPECT_EQ(s->blk_num, c.size / blk_size());
        EXPECT_EQ(s->gsto_no, c.gsto);
        EXPECT_EQ(store_type(s), c.type);
        EXPECT_EQ(store_state(s), c.state);
        EXPECT_EQ(s->hot_blk_no, -1);
        EXPECT_EQ(s->root_blk_no, -1);
        EXPECT_EQ(s->lsn, 1u);
        EXPECT_EQ(get_store(c.no), s);
        EXPECT_TRUE(same(dir(c.no), *s));
        EXPECT_EQ(dir(STO_FREE_HEAD).next_no, c.no + 1);
        EXPECT_EQ(bitmap_byte(data), c.bits);
    }
    // Two units are left, but a block whose free count is not above the
    // units asked for is not searched.
    EXPECT_EQ(data->free_units, 2u);
    EXPECT_EQ(raised([] { create_store(0, 16 * MB, STO_DATA, STA_PRIMARY); }), ERR_DISK_SPACE);
    // Global stores 5 (primary) and 6 (mirror) count; the node-local one not.
    EXPECT_EQ(get_store_num(), 2u);
    EXPECT_EQ(get_major_num(), 1u);
    auto cre = records_of(X_CRE_STORE);
    ASSERT_EQ(cre.size(), 3u);
    EXPECT_EQ(cre[1].size(), 76u);
    uint32_t head;
    std::memcpy(&head, cre[1].data() + 12, 4);
    EXPECT_EQ(head, 5u);
    // A temporary type takes units of the temporary space.
    Store* t = nullptr;
    ASSERT_EQ(raised([&] { t = create_store(0, 8 * MB, STO_TEMP_TABLE, STA_PRIMARY); }), -1) << err_text();
    EXPECT_EQ(t->space_id, TEMP_SPACE_ID);
    EXPECT_EQ(t->store_no, 6u);
}

TEST_F(StoreCreate, RefusalsChangeNothing) {
    create_store(0, 8 * MB, STO_DATA, STA_PRIMARY);  // unit 1
    const uint32_t free_units = data->free_units;
    struct Case {
        int64_t size;
        int row;
    } cases[] = {
        {0, ERR_STORE_SIZE}, {7 * MB, ERR_STORE_SIZE}, {24 * MB, ERR_STORE_SIZE}, {128 * MB, ERR_STORE_SIZE},
        // 8 units need a whole free bitmap byte; unit 0 is the bitmap's.
        {64 * MB, ERR_DISK_SPACE},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(raised([&] { create_store(0, c.size, STO_DATA, STA_PRIMARY); }), c.row) << c.size;
        EXPECT_EQ(data->free_units, free_units) << c.size;
        EXPECT_EQ(dir(STO_FREE_HEAD).next_no, 4u) << c.size;
    }
    EXPECT_EQ(records_of(X_CRE_STORE).size(), 1u);
}

TEST_F(StoreCreate, AppendLinksAtTheChainsEnd) {
    Store* a = create_store(0, 8 * MB, STO_DATA, STA_PRIMARY);
    Store* b = append_store(a);
    Store* c = append_store(b);
    // Given the first store, the new one still goes after the last.
    Store* d = append_store(a);
    const Store* chain[] = {a, b, c, d};
    for (int i = 0; i < 4; ++i) {
        Store rec = dir(chain[i]->store_no);
        EXPECT_EQ(rec.prev_no, i ? chain[i - 1]->store_no : 0u) << i;
        EXPECT_EQ(rec.next_no, i < 3 ? chain[i + 1]->store_no : 0u) << i;
        EXPECT_TRUE(same(rec, *get_store(chain[i]->store_no))) << i;
        EXPECT_EQ(rec.blk_num, a->blk_num) << i;
    }
    EXPECT_EQ(seek_store(a, 3), d);
    EXPECT_EQ(records_of(X_LINK_STORE).size(), 3u);
}

// Appending links the last store without touching what its cached record
// holds beyond the link: its change counter, counts and changed flag stay
// as its owners left them (the directory's copy may be older).
TEST_F(StoreCreate, AppendKeepsTheLastStoresCounterAndChangedFlag) {
    Store* a = create_store(0, 8 * MB, STO_DATA, STA_PRIMARY);
    save_store_ctl(a, true);
    for (int i = 0; i < 10; ++i) bump_store_lsn(a);
    a->row_num = 5;
    ASSERT_EQ(a->lsn, 11u);
    Store* b = append_store(a);
    EXPECT_EQ(a->next_no, b->store_no);
    EXPECT_EQ(a->lsn, 11u);
    EXPECT_EQ(a->row_num, 5u);
    EXPECT_NE(a->flags & STO_CHANGED, 0) << "a checkpoint would not save the counter";
    EXPECT_EQ(dir(a->store_no).next_no, b->store_no);
    save_store_ctls();
    EXPECT_EQ(dir(a->store_no).lsn, 11u);
}

TEST_F(StoreCreate, ZeroingKeepsUnitsAndDeletedCount) {
    Store* s = create_store(0, 16 * MB, STO_DATA, STA_PRIMARY);
    {
        BuffGuard first(data, s->chunk_no * blks_per_unit(), BUF_LOCK_X);
        first.page()[100] = 0x5A;
    }
    s->hot_blk_no = 7;
    s->root_blk_no = 9;
    s->next_no = 40;
    s->row_num = 10;
    s->del_num = 4;
    s->lsn = 88;
    s->flags |= STO_HAVE_OV | STO_REPAIRED;
    zero_store(s->store_no);
    Store d = dir(s->store_no);
    EXPECT_TRUE(same(d, *s));
    EXPECT_EQ(d.hot_blk_no, -1);
    EXPECT_EQ(d.root_blk_no, -1);
    EXPECT_EQ(d.next_no, 0u);
    EXPECT_EQ(d.row_num, 0u);
    EXPECT_EQ(d.del_num, 4u);
    EXPECT_EQ(d.lsn, 0u);
    EXPECT_EQ(d.flags & (STO_HAVE_OV | STO_REPAIRED), 0);
    EXPECT_EQ(d.blk_num, 16 * MB / blk_size());
    EXPECT_EQ(d.chunk_no, 1u);
    BuffGuard first(data, s->chunk_no * blks_per_unit(), BUF_LOCK_S);
    EXPECT_EQ(first.page()[100], 0);
    EXPECT_EQ(records_of(X_ZERO_STORE).size(), 1u);
}

TEST_F(StoreCreate, ReplayedCreationTakesItsUnitsOnce) {
    Store* s = create_store(0, 16 * MB, STO_DATA, STA_PRIMARY);
    const Store made = *s;
    auto cre = records_of(X_CRE_STORE);
    ASSERT_EQ(cre.size(), 1u);
    const uint32_t free_units = data->free_units;
    // The units are already taken: replaying leaves the bitmap as it is,
    // twice over, and marks the record repaired.
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(replay(cre[0]), 1);
        EXPECT_EQ(data->free_units, free_units);
        EXPECT_EQ(bitmap_byte(data), 0x07);
    }
    EXPECT_EQ(get_store_lsn(made.store_no), 0x80000001u);
    // A lost creation: the units and record given back, then replayed.
    {
        MutexGuard m(&data->mutex);
        free_space_units(data, made.chunk_no, 2, nullptr);
    }
    Store free_rec{};
    free_rec.store_no = made.store_no;
    free_rec.next_no = made.store_no + 1;
    put_dir(free_rec);
    EXPECT_EQ(bitmap_byte(data), 0x01);
    ASSERT_EQ(replay(cre[0]), 1);
    EXPECT_EQ(bitmap_byte(data), 0x07);
    EXPECT_EQ(data->free_units, free_units);
    Store d = dir(made.store_no);
    EXPECT_EQ(d.chunk_no, made.chunk_no);
    EXPECT_EQ(d.flags & STO_REPAIRED, STO_REPAIRED);
    EXPECT_EQ(dir(STO_FREE_HEAD).next_no, made.store_no + 1);
    // A record that names a tablespace not open fails.
    XRecord bad = cre[0];
    const uint16_t missing = 900;
    std::memcpy(bad.data() + 16 + offsetof(Store, space_id), &missing, 2);
    EXPECT_EQ(replay(bad), 0);
}

namespace {
std::vector<uint32_t> formatted;
void note_loblet(Store* s) { formatted.push_back(s->store_no); }
}  // namespace

TEST_F(StoreCreate, LargeObjectStoresGetTheirBitmapFormatted) {
    formatted.clear();
    set_loblet_init_bmp(note_loblet);
    const int types[] = {STO_DATA, STO_LOB, STO_TEMP_TABLE, STO_TEMP_LOB, STO_TEMP_FILE};
    std::vector<uint32_t> want;
    for (int t : types) {
        Store* s = create_store(0, 8 * MB, t, STA_PRIMARY);
        if (t == STO_LOB || t == STO_TEMP_LOB) want.push_back(s->store_no);
    }
    set_loblet_init_bmp(nullptr);
    EXPECT_EQ(formatted, want);
}

TEST_F(StoreCreate, BlockCopyIsReplayedOverTheBlock) {
    Store* s = create_store(0, 8 * MB, STO_DATA, STA_PRIMARY);
    const uint32_t no = s->store_no;
    const uint32_t blk = s->chunk_no * blks_per_unit() + 3;
    std::vector<uint8_t> image(blk_size());
    for (uint32_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 + 1);
    EXPECT_GT(xlog_reg_copy_blk(no, 3, image.data()), 0u);
    auto copies = records_of(X_BLK_COPY);
    ASSERT_EQ(copies.size(), 1u);
    ASSERT_EQ(copies[0].size(), 14 + blk_size());
    ASSERT_EQ(replay(copies[0]), 1);
    {
        BuffGuard b(data, blk, BUF_LOCK_S);
        EXPECT_EQ(std::memcmp(b.page(), image.data(), blk_size()), 0);
    }
    EXPECT_EQ(get_store_lsn(no), 0x80000001u);
    // The flag reaches the directory with the next checkpoint's write-back.
    EXPECT_EQ(dir(no).flags & STO_REPAIRED, 0);
    save_store_ctls();
    EXPECT_NE(dir(no).flags & STO_REPAIRED, 0);
    // Damaged or stale records: a block outside the store, a store not in
    // use, a cut record; a free record is skipped.
    struct Case {
        const char* what;
        int16_t blk;
        uint32_t store;
        size_t cut;
        int result;
    } cases[] = {
        {"block past the store", static_cast<int16_t>(s->blk_num), no, 0, 0},
        {"negative block", -1, no, 0, 0},
        {"store not in use", 3, no + 40, 0, 0},
        {"cut short", 3, no, 1, 0},
    };
    for (const Case& c : cases) {
        XRecord r = copies[0];
        std::memcpy(r.data() + 8, &c.store, 4);
        std::memcpy(r.data() + 12, &c.blk, 2);
        r.resize(r.size() - c.cut);
        EXPECT_EQ(replay(r), c.result) << c.what;
    }
}
