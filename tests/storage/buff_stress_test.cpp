// Many threads locking, changing, upgrading and releasing blocks of a pool
// far smaller than the blocks they use, with the maintainers and writers
// running and some work failing with its locks held. Every X holder
// increments a counter kept twice in its block; readers check the two
// copies agree. At the end every block on disk holds as many increments as
// were made: no change was lost to eviction, re-reading or write-back.
#include <gtest/gtest.h>

#include <random>

#include "buff_util.h"

using namespace zv::storage;

using zvb::TestThread;

namespace {

constexpr uint32_t BLOCKS = 400;
constexpr int THREADS = 6;
constexpr int OPS = 2500;

uint64_t get64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

void bump(Buffer* b) {
    uint64_t v = get64(b->frame + 32) + 1;
    std::memcpy(b->frame + 32, &v, 8);
    std::memcpy(b->frame + 40, &v, 8);
}

}  // namespace

class BuffStressTest : public BuffTest, public ::testing::WithParamInterface<bool> {
protected:
    BuffStressTest() {
        g_datafile_use_aio = GetParam();
        if (GetParam()) g_write_back_thd_num = 1;
        build(1, 2, 4);  // 64 frames a group for 400 blocks
    }
};

INSTANTIATE_TEST_SUITE_P(Writers, BuffStressTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "ListIo" : "Sync"; });

TEST_P(BuffStressTest, ConcurrentChangesSurviveEvictionAndWriteBack) {
    start_thds();
    const uint32_t base = first_page();
    std::vector<std::atomic<uint64_t>> made(BLOCKS);
    std::atomic<int> bad{0}, failed_work{0};
    std::vector<std::unique_ptr<TestThread>> workers;
    for (int w = 0; w < THREADS; ++w) {
        workers.push_back(std::make_unique<TestThread>([&, w] {
            std::mt19937 rnd(1234 + w);
            for (int i = 0; i < OPS; ++i) {
                const uint32_t k = rnd() % BLOCKS;
                const int roll = static_cast<int>(rnd() % 100);
                const int keep = static_cast<int>(rnd() % 4);
                if (roll < 5) {
                    // Work that fails holding two blocks (taken in order).
                    const uint32_t k2 = std::min<uint32_t>(k + 1 + static_cast<uint32_t>(rnd() % 5), BLOCKS - 1);
                    ExFrame fr;
                    try {
                        Buffer* a = lock_space_buff(space, base + k, BUF_LOCK_X);
                        bump(a);
                        made[k]++;
                        if (k2 != k) lock_space_buff(space, base + k2, BUF_LOCK_S);
                        rk_throw(LV_ERROR, ERR_INVALID_BLK);
                    } catch (const RkError& e) {
                        fr.caught(e);
                        ++failed_work;
                    }
                    if (curr_thd()->res_count != 0) ++bad;
                    continue;
                }
                const bool x = roll < 35;
                Buffer* b = lock_space_buff(space, base + k, x ? BUF_LOCK_X : BUF_LOCK_S);
                if (get64(b->frame + 32) != get64(b->frame + 40)) ++bad;
                if (!x && roll < 45) {
                    chg_buff_lock(b, BUF_LOCK_X);
                    if (get64(b->frame + 32) != get64(b->frame + 40)) ++bad;
                    bump(b);
                    made[k]++;
                    b->redo_pos = static_cast<uint64_t>(i) + 2;
                } else if (x) {
                    bump(b);
                    made[k]++;
                    b->redo_pos = static_cast<uint64_t>(i) + 2;
                }
                unlock_buff(b, keep);
            }
        }));
    }
    workers.clear();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_GT(failed_work.load(), 0);
    flush_all_buffs();
    uint64_t reads = 0;
    for (uint32_t g = 0; g < data_pool.group_num; ++g) reads += data_pool.groups[g].reads;
    EXPECT_GT(reads, 2u * BLOCKS);  // blocks were evicted and read again
    for (uint32_t k = 0; k < BLOCKS; ++k) {
        const std::string page = on_disk(base + k);
        const uint64_t v = get64(reinterpret_cast<const uint8_t*>(page.data()) + 32);
        EXPECT_EQ(v, made[k].load()) << "block " << k;
    }
    int frames, free_frames, dirty, aged;
    get_buffer_info(frames, free_frames, dirty, aged);
    EXPECT_EQ(dirty, 0);
    EXPECT_EQ(zvb::stops.load(), 0);
}
