// Large objects: slot bitmaps, objects written, appended, rewritten,
// truncated, copied, deleted and read back across slots, blocks and index
// levels; rollback and older snapshots; replay of the log records; the
// value handles.
#include <gtest/gtest.h>

#include <functional>
#include <numeric>
#include <random>

#include "access/lob/lob.h"
#include "access/lob/lob_let.h"
#include "access/lob/lob_xlog.h"
#include "access/store/store_blk.h"
#include "gstore_util.h"
#include "storage/buffer/buff_guard.h"
#include "txn/ckpt/ckpt.h"
#include "txn/log/xlog_image.h"
#include "txn/recovery/recover.h"
#include "txn/trans/snapshot.h"
#include "txn/trans/trans_xlog.h"
#include "txn/trans/undo.h"
#include "txn/txn_util.h"
#include "types/type_lob.h"

using namespace zv::access;

namespace {

// Content of an object: byte i of version v.
std::string content(size_t n, int v) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 2029 * 7 + v * 17) & 0xFF);
    return s;
}

class LobTest : public GStoreTest {
protected:
    uint32_t g = 0;
    Store* s = nullptr;

    LobTest() {
        init_xlog_image();
        init_trans_xlog();
        init_lob();
        g = create_gstore(50, 1, 8 * MB, STO_LOB);
        uint16_t node = 0;
        uint32_t store = 0;
        get_major_info(g, &node, &store);
        s = get_store(store);
        log_start = get_x_put_pos();
        begin_command(false);
    }
    ~LobTest() override {
        if (trans()->active) rollback_trans();
        free_trans_locks(0);
        // Later fixtures of this program make stores without the large-object
        // layer: its bitmap hook must not outlive this one.
        set_loblet_init_bmp(nullptr);
    }
    TransCtl* trans() { return t.thd.curr_trans; }

    // Block b as the pool holds it; one no slot was ever taken in may never
    // have been written.
    std::vector<uint8_t> block(uint32_t b) const {
        BuffGuard bg;
        BlankPagesAllowed blanks;
        lock_store_page(bg, s, b, BUF_LOCK_S);
        return std::vector<uint8_t>(bg.page(), bg.page() + blk_size());
    }
    void put_block(uint32_t b, const std::vector<uint8_t>& img) const {
        BuffGuard bg;
        lock_store_page(bg, s, b, BUF_LOCK_X);
        std::memcpy(bg.page(), img.data(), blk_size());
    }
    uint32_t free_slots() const { return blk_get32(block(0).data(), LET_FREE); }

    LobId create(const std::string& data) {
        LobCtl ctl;
        create_lob(ctl, g, data.data(), static_cast<int>(data.size()));
        return ctl.pieces[0];
    }
    // An object another transaction makes and commits now.
    LobCtl create_elsewhere(const std::string& data) {
        zvt::Worker w;
        LobCtl ctl{};
        w.now([&] {
            begin_command(false);
            create_lob(ctl, g, data.data(), static_cast<int>(data.size()));
            commit_trans();
            free_trans_locks(0);
        });
        return ctl;
    }
    // After a rollback: the slots of y, made by another transaction, are
    // still taken, and a new object leaves y's bytes alone.
    void expect_other_object_kept(const LobCtl& y, const std::string& y_data) {
        ASSERT_NE(y.pieces[0], 0u) << "the other transaction made its object";
        for (uint64_t pos : y.pieces) EXPECT_TRUE(slot_in_use(pos)) << std::hex << pos;
        EXPECT_TRUE(slot_in_use(y.idx1));
        const std::string z_data = content(filling(30), 4);
        const LobId z = create(z_data);
        commit();
        EXPECT_EQ(read_all(y.pieces[0]), y_data);
        EXPECT_EQ(read_all(z), z_data);
    }
    static std::string read_all(LobId id) {
        LobCtl ctl;
        open_lob(ctl, id, false);
        std::string out(ctl.length, '\0');
        EXPECT_EQ(read_lob(ctl, 0, out.data(), static_cast<int>(out.size())), static_cast<int>(ctl.length));
        return out;
    }
    void commit() {
        commit_trans();
        free_trans_locks(0);
        begin_command(false);
    }
    void rollback() {
        rollback_trans();
        free_trans_locks(0);
        begin_command(false);
    }
    // Block 0's free slot count and bitmap bytes.
    std::pair<uint32_t, std::vector<uint8_t>> bitmap() const {
        const std::vector<uint8_t> b0 = block(0);
        return {blk_get32(b0.data(), LET_FREE),
                std::vector<uint8_t>(b0.begin() + LET_AREA, b0.begin() + LET_AREA + let_bmp_bytes(s))};
    }
    // A crash with the transaction open and its log records on disk, then
    // the start-up's repair: what memory held is forgotten, the log is
    // rolled forward and the unfinished transaction rolled back.
    void crash_and_recover() {
        flush_redo_log(0);
        close_redo_log(false);
        reopen_files();
        init_gstore_mgr();
        repair_database();
        clr_repaired_flags();
        uint16_t node = 0;
        uint32_t store = 0;
        get_major_info(g, &node, &store);
        s = get_store(store);
        ASSERT_NE(s, nullptr);
        ASSERT_FALSE(trans()->active) << "the repair ended the crashed transaction";
        begin_command(false);
    }
    // Whether a slot's bit is set in the bitmap.
    bool slot_in_use(uint64_t pos) const {
        const uint32_t blk = lob_pos_block(pos), slot = lob_pos_slot(pos);
        return block(0)[LET_AREA + (blk - 1) / 2] >> (blk % 2 ? slot : slot + 4) & 1;
    }
    // The length of an object that fills exactly n slots.
    static uint32_t filling(uint32_t n) { return n * lob_slot_data() - LOB_CTL_SIZE; }
};

