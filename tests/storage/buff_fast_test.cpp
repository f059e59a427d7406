// Buffer locks taken without the group mutex: which X locks and upgrades
// go without it, that a write never takes its hold beside an X holder it
// did not expect, and that many threads locking one block X, S and by
// upgrade, with checkpoint flushes running, lose no change and no wake-up.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "buff_util.h"

using namespace zv::storage;

using zvb::TestThread;
using zvb::wait_until;

namespace zvfast {

bool held_x(Buffer* b) { return buff_pin(b) & PIN_X; }

uint64_t get64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// One change, made twice, so that a reader can tell a torn one.
void bump(Buffer* b) {
    const uint64_t v = get64(b->frame + 32) + 1;
    std::memcpy(b->frame + 32, &v, 8);
    std::memcpy(b->frame + 40, &v, 8);
}

// Empties every hash chain of the data pool while it lives: a lookup by
// chain then misses every block. Another thread may look meanwhile (a
// lookup without the mutex), so the heads are stored as the pool stores
// them, atomically; it must find nothing but through the group mutex,
// which the test holds.
struct HiddenChains {
    std::vector<Buffer*> saved;
    HiddenChains() : saved(data_pool.chains, data_pool.chains + chain_count()) {
        for (size_t i = 0; i < saved.size(); ++i) __atomic_store_n(&data_pool.chains[i], nullptr, __ATOMIC_RELEASE);
    }
    ~HiddenChains() {
        for (size_t i = 0; i < saved.size(); ++i) __atomic_store_n(&data_pool.chains[i], saved[i], __ATOMIC_RELEASE);
    }
    static size_t chain_count() { return size_t{data_pool.group_num} * data_pool.hash_tab_size; }
};

}  // namespace zvfast

// With the group mutex held by the test, an X lock or upgrade of the block
// newest on the dirty list completes; any other waits for the mutex, and
// then leaves the block the newest dirty one. Alike whether the locking
// thread finds the block by the hash chain or by its note of it.
TEST_F(BuffTest, OnlyTheNewestDirtyBlockIsLockedXWithoutTheGroupMutex) {
    const uint32_t a = first_page() + 8, other = first_page() + 10, clean = first_page() + 12;
    BuffGroup* g = group_of(&data_pool, a);
    ASSERT_EQ(g, group_of(&data_pool, other));
    ASSERT_EQ(g, group_of(&data_pool, clean));
    Buffer* c = lock_space_buff(space, clean, BUF_LOCK_S);  // cached, never dirty
    unlock_buff(c, 1);
    struct Case {
        const char* what;
        uint32_t newest;  // the block made dirty last before the lock
        uint32_t blk;     // the block locked
        bool upgrade;     // S first, then chg_buff_lock to X
        bool fast;
    } cases[] = {
        {"X of the newest dirty", a, a, false, true},
        {"upgrade of the newest dirty", a, a, true, true},
        {"X of an older dirty", other, a, false, false},
        {"upgrade of an older dirty", other, a, true, false},
        {"X of a clean block", a, clean, false, false},
    };
    for (const Case& k : cases) {
        for (bool noted : {false, true}) {
            dirty(k.newest == a ? other : a, "older");
            dirty(k.newest, "newest");
            ASSERT_EQ(g->dirty_list.tail->blk_no, k.newest) << k.what << noted;
            std::atomic<bool> done{false};
            std::atomic<bool> upgraded_held_s{false};
            word_lock(&g->mutex);
            TestThread x([&] {
                // An S lock of a cached block in its class takes no mutex.
                if (noted) unlock_buff(lock_space_buff(space, k.blk, BUF_LOCK_S), 1);
                Buffer* b;
                if (k.upgrade) {
                    b = lock_space_buff(space, k.blk, BUF_LOCK_S);
                    upgraded_held_s = true;
                    EXPECT_EQ(chg_buff_lock(b, BUF_LOCK_X), 0);
                } else {
                    b = lock_space_buff(space, k.blk, BUF_LOCK_X);
                }
                EXPECT_TRUE(zvfast::held_x(b));
                zvfast::bump(b);
                done = true;
                unlock_buff(b, 1);
            });
            if (k.fast) {
                EXPECT_TRUE(wait_until([&] { return done.load(); })) << k.what << noted;
            } else {
                if (k.upgrade) {
                    ASSERT_TRUE(wait_until([&] { return upgraded_held_s.load(); })) << k.what << noted;
                }
                EXPECT_FALSE(wait_until([&] { return done.load(); }, 100)) << k.what << noted;
            }
            word_unlock(&g->mutex);
            x.join();
            EXPECT_TRUE(done.load()) << k.what << noted;
            EXPECT_EQ(g->dirty_list.tail->blk_no, k.blk) << k.what << noted;
            Buffer* b = lock_space_buff(space, k.blk, BUF_LOCK_S);
            EXPECT_TRUE(b->flags & BUF_DIRTY) << k.what << noted;
            unlock_buff(b, 1);
        }
    }
}

