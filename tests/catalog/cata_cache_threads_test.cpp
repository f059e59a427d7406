// Eight threads look names up in the catalog cache, pinning objects and
// copying database records, while one thread keeps closing and reloading
// the very same entries: what a reader sees is always a whole, live
// object or record, never one being freed. Run under ThreadSanitizer in
// the thread-sanitizer build.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "catalog/cache/cata_cache.h"
#include "runtime/mem.h"
#include "runtime/setup.h"
#include "test_thd.h"

using namespace zv::catalog;

namespace {

constexpr int OBJS = 16;
constexpr int READERS = 8;
constexpr int RELOADS = 300;
constexpr int32_t DB = 7, SCHEMA = 1, FIRST_ID = 1048577;

struct TestObj {
    ZVDBObj head;
    char name[16];
};

TestObj* load_obj(int i) {
    auto* o = new TestObj{};
    std::snprintf(o->name, sizeof o->name, "OBJ_%d", i);
    o->head = ZVDBObj{FIRST_ID + i, DB, SCHEMA, 1, 0, o->name, 5, false};
    return o;
}

DBInfo* load_db(int i) {
    auto* d = static_cast<DBInfo*>(mc_alloc0(as_ctx(&cata_mem), sizeof(DBInfo)));
    d->db_id = 100 + i;
    d->owner_id = 100 + i;
    std::snprintf(d->name, sizeof d->name, "DB_%d", i);
    d->online = true;
    return d;
}

TEST(CataCacheThreadsTest, LookupsWhileTheSameEntriesAreClosedAndReloaded) {
    TestThd main_thd;
    g_cata_fold_case = true;
    init_catalog_cache();
    std::vector<TestObj*> live(OBJS);
    for (int i = 0; i < OBJS; ++i) {
        live[i] = load_obj(i);
        cache_add_obj(DB, SCHEMA, live[i]->name, &live[i]->head);
        DBInfo* d = load_db(i);
        cache_add_dbinfo(d->name, d);
    }

    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::atomic<long> hits{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < READERS; ++r) {
        readers.emplace_back([&, r] {
            TestThd own;
            char lower[16];
            for (unsigned n = r; !stop.load(std::memory_order_relaxed); ++n) {
                int i = static_cast<int>(n % OBJS);
                std::snprintf(lower, sizeof lower, "obj_%d", i);
                std::unique_ptr<ObjPin> pin =
                    n % 2 ? std::make_unique<ObjPin>(DB, SCHEMA, lower) : std::make_unique<ObjPin>(DB, FIRST_ID + i);
                if (pin->obj) {
                    char expect[16];
                    std::snprintf(expect, sizeof expect, "OBJ_%d", i);
                    if (pin->obj->obj_id != FIRST_ID + i || std::strcmp(pin->obj->name, expect) != 0) ++bad;
                    ++hits;
                }
                DBInfo d;
                char db_name[16], expect_db[16];
                std::snprintf(db_name, sizeof db_name, "db_%d", i);
                std::snprintf(expect_db, sizeof expect_db, "DB_%d", i);
                if (n % 3 ? cache_get_dbinfo(db_name, d) : cache_get_dbinfo(100 + i, d)) {
                    if (d.db_id != 100 + i || d.owner_id != 100 + i || std::strcmp(d.name, expect_db) != 0) ++bad;
                    ++hits;
                }
            }
        });
    }

    // The readers are under way before the closing starts (a loaded machine
    // may start them late), so the lookups do overlap the reloads.
    for (int waited = 0; hits.load() == 0 && waited < 5000; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The closer: each object leaves the cache (by id or by name), is
    // scribbled over and freed, and a new copy is loaded; each database
    // record is deleted (the cache frees it) and loaded again.
    for (int k = 0; k < RELOADS; ++k) {
        int i = k % OBJS;
        ZVDBObj* gone = k % 2 ? cache_remove_obj(DB, FIRST_ID + i) : cache_remove_obj(DB, SCHEMA, live[i]->name);
        ASSERT_EQ(gone, &live[i]->head);
        std::memset(static_cast<void*>(live[i]), 0xA5, sizeof(TestObj));
        delete live[i];
        live[i] = load_obj(i);
        cache_add_obj(DB, SCHEMA, live[i]->name, &live[i]->head);
        DBInfo* d = load_db(i);
        if (k % 2)
            cache_del_dbinfo(100 + i);
        else
            cache_del_dbinfo(d->name);
        cache_add_dbinfo(d->name, d);
    }
    stop = true;
    for (auto& th : readers) th.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_GT(hits.load(), 0);
    for (int i = 0; i < OBJS; ++i) {
        ASSERT_EQ(cache_remove_obj(DB, FIRST_ID + i), &live[i]->head);
        delete live[i];
    }
}

}  // namespace