// A piece of a committed object whose block a lost write or a hole turned
// to zeros is damage, never an empty piece: reading the object fails as on
// a bad checksum.
TEST_F(LobTest, AZeroedPieceBlockIsDamage) {
    const std::string data = content(filling(6), 1);
    LobCtl ctl;
    create_lob(ctl, g, data.data(), static_cast<int>(data.size()));
    commit();
    Tablespace* sp = store_space(s);
    ASSERT_EQ(ctl.slots, 6u);
    std::vector<uint32_t> blks{0};
    for (uint32_t i = 0; i < ctl.slots; ++i) blks.push_back(lob_pos_block(ctl.pieces[i]));
    // Stopped: every block on disk as the pool holds it, nothing cached.
    for (uint32_t b : blks) {
        std::vector<uint8_t> img = block(b);
        write_blk(sp, store_blk(s, b), img.data(), blk_size());
    }
    yield_store_buffs(sp, store_blk(s, 0), s->blk_num);
    EXPECT_EQ(read_all(ctl.pieces[0]), data);
    yield_store_buffs(sp, store_blk(s, 0), s->blk_num);
    std::vector<uint8_t> zeros(blk_size(), 0);
    write_blk(sp, store_blk(s, lob_pos_block(ctl.pieces[ctl.slots - 1])), zeros.data(), blk_size(), BlkIo::raw);
    EXPECT_EQ(raised([&] { read_all(ctl.pieces[0]); }), ERR_BLK_CHECKSUM);
}

// A crash after a slot's taking reached the log but before anything was
// written into its block (taking has no undo: the slot stays taken) leaves
// a block the bitmap marks in use: the restart finds it written, so the
// block's other slots take objects that read back, and zeros read there
// later are damage still.
TEST_F(LobTest, ABlockTakenJustBeforeACrashIsWrittenByTheRestart) {
    CtlEdit{}->state = CTL_OPEN;
    save_ctl_all();
    uint64_t pos[1] = {};
    int got = 0;
    ASSERT_EQ(loblet_alloc_blks(s, pos, 1, got), 0);
    ASSERT_EQ(got, 1);
    crash_and_recover();
    ASSERT_TRUE(slot_in_use(pos[0]));
    const std::string data = content(filling(3), 2);
    LobCtl ctl;
    ASSERT_EQ(raised([&] { create_lob(ctl, g, data.data(), static_cast<int>(data.size())); }), -1) << err_text();
    ASSERT_EQ(lob_pos_block(ctl.pieces[0]), lob_pos_block(pos[0]));
    commit();
    EXPECT_EQ(read_all(ctl.pieces[0]), data);
}

TEST_F(LobTest, BitmapCountsHandsOutLowestSlotsAndFreesOnce) {
    const std::vector<uint8_t> b0 = block(0);
    ASSERT_EQ(s->blk_num, 1024);
    EXPECT_EQ(blk_get32(b0.data(), LET_TOTAL), 4092u);
    EXPECT_EQ(blk_get32(b0.data(), LET_FREE), 4092u);
    EXPECT_EQ(b0[LET_AREA + 511], 0xF0) << "the upper half of the last byte is block 1024, which does not exist";
    EXPECT_EQ(b0[LET_AREA + 510], 0);
    uint64_t pos[6];
    int got = 0;
    ASSERT_EQ(loblet_alloc_blks(s, pos, 6, got), 0);
    ASSERT_EQ(got, 6);
    const uint32_t want[6][2] = {{1, 0}, {1, 1}, {1, 2}, {1, 3}, {2, 0}, {2, 1}};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(pos[i], lob_make_pos(g, want[i][0], want[i][1])) << i;
    }
    EXPECT_EQ(block(0)[LET_AREA], 0x3F);
    EXPECT_EQ(free_slots(), 4086u);
    ASSERT_EQ(loblet_free_blks(s, pos + 5, 1), 0);
    ASSERT_EQ(loblet_free_blks(s, pos + 5, 1), 0);
    EXPECT_EQ(free_slots(), 4087u) << "freeing a slot twice gives it back once";
    EXPECT_EQ(block(0)[LET_AREA], 0x1F);
}

TEST_F(LobTest, SlotCountsFollowTheControlRecordAndIndexLevels) {
    const uint32_t d = lob_slot_data(), p = lob_idx_entries();
    ASSERT_EQ(d, 2029u) << "four slots of a block after its 20-byte header, 14-byte slot headers";
    ASSERT_EQ(p, 253u);
    const uint32_t before = free_slots();
    struct Case {
        uint32_t len, slots, index_slots;
    } cases[] = {
        {0, 1, 0},
        {d - LOB_CTL_SIZE, 1, 0},
        {d - LOB_CTL_SIZE + 1, 2, 0},
        {8 * d - LOB_CTL_SIZE, 8, 0},
        {8 * d - LOB_CTL_SIZE + 1, 9, 1},                  // piece 8: first-level index slot
        {(8 + p) * d - LOB_CTL_SIZE, 8 + p, 1},
        {(8 + p) * d - LOB_CTL_SIZE + 1, 8 + p + 1, 3},    // second-level slot and its first leaf
    };
    for (const Case& c : cases) {
        const uint32_t start = free_slots();
        const std::string data = content(c.len, 1);
        LobCtl ctl;
        create_lob(ctl, g, data.data(), static_cast<int>(data.size()));
        EXPECT_EQ(ctl.slots, c.slots) << c.len;
        EXPECT_EQ(ctl.length, c.len);
        EXPECT_EQ(start - free_slots(), c.slots + c.index_slots) << c.len;
        EXPECT_EQ(read_all(ctl.pieces[0]), data) << c.len;
        delete_lob(ctl.pieces[0]);
        EXPECT_EQ(free_slots(), start) << "delete gives back data and index slots, " << c.len;
    }
    EXPECT_EQ(free_slots(), before);
}