// A thread locking a block it locked a moment ago pins the same header
// again by its own note, without the hash chain and without the mutex; a
// thread without the note goes through them.
TEST_F(BuffTest, AThreadRelocksTheBlockItLockedLastByItsNote) {
    const uint32_t blk = first_page() + 22;
    BuffGroup* g = group_of(&data_pool, blk);
    for (int mode : {BUF_LOCK_S, BUF_LOCK_X}) {
        dirty(blk, "noted");  // the newest dirty block: X needs no mutex for the dirty rule
        std::atomic<int> step{0};
        std::atomic<Buffer*> first{nullptr}, again{nullptr}, stranger_got{nullptr};
        TestThread noted([&] {
            Buffer* b = lock_space_buff(space, blk, mode);
            first = b;
            unlock_buff(b, 1);
            step = 1;
            wait_until([&] { return step.load() == 2; });
            b = lock_space_buff(space, blk, mode);
            again = b;
            unlock_buff(b, 1);
        });
        ASSERT_TRUE(wait_until([&] { return step.load() == 1; })) << mode;
        std::optional<zvfast::HiddenChains> hidden(std::in_place);
        word_lock(&g->mutex);
        step = 2;
        EXPECT_TRUE(wait_until([&] { return again.load() != nullptr; })) << mode;
        TestThread stranger([&] {
            Buffer* b = lock_space_buff(space, blk, mode);
            stranger_got = b;
            unlock_buff(b, 1);
        });
        EXPECT_FALSE(wait_until([&] { return stranger_got.load() != nullptr; }, 100)) << mode;
        hidden.reset();
        word_unlock(&g->mutex);
        noted.join();
        stranger.join();
        EXPECT_EQ(again.load(), first.load()) << mode;
        EXPECT_EQ(stranger_got.load(), first.load()) << mode;
        EXPECT_EQ(buff_pin(first.load()), 0u) << mode;
    }
}

// A note of a header that no longer holds the block, freed, bound to
// another block since or left in a pool built anew, is passed over: the
// lock finds or reads the block itself.
TEST_F(BuffTest, AStaleNoteLeadsToTheBlockItself) {
    const uint32_t blk = first_page() + 24, other = first_page() + 26;
    const std::string disk = on_disk(blk);
    enum How { freed, rebound, rebuilt };
    for (How how : {freed, rebound, rebuilt}) {
        for (int mode : {BUF_LOCK_S, BUF_LOCK_X}) {
            // Other's read caches the blocks a read looks at besides.
            unlock_buff(lock_space_buff(space, other, BUF_LOCK_S), 1);
            yield_store_buffs(space, other, 1);
            Buffer* noted = lock_space_buff(space, blk, BUF_LOCK_S);
            unlock_buff(noted, 1);
            Buffer* o = nullptr;
            if (how == rebuilt) {
                build(4, 2, 4);
            } else {
                yield_store_buffs(space, blk, 1);
                ASSERT_EQ(buff_pin(noted), PIN_CLAIMED) << how;
                if (how == rebound) {
                    // The header freed last is the first one taken again.
                    o = lock_space_buff(space, other, BUF_LOCK_S);
                    ASSERT_EQ(o, noted) << how;
                }
            }
            Buffer* b = lock_space_buff(space, blk, mode);
            ASSERT_NE(b, nullptr) << how << mode;
            EXPECT_EQ(b->blk_no, blk) << how << mode;
            EXPECT_EQ(b->space, space) << how << mode;
            EXPECT_EQ(holds_of(buff_pin(b)), 1u) << how << mode;
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(b->frame), blk_size()), disk) << how << mode;
            if (o) {
                EXPECT_NE(b, o) << how << mode;
                EXPECT_EQ(o->blk_no, other) << how << mode;
                EXPECT_EQ(holds_of(buff_pin(o)), 1u) << how << mode;
                unlock_buff(o, 1);
            }
            unlock_buff(b, 1);
            yield_store_buffs(space, blk, 1);
        }
    }
}

// The hold of a write is refused on a buffer held X (an X lock may have
// come in since its holder was looked at) unless asked for regardless;
// a refused one leaves the buffer dirty and on its lists.
TEST_F(BuffTest, AWriteHoldIsTakenBesideAnXHolderOnlyWhenAskedSo) {
    const uint32_t blk = first_page() + 14;
    BuffGroup* g = group_of(&data_pool, blk);
    struct Case {
        bool x;       // held X (else S) while the write is prepared
        bool even_x;
        bool taken;
    } cases[] = {{false, false, true}, {true, false, false}, {true, true, true}};
    for (const Case& k : cases) {
        dirty(blk, "to write");
        Buffer* b = lock_space_buff(space, blk, k.x ? BUF_LOCK_X : BUF_LOCK_S);
        bool taken;
        {
            WordGuard gl(&g->mutex);
            taken = prepare_write(&data_pool, g, b, BUF_WB_KEEP, k.even_x);
        }
        EXPECT_EQ(taken, k.taken) << k.x << k.even_x;
        EXPECT_EQ(holds_of(buff_pin(b)), taken ? 2u : 1u) << k.x << k.even_x;
        EXPECT_EQ((b->flags & BUF_DIRTY) != 0, !taken) << k.x << k.even_x;
        EXPECT_EQ(g->dirty_list.tail == b, !taken) << k.x << k.even_x;
        if (taken) end_buff_write(b, true);
        unlock_buff(b, 1);
        EXPECT_EQ(buff_pin(b), 0u);
    }
}

