// Heap store rows: placement and stamps, changes and their rollback,
// overflow tails, versions seen by concurrent transactions, and the replay
// of a page's changes from every state a crash can leave it in.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <thread>

#include "access/heap/heap_int.h"
#include "access/heap/heap_scan.h"
#include "access/store/store_blk.h"
#include "heap_util.h"
#include "runtime/byte_at.h"
#include "storage/file/crc32c.h"
#include "storage/page/blk_sum.h"
#include "txn/ckpt/ckpt.h"
#include "txn/log/xlog_read.h"
#include "txn/trans/snapshot.h"
#include "txn/trans/trans_xlog.h"

using namespace zv::access;

namespace {

// Replaces block b whole (taken fresh: it may never have been written).
void set_page(const Store* s, uint32_t b, const std::vector<uint8_t>& img) {
    BuffGuard g;
    lock_store_page(g, s, b, BUF_LOCK_X, true);
    std::memcpy(g.page(), img.data(), blk_size());
}

// The records placed since from, with their positions.
std::vector<std::pair<uint8_t, uint64_t>> placed_since(uint64_t from) {
    std::vector<std::pair<uint8_t, uint64_t>> placed;
    uint16_t len = 0;
    for (uint64_t at = from; const uint8_t* rec = read_x(1, &from, &len); at = from)
        placed.emplace_back(xlog_rec_type(rec), at);
    return placed;
}

// The record at at with its stamp cleared, once the stamp was found to be
// the position folded with the CRC (by the reference tables) of the other
// bytes from the database's seed.
XRecord stamp_checked(uint64_t at) {
    uint64_t from = at;
    uint16_t len = 0;
    const uint8_t* rec = read_x(1, &from, &len);
    EXPECT_NE(rec, nullptr);
    if (!rec || len <= 4) return {};
    EXPECT_EQ(xlog_rec_stamp(rec), xlog_pos_stamp(at) ^ crc32c_with(CrcImpl::tables, blk_sum_seed(), rec + 4, len - 4))
        << "the stamp of the record at " << at;
    XRecord r(rec, rec + len);
    std::fill_n(r.begin(), 4, uint8_t{0});
    return r;
}

// The previous position in the undo record at at.
uint64_t undo_prev_of(uint64_t at) {
    uint16_t len = 0;
    const uint8_t* rec = read_x(1, &at, &len);
    XUndoHdr h{};
    EXPECT_TRUE(rec && read_undo_hdr(rec, len, &h));
    return h.prev;
}

}  // namespace

// Each field's span in rows of one- and two-byte offsets, with NULLs and
// empty values: the bytes the field was built from; a field past the
// count, or one a damaged offset table puts past the row, is empty. The
// row's length is its bytes', and no length when fewer are there.
TEST(HeapRowFields, SpansGiveEachFieldsBytesAndTheRowItsLength) {
    const std::vector<Vals> cases{
        {},
        {"a"},
        {"one", std::nullopt, "", "four"},
        {big(200, 'a'), "x", std::nullopt, big(100, 'b')},
        {std::nullopt, big(300, 'c'), "", std::nullopt, "tail"},
    };
    for (const Vals& vals : cases) {
        SCOPED_TRACE(vals.size());
        const std::vector<uint8_t> row = make_test_row(vals);
        const uint32_t n = static_cast<uint32_t>(vals.size());
        const auto size = static_cast<uint32_t>(row.size());
        EXPECT_EQ(heap_row_len(row.data(), size), size);
        EXPECT_EQ(heap_row_len(row.data(), size + 9), size);
        EXPECT_EQ(heap_row_len(row.data(), size - 1), 0u);
        for (uint32_t i = 0; i < n; ++i) {
            uint32_t off = 0, len = 0;
            row_field_span(row.data(), i, &off, &len);
            ASSERT_LE(off + len, row.size());
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(row.data() + off), len), vals[i].value_or(""))
                << "field " << i;
        }
        uint32_t off = 0, len = 7;
        row_field_span(row.data(), n, &off, &len);
        EXPECT_EQ(len, 0u);
        EXPECT_LE(off, row.size());
    }
    std::vector<uint8_t> bad = make_test_row({"ab", "cd"});
    row_put_be(bad.data() + 20 + 1 + 1, 9, 1);  // field 1 starts past the data
    uint32_t off = 0, len = 7;
    row_field_span(bad.data(), 1, &off, &len);
    EXPECT_EQ(len, 0u);
}

// A row's stamp by transaction and command: bytes 6-17 exactly as the
// field setters write them, bits above each field's width dropped, the
// undo position and the packed row left as they were.
TEST(HeapRowFields, StampRowWritesWhatTheFieldSettersWrite) {
    const std::pair<uint64_t, uint32_t> cases[] = {
        {0, 0},
        {1, 1},
        {0x0000A1A2A3A4A5A6ull, 0x00B1B2B3u},
        {0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFFu},
        {0xEE00010203040506ull, 0xEE000100u},
        {0x0000FFFFFF000000ull, 0x00FF00FFu},
    };
    for (const auto& [tid, cmd] : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << tid << " " << cmd);
        std::vector<uint8_t> want = make_test_row({"one", "two"});
        for (size_t i = 0; i < ROW_STAMP; ++i) want[i] = static_cast<uint8_t>(0x40 + i);
        std::vector<uint8_t> got = want;
        row_set_writer(want.data(), tid);
        row_set_cmd(want.data(), cmd);
        row_set_lock_stamp(want.data(), static_cast<uint32_t>(tid & 0xFFFFFF));
        stamp_row(got.data(), tid, cmd);
        EXPECT_EQ(got, want);
        EXPECT_EQ(row_writer(got.data()), tid & 0xFFFFFFFFFFFFull);
        EXPECT_EQ(row_cmd(got.data()), cmd & 0xFFFFFFu);
        EXPECT_EQ(row_lock_stamp(got.data()), tid & 0xFFFFFFu);
    }
}

TEST_F(HeapTest, InsertStoresAStampedTupleOfAtLeast28Bytes) {
    begin_command(false);
    const uint64_t pos = insert({"ab"});
    EXPECT_EQ(pos, make_row_pos(heap->store_no, 0, 0));
    EXPECT_EQ(heap->hot_blk_no, 0);
    const std::vector<uint8_t> page = page_of(heap, 0);
    uint32_t len;
    const uint8_t* t = blk_tup(page.data(), 0, &len);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(len, ROW_PAD) << "a 24-byte row takes 28 bytes";
    EXPECT_EQ(heap_row_len(t, len), 24u);
    EXPECT_EQ(std::vector<uint8_t>(t + 24, t + 28), std::vector<uint8_t>(4, 0));
    EXPECT_EQ(row_undo_pos(t), ROW_NO_UNDO);
    EXPECT_EQ(row_writer(t), trans()->tid);
    EXPECT_EQ(row_cmd(t), trans()->cmd_id);
    EXPECT_EQ(row_lock_stamp(t), trans()->tid & 0xFFFFFF);
    EXPECT_EQ(blk_get32(page.data(), BLK_STAMP), heap->lsn) << "the page carries the store's change counter";
    EXPECT_EQ(records_of(X_NEW_HEAP_BLK).size(), 1u);
    EXPECT_EQ(records_of(X_HEAP_INSERT).size(), 1u);
    EXPECT_EQ(records_of(X_UNDO_HEAP_INS).size(), 1u);
    commit_trans();
    EXPECT_EQ(heap->row_num, 1u) << "the commit folds the insert into the store's count";
}

// A command's first insert places the command's mark, its undo record, the
// page's image when it is the page's first change since the checkpoint,
// and its tuple's record one after the other; the undo record links to the
// mark and heads the transaction's chain, and the tuple's record is the
// page's last change. The command's next insert places no mark.
TEST_F(HeapTest, InsertPlacesMarkUndoImageAndTupleRecordsTogether) {
    start_buff_threads();
    begin_command(false);
    insert({"first"});
    commit_trans();
    // The records placed since from, with their positions.
    const auto placed_since = [](uint64_t from) {
        std::vector<std::pair<uint8_t, uint64_t>> placed;
        uint16_t len = 0;
        for (uint64_t at = from; const uint8_t* rec = read_x(1, &from, &len); at = from)
            placed.emplace_back(xlog_rec_type(rec), at);
        return placed;
    };
    const auto undo_prev = [](uint64_t at) {
        uint16_t len = 0;
        const uint8_t* rec = read_x(1, &at, &len);
        XUndoHdr h{};
        EXPECT_TRUE(rec && read_undo_hdr(rec, len, &h));
        return h.prev;
    };
    for (const bool checkpoint : {true, false}) {
        SCOPED_TRACE(checkpoint);
        if (checkpoint) forcibly_checkpoint();
        begin_command(false);
        const uint64_t chain_before = trans()->last_undo;
        const uint64_t before = get_x_put_pos();
        insert({"next"});
        const auto placed = placed_since(before);
        std::vector<uint8_t> types;
        for (const auto& p : placed) types.push_back(p.first);
        const std::vector<uint8_t> want =
            checkpoint ? std::vector<uint8_t>{X_CMD_MARK, X_UNDO_HEAP_INS, X_PAGE_IMAGE, X_HEAP_INSERT}
                       : std::vector<uint8_t>{X_CMD_MARK, X_UNDO_HEAP_INS, X_HEAP_INSERT};
        ASSERT_EQ(types, want);
        EXPECT_EQ(undo_prev(placed[0].second), chain_before);
        EXPECT_EQ(undo_prev(placed[1].second), placed[0].second) << "the undo record links to the mark";
        EXPECT_EQ(trans()->last_undo, placed[1].second);
        BuffGuard g;
        lock_store_page(g, heap, 0, BUF_LOCK_S);
        EXPECT_EQ(g.b->redo_pos, placed.back().second);
        g.release();
        const uint64_t second = get_x_put_pos();
        insert({"again"});
        const auto more = placed_since(second);
        ASSERT_EQ(more.size(), 2u);
        EXPECT_EQ(more[0].first, X_UNDO_HEAP_INS);
        EXPECT_EQ(undo_prev(more[0].second), placed[1].second);
        commit_trans();
    }
}