TEST_F(LobTest, WritesAppendsTruncationsAndCopiesReadBackAcrossSlots) {
    const uint32_t d = lob_slot_data(), p = lob_idx_entries();
    const size_t n = (8 + p + 5) * size_t{d};  // into the second index level
    std::string model = content(n, 1);
    const LobId id = create(model);
    std::mt19937 rng(7);
    // Rewrites at offsets around slot and level boundaries, some running
    // past the end of the slots the object has.
    const size_t offs[] = {0, d - LOB_CTL_SIZE - 3, 8 * size_t{d} - LOB_CTL_SIZE - 1, (8 + p) * size_t{d} - 200,
                           n - 5000, 12345};
    int v = 2;
    for (size_t off : offs) {
        const std::string part = content(3 * d + 77, v++);
        ASSERT_EQ(write_lob(id, static_cast<uint32_t>(off), part.data(), static_cast<int>(part.size())),
                  static_cast<int>(part.size()));
        if (off + part.size() > model.size()) model.resize(off + part.size());
        model.replace(off, part.size(), part);
    }
    LobCtl ctl;
    open_lob(ctl, id, false);
    EXPECT_EQ(ctl.length, n) << "a write leaves the length as it was";
    model.resize(n);
    EXPECT_EQ(read_all(id), model);
    for (int i = 0; i < 40; ++i) {
        const uint32_t off = static_cast<uint32_t>(rng() % (n + 10));
        const int len = static_cast<int>(rng() % (5 * d));
        std::string buf(static_cast<size_t>(len), '\0');
        const int got = read_lob(id, off, buf.data(), len);
        const size_t want = off >= n ? 0 : std::min<size_t>(static_cast<size_t>(len), n - off);
        ASSERT_EQ(got, static_cast<int>(want)) << off << " " << len;
        EXPECT_EQ(buf.substr(0, want), model.substr(off < n ? off : 0, want)) << off << " " << len;
    }
    // Appends in uneven chunks, then a truncation and a copy.
    for (int i = 0; i < 5; ++i) {
        const std::string more = content(777 * (i + 1) + d * i, 20 + i);
        ASSERT_EQ(append_write_lob(id, more.data(), static_cast<int>(more.size())), static_cast<int>(more.size()));
        model += more;
    }
    EXPECT_EQ(read_all(id), model);
    trunc_lob(id, 1000);
    model.resize(1000);
    EXPECT_EQ(read_all(id), model);
    EXPECT_EQ(raised([&] { trunc_lob(id, 1000); }), ERR_INVALID_LOB) << "to the length";
    EXPECT_EQ(raised([&] { trunc_lob(id, 5000); }), ERR_INVALID_LOB) << "past the length";
    // The delayed truncation also gives back the slots past the new end.
    LobCtl before;
    open_lob(before, id, false);
    const uint32_t free_before = free_slots();
    delay_trunc_lob(id, 100);
    model.resize(100);
    EXPECT_EQ(free_slots() - free_before, before.slots - 1);
    EXPECT_EQ(read_all(id), model);
    const LobId copy = copy_lob(g, id);
    EXPECT_NE(copy, id);
    EXPECT_EQ(read_all(copy), model);
}

TEST_F(LobTest, ReadsAndAppendsAtTheEnd) {
    LobCtl ctl;
    create_lob(ctl, g, nullptr, 0);
    char buf[100];
    EXPECT_EQ(read_lob(ctl, 0, buf, 10), 0);
    ASSERT_EQ(append_write_lob(ctl, "0123456789", 10), 10);
    ASSERT_EQ(append_write_lob(ctl, "abcdefghij", 10), 10);
    EXPECT_EQ(read_all(ctl.pieces[0]), "0123456789abcdefghij");
    EXPECT_EQ(read_lob(ctl, 20, buf, 10), 0);
    EXPECT_EQ(read_lob(ctl, 25, buf, 10), 0);
    ASSERT_EQ(read_lob(ctl, 10, buf, 100), 10);
    EXPECT_EQ(std::string(buf, 10), "abcdefghij");
    EXPECT_EQ(raised([&] { write_lob(ctl, 0, "x", -1); }), ERR_LOB_WRITE);
    EXPECT_EQ(raised([&] { append_write_lob(ctl, "x", -1); }), ERR_INVALID_LOB);
}

TEST_F(LobTest, RollbackRestoresContentLengthAndSlotHeaders) {
    const uint32_t d = lob_slot_data();
    const std::string v1 = content(20 * d, 1);
    const LobId id = create(v1);
    commit();
    const uint64_t first_piece_blk = lob_pos_block(id);
    const std::vector<uint8_t> blk_before = block(first_piece_blk);
    const std::string part = content(5 * d, 2);
    ASSERT_EQ(write_lob(id, 100, part.data(), static_cast<int>(part.size())), static_cast<int>(part.size()));
    ASSERT_EQ(append_write_lob(id, part.data(), static_cast<int>(part.size())), static_cast<int>(part.size()));
    trunc_lob(id, 50);
    EXPECT_EQ(read_all(id).size(), 50u);
    rollback_trans();
    free_trans_locks(0);
    begin_command(false);
    EXPECT_EQ(read_all(id), v1);
    std::vector<uint8_t> blk_after = block(first_piece_blk);
    // The block's stamp moved on; every slot, header and data, is back.
    std::memcpy(blk_after.data(), blk_before.data(), 4);
    const uint32_t slot0 = let_slot_off(lob_pos_slot(id));
    EXPECT_TRUE(std::equal(blk_after.begin() + slot0 + LET_SLOT_HDR + LOB_CTL_SIZE, blk_after.end(),
                           blk_before.begin() + slot0 + LET_SLOT_HDR + LOB_CTL_SIZE));
    EXPECT_TRUE(std::equal(blk_after.begin() + slot0, blk_after.begin() + slot0 + LET_SLOT_HDR,
                           blk_before.begin() + slot0))
        << "the first slot's header (undo position, writer, bytes in use)";
}

// A short rewrite leaves the rest of its slot in use: the undo of a later,
// longer rewrite must keep every byte that one overwrites.
TEST_F(LobTest, RollbackAfterAShortRewriteRestoresTheWholeSlot) {
    const uint32_t d = lob_slot_data();
    std::string model = content(4 * d, 1);
    const LobId id = create(model);
    commit();
    ASSERT_EQ(write_lob(id, 0, "0123456789", 10), 10);
    model.replace(0, 10, "0123456789");
    commit();
    const std::string part = content(3 * d, 2);
    ASSERT_EQ(write_lob(id, 0, part.data(), static_cast<int>(part.size())), static_cast<int>(part.size()));
    rollback_trans();
    free_trans_locks(0);
    begin_command(false);
    EXPECT_EQ(read_all(id), model);
}

TEST_F(LobTest, OlderSnapshotsReadOldBytesAndTheOldControlRecord) {
    const uint32_t d = lob_slot_data();
    const std::string v1 = content(10 * d, 1);
    const LobId id = create(v1);
    commit();
    end_command();
    begin_command(true);  // the reader's snapshot
    zvt::Worker w;
    const std::string part = content(4 * d, 2);
    w.now([&] {
        begin_command(false);
        write_lob(id, 500, part.data(), static_cast<int>(part.size()));
        append_write_lob(id, part.data(), static_cast<int>(part.size()));
    });
    EXPECT_EQ(read_all(id), v1) << "while the writer is active";
    w.now([] {
        commit_trans();
        free_trans_locks(0);
    });
    EXPECT_EQ(read_all(id), v1) << "the snapshot is older than the commit";
    commit();
    std::string v2 = v1;
    v2.replace(500, part.size(), part);
    EXPECT_EQ(read_all(id), v2 + part) << "a new snapshot";
}

