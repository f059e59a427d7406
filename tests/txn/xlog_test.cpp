// The log's records and ring: every kind of record placed and read back in
// both directions, from the ring and from the files; records straddling the
// end of the ring; groups; full block images; many threads placing at once,
// also faster than the writer empties the ring; committers racing the writer
// thread for the turn to write, and released only after their sync.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <thread>

#include "log_util.h"
#include "storage/file/file_fault.h"
#include "storage/file/crc32c.h"
#include "storage/file/file_io.h"
#include "storage/page/blk_sum.h"
#include "txn/log/xlog_image.h"
#include "txn/trans/trans_xlog.h"

using namespace zv::txn;

namespace {

// Reads forward from the first record and backward from the end, and
// checks each record against what was placed.
void expect_reads_back(const std::vector<Placed>& placed, uint64_t end) {
    uint64_t pos = placed.front().pos;
    for (const Placed& p : placed) {
        ASSERT_EQ(pos, p.pos);
        ASSERT_TRUE(same_body(read_rec(1, &pos), p.rec)) << "forward at " << p.pos << " type " << int(p.rec[7]);
    }
    EXPECT_EQ(pos, end);
    for (size_t i = placed.size(); i-- > 0;) {
        ASSERT_TRUE(same_body(read_rec(-1, &pos), placed[i].rec)) << "backward at " << placed[i].pos;
        EXPECT_EQ(pos, placed[i].pos);
    }
}

// Places filler records until the ring offset of the end is off.
void advance_ring_to(uint64_t ring_size, uint64_t off) {
    for (;;) {
        const uint64_t d = (off + ring_size - get_x_put_pos() % ring_size) % ring_size;
        if (d == 0) return;
        const uint64_t len = d >= 2 * 16 ? std::min<uint64_t>(d - 16, XLOG_REC_MAX) : 16;
        std::vector<uint8_t> f = make_rec(X_SET_BLK, static_cast<uint16_t>(len - XFRAME_EXTRA), 1);
        reg_redo_item(f.data(), static_cast<uint16_t>(f.size()));
    }
}

}  // namespace

using XlogTest = LogTest;

// Every record type made so far round-trips, in the ring and again once the
// ring has moved on and the records come from the files.
TEST_F(XlogTest, EveryRecordTypeReadsBackFromRingAndFiles) {
    open_log(FILE_4M);
    std::vector<std::vector<uint8_t>> recs;
    // The tablespace records: their types and typical lengths.
    const std::pair<uint8_t, uint16_t> space_recs[] = {{X_CRE_SPACE, 120}, {X_RENAME_SPACE, 20}, {X_CRE_DFILE, 70},
                                                       {X_SET_DFILE, 70},  {X_RENAME_DFILE, 90}, {X_APPEND_FILE, 50},
                                                       {X_DROP_DFILE, 40}, {X_INIT_BMP_BLK, 20}, {X_ALLOC_SPACE, 24},
                                                       {X_SET_BLK, 20}};
    for (auto [type, len] : space_recs) recs.push_back(make_rec(type, len, type));
    // Checkpoint records without and with transactions.
    const XTrans trans[3] = {{1, 10, 100}, {2, 20, 200}, {0, 30, 300}};
    for (uint32_t n : {0u, 3u}) {
        recs.emplace_back(xlog_ckpt_len(n));
        xlog_make_ckpt_rec(recs.back().data(), trans, n);
    }
    // A full image of an 8 KB block, and the largest record there can be.
    std::vector<uint8_t> page = make_rec(0, 8192, 5);
    recs.emplace_back(XIMAGE_HDR_SIZE + page.size());
    xlog_make_image_rec(recs.back().data(), XImageRef{261, 77, 8192, page.data()});
    recs.push_back(make_rec(X_SET_BLK, XLOG_REC_MAX, 9));

    std::vector<Placed> placed;
    for (auto& r : recs) {
        const uint64_t at = reg_redo_item(r.data(), static_cast<uint16_t>(r.size()));
        placed.push_back({at, r});
    }
    const uint64_t end = get_x_put_pos();
    expect_reads_back(placed, end);

    // Move the ring past them: they now come from the file.
    for (uint64_t off : {512u * 1024, 0u, 512u * 1024}) advance_ring_to(1024 * 1024, off);
    flush_redo_log(0);
    ASSERT_GT(get_x_put_pos() - end, 1024u * 1024u);
    expect_reads_back(placed, end);

    // The parsed forms agree with what was built.
    uint64_t pos = placed[11].pos;
    const Got ck = read_rec(1, &pos);
    ASSERT_EQ(xlog_ckpt_count(ck.rec, ck.len), 3);
    EXPECT_EQ(xlog_ckpt_trans(ck.rec, 1).origin_id, 20u);
    EXPECT_EQ(xlog_ckpt_trans(ck.rec, 2).own_id, 300u);
    XImageRef img;
    const Got im = read_rec(1, &pos);
    ASSERT_TRUE(xlog_read_image_rec(im.rec, im.len, &img));
    EXPECT_EQ(img.space_id, 261u);
    EXPECT_EQ(img.blk, 77u);
    EXPECT_EQ(std::memcmp(img.page, page.data(), page.size()), 0);
}

