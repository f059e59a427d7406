// Operations on all cached blocks of one store: discarding them unwritten,
// queueing their dirty ones, and loading them ahead of a scan or a fetch.
#include <gtest/gtest.h>

#include <algorithm>

#include "buff_util.h"

using namespace zv::storage;

using zvb::TestThread;
using zvb::wait_until;

namespace {

bool cached(Tablespace* space, uint32_t blk) {
    BuffGroup* g = group_of(&data_pool, blk);
    WordGuard gl(&g->mutex);
    return find_hashed(&data_pool, space, blk) != nullptr;
}

uint64_t all_reads() {
    uint64_t n = 0;
    for (uint32_t g = 0; g < data_pool.group_num; ++g) n += data_pool.groups[g].reads;
    return n;
}

}  // namespace

// yield discards the store's blocks, dirty or not, without writing them,
// after waiting for a holder; blocks outside the store stay. flush queues
// only the store's dirty blocks.
TEST_F(BuffTest, AStoreIsYieldedUnwrittenAndFlushedAlone) {
    start_thds();
    const uint32_t first = first_page() + 100;
    for (uint32_t i = 0; i < 6; ++i) dirty(first + i, "dirty " + std::to_string(i));
    std::atomic<bool> release{false};
    TestThread holder([&] {
        Buffer* b = lock_space_buff(space, first + 1, BUF_LOCK_S);
        zvb::wait_until([&] { return release.load(); });
        unlock_buff(b, 1);
    });
    ASSERT_TRUE(wait_until([&] {
        BuffGroup* g = group_of(&data_pool, first + 1);
        WordGuard gl(&g->mutex);
        Buffer* b = find_hashed(&data_pool, space, first + 1);
        return b && holds_of(buff_pin(b)) == 1;
    }));
    std::atomic<bool> yielded{false};
    TestThread yielder([&] {
        yield_store_buffs(space, first, 3);
        yielded = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(yielded.load());
    release = true;
    yielder.join();
    for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(cached(space, first + i), i >= 3) << i;
    EXPECT_EQ(dirty_count(), 3);

    flush_store_buffs(space, first + 3, 2);
    EXPECT_TRUE(wait_wb_finish());
    EXPECT_EQ(dirty_count(), 1);
    for (uint32_t i = 0; i < 6; ++i)
        EXPECT_EQ(stamp_of(on_disk(first + i), 7) == "dirty " + std::to_string(i), i == 3 || i == 4) << i;
}

// A load reads the store up to the end of the megabyte holding its append
// block, one read per run of missing blocks, and leaves cached blocks as
// they are; later locks of those blocks are hits.
TEST_F(BuffTest, ALoadReadsUpToTheMegabyteOfTheAppendBlock) {
    build(8, 2, 4);
    const uint32_t per_mb = static_cast<uint32_t>(MB / blk_size());
    const uint32_t first = first_page() + 2 * per_mb;
    for (uint32_t i = 0; i < 3 * per_mb; i += 7) {
        std::vector<uint8_t> img(blk_size(), 0);
        std::string text = "block " + std::to_string(i);
        std::memcpy(img.data() + 32, text.data(), text.size());
        write_blk(space, first + i, img.data(), blk_size());
    }
    dirty(first + 7, "changed");
    const uint64_t before = all_reads();
    load_store_buffs(space, first, 3 * per_mb, static_cast<int32_t>(per_mb + 3));
    EXPECT_EQ(all_reads() - before, 2 * per_mb - 1);  // every block of two megabytes but the cached one
    for (uint32_t i : {0u, 7u, per_mb, 2 * per_mb - 1, 2 * per_mb}) EXPECT_EQ(cached(space, first + i), i < 2 * per_mb) << i;
    const uint64_t loaded = all_reads();
    for (uint32_t i = 0; i < 2 * per_mb; i += 7) {
        Buffer* b = lock_space_buff(space, first + i, BUF_LOCK_S);
        std::string want = i == 7 ? "changed" : "block " + std::to_string(i);
        want.resize(9, '\0');
        EXPECT_EQ(stamp_of(b, 9), want) << i;
        EXPECT_EQ(b->keep_level, i == 7 ? 1 : KEEP_SHORTEST);
        unlock_buff(b, 1);
    }
    EXPECT_EQ(all_reads(), loaded);
    load_store_buffs(space, first, 3 * per_mb, -1);
    EXPECT_EQ(all_reads(), loaded);
}

namespace {

// Counts the reads of data blocks in the file layer while it lives.
struct CountedReads {
    static std::atomic<int>& n() {
        static std::atomic<int> c{0};
        return c;
    }
    static ssize_t pread(int fd, void* buf, size_t len, off_t off) {
        ++n();
        return sys_file_ops.pread(fd, buf, len, off);
    }
    FileOps ops;
    CountedReads() : ops(sys_file_ops) {
        n() = 0;
        ops.pread = pread;
        g_file_ops = &ops;
    }
    ~CountedReads() { g_file_ops = &sys_file_ops; }
};

}  // namespace

// A fetch's blocks are read ahead with one read per stretch of missing
// blocks at most the gap apart (cached blocks break a stretch): what is
// wanted and missing is cached with its image from disk, the blocks between
// are not kept, a cached block keeps its newer image, and a block failing
// its checksum or of zeros stays uncached, for the lock that reads it to
// refuse.
TEST_F(BuffTest, AFetchsBlocksAreReadAheadNeighboursTogether) {
    const uint32_t first = first_page() + 40;
    for (uint32_t i = 0; i < 40; ++i) {
        if (i == 30) continue;  // never written: zeros
        std::vector<uint8_t> img(blk_size(), 0);
        const std::string text = "block " + std::to_string(i);
        std::memcpy(img.data() + 32, text.data(), text.size());
        write_blk(space, first + i, img.data(), blk_size());
    }
    {
        std::vector<uint8_t> bad(blk_size(), 0x5A);
        int64_t off = 0;
        const int fd = get_file_off_of_blk(space, first + 25, &off);
        ASSERT_EQ(file_write_at(fd, bad.data(), bad.size(), off), 0);
    }
    dirty(first + 5, "changed");
    dirty(first + 9, "changed");
    // Claimed together: 0-2, 5, 8 and 10 (at most 3 apart), then 20, 25 and 30
    // alone. Read: 0-2 (5 is cached, 8 six blocks on), 8-10 (9 read over,
    // its cached image kept), 20, 25 (failing) and 30 (zeros).
    const std::vector<uint32_t> want{0, 1, 2, 5, 8, 10, 20, 25, 30};
    std::vector<uint32_t> blks;
    for (uint32_t w : want) blks.push_back(first + w);
    const uint64_t before = all_reads();
    {
        CountedReads counted;
        load_space_blks(space, blks.data(), blks.size(), 3);
        EXPECT_EQ(CountedReads::n().load(), 5);
    }
    EXPECT_EQ(all_reads() - before, want.size() - 1);  // all but the cached one claimed
    for (uint32_t i = 0; i < 40; ++i) {
        const bool kept = (std::find(want.begin(), want.end(), i) != want.end() && i != 25 && i != 30) || i == 9;
        EXPECT_EQ(cached(space, first + i), kept) << i;
    }
    const uint64_t loaded = all_reads();
    for (uint32_t i : {0u, 1u, 2u, 5u, 8u, 9u, 10u, 20u}) {
        Buffer* b = lock_space_buff(space, first + i, BUF_LOCK_S);
        std::string want_text = i == 5 || i == 9 ? "changed" : "block " + std::to_string(i);
        want_text.resize(9, '\0');
        EXPECT_EQ(stamp_of(b, 9), want_text) << i;
        unlock_buff(b, 1);
    }
    EXPECT_EQ(all_reads(), loaded);
    EXPECT_EQ(raised([&] { lock_space_buff(space, first + 25, BUF_LOCK_S); }), ERR_BLK_CHECKSUM);
}