TEST_F(LobTest, AWriterWaitsForTheHolderThenSerializableFails) {
    const LobId id = create(content(3000, 1));
    commit();
    zvt::Worker w;
    w.now([&] {
        begin_command(false);
        append_write_lob(id, "held", 4);
    });
    trans()->iso_level = ISO_SERIALIZABLE;
    std::thread ender([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        w.now([] {
            commit_trans();
            free_trans_locks(0);
        });
    });
    const auto t0 = std::chrono::steady_clock::now();
    const int row = raised([&] { write_lob(id, 10, "mine", 4); });
    ender.join();
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(90)) << "waited for the holder";
    EXPECT_EQ(row, ERR_SERIALIZE);
}

TEST_F(LobTest, MirrorCopiesAnswerNotPrimaryAndChangeNothing) {
    const LobId id = create(content(5000, 1));
    const std::vector<uint8_t> b0 = block(0), b1 = block(1);
    put_store_state(s, STA_MIRROR);
    uint64_t pos[2] = {id, 0};
    int got = 9, done = 9;
    LobCtl ctl{};
    uint64_t out = 7;
    EXPECT_EQ(loblet_alloc_blks(s, pos, 1, got), LET_NOT_PRIMARY);
    EXPECT_EQ(got, 0);
    EXPECT_EQ(loblet_free_blks(s, pos, 1), LET_NOT_PRIMARY);
    EXPECT_EQ(loblet_init_meta(s, id), LET_NOT_PRIMARY);
    EXPECT_EQ(loblet_get_lob_meta_idx(s, id, 0, out), LET_NOT_PRIMARY);
    EXPECT_EQ(out, 0u);
    EXPECT_EQ(loblet_reg_lob_idx(s, id, 0, pos, 1), LET_NOT_PRIMARY);
    EXPECT_EQ(loblet_get_lob_idx(s, id, 0, pos, 1), LET_NOT_PRIMARY);
    EXPECT_EQ(loblet_open_lob(s, id, ctl, true), LET_NOT_PRIMARY);
    EXPECT_EQ(loblet_save_lob_ctl(s, &ctl), LET_NOT_PRIMARY);
    EXPECT_EQ(loblet_write_data(s, pos, 1, "abc", 3, done), LET_NOT_PRIMARY);
    EXPECT_EQ(done, 0);
    EXPECT_EQ(loblet_replace_data(s, pos, 1, "abc", 3, done), LET_NOT_PRIMARY);
    EXPECT_EQ(block(0), b0);
    EXPECT_EQ(block(1), b1);
    put_store_state(s, STA_PRIMARY);
}

// Every state a crash can leave the blocks in is the blocks after some
// prefix of their changes. Replaying the log from each ends the same.
TEST_F(LobTest, ReplayFromEveryCrashPointEndsTheSame) {
    const uint32_t d = lob_slot_data();
    const uint32_t nblk = 6;
    std::vector<std::vector<uint8_t>> start;
    for (uint32_t b = 0; b < nblk; ++b) start.push_back(block(b));
    const LobId id = create(content(12 * d, 1));
    append_write_lob(id, "tail", 4);
    write_lob(id, 3000, "middle", 6);
    commit();
    write_lob(id, 10, content(2 * d, 3).data(), static_cast<int>(2 * d));
    rollback_trans();
    free_trans_locks(0);
    begin_command(false);
    // Deleted through its creator's record: an open for writing stamps the
    // record in place without a log record.
    LobCtl gone;
    const std::string g4 = content(d, 4);
    create_lob(gone, g, g4.data(), static_cast<int>(d));
    delete_lob(gone);
    commit();
    std::vector<std::vector<uint8_t>> final_blocks;
    for (uint32_t b = 0; b < nblk; ++b) final_blocks.push_back(block(b));
    std::vector<XRecord> recs;
    for (const XRecord& r : all_records()) {
        const uint8_t ty = xlog_rec_type(r.data());
        if (ty >= X_INIT_LOB_BMP && ty <= X_SET_LOB_DATA) recs.push_back(r);
    }
    ASSERT_GT(recs.size(), 30u);
    // The blocks as they were before the first record, then after each.
    for (uint32_t b = 0; b < nblk; ++b) put_block(b, start[b]);
    std::vector<std::vector<std::vector<uint8_t>>> states;
    auto snap = [&] {
        std::vector<std::vector<uint8_t>> st;
        for (uint32_t b = 0; b < nblk; ++b) st.push_back(block(b));
        states.push_back(st);
    };
    snap();
    for (const XRecord& r : recs) {
        ASSERT_EQ(replay(r), 1);
        snap();
    }
    for (uint32_t b = 0; b < nblk; ++b) {
        const auto& x = states.back()[b];
        const auto& y = final_blocks[b];
        size_t at = 0;
        while (at < x.size() && x[at] == y[at]) ++at;
        ASSERT_EQ(at, x.size()) << "block " << b << " first differs at byte " << at;
    }
    for (size_t k = 0; k < states.size(); k += 7) {
        for (uint32_t b = 0; b < nblk; ++b) put_block(b, states[k][b]);
        for (const XRecord& r : recs) ASSERT_EQ(replay(r), 1);
        for (uint32_t b = 0; b < nblk; ++b) EXPECT_EQ(block(b), final_blocks[b]) << "crash after " << k << ", block " << b;
    }
    EXPECT_EQ(read_all(id).size(), 12 * d + 4);
}