// A new page's format is logged without the page's image, as its replay
// rebuilds the page whole: replaying the page's records over a torn copy
// on disk, with nothing cached, gives the page back.
TEST_F(HeapTest, NewPageNeedsNoImageAndReplaysOverATornBlock) {
    start_buff_threads();
    forcibly_checkpoint();
    const uint64_t from = get_x_put_pos();
    begin_command(false);
    insert({"a"});
    insert({"b", std::nullopt});
    commit_trans();
    const std::vector<uint8_t> final_page = page_of(heap, 0);
    Tablespace* space = store_space(heap);
    const uint32_t blk = store_blk(heap, 0);
    std::vector<XRecord> recs;
    uint64_t pos = from;
    uint16_t len = 0;
    while (const uint8_t* rec = read_x(1, &pos, &len)) {
        const uint8_t ty = xlog_rec_type(rec);
        XImageRef img;
        if (ty == X_PAGE_IMAGE && xlog_read_image_rec(rec, len, &img)) {
            EXPECT_FALSE(img.space_id == space->id && img.blk == blk) << "an image of the new page";
        }
        if (ty >= X_NEW_HEAP_BLK && ty <= X_HEAP_UNDEL) recs.emplace_back(rec, rec + len);
    }
    ASSERT_EQ(recs.size(), 3u) << "the new page and two tuples";
    yield_store_buffs(space, blk, 1);
    std::vector<uint8_t> torn(final_page);
    std::memset(torn.data() + blk_size() / 2, 0x5A, blk_size() / 2);
    write_blk(space, blk, torn.data(), blk_size(), BlkIo::raw);
    for (const XRecord& rec : recs) ASSERT_EQ(replay(rec), 1);
    EXPECT_EQ(page_of(heap, 0), final_page);
}

// A new page taken where the pool still caches other bytes for its block
// holds its rows and zeros only: the same bytes its records rebuild on
// replay over a block of junk.
TEST_F(HeapTest, ANewPageOverStaleCachedBytesMatchesItsReplay) {
    start_buff_threads();
    forcibly_checkpoint();
    begin_command(false);
    insert({"a"});
    ASSERT_EQ(heap->hot_blk_no, 0);
    std::vector<uint8_t> junk(blk_size(), 0x5A);
    set_page(heap, 1, junk);
    {
        // Page 0 full: the next row takes a new page.
        BuffGuard g;
        lock_store_page(g, heap, 0, BUF_LOCK_X);
        blk_put16(g.page(), BLK_FREE_BYTES, 10);
    }
    const uint64_t from = get_x_put_pos();
    const uint64_t p = insert({"b", std::nullopt});
    commit_trans();
    ASSERT_EQ(row_pos_blk(p), 1u);
    const std::vector<uint8_t> cached = page_of(heap, 1);
    Tablespace* space = store_space(heap);
    const uint32_t blk = store_blk(heap, 1);
    std::vector<XRecord> recs;
    uint64_t pos = from;
    uint16_t len = 0;
    while (const uint8_t* rec = read_x(1, &pos, &len))
        if (xlog_rec_type(rec) >= X_NEW_HEAP_BLK && xlog_rec_type(rec) <= X_HEAP_UNDEL) recs.emplace_back(rec, rec + len);
    ASSERT_EQ(recs.size(), 2u) << "the new page and its tuple";
    yield_store_buffs(space, blk, 1);
    write_blk(space, blk, junk.data(), blk_size(), BlkIo::raw);
    for (const XRecord& rec : recs) ASSERT_EQ(replay(rec), 1);
    EXPECT_EQ(page_of(heap, 1), cached);
}

TEST_F(HeapTest, FullStoreReturnsFullWithNoPosition) {
    Store* small = create_store(0, 8 * MB, STO_DATA, STA_PRIMARY);
    small->hot_blk_no = static_cast<int16_t>(small->blk_num - 1);
    begin_command(false);
    BuffGuard g;
    lock_store_page(g, small, small->blk_num - 1u, BUF_LOCK_X, true);
    blk_init(g.page(), HEAP_PAGE_KIND);
    blk_put16(g.page(), BLK_FREE_BYTES, 10);
    g.release();
    std::vector<uint8_t> row = make_test_row({"x"});
    RowId id{};
    EXPECT_EQ(insert_heap_row(small, row.data(), 0, &id), HEAP_FULL);
    EXPECT_EQ(id.pos, ~uint64_t{0});
    put_store_state(small, STA_MIRROR);
    EXPECT_EQ(insert_heap_row(small, row.data(), 0, &id), HEAP_NOT_PRIMARY);
    EXPECT_EQ(update_heap_row(small, 0, 0, row.data()), HEAP_NOT_PRIMARY);
    EXPECT_EQ(delete_heap_row(small, 0, 0), HEAP_NOT_PRIMARY);
}

TEST_F(HeapTest, RollbackRestoresEveryChangedRow) {
    begin_command(false);
    const Vals a{"1234", "alpha"}, b{"5678", std::nullopt}, c{"9999", "gamma"};
    const uint64_t pa = insert(a), pb = insert(b), pc = insert(c);
    commit_trans();
    begin_command(false);
    // Whole-row update that grows into an overflow value, an in-place
    // update of the fixed field, a delete, and a new row.
    const Vals a2{"1234", big(20000, 'a')};
    std::vector<uint8_t> ra = make_test_row(a2);
    ASSERT_EQ(update_heap_row(heap, 0, static_cast<int>(row_pos_slot(pa)), ra.data()), HEAP_OK);
    const HeapField f{0, 4, reinterpret_cast<const uint8_t*>("abcd")};
    ASSERT_EQ(update_heap_part(heap, 0, static_cast<int>(row_pos_slot(pb)), &f, 1), HEAP_OK);
    ASSERT_EQ(delete_heap_row(heap, 0, static_cast<int>(row_pos_slot(pc))), HEAP_OK);
    EXPECT_EQ(delete_heap_row(heap, 0, static_cast<int>(row_pos_slot(pc))), HEAP_NO_ROW) << "deleted already";
    const uint64_t pd = insert({"new"});
    EXPECT_EQ(current(pa), a2);
    EXPECT_EQ(current(pb), (Vals{"abcd", std::nullopt}));
    EXPECT_EQ(get_store_rownum(heap, true), 3);
    EXPECT_EQ(get_store_rownum(heap, false), 3);
    rollback_trans();
    begin_command(true);
    EXPECT_EQ(visible(pa), a);
    EXPECT_EQ(visible(pb), b);
    EXPECT_EQ(visible(pc), c);
    EXPECT_EQ(visible(pd), Vals{}) << "the undone insert leaves a deleted row";
    RowImage img;
    copy_ai_row(heap, 0, static_cast<int>(row_pos_slot(pd)), img);
    ASSERT_FALSE(img.empty());
    EXPECT_TRUE(row_deleted(img.data()));
    EXPECT_EQ(row_writer(img.data()), 0u);
    EXPECT_EQ(heap->row_num, 3u);
}

