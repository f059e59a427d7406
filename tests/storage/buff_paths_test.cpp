// The buffer lock's fast paths against its general paths: the lock of a
// noted block and the release of the newest lock in its class (what
// lock_space_buff and unlock_buff try first) against pool_lock and
// pool_unlock, which never take them. The same random sequences of locks,
// lock changes, releases in and out of order, in and out of class, and
// discards that leave the thread's notes stale run once through each entry
// pair, each on a pool built anew and in a thread of its own, and after
// every step they must leave the same lock words, buffer flags, retention
// classes, dirty lists, held-resource stack and request counts.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "buff_util.h"

using namespace zv::storage;

using zvb::TestThread;

namespace {

// A block's buffer as a step leaves it (cached false: not in the pool).
struct BuffState {
    bool cached;
    uint32_t pin;
    uint8_t flags;
    uint8_t keep;
    uint8_t bucket;
    uint8_t referenced;
    bool operator==(const BuffState&) const = default;
};

// What one step leaves.
struct PathState {
    std::vector<BuffState> blocks;
    std::vector<std::vector<uint32_t>> dirty, fdirty;  // per group, oldest first
    std::vector<uint32_t> stack;                       // the held buffers' blocks, oldest first
    uint64_t hits;                                     // served without a mutex
    uint64_t mutex_requests;                           // served through a group mutex
    bool operator==(const PathState&) const = default;
};

std::string show(const PathState& s) {
    std::ostringstream o;
    for (size_t i = 0; i < s.blocks.size(); ++i) {
        const BuffState& b = s.blocks[i];
        o << "blk#" << i << (b.cached ? "" : " gone") << " pin " << std::hex << b.pin << std::dec << " flags "
          << int{b.flags} << " keep " << int{b.keep} << " bucket " << int{b.bucket} << " ref " << int{b.referenced}
          << "\n";
    }
    const auto list = [&](const char* what, const std::vector<std::vector<uint32_t>>& l) {
        for (size_t g = 0; g < l.size(); ++g) {
            o << what << g << ":";
            for (uint32_t blk : l[g]) o << " " << blk;
            o << "\n";
        }
    };
    list("dirty ", s.dirty);
    list("fdirty ", s.fdirty);
    o << "stack:";
    for (uint32_t blk : s.stack) o << " " << blk;
    o << "\nhits " << s.hits << " mutex requests " << s.mutex_requests << "\n";
    return o.str();
}

// The two ways in: the fast entries, or the general ones.
struct PathOps {
    Buffer* (*lock)(Tablespace*, uint32_t, int);
    void (*unlock)(Buffer*, int);
};
const PathOps FAST_PATHS{[](Tablespace* s, uint32_t blk, int mode) { return lock_space_buff(s, blk, mode); },
                         unlock_buff};
const PathOps GENERAL_PATHS{
    [](Tablespace* s, uint32_t blk, int mode) { return pool_lock(&data_pool, s, blk, mode, false, false); },
    pool_unlock};

}  // namespace

class BuffPathsTest : public BuffTest {
protected:
    static constexpr int BLOCKS = 6;
    uint32_t blks[BLOCKS] = {};

    BuffPathsTest() {
        // Two blocks of each group, and two more of the first group.
        for (int i = 0; i < BLOCKS; ++i) blks[i] = first_page() + 8 + static_cast<uint32_t>(i);
    }

    PathState snapshot(uint64_t hits0, uint64_t req0) const {
        PathState s;
        for (uint32_t blk : blks) {
            BuffGroup* g = group_of(&data_pool, blk);
            WordGuard gl(&g->mutex);
            const Buffer* b = find_hashed(&data_pool, space, blk);
            s.blocks.push_back(b ? BuffState{true, buff_pin(b), b->flags, b->keep_level, b->bucket, b->referenced}
                                 : BuffState{});
        }
        uint64_t req = 0;
        for (uint32_t i = 0; i < data_pool.group_num; ++i) {
            BuffGroup* g = &data_pool.groups[i];
            WordGuard gl(&g->mutex);
            s.dirty.emplace_back();
            for (const Buffer* b = g->dirty_list.head; b; b = b->dirty_next) s.dirty.back().push_back(b->blk_no);
            s.fdirty.emplace_back();
            for (const Buffer* b = g->fdirty_list.head; b; b = b->fdirty_next) s.fdirty.back().push_back(b->blk_no);
            req += g->requests;
        }
        const Thd* t = curr_thd();
        for (uint32_t i = 0; i < t->res_count; ++i)
            if (t->res[i].kind == &RES_BUFF_LOCK) s.stack.push_back(static_cast<const Buffer*>(t->res[i].obj)->blk_no);
        s.hits = pool_hits(&data_pool) - hits0;
        s.mutex_requests = req - req0;
        return s;
    }