TEST_F(LobTest, ReplayAppliesOnlyNewerSequencesAcrossTheWrap) {
    const LobId id = create("x");
    const uint32_t blk = lob_pos_block(id), slot = lob_pos_slot(id);
    std::vector<uint8_t> rec(16 + LET_SLOT_HDR + 3, 0);
    xlog_set_header(rec.data(), X_SET_LOB_DATA, 1);
    std::memcpy(rec.data() + 8, &s->store_no, 4);
    const uint16_t b16 = static_cast<uint16_t>(blk), s16 = static_cast<uint16_t>(slot), used = 3;
    std::memcpy(rec.data() + 12, &b16, 2);
    std::memcpy(rec.data() + 14, &s16, 2);
    std::memcpy(rec.data() + 16 + LET_IN_USE, &used, 2);
    std::memcpy(rec.data() + 16 + LET_SLOT_HDR, "new", 3);
    struct Case {
        uint32_t stamp, seq;
        bool applied;
    } cases[] = {{0xFFFFFF, 1, true}, {5, 5, false}, {5, 4, false}, {5, 6, true}};
    for (const Case& c : cases) {
        std::vector<uint8_t> img = block(blk);
        blk_put32(img.data(), BLK_STAMP, c.stamp);
        std::memcpy(img.data() + let_slot_off(slot) + LET_SLOT_HDR, "old", 3);
        put_block(blk, img);
        xlog_set_header(rec.data(), X_SET_LOB_DATA, c.seq);
        ASSERT_EQ(replay(rec), 1);
        const std::vector<uint8_t> after = block(blk);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(after.data()) + let_slot_off(slot) + LET_SLOT_HDR, 3),
                  c.applied ? "new" : "old")
            << c.stamp << " " << c.seq;
    }
    // Zeroing a slot leaves the other slots of its block.
    std::vector<uint8_t> img = block(blk);
    std::memset(img.data() + LET_AREA, 0x5A, 4 * lob_slot_size());
    blk_put32(img.data(), BLK_STAMP, 1);
    put_block(blk, img);
    uint8_t zr[16] = {};
    xlog_set_header(zr, X_INIT_LOB_META, 2);
    std::memcpy(zr + 8, &s->store_no, 4);
    const uint16_t two = 2;
    std::memcpy(zr + 12, &b16, 2);
    std::memcpy(zr + 14, &two, 2);
    ASSERT_EQ(replay(XRecord(zr, zr + 16)), 1);
    const std::vector<uint8_t> after = block(blk);
    for (uint32_t k = 0; k < 4; ++k) {
        const uint8_t want = k == 2 ? 0 : 0x5A;
        EXPECT_EQ(std::count(after.begin() + let_slot_off(k), after.begin() + let_slot_off(k) + lob_slot_size(), want),
                  static_cast<long>(lob_slot_size()))
            << "slot " << k;
    }
}

// Two writers bump the counter in one order and may log in the other: the
// counter after replay is past both, or a change made after the restart
// would carry a stamp a block already has.
TEST_F(LobTest, ReplayLeavesTheCounterPastRecordsLoggedOutOfOrder) {
    const LobId a = create("a");
    const uint32_t first = s->lsn;
    std::vector<XRecord> recs;
    for (uint32_t step : {50u, 49u}) {
        uint8_t zr[16] = {};
        xlog_set_header(zr, X_INIT_LOB_META, first + step);
        std::memcpy(zr + 8, &s->store_no, 4);
        const uint16_t blk = static_cast<uint16_t>(lob_pos_block(a)), slot = static_cast<uint16_t>(step % 2 + 2);
        std::memcpy(zr + 12, &blk, 2);
        std::memcpy(zr + 14, &slot, 2);
        recs.emplace_back(zr, zr + 16);
    }
    for (const XRecord& r : recs) ASSERT_EQ(replay(r), 1);
    EXPECT_EQ(s->lsn & XLOG_SEQ_MASK, (first + 50) & XLOG_SEQ_MASK);
}

// Taking slots is logged for replay only: the rollback of the control
// records a transaction saved gives back every slot it took, data and
// index slots alike, and leaves the committed object it grew as it was.
struct GrowCase {
    const char* what;
    uint32_t base;  // slots of a committed object the step may grow; 0 none
    std::function<void(LobId base)> step;
};

std::vector<GrowCase> grow_cases(uint32_t g) {
    const uint32_t p = lob_idx_entries();
    auto create_len = [g](uint32_t len) {
        const std::string data = content(len, 5);
        LobCtl ctl;
        create_lob(ctl, g, data.data(), static_cast<int>(len));
    };
    auto append = [](LobId id, uint32_t len) {
        const std::string data = content(len, 6);
        ASSERT_EQ(append_write_lob(id, data.data(), static_cast<int>(len)), static_cast<int>(len));
    };
    return {
        {"an empty creation", 0, [=](LobId) { create_len(0); }},
        {"a creation in direct pieces", 0, [=](LobId) { create_len(5 * lob_slot_data()); }},
        {"a creation with a first-level index", 0, [=](LobId) { create_len(20 * lob_slot_data()); }},
        {"a creation into the second level", 0, [=](LobId) { create_len((8 + p + 3) * lob_slot_data()); }},
        {"appends from one slot into the first level", 1,
         [=](LobId id) {
             append(id, 3 * lob_slot_data());
             append(id, 9 * lob_slot_data());
         }},
        {"a write past the last slot", 3,
         [](LobId id) {
             const std::string data = content(4000, 7);
             ASSERT_EQ(write_lob(id, 14 * lob_slot_data(), data.data(), 4000), 4000);
         }},
        {"appends from the first level into the second", 8 + p - 2,
         [=](LobId id) { append(id, 6 * lob_slot_data()); }},
        {"an empty creation filled by appends, and its copy", 0,
         [=](LobId) {
             LobCtl ctl;
             create_lob(ctl, g, nullptr, 0);
             for (int i = 0; i < 3; ++i) {
                 const std::string data = content(3 * lob_slot_data() + 100, i);
                 append_write_lob(ctl, data.data(), static_cast<int>(data.size()));
             }
             copy_lob(g, ctl.pieces[0]);
         }},
    };
}

TEST_F(LobTest, RollbackGivesBackEverySlotTheTransactionTook) {
    for (const GrowCase& c : grow_cases(g)) {
        SCOPED_TRACE(c.what);
        const std::string base_data = c.base ? content(filling(c.base), 1) : "";
        const LobId base = c.base ? create(base_data) : 0;
        commit();
        const auto before = bitmap();
        c.step(base);
        ASSERT_LT(bitmap().first, before.first) << "the step took slots";
        rollback();
        EXPECT_EQ(bitmap(), before);
        if (base) {
            EXPECT_EQ(read_all(base), base_data);
        }
    }
}