// An in-place rewrite writes each value at the place its pick found in the
// row it saw, or finds the place when none was given: either way the field
// keeps its width, its value cut or zero-filled, or turns NULL, in a row on
// its page and in one with an overflow tail (rewritten whole). A given
// place is trusted: the value goes where the pick said.
TEST_F(HeapTest, AnInPlaceRewriteWritesAtThePlaceItsPickGaveOrFindsIt) {
    struct Case {
        const char* name;
        Vals row;
        uint16_t no;
        Val value;
        Val want;
    };
    const Vals base{"aaaa", "bbbbbb", std::nullopt, "x"};
    const Vals tailed{"aaaa", big(20000, 't')};
    // Values of every length about a word's, copied as overlapping words.
    const Vals wide{big(8, 'a'), big(12, 'b'), big(20, 'c'), big(32, 'd'), big(40, 'e')};
    const std::vector<Case> cases{
        {"same width", base, 0, "zzzz", "zzzz"},
        {"a word", wide, 0, big(8, 'p'), big(8, 'p')},
        {"two words overlapping", wide, 1, big(12, 'q'), big(12, 'q')},
        {"four words overlapping", wide, 2, big(20, 'r'), big(20, 'r')},
        {"four words", wide, 3, big(32, 's'), big(32, 's')},
        {"past four words", wide, 4, big(40, 't'), big(40, 't')},
        {"shorter by a few words", wide, 4, big(17, 'u'), big(17, 'u') + std::string(23, '\0')},
        {"shorter, zero-filled", base, 1, "cc", std::string("cc\0\0\0\0", 6)},
        {"longer, cut", base, 3, "yyy", "y"},
        {"to NULL", base, 1, std::nullopt, std::nullopt},
        {"a row with a tail", tailed, 0, "qq", std::string("qq\0\0", 4)},
    };
    // The pick finds field place_of in the image it is shown, as the table
    // layer's does, and gives that place for field no; none when place_of
    // is negative.
    struct Pick {
        uint16_t no;
        Val value;
        int place_of;
        HeapField f{};
        HeapSpan at{};
    };
    const HeapPartPick pick = [](const uint8_t* image, void* arg, const HeapField** f, int* k,
                                 const HeapSpan** spans) {
        Pick& p = *static_cast<Pick*>(arg);
        p.f = {p.no, p.value ? static_cast<uint16_t>(p.value->size()) : HEAP_NULL_LEN,
               p.value ? reinterpret_cast<const uint8_t*>(p.value->data()) : nullptr};
        *f = &p.f;
        *k = 1;
        if (p.place_of >= 0) {
            row_field_span(image, static_cast<uint32_t>(p.place_of), &p.at.off, &p.at.width);
            *spans = &p.at;
        }
        return true;
    };
    const auto rewrite = [&](const Vals& row, Pick p) {
        begin_command(false);
        const uint64_t pos = insert(row);
        EXPECT_EQ(update_heap_picked(heap, static_cast<int>(row_pos_blk(pos)), static_cast<int>(row_pos_slot(pos)),
                                     pick, &p),
                  HEAP_OK);
        const Vals got = current(pos);
        rollback_trans();
        return got;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Vals want = c.row;
        want[c.no] = c.want;
        EXPECT_EQ(rewrite(c.row, {c.no, c.value, c.no}), want) << "at the place given";
        EXPECT_EQ(rewrite(c.row, {c.no, c.value, -1}), want) << "at the place found";
    }
    EXPECT_EQ(rewrite(base, {0, "zzzz", 1}), (Vals{"aaaa", std::string("zzzz\0\0", 6), std::nullopt, "x"}));
}

TEST_F(HeapTest, LongRowsKeepAHeadAndAnOverflowTail) {
    begin_command(false);
    struct Case {
        size_t len;
        bool ov;
    } cases[] = {{100, false}, {7000, false}, {20000, true}, {60000, true}};
    std::vector<uint64_t> pos;
    for (const Case& c : cases) pos.push_back(insert({big(c.len, 'k')}));
    for (size_t i = 0; i < pos.size(); ++i) {
        EXPECT_EQ(current(pos[i]), Vals{big(cases[i].len, 'k')}) << cases[i].len;
        const std::vector<uint8_t> page = page_of(heap, row_pos_blk(pos[i]));
        uint32_t len;
        const uint8_t* t = blk_tup(page.data(), row_pos_slot(pos[i]), &len);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(row_has_ov(t), cases[i].ov) << cases[i].len;
        if (cases[i].ov) {
            EXPECT_LE(len, blk_size() - 24);
        }
    }
    // Shrinking a long row deletes its tail; growing a short one makes one.
    std::vector<uint8_t> small = make_test_row({"short"});
    const uint64_t p3 = pos[2];
    ASSERT_EQ(update_heap_row(heap, static_cast<int>(row_pos_blk(p3)), static_cast<int>(row_pos_slot(p3)), small.data()),
              HEAP_OK);
    EXPECT_EQ(current(p3), Vals{"short"});
    const uint64_t p0 = pos[0];
    std::vector<uint8_t> grown = make_test_row({big(30000, 'g')});
    ASSERT_EQ(update_heap_row(heap, static_cast<int>(row_pos_blk(p0)), static_cast<int>(row_pos_slot(p0)), grown.data()),
              HEAP_OK);
    EXPECT_EQ(current(p0), Vals{big(30000, 'g')});
    rollback_trans();
    begin_command(true);
    EXPECT_EQ(visible(p3), Vals{}) << "inserted by the rolled-back transaction";
    EXPECT_EQ(current(p3).size(), 1u) << "its bytes stay until a vacuum";
}

// A row with an overflow tail updated to a short value that fits its page
// gives every piece of the old tail back: afterwards two one-piece values
// take pieces 0 and 1 of the first data block of the overflow area.
TEST_F(HeapTest, AShortenedRowGivesItsOldTailBack) {
    auto tup_has_ov = [&](uint64_t pos) {
        const std::vector<uint8_t> page = page_of(heap, row_pos_blk(pos));
        uint32_t len;
        const uint8_t* t = blk_tup(page.data(), row_pos_slot(pos), &len);
        return t && row_has_ov(t);
    };
    begin_command(false);
    const uint64_t p = insert({big(20000, 't')});
    ASSERT_TRUE(tup_has_ov(p));
    commit_trans();
    begin_command(false);
    std::vector<uint8_t> small = make_test_row({"short"});
    ASSERT_EQ(update_heap_row(heap, static_cast<int>(row_pos_blk(p)), static_cast<int>(row_pos_slot(p)), small.data()),
              HEAP_OK);
    commit_trans();
    begin_command(false);
    EXPECT_EQ(current(p), Vals{"short"});
    EXPECT_FALSE(tup_has_ov(p));
    const uint64_t a = insert_ov(reinterpret_cast<const uint8_t*>("a"), 1);
    const uint64_t b = insert_ov(reinterpret_cast<const uint8_t*>("b"), 1);
    EXPECT_EQ(a, uint64_t{STO_FIRST} << 32 | 1 << 16 | 0);
    EXPECT_EQ(b, uint64_t{STO_FIRST} << 32 | 1 << 16 | 1);
}

TEST_F(HeapTest, OverflowValuesTakeWholePiecesAndGiveThemBack) {
    begin_command(false);
    const uint32_t per = ov_piece_data();
    struct Case {
        uint32_t len;
        uint32_t pieces;
    } cases[] = {{1, 1}, {per, 1}, {per + 1, 2}, {3 * per, 3}};
    for (const Case& c : cases) {
        const std::string v = big(c.len, 'v');
        const uint64_t id = insert_ov(reinterpret_cast<const uint8_t*>(v.data()), c.len);
        std::string back(c.len + 10, '\0');
        EXPECT_EQ(copy_ov(id, reinterpret_cast<uint8_t*>(back.data()), c.len + 10), c.len);
        EXPECT_EQ(back.substr(0, c.len), v);
        EXPECT_EQ(copy_ov(id, reinterpret_cast<uint8_t*>(back.data()), 1), 1u);
        // Rewriting longer chains new pieces; shorter frees them.
        const std::string w = big(c.len * 2 + per, 'w');
        EXPECT_EQ(replace_ov(id, reinterpret_cast<const uint8_t*>(w.data()), static_cast<uint32_t>(w.size())), id);
        std::string back2(w.size(), '\0');
        EXPECT_EQ(copy_ov(id, reinterpret_cast<uint8_t*>(back2.data()), static_cast<uint32_t>(w.size())), w.size());
        EXPECT_EQ(back2, w);
        EXPECT_EQ(replace_ov(id, reinterpret_cast<const uint8_t*>(v.data()), c.len), id);
        EXPECT_EQ(copy_ov(id, reinterpret_cast<uint8_t*>(back.data()), c.len + 10), c.len);
        delete_ov(id);
    }
    // Every piece went back: two one-piece values take pieces 0 and 1 of
    // the first data block.
    const uint64_t a = insert_ov(reinterpret_cast<const uint8_t*>("a"), 1);
    const uint64_t b = insert_ov(reinterpret_cast<const uint8_t*>("b"), 1);
    EXPECT_EQ(a, uint64_t{STO_FIRST} << 32 | 1 << 16 | 0);
    EXPECT_EQ(b, uint64_t{STO_FIRST} << 32 | 1 << 16 | 1);
}

