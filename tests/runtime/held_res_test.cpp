// Release on error: every kind of scoped guard and every entry of the
// held-resource stack is given back when an error unwinds past it, the
// stack is typed and checked, and ex_run passes levels of 19 and above on.
#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <thread>
#include <vector>

#include "runtime/error.h"
#include "runtime/guard.h"
#include "runtime/held_res.h"
#include "runtime/mem_layout.h"
#include "test_thd.h"

using namespace zv::runtime;

namespace {

// A resource kind as storage declares one: pins counted per object.
struct Pin {
    int pins;
};
void unpin(Pin* p) { --p->pins; }
constexpr ResKind<Pin> RES_TEST_PIN = res_kind<Pin, unpin>(90, "test pin");

Pin* pin(Pin* p) {
    ++p->pins;
    return p;
}

// Whether another thread can take m within a second.
bool next_taker_gets(pthread_mutex_t* m) {
    bool got = false;
    std::thread([&] {
        timespec until;
        clock_gettime(CLOCK_REALTIME, &until);
        until.tv_sec += 1;
        if (pthread_mutex_timedlock(m, &until) == 0) {
            got = true;
            pthread_mutex_unlock(m);
        }
    }).join();
    return got;
}

// Raises from depth calls deep.
void raise_deep(int depth) {
    if (depth > 0) {
        raise_deep(depth - 1);
    } else {
        rk_raise(LV_ERROR, ERR_DIV_ZERO);
    }
}

TEST(ReleaseOnError, EveryKindOfGuardIsGivenBack) {
    TestThd t;
    pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
    LinkMem* other = create_link_mem(nullptr, false);
    Pin p{0};
    MemCtx* before = curr_mem();
    struct Case {
        const char* what;
        std::function<void()> take_and_raise;
        std::function<bool()> given_back;
    } cases[] = {
        {"mutex guard", [&] { MutexGuard g(&m); raise_deep(3); }, [&] { return next_taker_gets(&m); }},
        {"held mutex", [&] { hold_mutex(&t.thd, &m); raise_deep(3); }, [&] { return next_taker_gets(&m); }},
        {"held pin", [&] { hold_res(&t.thd, RES_TEST_PIN, [&] { return pin(&p); }); raise_deep(3); },
         [&] { return p.pins == 0; }},
        {"context switch", [&] { MemSwitch s(as_ctx(other)); raise_deep(3); }, [&] { return curr_mem() == before; }},
    };
    for (const Case& c : cases) {
        int level = ex_run([&] { c.take_and_raise(); }, [&](int) { EXPECT_TRUE(c.given_back()) << c.what; });
        EXPECT_EQ(level, LV_ERROR) << c.what;
        EXPECT_EQ(t.thd.res_count, 0u) << c.what;
    }
    destroy_mem(as_ctx(other));
}

TEST(ReleaseOnError, LevelNineteenPassesEveryFrameEachCleaningUp) {
    TestThd t;
    std::vector<int> cleaned;
    int outermost = 0;
    try {
        ex_run(
            [&] {
                ex_run([&] { ex_run([] { rk_throw(LV_ABORT, ERR_ABORT); }, [&](int) { cleaned.push_back(3); }); },
                       [&](int) { cleaned.push_back(2); });
                ADD_FAILURE() << "level 19 stopped at an inner frame";
            },
            [&](int) { cleaned.push_back(1); });
    } catch (const RkError& e) {
        outermost = e.level;
    }
    EXPECT_EQ(cleaned, (std::vector<int>{3, 2, 1}));
    EXPECT_EQ(outermost, LV_ABORT);
    // A lower level ends at the first frame.
    EXPECT_EQ(ex_run([] { rk_throw(LV_ERROR, ERR_DIV_ZERO); }), LV_ERROR);
    EXPECT_EQ(ex_run([] {}), 0);
}

TEST(HeldResources, TypedEntriesReleaseThemselvesNewestFirst) {
    TestThd t;
    Pin a{0}, b{0};
    pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
    hold_res(&t.thd, RES_TEST_PIN, [&] { return pin(&a); });
    hold_mutex(&t.thd, &m);
    hold_res(&t.thd, RES_TEST_PIN, [&] { return pin(&b); });
    hold_res(&t.thd, RES_TEST_PIN, [&] { return pin(&a); });
    EXPECT_EQ(t.thd.res_count, 4u);
    // What is not held is not popped, nor anything else.
    Pin c{0};
    EXPECT_FALSE(res_try_pop(&t.thd, &RES_TEST_PIN, &c));
    EXPECT_FALSE(res_try_pop(&t.thd, &RES_MUTEX, &a));
    EXPECT_EQ(t.thd.res_count, 4u);
    // Popping by identity takes the newest entry of a, wherever it stands.
    release_res(&t.thd, RES_TEST_PIN, &a);
    EXPECT_EQ(a.pins, 1);
    forget_res(&t.thd, RES_TEST_PIN, &b);
    EXPECT_EQ(b.pins, 1);  // handed over, still pinned
    EXPECT_TRUE(mutex_held(&m));
    PopSomeSysRs(&t.thd, 0);
    EXPECT_EQ(a.pins, 0);
    EXPECT_FALSE(mutex_held(&m));
    EXPECT_EQ(t.thd.res_count, 0u);
    // An entry popped from the middle closes the gap, the order kept.
    for (Pin* p : {&a, &b, &c}) hold_res(&t.thd, RES_TEST_PIN, [&] { return pin(p); });
    forget_res(&t.thd, RES_TEST_PIN, &b);
    ASSERT_EQ(t.thd.res_count, 2u);
    EXPECT_EQ(t.thd.res[0].obj, &a);
    EXPECT_EQ(t.thd.res[1].obj, &c);
    PopSomeSysRs(&t.thd, 0);
    EXPECT_EQ(a.pins + c.pins, 0);
}

// A full stack refuses before the resource is taken, so nothing is held
// unrecorded: with checks compiled in it is a bug that stops the process,
// elsewhere a level-29 error.
TEST(HeldResources, FullStackRefusesBeforeTaking) {
    TestThd t;
    Pin p{0};
    for (int i = 0; i < THD_RES_MAX; ++i) hold_res(&t.thd, RES_TEST_PIN, [&] { return pin(&p); });
    int taken = 0;
    auto take_one = [&] {
        hold_res(&t.thd, RES_TEST_PIN, [&] {
            ++taken;
            return pin(&p);
        });
    };
    if (zv_asserts_on) {
        EXPECT_DEATH(take_one(), "^Internal error");
    } else {
        int level = 0;
        try {
            ex_run(take_one);
        } catch (const RkError& e) {
            level = e.level;
        }
        EXPECT_EQ(level, LV_SYSTEM);
    }
    EXPECT_EQ(taken, 0);
    EXPECT_EQ(p.pins, THD_RES_MAX);
    PopSomeSysRs(&t.thd, 0);
    EXPECT_EQ(p.pins, 0);
}

TEST(HeldResources, PoppingWhatIsNotHeldIsABug) {
    if (!zv_asserts_on) GTEST_SKIP() << "checks are not compiled in";
    TestThd t;
    Pin p{0};
    EXPECT_DEATH(release_res(&t.thd, RES_TEST_PIN, &p), "not on the held-resource stack");
    pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
    hold_mutex(&t.thd, &m);
    // The same object under another kind is not the entry.
    EXPECT_DEATH(forget_res(&t.thd, RES_TEST_PIN, reinterpret_cast<Pin*>(&m)), "not on the held-resource stack");
    release_mutex(&t.thd, &m);
}

}  // namespace