// Records whose framing straddles the end of the ring: the leading length
// split across it or ending exactly at it, the record body split, or the
// whole frame ending exactly at it.
TEST_F(XlogTest, RecordsAcrossTheEndOfTheRingReadBack) {
    open_log(FILE_4M);
    const uint64_t ring = 1024 * 1024;
    for (uint64_t before_end : {1u, 2u, 3u, 40u, 68u}) {
        SCOPED_TRACE(before_end);
        advance_ring_to(ring, ring - before_end);
        std::vector<uint8_t> r = make_rec(X_ALLOC_SPACE, 64, static_cast<uint32_t>(before_end));
        const uint64_t at = reg_redo_item(r.data(), 64);
        std::vector<Placed> placed{{at, r}};
        expect_reads_back(placed, at + 68);
        flush_redo_log(0);
        advance_ring_to(ring, ring / 2);
        advance_ring_to(ring, 0);
        expect_reads_back(placed, at + 68);
    }
}

// A record's sum is the CRC, from the database's seed, of its bytes after
// the stamp, however the log computes it: short and long records, at every
// alignment, for two seeds (the table implementation is the reference).
// The records of one change placed together (a mark, the undo record that
// holds the mark's position, the change record, which may hold the undo
// record's) with the end of the ring falling in each piece of their frames
// or right after one, or with them ending just short of it or well inside
// the ring: all read back whole, from the ring and from the files, the
// undo record linked to the mark, the change naming its undo record where
// it does, and the block's write held until the change.
TEST_F(XlogTest, OneChangesRecordsAcrossTheEndOfTheRingReadBack) {
    open_log(FILE_4M);
    const uint64_t ring = 1024 * 1024;
    Tablespace space{};
    space.id = 5;
    std::vector<uint8_t> frame(8192, 0x5A);
    Buffer b{};
    b.space = &space;
    b.blk_no = 9;
    b.size = 8192;
    b.frame = frame.data();
    // The change record names its undo record at 16 (undo_at), or not.
    for (const bool undo_at_in_rec : {false, true}) {
        for (uint64_t before_end :
             {1u, 2u, 6u, 27u, 28u, 29u, 40u, 64u, 65u, 66u, 100u, 106u, 107u, 108u, 109u, 110u, 4096u}) {
            SCOPED_TRACE(testing::Message() << before_end << (undo_at_in_rec ? " named" : ""));
            advance_ring_to(ring, ring - before_end);
            // As if the block's image were logged since the last checkpoint
            // record: the placement holds the three records alone (28 + 36 +
            // 44 bytes framed).
            b.image_end = XPOS_NONE;
            std::vector<uint8_t> lead = make_rec(X_CMD_MARK, 24, static_cast<uint32_t>(before_end));
            std::vector<uint8_t> undo = make_rec(X_UNDO_HEAP_INS, 32, static_cast<uint32_t>(before_end) + 1);
            std::vector<uint8_t> rec = make_rec(X_SET_BLK, 40, static_cast<uint32_t>(before_end) + 2);
            const std::vector<uint8_t> rec_made = rec;
            uint64_t undo_at = 0;
            const uint64_t at =
                undo_at_in_rec ? reg_buff_undo_redo_at(&b, lead.data(), 24, undo.data(), 32, XUNDO_PREV_OFF, &undo_at,
                                                       rec.data(), 40, 16)
                               : reg_buff_lead_undo_redo(&b, lead.data(), 24, undo.data(), 32, XUNDO_PREV_OFF,
                                                         &undo_at, rec.data(), 40);
            // The mark's position, as the undo record holds it (the
            // checkpoint thread may place its own records before and after
            // these).
            uint64_t lead_at;
            std::memcpy(&lead_at, undo.data() + XUNDO_PREV_OFF, 8);
            EXPECT_EQ(undo_at, lead_at + 28);
            EXPECT_EQ(at, undo_at + 36);
            EXPECT_EQ(b.redo_pos, at);
            std::vector<uint8_t> want = rec_made;
            if (undo_at_in_rec) std::memcpy(want.data() + 16, &undo_at, 8);
            EXPECT_EQ(rec, want) << "the change record holds its undo record's position only where asked";
            const std::vector<Placed> placed{{lead_at, lead}, {undo_at, undo}, {at, want}};
            expect_reads_back(placed, lead_at + 108);
            flush_redo_log(0);
            advance_ring_to(ring, ring / 2);
            advance_ring_to(ring, 0);
            expect_reads_back(placed, lead_at + 108);
        }
    }
}