// Writers of long values racing for the same bitmap share the first
// overflow store while it has room: one that finds the store busy waits for
// it rather than adding a 64 MB store. Every value reads back exactly (no
// piece went to two values) and every piece comes back when all are freed.
// The buffer threads run so that a checkpoint the log asks for can write
// the blocks the writers hold.
TEST_F(HeapTest, ConcurrentOverflowWritersShareTheFirstStore) {
    start_buff_threads();
    const uint32_t per = ov_piece_data();
    constexpr int THREADS = 8, ROUNDS = 100;
    std::vector<std::thread> writers;
    for (int t = 0; t < THREADS; ++t)
        writers.emplace_back([&, t] {
            TestThd me;
            std::vector<std::pair<uint64_t, std::string>> kept;
            auto read_back = [](const std::pair<uint64_t, std::string>& k) {
                std::string back(k.second.size() + 1, '\0');
                EXPECT_EQ(copy_ov(k.first, reinterpret_cast<uint8_t*>(back.data()),
                                  static_cast<uint32_t>(back.size())),
                          k.second.size());
                EXPECT_EQ(back.substr(0, k.second.size()), k.second);
            };
            const int row = raised_row([&] {
                for (int r = 0; r < ROUNDS; ++r) {
                    const std::string v = big(per * (1 + (t + r) % 3) - static_cast<uint32_t>(r),
                                              static_cast<char>('A' + (t * ROUNDS + r) % 53));
                    kept.emplace_back(insert_ov(reinterpret_cast<const uint8_t*>(v.data()),
                                                static_cast<uint32_t>(v.size())),
                                      v);
                    if (r % 2 == 0) continue;
                    read_back(kept.front());
                    delete_ov(kept.front().first);
                    kept.erase(kept.begin());
                }
                for (const auto& k : kept) {
                    read_back(k);
                    delete_ov(k.first);
                }
            });
            EXPECT_EQ(row, -1) << "writer " << t << " raised";
        });
    for (std::thread& w : writers) w.join();
    EXPECT_EQ(get_store(STO_FIRST)->next_no, 0u) << "a second overflow store was added while the first had room";
    EXPECT_EQ(insert_ov(reinterpret_cast<const uint8_t*>("a"), 1), uint64_t{STO_FIRST} << 32 | 1 << 16 | 0);
}

// A bitmap block whose count shows free pieces while every bit is set
// (bitmap from byte 20, count at byte 12) gives nothing: the insertion
// goes on to grow the area, which has no room left in this tablespace,
// instead of coming back to that store for ever.
TEST_F(HeapTest, AnOverflowBitmapWhoseCountLiesIsLeftBehind) {
    {
        BuffGuard g;
        lock_store_page(g, get_store(STO_FIRST), 0, BUF_LOCK_X);
        std::memset(g.page() + 20, 0xFF, blk_size() - 20);
        byte_at::put(g.page(), 12, uint32_t{5});
    }
    init_ov_mgr();
    EXPECT_EQ(raised_row([] { insert_ov(reinterpret_cast<const uint8_t*>("x"), 1); }), ERR_DISK_SPACE);
}

// A value larger than the first store, when the area cannot grow, raises
// and keeps none of the pieces it took: the next value gets the first one.
TEST_F(HeapTest, AnOverflowValueThatCannotBeStoredGivesItsPiecesBack) {
    const std::vector<uint8_t> huge(64 * MB + 1, 'h');
    EXPECT_EQ(raised_row([&] { insert_ov(huge.data(), static_cast<uint32_t>(huge.size())); }), ERR_DISK_SPACE);
    EXPECT_EQ(insert_ov(reinterpret_cast<const uint8_t*>("a"), 1), uint64_t{STO_FIRST} << 32 | 1 << 16 | 0);
}

TEST_F(HeapTest, SnapshotsSeeTheVersionTheyMay) {
    begin_command(false);
    const uint64_t keep = insert({"k1"}), upd = insert({"u1"}), del = insert({"d1"});
    EXPECT_EQ(visible(keep), Vals{}) << "own insert, same command";
    end_command();
    renew_trans_visibility();
    begin_command(false);
    EXPECT_EQ(visible(keep), Vals{"k1"}) << "own insert, earlier command";
    commit_trans();

    zvt::Worker w;
    uint64_t theirs = 0;
    w.now([&] {
        begin_command(false);
        theirs = insert({"t1"});
        std::vector<uint8_t> r = make_test_row({"u2"});
        EXPECT_EQ(update_heap_row(heap, 0, static_cast<int>(row_pos_slot(upd)), r.data()), HEAP_OK);
        EXPECT_EQ(delete_heap_row(heap, 0, static_cast<int>(row_pos_slot(del))), HEAP_OK);
    });
    begin_command(true);
    struct Case {
        uint64_t pos;
        Vals before, after;
    } cases[] = {{keep, {"k1"}, {"k1"}}, {upd, {"u1"}, {"u2"}}, {del, {"d1"}, {}}, {theirs, {}, {"t1"}}};
    for (const Case& c : cases) EXPECT_EQ(visible(c.pos), c.before) << "while the writer is active";
    w.now([] { commit_trans(); });
    for (const Case& c : cases) EXPECT_EQ(visible(c.pos), c.before) << "the snapshot is older than the commit";
    end_command();
    begin_command(true);
    for (const Case& c : cases) EXPECT_EQ(visible(c.pos), c.after) << "a new command takes a new snapshot";
    commit_trans();
}

// Every state a crash can leave the page in is the page after some prefix
// of its changes (it was written then). Replaying the log from each must
// end at the same page, and the store's counter must end past every stamp
// the page may carry, even when every record was skipped: roll-forward
// from a checkpoint taken after the page was formatted, or from before.
TEST_F(HeapTest, ReplayFromEveryCrashPointOfAPageEndsTheSame) {
    begin_command(false);
    const uint64_t p1 = insert({"1111", "one"});
    insert({"2222", std::nullopt});
    const HeapField f{0, 4, reinterpret_cast<const uint8_t*>("abab")};
    ASSERT_EQ(update_heap_part(heap, 0, static_cast<int>(row_pos_slot(p1)), &f, 1), HEAP_OK);
    std::vector<uint8_t> r = make_test_row({"2222", "grown value"});
    ASSERT_EQ(update_heap_row(heap, 0, 1, r.data()), HEAP_OK);
    ASSERT_EQ(delete_heap_row(heap, 0, 0), HEAP_OK);
    rollback_trans();
    // A vacuum frees the page and lists it; the next insert takes it back.
    begin_command(false);
    insert({big(100, 'z')}, heap);  // beside the two rows the rollback deleted
    commit_trans();
    begin_command(false);
    heap->hot_blk_no = 1;  // page 0 below the append page
    int32_t cursor = -1;
    ASSERT_GT(reclaim_heap_space(heap, get_max_trans_id(), &cursor, 10), 0);
    ASSERT_EQ(heap->root_blk_no, 0);
    ASSERT_EQ(row_pos_blk(insert({"back"})), 0u);
    commit_trans();
    const std::vector<uint8_t> final_page = page_of(heap, 0);
    const uint32_t final_lsn = heap->lsn;

    std::vector<XRecord> recs;
    uint64_t pos = log_start;
    uint16_t len = 0;
    while (const uint8_t* rec = read_x(1, &pos, &len)) {
        const uint8_t ty = xlog_rec_type(rec);
        if ((ty >= X_NEW_HEAP_BLK && ty <= X_HEAP_UNDEL) || ty == X_VACUUM_BLK) recs.emplace_back(rec, rec + len);
    }
    ASSERT_GE(recs.size(), 9u) << "insert x2, update x2, delete, and the undo of each";
    // The page as written after k of its changes.
    std::vector<std::vector<uint8_t>> states{std::vector<uint8_t>(blk_size(), 0)};
    set_page(heap, 0, states[0]);
    for (const XRecord& rec : recs) {
        ASSERT_EQ(replay(rec), 1);
        states.push_back(page_of(heap, 0));
    }
    ASSERT_EQ(states.back(), final_page);
    for (size_t from : {size_t{0}, size_t{1}}) {
        for (size_t k = from; k < states.size(); ++k) {
            set_page(heap, 0, states[k]);
            heap->lsn = 1;
            for (size_t i = from; i < recs.size(); ++i) ASSERT_EQ(replay(recs[i]), 1);
            EXPECT_EQ(page_of(heap, 0), final_page) << "crash after " << k << " changes, replay from " << from;
            EXPECT_EQ(heap->lsn & XLOG_SEQ_MASK, final_lsn & XLOG_SEQ_MASK) << "crash after " << k << " changes";
        }
    }
}

TEST_F(HeapTest, KeyProbesWaitForAnActiveWriter) {
    begin_command(false);
    const uint64_t mine = insert({"key1", "x"});
    commit_trans();
    zvt::Worker w;
    uint64_t theirs = 0;
    w.now([&] {
        begin_command(false);
        theirs = insert({"key1", "y"});
    });
    begin_command(true);
    const HeapKeyPart key{0, reinterpret_cast<const uint8_t*>("key1"), 4};
    const uint64_t both[] = {mine, theirs};
    // Both probes wait for the writer of the second row.
    auto probe_on = [&](bool unique) {
        return std::async(std::launch::async, [&, unique] {
            TestThd other;
            take_own_trans(&other.thd);
            begin_command(true);
            const int n = unique ? heap_check_ukey(heap, both, 0, 2, &key, 1) : heap_check_fkey(heap, both, 1, 2, &key, 1);
            commit_trans();
            give_back_own_trans(&other.thd);
            return n;
        });
    };
    auto probe = probe_on(true);
    auto parent = probe_on(false);
    EXPECT_TRUE(zvt::still_waiting(probe)) << "waits for the writer of the second row";
    EXPECT_TRUE(zvt::still_waiting(parent)) << "an uncommitted parent is waited for";
    w.now([] { rollback_trans(); });
    EXPECT_EQ(probe.get(), 1) << "the rolled-back row does not count";
    EXPECT_EQ(parent.get(), 0) << "a rolled-back parent is no parent";
    const HeapKeyPart other_key{0, reinterpret_cast<const uint8_t*>("key2"), 4};
    EXPECT_EQ(heap_check_ukey(heap, both, 0, 2, &other_key, 1), 0);
}