// Threads lock one cached block X (mostly without the mutex), S, and S
// then X then S again, while one changes a second block of the group now
// and then (so that the first is not always the newest dirty one) and
// another flushes the dirty blocks. Every X holder sees the last change
// and readers never see half of one; every thread finishes.
TEST_F(BuffTest, FastExclusiveLocksLoseNoChangeAndNoWakeUp) {
    start_thds();
    const uint32_t hot = first_page() + 16, side = first_page() + 18;
    ASSERT_EQ(group_of(&data_pool, hot), group_of(&data_pool, side));
    dirty(hot, std::string(16, '\0'));
    constexpr int WRITERS = 3, READERS = 2, UPGRADERS = 2, OPS = 4000;
    std::atomic<int> bad{0}, finished{0}, upgrades{0};
    std::atomic<bool> stop{false};
    std::vector<std::unique_ptr<TestThread>> thds;
    for (int i = 0; i < WRITERS; ++i)
        thds.push_back(std::make_unique<TestThread>([&] {
            for (int n = 0; n < OPS; ++n) {
                Buffer* b = lock_space_buff(space, hot, BUF_LOCK_X);
                if (!zvfast::held_x(b) || holds_of(buff_pin(b)) != 1) ++bad;
                zvfast::bump(b);
                unlock_buff(b, 1);
            }
            ++finished;
        }));
    for (int i = 0; i < READERS; ++i)
        thds.push_back(std::make_unique<TestThread>([&] {
            for (int n = 0; n < OPS; ++n) {
                Buffer* b = lock_space_buff(space, hot, BUF_LOCK_S);
                if (zvfast::get64(b->frame + 32) != zvfast::get64(b->frame + 40)) ++bad;
                unlock_buff(b, 1);
            }
            ++finished;
        }));
    for (int i = 0; i < UPGRADERS; ++i)
        thds.push_back(std::make_unique<TestThread>([&] {
            for (int n = 0; n < OPS / 4; ++n) {
                Buffer* b = lock_space_buff(space, hot, BUF_LOCK_S);
                chg_buff_lock(b, BUF_LOCK_X);  // 1: waited, giving up its S hold
                zvfast::bump(b);
                ++upgrades;
                chg_buff_lock(b, BUF_LOCK_S);
                if (zvfast::get64(b->frame + 32) != zvfast::get64(b->frame + 40)) ++bad;
                unlock_buff(b, 1);
            }
            ++finished;
        }));
    TestThread side_changes([&] {
        while (!stop.load()) {
            Buffer* b = lock_space_buff(space, side, BUF_LOCK_X);
            zvfast::bump(b);
            unlock_buff(b, 1);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    TestThread flusher([&] {
        while (!stop.load()) {
            flush_buffs(sys_mclock.load());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const int all = WRITERS + READERS + UPGRADERS;
    EXPECT_TRUE(wait_until([&] { return finished.load() == all; }, 120000)) << finished.load() << " of " << all;
    stop = true;
    for (auto& t : thds) t->join();
    side_changes.join();
    flusher.join();
    EXPECT_EQ(bad.load(), 0);
    Buffer* b = lock_space_buff(space, hot, BUF_LOCK_S);
    const uint64_t want = uint64_t{WRITERS} * OPS + upgrades.load();
    EXPECT_EQ(zvfast::get64(b->frame + 32), want);
    EXPECT_EQ(zvfast::get64(b->frame + 40), want);
    unlock_buff(b, 1);
    flush_all_buffs();
    const std::string disk = on_disk(hot);
    EXPECT_EQ(zvfast::get64(reinterpret_cast<const uint8_t*>(disk.data()) + 32), want);
}

// The requests served without a mutex are counted exactly, each thread's
// in a word of its own, however many threads lock at once; a thread that
// ended still counts, and so do the threads that follow it.
TEST_F(BuffTest, EveryBufferLockIsCountedWhateverTheNumberOfThreads) {
    const uint32_t blk = first_page() + 20;
    unlock_buff(lock_space_buff(space, blk, BUF_LOCK_S), 1);
    constexpr int LOCKS = 3000;
    for (int threads : {4, 72, 4}) {
        const uint64_t before = get_buff_rn();
        std::atomic<int> started{0};
        std::vector<std::unique_ptr<TestThread>> thds;
        for (int i = 0; i < threads; ++i)
            thds.push_back(std::make_unique<TestThread>([&] {
                // All alive at once, so that some find no slot of their own.
                ++started;
                wait_until([&] { return started.load() == threads; });
                for (int n = 0; n < LOCKS; ++n) unlock_buff(lock_space_buff(space, blk, n % 8 ? BUF_LOCK_S : BUF_LOCK_X), 1);
            }));
        for (auto& t : thds) t->join();
        EXPECT_EQ(get_buff_rn() - before, uint64_t{LOCKS} * threads) << threads;
    }
}