    // Runs the sequence of seed through ops in a new thread on a pool
    // built anew; the description and state of every step.
    std::vector<std::pair<std::string, PathState>> run(uint32_t seed, const PathOps& ops) {
        build(4, 2, 4);
        std::vector<std::pair<std::string, PathState>> steps;
        TestThread th([&] {
            std::mt19937 rng(seed);
            const auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
            struct Held {
                Buffer* b;
                int blk;  // index in blks
            };
            std::vector<Held> held;
            const auto holds_of_blk = [&](int i) {
                int n = 0;
                for (const Held& h : held) n += h.blk == i;
                return n;
            };
            const uint64_t hits0 = pool_hits(&data_pool);
            uint64_t req0 = 0;
            for (uint32_t i = 0; i < data_pool.group_num; ++i) req0 += data_pool.groups[i].requests;
            for (int step = 0; step < 400; ++step) {
                std::string what;
                const uint32_t op = pick(10);
                const int i = static_cast<int>(pick(BLOCKS));
                Buffer* mine = nullptr;
                for (const Held& h : held)
                    if (h.blk == i) mine = h.b;
                const bool mine_x = mine && (buff_pin(mine) & PIN_X);
                if (op < 4 && held.size() < 8) {
                    // A lock the thread can take without waiting for itself:
                    // X of a block it holds nothing of, S of one it holds
                    // nothing of or S.
                    const int mode = !mine && pick(3) == 0 ? BUF_LOCK_X : BUF_LOCK_S;
                    if (mine_x) continue;
                    Buffer* b = ops.lock(space, blks[i], mode);
                    if (mode == BUF_LOCK_X) b->frame[64] = static_cast<uint8_t>(step);
                    held.push_back(Held{b, i});
                    what = (mode == BUF_LOCK_X ? "X " : "S ") + std::to_string(i);
                } else if (op < 8 && !held.empty()) {
                    // Mostly the newest lock, in the class the buffer has.
                    const size_t k = pick(3) ? held.size() - 1 : pick(static_cast<uint32_t>(held.size()));
                    Buffer* b = held[k].b;
                    const int keep = pick(3) ? b->keep_level : static_cast<int>(pick(KEEP_SHORTEST + 1));
                    what = "unlock #" + std::to_string(k) + " of " + std::to_string(held.size()) + " keep " +
                           std::to_string(keep);
                    ops.unlock(b, keep);
                    held.erase(held.begin() + static_cast<long>(k));
                } else if (op == 8 && mine && holds_of_blk(i) == 1) {
                    // An upgrade of its only hold, or a downgrade.
                    const int to = mine_x ? BUF_LOCK_S : BUF_LOCK_X;
                    EXPECT_EQ(chg_buff_lock(mine, to), 0);
                    if (to == BUF_LOCK_X) mine->frame[64] = static_cast<uint8_t>(step);
                    what = (to == BUF_LOCK_X ? "up " : "down ") + std::to_string(i);
                } else if (op == 9 && !mine) {
                    // A discard: the thread's note of the block goes stale.
                    yield_store_buffs(space, blks[i], 1);
                    what = "discard " + std::to_string(i);
                } else {
                    continue;
                }
                steps.emplace_back(what, snapshot(hits0, req0));
            }
            while (!held.empty()) {
                ops.unlock(held.back().b, 1);
                held.pop_back();
            }
        });
        th.join();
        return steps;
    }
};

TEST_F(BuffPathsTest, FastAndGeneralLockPathsLeaveTheSameState) {
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        const auto fast = run(seed, FAST_PATHS);
        const auto general = run(seed, GENERAL_PATHS);
        ASSERT_EQ(fast.size(), general.size()) << seed;
        ASSERT_GT(fast.size(), 200u) << seed;
        for (size_t k = 0; k < fast.size(); ++k) {
            ASSERT_EQ(fast[k].first, general[k].first) << seed << " step " << k;
            ASSERT_TRUE(fast[k].second == general[k].second)
                << "seed " << seed << " step " << k << " (" << fast[k].first << ")\nfast:\n"
                << show(fast[k].second) << "general:\n"
                << show(general[k].second);
        }
        // The sequences locked, counted and dirtied something.
        EXPECT_GT(fast.back().second.hits, 100u) << seed;
    }
}