TEST_F(HeapTest, VacuumRemovesRowsNoSnapshotNeedsAndListsFreedPages) {
    begin_command(false);
    std::vector<uint64_t> pos;
    for (int i = 0; i < 7; ++i) pos.push_back(insert({big(100, 'a')}));
    pos.push_back(insert({big(7000, 'b')}));  // fills page 0: page 1 is the append page
    for (int i = 0; i < 4; ++i) pos.push_back(insert({big(3000, 'c')}));
    ASSERT_GE(heap->hot_blk_no, 2);
    commit_trans();
    begin_command(false);
    ASSERT_EQ(delete_heap_row(heap, 0, 2), HEAP_OK);
    ASSERT_EQ(delete_heap_row(heap, 0, 5), HEAP_OK);
    const uint64_t deleter = trans()->tid;
    ASSERT_EQ(row_pos_blk(pos[8]), 1u);
    for (size_t i = 8; i < pos.size(); ++i)
        if (row_pos_blk(pos[i]) == 1) {
            ASSERT_EQ(delete_heap_row(heap, 1, static_cast<int>(row_pos_slot(pos[i]))), HEAP_OK);
        }
    commit_trans();
    begin_command(false);
    int32_t cursor = -1;
    EXPECT_EQ(reclaim_heap_space(heap, deleter, &cursor, 100), 0) << "deleted by the limit itself: kept";
    cursor = -1;
    const int removed = reclaim_heap_space(heap, deleter + 1, &cursor, 100);
    EXPECT_EQ(cursor, -1);
    const std::vector<uint8_t> p0 = page_of(heap, 0), p1 = page_of(heap, 1);
    EXPECT_EQ(blk_get16(p0.data(), BLK_FREE_HEAD), 3) << "slots 2 and 5 chained";
    EXPECT_EQ(blk_slot(p0.data(), 2), SLOT_FREE | 6);
    EXPECT_EQ(blk_slot(p0.data(), 5), SLOT_FREE);
    EXPECT_EQ(blk_slot_count(p1.data()), 0u) << "page 1 emptied";
    EXPECT_EQ(heap->root_blk_no, 1);
    int on_page1 = 0;
    for (size_t i = 8; i < pos.size(); ++i) on_page1 += row_pos_blk(pos[i]) == 1;
    EXPECT_EQ(removed, 2 + on_page1);
    // The next row goes to the listed page, and takes it off the list.
    const uint64_t again = insert({big(300, 'd')});
    EXPECT_EQ(row_pos_blk(again), 1u);
    EXPECT_EQ(heap->root_blk_no, -1);
    EXPECT_EQ(blk_get16(page_of(heap, 1).data(), BLK_LINK), HEAP_LINK_NONE);
    commit_trans();
}

namespace {

// The heap fixture whose control file lists its tablespaces and is marked
// open, so that a crash can be followed by the start-up's repair.
class HeapRecoverTest : public HeapTest {
protected:
    HeapRecoverTest() {
        set_xlog_info(env.paths, 4 * MB);
        CtlEdit{}->state = CTL_OPEN;
        save_ctl_all();
    }
    // A crash with the transaction open and its records on disk, then the
    // repair: memory forgotten, the log rolled forward and the unfinished
    // transaction rolled back.
    void crash_and_recover() {
        const uint32_t no = heap->store_no;
        flush_redo_log(0);
        close_redo_log(false);
        reopen_files();
        init_ov_mgr();
        repair_database();
        clr_repaired_flags();
        heap = get_store(no);
        ASSERT_NE(heap, nullptr);
        ASSERT_FALSE(trans()->active) << "the repair ended the crashed transaction";
    }
};

}  // namespace

// A failed statement undoes its change of a row; another transaction then
// rewrites the row and commits. The repair after a crash walks every undo
// record of the unfinished transaction again, the undone ones included:
// it must not take the committed row back to the version the statement
// had changed.
TEST_F(HeapRecoverTest, RecoveryLeavesARowCommittedAfterItsChangeWasUndone) {
    const HeapField part{0, 4, reinterpret_cast<const uint8_t*>("part")};
    struct Case {
        const char* what;
        std::function<int(int slot)> change;
    } cases[] = {
        {"whole-row update",
         [&](int slot) {
             std::vector<uint8_t> r = make_test_row({"mine", big(300, 'm')});
             return update_heap_row(heap, 0, slot, r.data());
         }},
        {"in-place update", [&](int slot) { return update_heap_part(heap, 0, slot, &part, 1); }},
    };
    std::vector<uint64_t> rows;
    begin_command(false);
    for (size_t i = 0; i < std::size(cases); ++i) rows.push_back(insert({"orig", "v0"}));
    commit_trans();
    begin_command(false);
    for (size_t i = 0; i < std::size(cases); ++i) {
        end_command();
        begin_command(false);
        ASSERT_EQ(cases[i].change(static_cast<int>(row_pos_slot(rows[i]))), HEAP_OK) << cases[i].what;
        rollback_cmd();
    }
    const Vals theirs{"thrs", "committed by another"};
    zvt::Worker w;
    w.now([&] {
        begin_command(false);
        for (uint64_t p : rows) {
            std::vector<uint8_t> r = make_test_row(theirs);
            EXPECT_EQ(update_heap_row(heap, 0, static_cast<int>(row_pos_slot(p)), r.data()), HEAP_OK);
        }
        commit_trans();
        free_trans_locks(0);
    });
    crash_and_recover();
    begin_command(true);
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(visible(rows[i]), theirs) << cases[i].what;
    commit_trans();
}

// A delete undone by a failed statement or a savepoint rollback, while its
// transaction stays open; another transaction deletes the same row and
// commits. The repair must not undo the first delete again: the row stays
// deleted. The second round runs after a repair, as every run does that
// follows a crash: the undos must still be marked as done.
TEST_F(HeapRecoverTest, RecoveryNeverUndoesADeleteTwice) {
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "first run" : "run after a repair");
        begin_command(false);
        const uint64_t a = insert({"a", "failed statement"});
        const uint64_t b = insert({"b", "savepoint rollback"});
        commit_trans();
        const int sa = static_cast<int>(row_pos_slot(a)), sb = static_cast<int>(row_pos_slot(b));
        const int blk = static_cast<int>(row_pos_blk(a));
        ASSERT_EQ(row_pos_blk(b), static_cast<uint32_t>(blk));
        begin_command(false);
        ASSERT_EQ(delete_heap_row(heap, blk, sa), HEAP_OK);
        rollback_cmd();
        begin_command(false);
        create_savepoint("s");
        ASSERT_EQ(delete_heap_row(heap, blk, sb), HEAP_OK);
        rollback_trans_to("s");
        zvt::Worker w;
        w.now([&] {
            begin_command(false);
            EXPECT_EQ(delete_heap_row(heap, blk, sa), HEAP_OK);
            EXPECT_EQ(delete_heap_row(heap, blk, sb), HEAP_OK);
            commit_trans();
            free_trans_locks(0);
        });
        crash_and_recover();
        begin_command(true);
        EXPECT_EQ(visible(a), Vals{}) << "deleted by the committed transaction";
        EXPECT_EQ(visible(b), Vals{}) << "deleted by the committed transaction";
        commit_trans();
    }
}

// Rows inserted and a crash before the commit ended: the store's row count
// is what it was, whether the crash came before the commit began or after
// it had counted the rows in (row-count record placed, no end record).
TEST_F(HeapRecoverTest, RowsOfAnUnfinishedTransactionAreNotCounted) {
    for (bool counted : {false, true}) {
        begin_command(false);
        for (int i = 0; i < 3; ++i) insert({"kept"});
        commit_trans();
        const int32_t before = get_store_rownum(heap, false);
        begin_command(false);
        for (int i = 0; i < 5; ++i) insert({"lost"});
        if (counted) {
            g_access_up.commit_rows(heap, trans()->tid, 5, 0);
            ASSERT_EQ(get_store_rownum(heap, false), before + 5);
        }
        crash_and_recover();
        EXPECT_EQ(get_store_rownum(heap, false), before) << (counted ? "counted in" : "not counted");
    }
}