TEST(XlogRecSum, IsTheCrcOfTheBytesAfterTheStamp) {
    struct SeedBack {
        uint32_t seed = blk_sum_seed();
        ~SeedBack() { set_blk_sum_seed(seed); }
    } back;
    std::vector<uint8_t> buf(1200);
    for (size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<uint8_t>(i * 131 + (i >> 3));
    for (uint64_t ident : {uint64_t{0}, uint64_t{0x0123456789ABCDEF}}) {
        set_blk_sum_seed(ident);
        const uint32_t seed = blk_sum_seed();
        for (uint32_t len = 0; len <= 1100; ++len)
            for (size_t off = 0; off < 4; ++off) {
                const uint8_t* rec = buf.data() + off;
                const uint32_t want = len > 4 ? crc32c_with(CrcImpl::tables, seed, rec + 4, len - 4) : 0;
                ASSERT_EQ(xlog_rec_sum(rec, len), want) << len << " at " << off << " seed " << seed;
                // Placing sums the bytes as it copies them after the stamp.
                const uint64_t pos = (uint64_t{len} << 33) + off;
                std::vector<uint8_t> copy(len > 4 ? len - 4 : 0, 0xEE);
                ASSERT_EQ(xlog_stamp_copy(pos, copy.data(), rec, len, seed), xlog_stamp_at(pos, rec, len)) << len;
                ASSERT_TRUE(len <= 4 || std::equal(rec + 4, rec + len, copy.begin())) << len;
            }
    }
}

TEST_F(XlogTest, NothingIsPlacedOrReadWhileTheLogIsClosed) {
    std::vector<uint8_t> r = make_rec(X_SET_BLK, 20, 1);
    EXPECT_EQ(reg_redo_item(r.data(), 20), 0u);
    uint64_t pos = 0;
    EXPECT_EQ(read_rec(1, &pos).rec, nullptr);
    flush_redo_log(0);  // returns at once
    EXPECT_EQ(get_curr_xwpos(), 1u);
    // Once open, nothing stands where the refused record would have gone.
    open_log(FILE_4M);
    EXPECT_EQ(read_rec(1, &pos).rec, nullptr);
    EXPECT_EQ(get_x_put_pos(), 0u);
}

TEST_F(XlogTest, GroupsFrameTheirRecordsAndRefuseOtherTypes) {
    open_log(FILE_4M);
    std::vector<uint8_t> a = make_rec(13, 60, 1), b = make_rec(19, 12, 2), c = make_rec(48, 64, 3);
    // Type 48's length: the counts at 20 and 22, plus 28.
    c[20] = 30, c[21] = 0, c[22] = 6, c[23] = 0;
    uint8_t* recs[] = {a.data(), b.data(), c.data()};
    const uint64_t at = reg_xgroup(recs, 3);
    const uint64_t body = 64 + 16 + 68;
    EXPECT_EQ(get_x_put_pos(), at + body + 40);
    const uint64_t empty = reg_xgroup(recs, 0);
    EXPECT_EQ(get_x_put_pos(), empty + 40);

    uint64_t pos = at;
    XGroupRec head, tail;
    Got g = read_rec(1, &pos);
    ASSERT_TRUE(xlog_read_grp_rec(g.rec, g.len, X_GRP_HEAD, &head));
    EXPECT_EQ(head.body_len, body);
    for (auto* want : {&a, &b, &c}) ASSERT_TRUE(same_body(read_rec(1, &pos), *want));
    g = read_rec(1, &pos);
    ASSERT_TRUE(xlog_read_grp_rec(g.rec, g.len, X_GRP_TAIL, &tail));
    EXPECT_EQ(tail.grp_id, head.grp_id);
    EXPECT_EQ(tail.body_len, body);
    g = read_rec(1, &pos);
    ASSERT_TRUE(xlog_read_grp_rec(g.rec, g.len, X_GRP_HEAD, &head));
    EXPECT_EQ(head.grp_id, tail.grp_id + 1);
    EXPECT_EQ(head.body_len, 0u);

    // A type without a known length refuses the whole group.
    std::vector<uint8_t> bad = make_rec(X_SET_BLK, 20, 4);
    uint8_t* mixed[] = {a.data(), bad.data()};
    const uint64_t before = get_x_put_pos();
    EXPECT_EQ(raised([&] { reg_xgroup(mixed, 2); }), ERR_XLOG_GRP_TYPE);
    EXPECT_EQ(get_x_put_pos(), before);
}

// The first change of a block after each checkpoint record carries the
// block's image; later changes do not.
TEST_F(XlogTest, BlockImageOnFirstChangeAfterEachCheckpoint) {
    open_log(FILE_4M);
    std::vector<uint8_t> page = make_rec(0, 8192, 3);
    const XImageRef img{261, 12, 8192, page.data()};
    uint64_t image_end = 0;
    struct Step {
        bool checkpoint_before;
        bool image_expected;
    } steps[] = {{false, true}, {false, false}, {true, true}, {false, false}, {true, true}};
    for (const Step& s : steps) {
        if (s.checkpoint_before) forcibly_checkpoint();
        std::vector<uint8_t> r = make_rec(X_SET_BLK, 20, 6);
        const uint64_t before = get_x_put_pos();
        const uint64_t at = reg_blk_redo(&image_end, img, r.data(), 20);
        EXPECT_EQ(get_x_put_pos() - before, s.image_expected ? 20u + 8192 + 4 + 24 : 24u);
        EXPECT_EQ(at, get_x_put_pos() - 24);
        if (!s.image_expected) continue;
        uint64_t pos = before;
        XImageRef got;
        const Got g = read_rec(1, &pos);
        ASSERT_TRUE(xlog_read_image_rec(g.rec, g.len, &got));
        EXPECT_EQ(got.blk, 12u);
        EXPECT_EQ(std::memcmp(got.page, page.data(), 8192), 0);
        EXPECT_EQ(image_end, at);
    }
}

namespace {

// A record of writer who's seq-th placement, its length from both.
std::vector<uint8_t> body_of(uint32_t who, uint32_t seq) {
    const uint32_t seed = who << 16 | seq;
    return make_rec(X_SET_BLK, static_cast<uint16_t>(12 + (seed * 2654435761u) % 600), seed);
}

// threads threads place each records at once, every durable_every-th
// waiting for durability (0: none): every record lands whole and once, in
// the files too, each thread's in its own order.
void place_from_threads_and_check(uint32_t threads, uint32_t each, uint32_t durable_every) {
    std::vector<std::vector<std::pair<uint64_t, uint32_t>>> got(threads);
    std::vector<std::thread> writers;
    for (uint32_t w = 0; w < threads; ++w) {
        writers.emplace_back([&, w] {
            TestThd wt;
            for (uint32_t s = 0; s < each; ++s) {
                std::vector<uint8_t> r = body_of(w, s);
                const bool durable = durable_every && s % durable_every == 0;
                const uint64_t at = durable ? reg_redo_item_durable(r.data(), static_cast<uint16_t>(r.size()))
                                            : reg_redo_item(r.data(), static_cast<uint16_t>(r.size()));
                if (durable) {
                    EXPECT_GE(get_curr_xwpos(), at + r.size() + 4);
                }
                got[w].push_back({at, s});
            }
        });
    }
    for (auto& t : writers) t.join();

    std::map<uint64_t, std::pair<uint32_t, uint32_t>> by_pos;
    for (uint32_t w = 0; w < threads; ++w)
        for (auto [at, s] : got[w]) by_pos[at] = {w, s};
    ASSERT_EQ(by_pos.size(), size_t(threads * each));
    flush_redo_log(0);
    uint64_t pos = by_pos.begin()->first;
    std::vector<uint32_t> next(threads, 0);
    for (auto& [at, ws] : by_pos) {
        ASSERT_EQ(pos, at);
        ASSERT_TRUE(same_body(read_rec(1, &pos), body_of(ws.first, ws.second)));
        EXPECT_EQ(ws.second, next[ws.first]++);
    }
    EXPECT_EQ(pos, get_x_put_pos());
}

// Log file writes that take a while: placers outrun the writer and wait
// for ring room.
ssize_t slow_log_pwrite(int fd, const void* buf, size_t n, off_t off) {
    ::usleep(2000);
    return sys_file_ops.pwrite(fd, buf, n, off);
}

struct SlowWrites {
    FileOps ops = sys_file_ops;
    SlowWrites() {
        ops.pwrite = slow_log_pwrite;
        g_file_ops.store(&ops);
    }
    ~SlowWrites() { g_file_ops.store(&sys_file_ops); }
};

}  // namespace

// Many threads place records of every length at once while another reads
// the newest records back.
TEST_F(XlogTest, ManyWritersAndAReaderAtOnce) {
    open_log(16 * 1024 * 1024);
    std::atomic<bool> done{false};
    std::atomic<int> bad_reads{0};
    std::thread reader([&] {
        TestThd rt;
        while (!done) {
            uint64_t pos = get_x_put_pos();
            for (int i = 0; i < 20 && pos > 0; ++i) {
                const Got r = read_rec(-1, &pos);
                if (!r.rec) break;
                const uint32_t seed = xlog_rec_seq(r.rec);
                if (!same_body(r, body_of(seed >> 16, seed & 0xFFFF))) ++bad_reads;
            }
        }
    });
    place_from_threads_and_check(8, 1500, 50);
    done = true;
    reader.join();
    EXPECT_EQ(bad_reads, 0);
}

// Placers that outrun a slow writer many times round the ring take only
// the room it freed: nothing placed is overwritten before it is written.
TEST_F(XlogTest, PlacersOutrunningTheWriterWaitForRingRoom) {
    open_log(16 * 1024 * 1024);
    SlowWrites slow;
    place_from_threads_and_check(6, 2500, 0);
}

// Committing threads race each other and the writer thread for the turn to
// write: a commit that finds it free writes and syncs itself, the others
// wait for a shared round, in small files that switch often (a switch is
// the writer thread's). Other threads place records without waiting and
// wait for positions as the buffer pool does. Every acknowledged commit is
// in its file by then, the written position covers it, and each thread's
// commits stand in its own order.
TEST_F(XlogTest, CommittersAndTheWriterRaceForTheTurn) {
    constexpr int64_t FILE_SIZE = 384 * 1024;
    open_log(FILE_SIZE);
    const std::string dir = redo_dir();
    const int fd[2] = {::open((dir + "/REDO1.LOG").c_str(), O_RDONLY), ::open((dir + "/REDO2.LOG").c_str(), O_RDONLY)};
    ASSERT_GE(fd[0], 0);
    ASSERT_GE(fd[1], 0);
    // The log's bytes [pos, pos + n) as the files hold them; false when the
    // log moved on so far meanwhile that the file may have been reused.
    auto on_disk = [&](uint64_t pos, size_t n, std::vector<uint8_t>* out) {
        out->resize(n);
        for (size_t i = 0; i < n;) {
            const uint64_t p = pos + i;
            const size_t part = std::min<uint64_t>(n - i, FILE_SIZE - p % FILE_SIZE);
            if (::pread(fd[p / FILE_SIZE % 2], out->data() + i, part, static_cast<off_t>(p % FILE_SIZE)) !=
                static_cast<ssize_t>(part))
                return false;
            i += part;
        }
        return get_x_put_pos() < pos + FILE_SIZE;
    };
    constexpr int COMMITTERS = 6, EACH = 300;
    std::atomic<int> bad{0}, checked{0};
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < COMMITTERS; ++t) {
        threads.emplace_back([&, t] {
            TestThd thd;
            uint64_t last = 0;
            std::vector<uint8_t> disk;
            for (uint32_t s = 0; s < EACH; ++s) {
                const std::vector<uint8_t> r = make_rec(X_SET_BLK, static_cast<uint16_t>(16 + (t * 977 + s * 131) % 1500), t << 16 | s);
                const uint64_t at = reg_redo_item_durable(r.data(), static_cast<uint16_t>(r.size()));
                const uint64_t end = at + r.size() + XFRAME_EXTRA;
                if (get_curr_xwpos() < end || at < last) ++bad;
                last = end;
                if (!on_disk(at + 6, r.size() - 4, &disk)) continue;
                ++checked;
                if (std::memcmp(disk.data(), r.data() + 4, r.size() - 4) != 0) ++bad;
            }
        });
    }
    // Placers without waiting, and waiters for a position.
    for (uint32_t t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            TestThd thd;
            for (uint32_t s = 0; s < EACH; ++s) {
                const std::vector<uint8_t> r = make_rec(X_SET_BLK, 300, (COMMITTERS + t) << 16 | s);
                const uint64_t at = reg_redo_item(r.data(), static_cast<uint16_t>(r.size()));
                if (s % 5 == 0) {
                    flush_redo_log(at);
                    if (get_curr_xwpos() <= at) ++bad;
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    ::close(fd[0]);
    ::close(fd[1]);
    EXPECT_EQ(bad, 0);
    // Most checks ran (a check is skipped only when the log moved a whole
    // file on between the commit and its read).
    EXPECT_GT(checked, COMMITTERS * EACH / 2);
    EXPECT_GT(get_x_put_pos(), uint64_t(2 * FILE_SIZE));
    flush_redo_log(0);
    EXPECT_EQ(get_curr_xwpos(), get_x_put_pos());
}

// Records placed without waiting publish the log's end without the
// counters' lock, while the writer takes rounds of what is published (a
// committing thread keeps the rounds coming): each record reaches the file
// whole at its position (frame, position stamp, body), however its
// placement and the writer's rounds interleave.
TEST_F(XlogTest, RecordsPlacedWithoutWaitingReachTheFilesWhole) {
    constexpr int64_t FILE_SIZE = 16 * 1024 * 1024;
    open_log(FILE_SIZE);
    const uint64_t start = get_x_put_pos();
    constexpr uint32_t PLACERS = 4, EACH = 4000;
    std::vector<std::vector<std::pair<uint64_t, std::vector<uint8_t>>>> placed(PLACERS);
    std::atomic<bool> done{false};
    std::thread committer([&] {
        TestThd thd;
        for (uint32_t s = 0; !done; ++s) {
            const std::vector<uint8_t> r = make_rec(X_SET_BLK, 32, 0xFFFF0000u | (s & 0xFFFF));
            reg_redo_item_durable(r.data(), 32);
        }
    });
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < PLACERS; ++t) {
        threads.emplace_back([&, t] {
            TestThd thd;
            for (uint32_t s = 0; s < EACH; ++s) {
                std::vector<uint8_t> r =
                    make_rec(X_SET_BLK, static_cast<uint16_t>(16 + (t * 977 + s * 131) % 400), t << 16 | s);
                const uint64_t at = reg_redo_item(r.data(), static_cast<uint16_t>(r.size()));
                placed[t].push_back({at, std::move(r)});
            }
        });
    }
    for (auto& th : threads) th.join();
    done = true;
    committer.join();
    flush_redo_log(0);
    ASSERT_EQ(get_x_put_pos() / FILE_SIZE, start / FILE_SIZE) << "the records stay in one file";
    const int fd = ::open((redo_dir() + (start / FILE_SIZE % 2 ? "/REDO2.LOG" : "/REDO1.LOG")).c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    int bad = 0;
    for (const auto& recs : placed) {
        for (const auto& [at, r] : recs) {
            const auto len = static_cast<uint16_t>(r.size());
            std::vector<uint8_t> frame(len + XFRAME_EXTRA);
            ASSERT_EQ(::pread(fd, frame.data(), frame.size(), static_cast<off_t>(at % FILE_SIZE)),
                      static_cast<ssize_t>(frame.size()));
            uint16_t head, tail;
            uint32_t stamp;
            std::memcpy(&head, frame.data(), 2);
            std::memcpy(&stamp, frame.data() + 2, 4);
            std::memcpy(&tail, frame.data() + 2 + len, 2);
            if (head != len || tail != len || stamp != xlog_stamp_at(at, r.data(), len) ||
                std::memcmp(frame.data() + 6, r.data() + 4, len - 4u) != 0)
                ++bad;
        }
    }
    ::close(fd);
    EXPECT_EQ(bad, 0);
}

// What the log file held, as far as the disk had it: each sync records the
// end of everything written before it started (the test's log stays in its
// first file, written at rising offsets), and takes long enough that many
// committers meet in one round.
namespace {

std::atomic<uint64_t> g_written_end{0}, g_synced_end{0};

ssize_t tracked_pwrite(int fd, const void* buf, size_t n, off_t off) {
    const ssize_t r = sys_file_ops.pwrite(fd, buf, n, off);
    if (r > 0) {
        uint64_t end = static_cast<uint64_t>(off) + static_cast<uint64_t>(r);
        uint64_t was = g_written_end.load();
        while (was < end && !g_written_end.compare_exchange_weak(was, end)) {
        }
    }
    return r;
}

int slow_tracked_datasync(int fd) {
    const uint64_t covers = g_written_end.load();
    ::usleep(300);
    const int r = sys_file_ops.datasync(fd);
    uint64_t was = g_synced_end.load();
    while (r == 0 && was < covers && !g_synced_end.compare_exchange_weak(was, covers)) {
    }
    return r;
}

}  // namespace

// Many committers at once share rounds, started by the writer thread or by
// a committer that found the turn free, and are all released together: not
// one of them returns before the sync that holds its record has ended.
TEST_F(XlogTest, NoCommitReturnsBeforeItsRecordIsSynced) {
    constexpr int64_t FILE_SIZE = 16 * 1024 * 1024;
    open_log(FILE_SIZE);
    const uint64_t start = get_x_put_pos();
    FileOps ops = sys_file_ops;
    ops.pwrite = tracked_pwrite;
    ops.datasync = slow_tracked_datasync;
    g_written_end = g_synced_end = 0;
    g_file_ops.store(&ops);
    constexpr int COMMITTERS = 24, EACH = 60;
    std::atomic<int> early{0}, out_of_order{0};
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < COMMITTERS; ++t) {
        threads.emplace_back([&, t] {
            TestThd thd;
            uint64_t last = 0;
            for (uint32_t s = 0; s < EACH; ++s) {
                const std::vector<uint8_t> r = make_rec(X_SET_BLK, static_cast<uint16_t>(16 + (t * 977 + s * 131) % 700), t << 16 | s);
                const uint64_t at = reg_redo_item_durable(r.data(), static_cast<uint16_t>(r.size()));
                const uint64_t end = at + r.size() + XFRAME_EXTRA;
                if (g_synced_end.load() < end % FILE_SIZE || get_curr_xwpos() < end) ++early;
                if (at < last) ++out_of_order;
                last = end;
            }
        });
    }
    for (auto& th : threads) th.join();
    g_file_ops.store(&sys_file_ops);
    EXPECT_EQ(early, 0);
    EXPECT_EQ(out_of_order, 0);
    // The log stayed in one file, so its offsets only grew.
    EXPECT_EQ(get_x_put_pos() / FILE_SIZE, start / FILE_SIZE);
}

// Records nobody waits for are written without a sync per round: a long
// transaction's records cost no sync until something durable waits. The
// synced position, all that waiters see, still covers a record only once
// it was synced: at the first wait, or when the log falls quiet.
TEST_F(XlogTest, RecordsNobodyWaitsForAreSyncedOnceSomethingWaits) {
    FaultPlan count;
    count.nth = 0;
    count.call = FileCall::datasync;
    count.path_part = "/REDO";
    FaultScope fault(count);
    open_log(FILE_4M);
    const std::vector<uint8_t> r = make_rec(X_SET_BLK, 400, 3);
    // Three times the ring, in bursts with short pauses: the writer must
    // write while records come.
    for (int burst = 0; burst < 40; ++burst) {
        for (int i = 0; i < 200; ++i) reg_redo_item(r.data(), static_cast<uint16_t>(r.size()));
        ::usleep(1000);
    }
    // A round per wake-up synced each time: a sync per burst. A pause of
    // the placing thread on a loaded machine may let a quiet round sync.
    EXPECT_LE(fault_calls(FileCall::datasync), 5u);
    const uint32_t before = fault_calls(FileCall::datasync);
    const uint64_t at = reg_redo_item(r.data(), static_cast<uint16_t>(r.size()));
    flush_redo_log(at);
    EXPECT_GT(get_curr_xwpos(), at);
    EXPECT_GT(fault_calls(FileCall::datasync), before);
    // Left alone, the log syncs what was placed after a quiet moment.
    reg_redo_item(r.data(), static_cast<uint16_t>(r.size()));
    for (int i = 0; i < 2000 && get_curr_xwpos() != get_x_put_pos(); ++i) ::usleep(1000);
    EXPECT_EQ(get_curr_xwpos(), get_x_put_pos());
}