// The same steps in a transaction that a crash interrupts: the start-up's
// rollback gives their slots back, and the committed objects they grew are
// as they were.
TEST_F(LobTest, RecoveryGivesBackTheSlotsOfAnUnfinishedTransaction) {
    CtlEdit{}->state = CTL_OPEN;
    save_ctl_all();
    std::vector<GrowCase> cases;
    for (GrowCase& c : grow_cases(g))
        if (c.base < 20 && std::string(c.what).find("second level") == std::string::npos) cases.push_back(c);
    ASSERT_GE(cases.size(), 5u);
    std::vector<std::pair<LobId, std::string>> bases;
    for (const GrowCase& c : cases) {
        const std::string data = c.base ? content(filling(c.base), 1) : "";
        bases.emplace_back(c.base ? create(data) : 0, data);
    }
    commit();
    const auto before = bitmap();
    for (size_t i = 0; i < cases.size(); ++i) cases[i].step(bases[i].first);
    ASSERT_LT(bitmap().first, before.first);
    crash_and_recover();
    EXPECT_EQ(bitmap(), before);
    for (const auto& [id, data] : bases) {
        if (id) {
            EXPECT_EQ(read_all(id), data);
        }
    }
}

// Commands that write only large objects, in 4 MB log files: one making a
// 12 MB object (new pieces place no undo record) and one rewriting an
// object over and over. Each holds the oldest log file that must be
// reused, where nothing else can fail it; it fails itself with
// ERR_XLOG_HELD while its rollback still has room, and is undone; the log
// goes on.
TEST_F(LobTest, ACommandWritingOnlyLargeObjectsFailsWhenItHoldsTheLogBack) {
    start_buff_threads();  // the checkpoints that free the log files write
    set_xlog_hooks(XlogHooks{request_ckpt, forcibly_checkpoint, get_trans_min_xpos, fail_oldest_trans});
    set_ckpt_ops(CkptOps{nullptr, get_trans_min_xpos, list_active_trans, nullptr});
    const std::string base_data = content(filling(40), 1);
    const LobId base = create(base_data);
    commit();
    const auto before = bitmap();
    const std::string big = content(12 * MB, 2), other = content(base_data.size(), 3);
    const struct {
        const char* what;
        std::function<void()> step;
    } cases[] = {
        {"a new object", [&] { create(big); }},
        {"rewrites",
         [&] {
             for (int i = 0; i < 1000; ++i) write_lob(base, 0, other.data(), static_cast<int>(other.size()));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(raised_row(c.step), ERR_XLOG_HELD);
        rollback();
        EXPECT_EQ(bitmap(), before);
        EXPECT_EQ(read_all(base), base_data);
    }
    for (int i = 0; i < 300; ++i) {
        write_lob(base, 0, other.data(), static_cast<int>(other.size()));
        commit();
    }
    EXPECT_EQ(read_all(base), other) << "the log is reused past the failed transactions";
}

// Slots the rollback gave back are taken again by others: a double free
// or a slot freed that a committed object uses would show as an object
// overwritten by a later one.
TEST_F(LobTest, CommittedObjectsKeepTheirSlotsAcrossRollbacksAndReuse) {
    const std::string a_data = content(filling(LOB_DIRECT), 1);  // no index slot
    const LobId a = create(a_data);
    commit();
    const std::string grow = content(filling(30), 2);
    ASSERT_EQ(append_write_lob(a, grow.data(), static_cast<int>(grow.size())), static_cast<int>(grow.size()));
    create(content(filling(12), 3));
    rollback();
    const std::string c_data = content(filling(45), 4);
    const LobId c = create(c_data);
    commit();
    EXPECT_EQ(read_all(a), a_data);
    EXPECT_EQ(read_all(c), c_data);
    const auto with_a = bitmap();
    delete_lob(a);
    commit();
    EXPECT_EQ(bitmap().first, with_a.first + LOB_DIRECT) << "the deletion frees exactly the committed slots";
    const std::string d_data = content(filling(12), 5);
    const LobId d = create(d_data);
    commit();
    EXPECT_EQ(read_all(c), c_data);
    EXPECT_EQ(read_all(d), d_data);
}

// A deletion or delayed truncation frees slots at once, before the end of
// its transaction; another transaction takes them; the rollback that
// follows must neither free them again nor write into them.
TEST_F(LobTest, RollbackAfterADeletionOrDelayedTruncationLeavesReusedSlotsAlone) {
    struct Case {
        const char* what;
        std::function<void(LobId)> frees;
        bool object_left;  // whether the object's first slot stays its own
    } cases[] = {{"deletion", [](LobId id) { delete_lob(id); }, false},
                 {"delayed truncation", [](LobId id) { delay_trunc_lob(id, 100); }, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string a_data = content(filling(6), 1);
        const LobId a = create(a_data);
        commit();
        const std::string more = content(filling(10), 2);
        ASSERT_EQ(write_lob(a, 100, more.data(), static_cast<int>(more.size())), static_cast<int>(more.size()));
        ASSERT_EQ(append_write_lob(a, more.data(), static_cast<int>(more.size())), static_cast<int>(more.size()));
        c.frees(a);
        const std::string y_data = content(filling(30), 3);
        const LobCtl y = create_elsewhere(y_data);
        rollback();
        for (uint64_t pos : {y.pieces[0], y.pieces[7], y.idx1}) EXPECT_TRUE(slot_in_use(pos)) << std::hex << pos;
        EXPECT_EQ(read_all(y.pieces[0]), y_data);
        const std::string z_data = content(filling(30), 4);
        const LobId z = create(z_data);
        commit();
        EXPECT_EQ(read_all(y.pieces[0]), y_data);
        EXPECT_EQ(read_all(z), z_data);
        if (c.object_left) {
            // The truncation freed the rest: the object keeps what its
            // first slot held before the transaction.
            const std::string left = read_all(a);
            EXPECT_TRUE(left == a_data.substr(0, left.size())) << "the rewrite of the first slot is undone too";
            delete_lob(a);
        }
        delete_lob(y.pieces[0]);
        delete_lob(z);
        commit();
    }
}

TEST_F(LobTest, RollbackOfAnObjectDeletedAfterItsSavepointLeavesReusedSlotsAlone) {
    // A row change that failed deletes the object it made (and grew) at
    // once; the slots another transaction then takes stay its own through
    // the rollback to a savepoint taken before the object was made.
    const std::string a_data = content(filling(10), 1);
    create_savepoint("sp");
    const LobId a = create(a_data);
    const std::string more = content(filling(10), 2);
    ASSERT_EQ(append_write_lob(a, more.data(), static_cast<int>(more.size())), static_cast<int>(more.size()));
    delete_lob(a);
    const std::string y_data = content(filling(30), 3);
    const LobCtl y = create_elsewhere(y_data);
    rollback_trans_to("sp");
    expect_other_object_kept(y, y_data);
}

TEST_F(LobTest, AnObjectDeletedInItsTransactionStaysDeletedWhenItsSlotWasTakenAgain) {
    // The transaction deletes its object, makes another in the freed slots
    // and rolls that back to a savepoint; another transaction then takes
    // the slots. The final rollback must not bring the first object back
    // to life and free its old slots a second time.
    const std::string a_data = content(filling(10), 1);
    LobCtl a{};
    create_lob(a, g, a_data.data(), static_cast<int>(a_data.size()));
    delete_lob(a.pieces[0]);
    create_savepoint("sp");
    const LobId b = create(a_data);
    ASSERT_EQ(b, a.pieces[0]) << "the second object reuses the first one's slots";
    rollback_trans_to("sp");
    const std::string y_data = content(filling(10), 3);
    const LobCtl y = create_elsewhere(y_data);
    rollback();
    expect_other_object_kept(y, y_data);
}

TEST_F(LobTest, AFirstSlotTakenAgainInItsTransactionIsNotRestoredByTheRollback) {
    // The transaction makes an object whose first slot is rewritten when
    // it grows, deletes it (as a failed row change does) and takes the
    // first slot again for another object; another transaction takes the
    // grown slots. The rollback must not put the first object's record
    // back in that slot, and so must not free the grown slots again.
    LobCtl a{};
    create_lob(a, g, nullptr, 0);
    const std::string a_data = content(filling(3), 1);
    ASSERT_EQ(append_write_lob(a, a_data.data(), static_cast<int>(a_data.size())), static_cast<int>(a_data.size()));
    ASSERT_EQ(a.slots, 3u);
    delete_lob(a);
    const LobId b = create(content(100, 2));
    ASSERT_EQ(b, a.pieces[0]) << "the second object takes the first one's first slot";
    const std::string y_data = content(filling(2), 3);
    const LobCtl y = create_elsewhere(y_data);
    ASSERT_EQ(y.pieces[0], a.pieces[1]) << "the other transaction takes the grown slots";
    rollback();
    for (uint64_t pos : {y.pieces[0], y.pieces[1]}) EXPECT_TRUE(slot_in_use(pos)) << std::hex << pos;
    const std::string z_data = content(filling(4), 4);
    const LobId z = create(z_data);
    commit();
    EXPECT_EQ(read_all(y.pieces[0]), y_data);
    EXPECT_EQ(read_all(z), z_data);
}

TEST_F(LobTest, AnUndoFindingItsRecordRewrittenMeanwhileChangesNothing) {
    // A rollback reads a control record, then waits for the slot bitmap;
    // meanwhile the slot is written anew (as when the object was deleted
    // and another transaction took the slot). The undo must leave the new
    // content and every slot alone.
    zvt::Worker w;
    LobCtl a{};
    w.now([&] {
        begin_command(false);
        const std::string data = content(filling(3), 1);
        create_lob(a, g, data.data(), static_cast<int>(data.size()));
    });
    const uint64_t p = a.pieces[0];
    auto rolled = [&] {
        BuffGuard b0;
        lock_store_page(b0, s, 0, BUF_LOCK_X);
        auto f = w.run([] {
            rollback_trans();
            free_trans_locks(0);
        });
        EXPECT_TRUE(zvt::still_waiting(f)) << "the undo waits for the bitmap";
        BuffGuard bg;
        lock_store_page(bg, s, lob_pos_block(p), BUF_LOCK_X);
        std::memset(bg.page() + let_slot_off(lob_pos_slot(p)) + LET_SLOT_HDR, 0xAB, LOB_CTL_SIZE);
        return f;
    }();
    rolled.get();
    const std::vector<uint8_t> b = block(lob_pos_block(p));
    const uint8_t* ctl = b.data() + let_slot_off(lob_pos_slot(p)) + LET_SLOT_HDR;
    EXPECT_EQ(std::count(ctl, ctl + LOB_CTL_SIZE, 0xAB), static_cast<long>(LOB_CTL_SIZE)) << "the new content stays";
    for (uint32_t k = 0; k < 3; ++k) EXPECT_TRUE(slot_in_use(a.pieces[k])) << "no slot is freed that may be in use";
}

TEST_F(LobTest, ABadLobIdRaisesAndTouchesNoOtherObject) {
    // Ids that name no object: a data slot and an index slot of another
    // object, and a block of a store that holds no large objects. Every
    // change through them raises; none writes a byte of what is there.
    const std::string a_data = content(filling(12), 1);
    LobCtl a{};
    create_lob(a, g, a_data.data(), static_cast<int>(a_data.size()));
    commit();
    const uint32_t dg = create_gstore(51, 1, 8 * MB, STO_DATA);
    uint16_t node = 0;
    uint32_t store = 0;
    get_major_info(dg, &node, &store);
    Store* ds = get_store(store);
    ASSERT_NE(ds, nullptr);
    // Its bytes look like an object whose record names its own slot.
    const LobId forged = lob_make_pos(dg, 1, 0);
    auto data_block = [&] {
        BuffGuard bg;
        lock_store_page(bg, ds, 1, BUF_LOCK_X, true);
        LobCtl f{};
        std::memset(f.undo_pos, 0xFF, sizeof f.undo_pos);
        f.length = 1;
        f.slots = 1;
        f.pieces[0] = forged;
        std::memcpy(bg.page() + LET_AREA + LET_SLOT_HDR, &f, LOB_CTL_SIZE);
        return std::vector<uint8_t>(bg.page(), bg.page() + blk_size());
    }();
    const auto before = bitmap();
    const struct {
        const char* what;
        LobId id;
    } ids[] = {{"data slot", a.pieces[1]}, {"index slot", a.idx1}, {"other store", forged}};
    const std::string x = "x";
    const std::function<void(LobId)> changes[] = {
        [&](LobId id) { write_lob(id, 0, x.data(), 1); },
        [&](LobId id) { append_write_lob(id, x.data(), 1); },
        [](LobId id) { trunc_lob(id, 0); },
        [](LobId id) { delay_trunc_lob(id, 0); },
    };
    for (const auto& c : ids) {
        SCOPED_TRACE(c.what);
        for (const auto& change : changes) EXPECT_EQ(raised_row([&] { change(c.id); }), ERR_INVALID_LOB);
        raised_row([&] { delete_lob(c.id); });
    }
    rollback();
    EXPECT_TRUE(read_all(a.pieces[0]) == a_data) << "the object is as it was";
    EXPECT_EQ(bitmap(), before);
    BuffGuard bg;
    lock_store_page(bg, ds, 1, BUF_LOCK_S);
    EXPECT_TRUE(std::vector<uint8_t>(bg.page(), bg.page() + blk_size()) == data_block) << "the other store's block is as it was";
}

TEST_F(LobTest, AReaderOfADeletedObjectMakesNothingInTheSlotsTakenAgain) {
    // A reader holds the record of an object with a second index level (as
    // a copy does between its reads); the object is deleted and its slots
    // are taken by another object of zeros. The reader's next read finds
    // an empty entry where the index slot was: it must make no slot there.
    const LobId a = create(content(filling(LOB_DIRECT + lob_idx_entries() + 10), 1));
    commit();
    LobCtl held{};
    open_lob(held, a, false);
    ASSERT_NE(held.idx2, 0u);
    delete_lob(a);
    commit();
    const std::string zeros(filling(LOB_DIRECT + lob_idx_entries() + 20), '\0');
    const LobId b = create(zeros);
    commit();
    ASSERT_EQ(b, a) << "the new object takes the freed slots";
    const auto before = bitmap();
    std::string buf(100, '\0');
    const uint32_t in_second_level = filling(LOB_DIRECT + lob_idx_entries() + 2);
    raised_row([&] { read_lob(held, in_second_level, buf.data(), static_cast<int>(buf.size())); });
    EXPECT_EQ(bitmap(), before) << "no slot is taken";
    EXPECT_TRUE(read_all(b) == zeros) << "the other object's bytes stay";
}

TEST_F(LobTest, AReaderOfADeletedObjectNeverGetsTheBytesOfTheObjectInItsSlots) {
    // A reader holds the record of an object (its snapshot still sees the
    // row naming it); the object is deleted at a commit and its slots are
    // taken by a new object, uncommitted or committed after the reader's
    // snapshot. What the reader's snapshot saw is gone: the read raises
    // instead of handing out the new object's bytes as the old one's.
    for (const bool committed : {false, true}) {
        SCOPED_TRACE(committed ? "new object committed" : "new object uncommitted");
        const LobId a = create(content(filling(3), 1));
        commit();
        zvt::Worker r;
        LobCtl held{};
        r.now([&] {
            begin_command(true);
            open_lob(held, a, false);
        });
        delete_lob(a);
        commit();
        ASSERT_EQ(create(content(filling(3), 2)), a) << "the new object takes the freed slots";
        if (committed) commit();
        const int row = r.now([&] {
            std::string buf(held.length, '\0');
            const int raised = raised_row([&] { read_lob(held, 0, buf.data(), static_cast<int>(buf.size())); });
            rollback_trans();
            free_trans_locks(0);
            return raised;
        });
        EXPECT_EQ(row, ERR_BI_LOST);
        rollback();
        delete_lob(a);
        commit();
    }
}

TEST_F(LobTest, ValueHandlesResolveToBytes) {
    const std::string data = content(5000, 3);
    const LobId id = create(data);
    const LobId empty = create("");
    ZVVar cell{};
    Blob* h = static_cast<Blob*>(mc_alloc0(curr_mem(), sizeof(Blob)));
    h->kind = LOB_STORED;
    h->u.lob_id = id;
    cell.v.ptr = h;
    cell.len = VAR_NOTNULL | VAR_PTR | VAR_OBJ | sizeof(Blob);
    char* p = LobDPtr(&cell);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::string(p, data.size()), data);
    const Blob* now = lob_handle(&cell);
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(now->kind, LOB_OWNED);
    EXPECT_EQ(now->length, data.size());
    EXPECT_EQ(LobDPtr(&cell), p) << "the second call reads no store";
    ZVVar out{};
    Blob stored{LOB_STORED, 0, {}};
    stored.u.lob_id = id;
    EXPECT_EQ(load_lob_data(&stored, &out), static_cast<int>(data.size()));
    stored.u.lob_id = empty;
    EXPECT_EQ(load_lob_data(&stored, &out), 0);
    EXPECT_TRUE(var_is_null(&out)) << "an empty stored object is NULL";
    Blob inl{LOB_INLINE, 5, {}};
    std::memcpy(inl.u.bytes, "hello", 5);
    EXPECT_EQ(load_lob_data(&inl, &out), 5);
    Blob client{LOB_AT_CLIENT, 5, {}};
    EXPECT_EQ(raised([&] { load_lob_data(&client, &out); }), ERR_INVALID_LOB);
    Blob odd{77, 5, {}};
    EXPECT_EQ(raised([&] { load_lob_data(&odd, &out); }), ERR_INVALID_LOB) << "an unknown kind is an error";
    var_release(&out);
    var_release(&cell);
}

}  // namespace

// Opening an object for writing stamps its control slot with the writer, a
// change with no record of its own. After a checkpoint the stamped block's
// image goes to the log, so a crash that tears the block's write loses
// nothing.
TEST_F(LobTest, AWriterStampTornByACrashIsRepairedFromTheLog) {
    const std::string data = content(filling(3), 1);
    CtlEdit{}->state = CTL_OPEN;
    const LobId id = create(data);
    commit();
    start_buff_threads();
    forcibly_checkpoint();
    const uint32_t b = lob_pos_block(id);
    const std::vector<uint8_t> was = block(b);
    LobCtl ctl;
    open_lob(ctl, id, true);
    const std::vector<uint8_t> now = block(b);
    // The writer ends without a change: its stamp stays behind.
    commit_trans();
    free_trans_locks(0);
    stop_buff_threads();
    // The file holds the block as the checkpoint wrote it, then a write of
    // the stamped block torn.
    write_torn(get_tablespace(s->space_id), s->chunk_no * blks_per_unit() + b, was, now);
    crash_and_recover();
    EXPECT_EQ(raised([&] { EXPECT_EQ(read_all(id), data); }), -1) << err_text();
}