// One command that updates a row over and over (a procedure's loop) in
// 4 MB log files: its transaction holds the oldest log file that must be
// reused, and nothing else can fail it while it runs. It fails itself with
// ERR_XLOG_HELD while its rollback still has room, and is undone; the log
// goes on.
TEST_F(HeapTest, OneCommandHoldingTheLogBackFailsAndIsUndone) {
    start_buff_threads();  // the checkpoints that free the log files write
    set_xlog_hooks(XlogHooks{request_ckpt, forcibly_checkpoint, get_trans_min_xpos, fail_oldest_trans});
    set_ckpt_ops(CkptOps{nullptr, get_trans_min_xpos, list_active_trans, nullptr});
    begin_command(false);
    const Vals orig{"orig", big(2000, 'o')};
    const uint64_t p = insert(orig);
    commit_trans();
    const int slot = static_cast<int>(row_pos_slot(p));
    begin_command(false);
    int updates = 0;
    const int row = raised_row([&] {
        // Each update logs some 4 KB: far more than two files in all.
        for (; updates < 10000; ++updates) {
            std::vector<uint8_t> r = make_test_row({"loop", big(2000, static_cast<char>('a' + updates % 26))});
            ASSERT_EQ(update_heap_row(heap, 0, slot, r.data()), HEAP_OK);
        }
    });
    EXPECT_EQ(row, ERR_XLOG_HELD);
    EXPECT_GT(updates, 100);
    rollback_trans();
    free_trans_locks(0);
    begin_command(true);
    EXPECT_EQ(visible(p), orig);
    commit_trans();
    const Vals after{"after", big(2000, 'z')};
    for (int i = 0; i < 3000; ++i) {
        begin_command(false);
        std::vector<uint8_t> r = make_test_row(after);
        ASSERT_EQ(update_heap_row(heap, 0, slot, r.data()), HEAP_OK);
        commit_trans();
        free_trans_locks(0);
    }
    begin_command(true);
    EXPECT_EQ(visible(p), after) << "the log is reused past the failed transaction";
    commit_trans();
}

// A command's first update or delete places the command's mark and its
// undo record one right after the other, the undo record linked to the
// mark and heading the chain, and the command's next change places no
// mark; a failed command then undoes only itself.
TEST_F(HeapTest, FirstChangeOfACommandPlacesItsMarkWithItsUndoRecord) {
    start_buff_threads();
    begin_command(false);
    std::vector<uint64_t> pos;
    for (int i = 0; i < 6; ++i) pos.push_back(insert({"row", std::to_string(i)}));
    commit_trans();
    const auto blk = [](uint64_t p) { return static_cast<int>(row_pos_blk(p)); };
    const auto slot = [](uint64_t p) { return static_cast<int>(row_pos_slot(p)); };
    const HeapField f{0, 3, reinterpret_cast<const uint8_t*>("new")};
    struct Case {
        const char* name;
        uint8_t undo_type;
        std::function<int(uint64_t)> change;
    };
    const std::vector<Case> cases{
        {"part", X_UNDO_PART_UPD, [&](uint64_t p) { return update_heap_part(heap, blk(p), slot(p), &f, 1); }},
        {"whole", X_UNDO_HEAP_UPD,
         [&](uint64_t p) {
             std::vector<uint8_t> r = make_test_row({"whole", big(300, 'w')});
             return update_heap_row(heap, blk(p), slot(p), r.data());
         }},
        {"delete", X_UNDO_HEAP_DEL, [&](uint64_t p) { return delete_heap_row(heap, blk(p), slot(p)); }},
    };
    begin_command(false);
    insert({"kept", "x"});
    end_command();
    size_t next = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint64_t first = pos[next++], second = pos[next++];
        begin_command(false);
        const uint64_t chain_before = trans()->last_undo;
        const uint64_t before = get_x_put_pos();
        ASSERT_EQ(c.change(first), HEAP_OK);
        const auto placed = placed_since(before);
        ASSERT_GE(placed.size(), 3u);
        EXPECT_EQ(placed[0].first, X_CMD_MARK);
        EXPECT_EQ(placed[1].first, c.undo_type);
        EXPECT_EQ(undo_prev_of(placed[0].second), chain_before);
        EXPECT_EQ(undo_prev_of(placed[1].second), placed[0].second) << "the undo record links to the mark";
        EXPECT_EQ(trans()->last_undo, placed[1].second);
        const uint64_t again = get_x_put_pos();
        ASSERT_EQ(c.change(second), HEAP_OK);
        const auto more = placed_since(again);
        ASSERT_FALSE(more.empty());
        EXPECT_EQ(more[0].first, c.undo_type) << "no second mark";
        EXPECT_EQ(undo_prev_of(more[0].second), placed[1].second);
        rollback_cmd();
        EXPECT_EQ(trans()->last_undo, chain_before) << "the failed command undid itself and no more";
        for (const size_t i : {next - 2, next - 1}) EXPECT_EQ(current(pos[i]), (Vals{"row", std::to_string(i)}));
    }
    commit_trans();
}

// An in-place rewrite places its undo record, the page's image when the
// page needs one, and its change record in one run; the change record
// names the undo record, which heads the chain and the row's stamp, and
// the image shows the page before the change: the image with the change
// replayed onto it gives the page back.
TEST_F(HeapTest, AnInPlaceRewritePlacesItsUndoImageAndChangeRecordsTogether) {
    start_buff_threads();
    begin_command(false);
    const uint64_t p = insert({"aaaa", "x"});
    commit_trans();
    const int slot = static_cast<int>(row_pos_slot(p));
    const HeapField f{0, 4, reinterpret_cast<const uint8_t*>("bbbb")};
    for (const bool checkpoint : {true, false}) {
        SCOPED_TRACE(checkpoint);
        if (checkpoint) forcibly_checkpoint();
        begin_command(false);
        const uint64_t before = get_x_put_pos();
        ASSERT_EQ(update_heap_part(heap, 0, slot, &f, 1), HEAP_OK);
        const auto placed = placed_since(before);
        std::vector<uint8_t> types;
        for (const auto& pl : placed) types.push_back(pl.first);
        const std::vector<uint8_t> want =
            checkpoint ? std::vector<uint8_t>{X_CMD_MARK, X_UNDO_PART_UPD, X_PAGE_IMAGE, X_HEAP_PART_UPDATE}
                       : std::vector<uint8_t>{X_CMD_MARK, X_UNDO_PART_UPD, X_HEAP_PART_UPDATE};
        ASSERT_EQ(types, want);
        const uint64_t undo_at = placed[1].second;
        EXPECT_EQ(undo_prev_of(undo_at), placed[0].second) << "the undo record links to the mark";
        EXPECT_EQ(trans()->last_undo, undo_at);
        uint64_t at = placed.back().second;
        uint16_t len = 0;
        const uint8_t* rec = read_x(1, &at, &len);
        ASSERT_NE(rec, nullptr);
        const XRecord change(rec, rec + len);
        EXPECT_EQ(byte_at::get<uint64_t>(change.data(), 24), undo_at) << "the change names its undo record";
        const std::vector<uint8_t> page = page_of(heap, 0);
        uint32_t n = 0;
        EXPECT_EQ(row_undo_pos(blk_tup(page.data(), static_cast<uint32_t>(slot), &n)), undo_at);
        if (checkpoint) {
            at = placed[2].second;
            rec = read_x(1, &at, &len);
            XImageRef img{};
            ASSERT_TRUE(rec && xlog_read_image_rec(rec, len, &img));
            const std::vector<uint8_t> image(img.page, img.page + img.size);
            EXPECT_NE(image, page) << "the image shows the page before the change";
            set_page(heap, 0, image);
            ASSERT_EQ(replay(change), 1);
            EXPECT_EQ(page_of(heap, 0), page);
        }
        rollback_trans();
        EXPECT_EQ(current(p), (Vals{"aaaa", "x"}));
    }
}

// The undo and change records of an in-place rewrite hold, byte for byte,
// what their layouts give: the row's old stamp and values, the new stamp
// and values, and zeros in every byte no field fills, whether one field or
// many change (more than fit the writer's stack), values grow or shrink,
// or a field goes from NULL to a value, from a value to NULL or to empty,
// old and new values of every length about a word's (copied word-wise);
// each record's stamp is the sum of its bytes at its position. The same
// whether the rewrite finds the old values itself or is given their places
// by its pick.
TEST_F(HeapTest, AnInPlaceRewritesRecordsHoldExactlyTheirLayoutsBytes) {
    const Vals ten{"f0", "f1", "f2", "f3", "f4", "f5", "f6", "f7", "f8", "f9"};
    struct Case {
        const char* name;
        Vals row;
        std::vector<std::pair<uint16_t, Val>> change;
    };
    const Vals base{"aaaa", "bbbbbb", std::nullopt, "x", ""};
    std::vector<std::pair<uint16_t, Val>> nine;
    for (uint16_t i = 0; i < 9; ++i) nine.emplace_back(i, big(i + 1, 'k'));
    const std::vector<Case> cases{
        {"one", base, {{0, "zzzz"}}},
        {"several", base, {{0, "wwww"}, {1, "cc"}, {3, "y"}}},
        {"grows", base, {{1, big(40, 'g')}}},
        {"shrinks", base, {{1, "b"}}},
        {"null to value", base, {{2, "nn"}}},
        {"value to null", base, {{3, std::nullopt}}},
        {"empty to value and back", base, {{4, "e"}, {3, ""}}},
        {"past the stack", ten, nine},
        {"word edges",
         {big(3, 'a'), big(7, 'b'), big(8, 'c'), big(12, 'd'), big(16, 'e'), big(17, 'f'), big(5, 'g'),
          big(32, 'h'), big(33, 'i')},
         {{0, big(17, 'p')}, {1, big(16, 'q')}, {2, big(33, 'r')}, {3, big(8, 's')}, {4, big(7, 't')},
          {5, big(4, 'u')}, {6, big(3, 'v')}, {7, big(9, 'w')}, {8, big(32, 'x')}}},
    };
    const auto put_fields = [](std::vector<uint8_t>& rec, const std::vector<std::pair<uint16_t, Val>>& fs) {
        for (const auto& [no, v] : fs) {
            const uint16_t n = v ? static_cast<uint16_t>(v->size()) : HEAP_NULL_LEN;
            for (const uint16_t x : {no, n}) rec.insert(rec.end(), {static_cast<uint8_t>(x), static_cast<uint8_t>(x >> 8)});
        }
        for (const auto& fv : fs)
            if (fv.second) rec.insert(rec.end(), fv.second->begin(), fv.second->end());
        rec.insert(rec.end(), 10, 0);
    };
    // Gives the fields with their places in the image, as the table
    // layer's pick does.
    struct Given {
        const std::vector<HeapField>* f;
        std::vector<HeapSpan> at;
    };
    const HeapPartPick pick = [](const uint8_t* image, void* arg, const HeapField** f, int* k,
                                 const HeapSpan** spans) {
        Given& g = *static_cast<Given*>(arg);
        g.at.clear();
        for (const HeapField& h : *g.f) {
            HeapSpan s{};
            row_field_span(image, h.no, &s.off, &s.width);
            g.at.push_back(s);
        }
        *f = g.f->data();
        *k = static_cast<int>(g.f->size());
        *spans = g.at.data();
        return true;
    };
    std::vector<std::pair<Case, bool>> runs;
    for (const Case& c : cases)
        for (const bool given : {false, true}) runs.emplace_back(c, given);
    for (const auto& [c, places_given] : runs) {
        SCOPED_TRACE(c.name);
        SCOPED_TRACE(places_given ? "places given" : "places found");
        begin_command(false);
        const uint64_t p = insert(c.row);
        commit_trans();
        const int slot = static_cast<int>(row_pos_slot(p));
        std::vector<uint8_t> page = page_of(heap, 0);
        uint32_t n = 0;
        const uint8_t* row = blk_tup(page.data(), static_cast<uint32_t>(slot), &n);
        ASSERT_NE(row, nullptr);
        std::vector<uint8_t> undo(72 - 10), redo(48 - 10);
        byte_at::put(undo.data(), 32, local_row_pos(heap->store_no, 0, static_cast<uint32_t>(slot)));
        byte_at::put(undo.data(), 40, row_writer(row));
        byte_at::put(undo.data(), 48, row_undo_pos(row));
        byte_at::put(undo.data(), 56, row_cmd(row));
        byte_at::put(undo.data(), 60, static_cast<uint16_t>(c.change.size()));
        std::vector<std::pair<uint16_t, Val>> olds;
        for (const auto& fv : c.change) olds.emplace_back(fv.first, c.row[fv.first]);
        put_fields(undo, olds);
        std::vector<HeapField> f;
        for (const auto& [no, v] : c.change)
            f.push_back({no, v ? static_cast<uint16_t>(v->size()) : HEAP_NULL_LEN,
                         v ? reinterpret_cast<const uint8_t*>(v->data()) : nullptr});
        begin_command(false);
        const uint64_t before = get_x_put_pos();
        Given given{&f, {}};
        ASSERT_EQ(places_given ? update_heap_picked(heap, 0, slot, pick, &given)
                               : update_heap_part(heap, 0, slot, f.data(), static_cast<int>(f.size())),
                  HEAP_OK);
        std::vector<XRecord> got(2);
        uint64_t undo_at = 0, mark_at = 0;
        for (const auto& [type, at] : placed_since(before)) {
            // The first 4 bytes are the log's own, filled in by the placement.
            const XRecord rec = stamp_checked(at);
            if (type == X_CMD_MARK) mark_at = at;
            if (type == X_UNDO_PART_UPD) undo_at = at;
            if (type == X_UNDO_PART_UPD || type == X_HEAP_PART_UPDATE) got[type == X_HEAP_PART_UPDATE] = rec;
        }
        ASSERT_NE(undo_at, 0u);
        make_undo_hdr(undo.data(), X_UNDO_PART_UPD, XUndoHdr{mark_at, trans()->tid});
        EXPECT_EQ(got[0], undo) << "the undo record";
        page = page_of(heap, 0);
        xlog_set_header(redo.data(), X_HEAP_PART_UPDATE, page_stamp(page.data()));
        byte_at::put(redo.data(), 8, heap->store_no);
        byte_at::put(redo.data(), 12, uint16_t{0});
        byte_at::put(redo.data(), 14, static_cast<uint16_t>(slot));
        byte_at::put(redo.data(), 16, trans()->tid & ROW_NO_UNDO);
        byte_at::put(redo.data(), 24, undo_at);
        byte_at::put(redo.data(), 32, trans()->cmd_id & 0xFFFFFFu);
        byte_at::put(redo.data(), 36, static_cast<uint16_t>(c.change.size()));
        put_fields(redo, c.change);
        EXPECT_EQ(got[1], redo) << "the change record";
        rollback_trans();
        EXPECT_EQ(current(p), c.row);
    }
}

// The undo and tuple records of an insert hold, byte for byte, what their
// layouts give (the undo header chained to the command's mark or to the
// command's previous record, the row's position; the page's new stamp, the
// store, block and slot, the tuple as the page holds it, then zeros), each
// stamped with the sum of its bytes at its position: short and long rows
// (tuples of 28, 32 and 33 bytes about the word-wise copy's reach), with
// and without NULLs, as a command's first insert and as its next (of other
// values: a record built where the last one was holds none of its bytes).
TEST_F(HeapTest, AnInsertsRecordsHoldExactlyTheirLayoutsBytes) {
    const std::vector<Vals> rows{{"ab"},          {"abcdefghij"},   {"abcdefghijk"},
                                 {"abcdefgh", std::nullopt, "x", ""}, {big(300, 'r'), big(17, 's')}};
    std::set<uint32_t> tuple_lens;
    for (const Vals& row : rows) {
        begin_command(false);
        for (const bool first : {true, false}) {
            SCOPED_TRACE(testing::Message() << row.size() << (first ? " first" : " next"));
            const uint64_t chain = trans()->last_undo;
            const uint64_t before = get_x_put_pos();
            Vals vals = row;
            for (Val& v : vals)
                if (v && !first)
                    for (char& c : *v) ++c;
            const uint64_t p = insert(vals);
            uint64_t mark_at = 0, undo_at = 0;
            XRecord undo_got, redo_got;
            for (const auto& [type, at] : placed_since(before)) {
                const XRecord rec = stamp_checked(at);
                if (type == X_CMD_MARK) mark_at = at;
                if (type == X_UNDO_HEAP_INS) undo_at = at, undo_got = rec;
                if (type == X_HEAP_INSERT) redo_got = rec;
            }
            EXPECT_EQ(mark_at != 0, first) << "only a command's first change places its mark";
            ASSERT_NE(undo_at, 0u);
            const uint32_t blk = row_pos_blk(p), slot = row_pos_slot(p);
            XRecord undo(32, 0);
            make_undo_hdr(undo.data(), X_UNDO_HEAP_INS, XUndoHdr{first ? mark_at : chain, trans()->tid});
            byte_at::put(undo.data(), 24, local_row_pos(heap->store_no, blk, slot));
            std::fill_n(undo.begin(), 4, uint8_t{0});
            EXPECT_EQ(undo_got, undo) << "the undo record";
            const std::vector<uint8_t> page = page_of(heap, blk);
            uint32_t n = 0;
            const uint8_t* tup = blk_tup(page.data(), slot, &n);
            ASSERT_NE(tup, nullptr);
            tuple_lens.insert(n);
            XRecord redo(n + 24, 0);
            xlog_set_header(redo.data(), X_HEAP_INSERT, page_stamp(page.data()));
            byte_at::put(redo.data(), 8, heap->store_no);
            byte_at::put(redo.data(), 12, static_cast<uint16_t>(blk));
            byte_at::put(redo.data(), 14, static_cast<uint16_t>(slot));
            byte_at::put(redo.data(), 16, static_cast<uint16_t>(n));
            std::copy_n(tup, n, redo.begin() + 18);
            EXPECT_EQ(redo_got, redo) << "the tuple record";
        }
        commit_trans();
    }
    for (const uint32_t want : {28u, 32u, 33u}) EXPECT_EQ(tuple_lens.count(want), 1u) << "a tuple of " << want << " bytes";
}

// One transaction updating rows by a key that hops between the blocks of
// a table (as updates by a hashed key do) holds room for each block's
// image once, not once per hop: thousands of small updates fit in 4 MB
// log files and are neither failed nor left unable to roll back.
TEST_F(HeapTest, UpdatesHoppingBetweenBlocksAreNotFailedForLogRoom) {
    start_buff_threads();
    set_xlog_hooks(XlogHooks{request_ckpt, forcibly_checkpoint, get_trans_min_xpos, fail_oldest_trans});
    set_ckpt_ops(CkptOps{nullptr, get_trans_min_xpos, list_active_trans, nullptr});
    constexpr int ROWS = 2000;
    begin_command(false);
    std::vector<uint64_t> pos;
    for (int i = 0; i < ROWS; ++i) pos.push_back(insert({"orig", std::to_string(i)}));
    commit_trans();
    ASSERT_GT(row_pos_blk(pos.back()), 5u) << "the rows span several blocks";
    begin_command(false);
    int updates = 0;
    const int row = raised_row([&] {
        for (; updates < 4000; ++updates) {
            const uint64_t p = pos[(updates * 7919) % ROWS];
            std::vector<uint8_t> r = make_test_row({"new", std::to_string(updates)});
            ASSERT_EQ(update_heap_row(heap, static_cast<int>(row_pos_blk(p)), static_cast<int>(row_pos_slot(p)), r.data()),
                      HEAP_OK);
        }
    });
    EXPECT_EQ(row, -1) << "failed after " << updates << " updates";
    rollback_trans();
    free_trans_locks(0);
    begin_command(true);
    for (int i = 0; i < ROWS; i += 97) EXPECT_EQ(visible(pos[i]), (Vals{"orig", std::to_string(i)}));
    commit_trans();
}

// Each undo finds the row as the later changes' undo left it: a row updated
// whole, in place, then deleted by one transaction is back as it was,
// whether the transaction rolls back or a crash leaves it to the repair.
TEST_F(HeapRecoverTest, ARowChangedSeveralTimesByOneTransactionIsRestored) {
    for (bool crash : {false, true}) {
        begin_command(false);
        const Vals orig{"orig", big(200, 'o')};
        const uint64_t p = insert(orig);
        commit_trans();
        const int slot = static_cast<int>(row_pos_slot(p));
        begin_command(false);
        std::vector<uint8_t> r = make_test_row({"upd1", big(300, 'u')});
        ASSERT_EQ(update_heap_row(heap, 0, slot, r.data()), HEAP_OK);
        const HeapField f{0, 4, reinterpret_cast<const uint8_t*>("upd2")};
        ASSERT_EQ(update_heap_part(heap, 0, slot, &f, 1), HEAP_OK);
        ASSERT_EQ(delete_heap_row(heap, 0, slot), HEAP_OK);
        if (crash) crash_and_recover();
        else rollback_trans();
        begin_command(true);
        EXPECT_EQ(visible(p), orig) << (crash ? "repair" : "rollback");
        commit_trans();
    }
}

// A page that missed the update of its overflowed row still holds the old
// head, which names the old tail, untouched: the rollback leaves the row
// as it was, whole.
TEST_F(HeapTest, AnUndoRestoresTheOverflowTailOfARowWhosePageMissedTheUpdate) {
    begin_command(false);
    const Vals orig{"orig", big(20000, 'o')};
    const uint64_t p = insert(orig);
    commit_trans();
    const uint32_t b = row_pos_blk(p);
    const std::vector<uint8_t> before = page_of(heap, b);
    begin_command(false);
    std::vector<uint8_t> r = make_test_row({"upd1", big(20000, 'u')});
    ASSERT_EQ(update_heap_row(heap, static_cast<int>(b), static_cast<int>(row_pos_slot(p)), r.data()), HEAP_OK);
    set_page(heap, b, before);
    rollback_trans();
    begin_command(true);
    EXPECT_EQ(visible(p), orig);
    commit_trans();
}

// A position on a block the store has not used yet finds whatever an
// earlier owner of the space left there, here a copy of a page of rows.
// Changes and reads at such a position find no row, and so can neither
// change that page nor free the overflow value its stale row names, which
// a live row of the store owns.
TEST_F(HeapTest, APositionAboveTheAppendPageHoldsNoRow) {
    begin_command(false);
    const Vals live{"live", big(20000, 'l')};
    const uint64_t p = insert(live);
    commit_trans();
    ASSERT_EQ(heap->hot_blk_no, 0);
    const int stale = 3, slot = static_cast<int>(row_pos_slot(p));
    const std::vector<uint8_t> page = page_of(heap, 0);
    set_page(heap, stale, page);
    const HeapField f{0, 4, reinterpret_cast<const uint8_t*>("part")};
    struct Case {
        const char* what;
        std::function<int()> op;
    } cases[] = {
        {"update",
         [&] {
             std::vector<uint8_t> r = make_test_row({"small"});
             return update_heap_row(heap, stale, slot, r.data());
         }},
        {"in-place update", [&] { return update_heap_part(heap, stale, slot, &f, 1); }},
        {"delete", [&] { return delete_heap_row(heap, stale, slot); }},
    };
    begin_command(false);
    for (const Case& c : cases) EXPECT_EQ(c.op(), HEAP_NO_ROW) << c.what;
    EXPECT_EQ(page_of(heap, stale), page) << "the block is left as it was";
    RowImage img;
    copy_ai_row(heap, stale, slot, img);
    EXPECT_TRUE(img.empty());
    copy_vi_row(heap, stale, slot, img);
    EXPECT_TRUE(img.empty());
    const uint64_t probe = make_row_pos(heap->store_no, stale, slot);
    const HeapKeyPart key{0, reinterpret_cast<const uint8_t*>("live"), 4};
    EXPECT_EQ(heap_check_ukey(heap, &probe, 0, 1, &key, 1), 0);
    insert({"next", big(20000, 'n')});
    commit_trans();
    EXPECT_TRUE(current(p) == live) << "its overflow value is still its own";
}

// A delete undone by a failed statement leaves the row's stamp as it was
// before the delete, so that an older snapshot walks from the row straight
// to the versions before it, also for a row with an overflow tail, whose
// current image the walk does not start from.
TEST_F(HeapTest, AnOlderSnapshotReadsPastAnUndoneDelete) {
    begin_command(false);
    const Vals orig{"orig", big(20000, 'o')};
    const uint64_t p = insert(orig);
    commit_trans();
    const int slot = static_cast<int>(row_pos_slot(p));
    zvt::Worker writer, reader;
    writer.now([&] {
        begin_command(false);
        std::vector<uint8_t> r = make_test_row({"upd1", big(20000, 'u')});
        EXPECT_EQ(update_heap_row(heap, 0, slot, r.data()), HEAP_OK);
    });
    reader.now([] { begin_command(true); });
    writer.now([] {
        commit_trans();
        free_trans_locks(0);
    });
    begin_command(false);
    ASSERT_EQ(delete_heap_row(heap, 0, slot), HEAP_OK);
    rollback_cmd();
    commit_trans();
    const Vals seen = reader.now([&] {
        const Vals v = visible(p);
        commit_trans();
        return v;
    });
    EXPECT_TRUE(seen == orig) << "the snapshot began before the update committed";
}

// A page change that has no record of its own logs the page's image when
// it is the page's first change since the checkpoint, so that a crash
// tearing the page's write loses no row.
TEST_F(HeapRecoverTest, PageChangesWithoutARecordSurviveATornWrite) {
    struct Case {
        const char* what;
        std::function<void()> damage;  // before the checkpoint
        std::function<void()> change;
    } cases[] = {
        {"row stamp of a locking scan", [] {},
         [&] {
             begin_command(false);
             HeapScan sc;
             ASSERT_EQ(heap_scan_begin(sc, heap, true, nullptr, nullptr), 0);
             ASSERT_TRUE(heap_scan_next(sc));
             commit_trans();
             free_trans_locks(0);
         }},
        // The check passes over the append page: page 0 is full by now.
        {"page kind repaired by the check",
         [&] {
             BuffGuard g;
             lock_store_page(g, heap, 0, BUF_LOCK_X);
             blk_put16(g.page(), BLK_KIND, 0x77);
         },
         [&] { check_heap(heap); }},
    };
    const Vals kept{"kept", big(200, 'k')};
    begin_command(false);
    const uint64_t pos = insert(kept);
    commit_trans();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.damage();
        start_buff_threads();
        forcibly_checkpoint();
        const std::vector<uint8_t> was = page_of(heap, 0);
        c.change();
        const std::vector<uint8_t> now = page_of(heap, 0);
        stop_buff_threads();
        write_torn(data, heap->chunk_no * blks_per_unit(), was, now);
        crash_and_recover();
        data = get_tablespace(DATA_SPACE_ID);
        begin_command(true);
        EXPECT_EQ(raised([&] { EXPECT_EQ(visible(pos), kept); }), -1) << err_text();
        commit_trans();
        // Fills page 0 for the next case.
        begin_command(false);
        while (heap->hot_blk_no < 1) insert({big(1000, 'f')});
        commit_trans();
    }
}
