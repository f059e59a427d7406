// The catalog cache: key forms, the case rule, objects under two keys and
// their listener registrations, database and schema records copied out
// under pins, resolutions, notify items, overlong names, emptying.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "catalog/cache/cata_cache.h"
#include "runtime/errdef.h"
#include "runtime/mem.h"
#include "runtime/node_list.h"
#include "runtime/setup.h"
#include "runtime/upcall.h"
#include "test_thd.h"
#include "types/type_var.h"

using namespace zv::catalog;

namespace {

using namespace std::chrono_literals;

// Exercises the catalog cache directly, with hand-made records in place of a real catalog. Each
// test starts from a fresh cache and adds, looks up and removes entries through the cache
// functions, whose text keys combine a kind, a database and a name or id. Listener hooks record
// registrations in these two lists, so tests can check that each cached object is registered and
// later unregistered. Objects live on the test's stack and the cache hands back their addresses,
// whereas database and schema records are allocated from cata_mem because the cache frees them.
std::vector<std::pair<int32_t, int32_t>> regs, unregs;

class CataCacheTest : public ::testing::Test {
protected:
    // Supplies the thread state that the tests use to set the current database and to read the
    // error text.
    TestThd t;
    // Both saved values are taken when the fixture is constructed, before SetUp overwrites the
    // globals, so TearDown can put them back.
    bool saved_fold = g_cata_fold_case;
    const CatalogUpcalls saved_ups = g_catalog_up;

    void SetUp() override {
        g_cata_fold_case = true;
        // The objects here are records alone: emptying the cache closes
        // none of them.
        g_catalog_up.close_table = [](ZVDBObj*, bool) {};
        init_catalog_cache();
        // The lists are globals and outlast a test, so they are emptied before the hooks start
        // adding to them.
        regs.clear();
        unregs.clear();
        g_cata_listen.reg_listener = [](int32_t db, int32_t id) { regs.emplace_back(db, id); };
        g_cata_listen.unreg_listener = [](int32_t db, int32_t id) { unregs.emplace_back(db, id); };
    }
    void TearDown() override {
        g_catalog_up = saved_ups;
        g_cata_listen = {};
        g_cata_fold_case = saved_fold;
    }

    // The name pointer is stored as given, and tests cache the address of the returned object, so
    // both the string and the object must outlive their time in the cache.
    static ZVDBObj obj(int32_t db, int32_t schema, int32_t id, const char* name) {
        ZVDBObj o{};
        o.db_id = db;
        o.schema_id = schema;
        o.obj_id = id;
        o.name = name;
        o.obj_type = 5;
        return o;
    }
    // Allocated from cata_mem because cache_add_dbinfo hands the record over and the cache frees
    // it on removal; a stack record would not do here.
    static DBInfo* new_dbinfo(int32_t id, const char* name) {
        auto* d = static_cast<DBInfo*>(mc_alloc0(as_ctx(&cata_mem), sizeof(DBInfo)));
        d->db_id = id;
        cata_set_name(d->name, name);
        d->online = true;
        return d;
    }
};

TEST_F(CataCacheTest, KeysHaveTheirDocumentedForms) {
    TType integer{}, chr{};
    integer.name = "INTEGER";
    chr.name = "CHAR";
    List* args = lappend(lappend(nullptr, &integer), &chr);
    const struct {
        CataKey key;
        const char* text;
    } cases[] = {
        {key_db_name("system"), "T1|SYSTEM||"},
        {key_db_id(1), "T01|0|??|1"},
        {key_schema_name(1, "sysdba"), "T2|1|SYSDBA|"},
        {key_schema_id(1, 65537), "T02|1|??|65537"},
        {key_obj_name(1, 1, "MyTab"), "T3|1|1|MYTAB"},
        {key_obj_id(1, 1048577), "T03|1|??|1048577"},
        {key_obj_id(3, -1073741824), "T03|3|??|-1073741824"},
        {key_method("len", nullptr), "T5|LEN()"},
        {key_method("substr", args), "T5|SUBSTR(INTEGER,CHAR,)"},
        {key_operator(nullptr, "-", "integer"), "T6||-|INTEGER"},
        {key_convert("char", "date"), "T7|CHAR|DATE|"},
        {key_aggr("sum", "double"), "T8|SUM|DOUBLE|"},
        {key_notify(2, "a", nullptr), "T9|2|A|"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(c.key.text, c.text);
        EXPECT_EQ(c.key.len, std::strlen(c.text));
    }
    g_cata_fold_case = false;
    EXPECT_STREQ(key_obj_name(1, 1, "MyTab").text, "T3|1|1|MyTab");
}

// The lookup by id builds its key and hash in one pass: both must match the
// key the object was added under, or a cached table is missed.
TEST_F(CataCacheTest, IdLookupKeysMatchTheAddedKeysAndTheirHashes) {
    // The extremes of int32_t, zero and small negative numbers test the digit and sign handling of
    // the one-pass builder.
    const struct {
        int32_t db, id;
    } cases[] = {{1, 1048577}, {3, -1073741824}, {0, 0}, {INT32_MIN, INT32_MAX}, {INT32_MAX, INT32_MIN}, {-7, 9}};
    for (const auto& c : cases) {
        CataKey k = key_obj_id(c.db, c.id);
        CataIdKey h = key_obj_id_hashed(c.db, c.id);
        EXPECT_STREQ(h.text, k.text);
        EXPECT_EQ(h.len, k.len) << k.text;
        EXPECT_EQ(h.hash, static_cast<uint32_t>(cata_key_hash(k.text))) << k.text;
        ZVDBObj o = obj(c.db, 1, c.id, "T");
        // The temporary form adds the id key alone, so the lookup that follows can succeed only
        // through the key and hash compared above.
        cache_add_temp_obj(c.db, c.id, &o);
        EXPECT_EQ(cache_get_obj(c.db, c.id), &o) << k.text;
        EXPECT_EQ(cache_remove_temp_obj(c.db, c.id), &o) << k.text;
        EXPECT_EQ(cache_get_obj(c.db, c.id), nullptr) << k.text;
    }
}

TEST_F(CataCacheTest, ObjectNamesAreFoundInAnyCaseUnlessCaseSensitive) {
    ZVDBObj o = obj(1, 1, 1048577, "MyTab");
    cache_add_obj(1, 1, "MyTab", &o);
    EXPECT_EQ(cache_get_obj(1, 1, "MYTAB"), &o);
    EXPECT_EQ(cache_get_obj(1, 1, "mytab"), &o);
    EXPECT_EQ(cache_get_obj(1, 1048577), &o);
    EXPECT_EQ(cache_get_obj(2, 1048577), nullptr);
    EXPECT_EQ(cache_get_obj(1, 2, "MyTab"), nullptr);

    // The flag is applied when a key is built. Without a fresh cache, the folded key T3|1|1|MYTAB
    // from the first half would remain and the MYTAB lookup below would still find the object.
    init_catalog_cache();
    g_cata_fold_case = false;
    cache_add_obj(1, 1, "MyTab", &o);
    EXPECT_EQ(cache_get_obj(1, 1, "MyTab"), &o);
    EXPECT_EQ(cache_get_obj(1, 1, "MYTAB"), nullptr);
    EXPECT_EQ(cache_get_obj(1, 1, "mytab"), nullptr);
}

TEST_F(CataCacheTest, AnObjectLeavesByEitherKeyWithBothKeysAndItsListener) {
    ZVDBObj a = obj(4, 1, 1048600, "T_A"), b = obj(4, 1, 1048601, "T_B");
    cache_add_obj(4, 1, a.name, &a);
    cache_add_obj(4, 1, b.name, &b);
    EXPECT_EQ(regs, (std::vector<std::pair<int32_t, int32_t>>{{4, 1048600}, {4, 1048601}}));

    // One object is removed by id and then sought by name, the other the reverse, so a key left
    // behind on either side would show.
    EXPECT_EQ(cache_remove_obj(4, 1048600), &a);
    EXPECT_EQ(cache_get_obj(4, 1, "T_A"), nullptr);
    EXPECT_EQ(cache_remove_obj(4, 1, "t_b"), &b);
    EXPECT_EQ(cache_get_obj(4, 1048601), nullptr);
    // Equality covers the order as well: T_A is removed first, as it was added first, and each is
    // unregistered exactly once.
    EXPECT_EQ(unregs, regs);

    // Absent keys: nothing returned, nothing unregistered.
    EXPECT_EQ(cache_remove_obj(4, 1048600), nullptr);
    EXPECT_EQ(cache_remove_obj(4, 1, "T_B"), nullptr);
    EXPECT_EQ(unregs.size(), 2u);
}

// A second object of a cached name is cached under its id only; removing
// it leaves the first object's name key alone.
TEST_F(CataCacheTest, ASecondObjectOfACachedNameKeepsOnlyItsIdKey) {
    ZVDBObj first = obj(1, 1, 1048577, "DUP"), second = obj(1, 1, 1048578, "DUP");
    cache_add_obj(1, 1, "DUP", &first);
    // The name key T3|1|1|DUP is already taken by the first object and stays with it, so the
    // second can be reached by id alone.
    cache_add_obj(1, 1, "DUP", &second);
    EXPECT_EQ(cache_get_obj(1, 1, "DUP"), &first);
    EXPECT_EQ(cache_get_obj(1, 1048578), &second);
    // Removal by id also looks at the name key, and must take it away only if it belongs to the
    // object being removed.
    EXPECT_EQ(cache_remove_obj(1, 1048578), &second);
    EXPECT_EQ(cache_get_obj(1, 1, "DUP"), &first);
    EXPECT_EQ(cache_remove_obj(1, 1, "DUP"), &first);
    EXPECT_EQ(cache_get_obj(1, 1048577), nullptr);
}

TEST_F(CataCacheTest, ATemporaryTableHasItsIdKeyAndListenerOnly) {
    ZVDBObj tmp = obj(3, 1, -1073741824, "TMP");
    cache_add_temp_obj(3, -1073741824, &tmp);
    EXPECT_EQ(cache_get_obj(3, -1073741824), &tmp);
    // No name key was made, so a lookup by database, schema and name misses although the object is
    // cached.
    EXPECT_EQ(cache_get_obj(3, 1, "TMP"), nullptr);
    EXPECT_EQ(cache_remove_temp_obj(3, -1073741824), &tmp);
    EXPECT_EQ(cache_get_obj(3, -1073741824), nullptr);
    EXPECT_EQ(regs, unregs);
    EXPECT_EQ(regs.size(), 1u);
}

// The close of a pinned object waits for the pin, by either key.
TEST_F(CataCacheTest, RemovingAnObjectWaitsUntilItsPinIsReleased) {
    ZVDBObj o = obj(1, 1, 1048590, "PINNED");
    for (bool by_name : {false, true}) {
        cache_add_obj(1, 1, o.name, &o);
        std::atomic<bool> done{false};
        // Declared outside the inner block because the future from std::async waits in its
        // destructor. Inside the block, after the pin, it would be destroyed first and wait for a
        // removal that is itself waiting for the pin.
        std::future<ZVDBObj*> removed;
        {
            // Held by pointer so that either constructor can be chosen at run time; the pin is
            // released at the end of this block.
            auto pin = by_name ? std::make_unique<ObjPin>(1, 1, "pinned") : std::make_unique<ObjPin>(1, 1048590);
            ASSERT_EQ(pin->obj, &o);
            removed = std::async(std::launch::async, [&] {
                // The removing thread needs thread state of its own, as the fixture's belongs to
                // the test thread.
                TestThd own;
                ZVDBObj* r = cache_remove_obj(1, 1048590);
                done = true;
                return r;
            });
            // Gives the other thread time to reach the wait. If it starts late the check below
            // still passes, so a slow machine cannot cause a false failure.
            std::this_thread::sleep_for(30ms);
            EXPECT_FALSE(done) << by_name;
        }
        // The pin is gone by now, so the removal can finish and return the object.
        EXPECT_EQ(removed.get(), &o);
        EXPECT_EQ(cache_get_obj(1, 1, "PINNED"), nullptr);
    }
    // Pinning an absent id is allowed and leaves obj null, which callers must test before use.
    ObjPin none(1, 99);
    EXPECT_EQ(none.obj, nullptr);
}

TEST_F(CataCacheTest, DatabaseRecordsAreCopiedOutAndFreedWithBothKeys) {
    cache_add_dbinfo("SYSTEM", new_dbinfo(1, "SYSTEM"));
    DBInfo d{};
    ASSERT_TRUE(cache_get_dbinfo("system", d));
    EXPECT_EQ(d.db_id, 1);
    EXPECT_STREQ(d.name, "SYSTEM");
    // Cleared so that the name checked next must come from the lookup by id and not from the copy
    // made before.
    d = DBInfo{};
    ASSERT_TRUE(cache_get_dbinfo(1, d));
    EXPECT_STREQ(d.name, "SYSTEM");

    cache_del_dbinfo("System");
    EXPECT_FALSE(cache_get_dbinfo(1, d));
    EXPECT_FALSE(cache_get_dbinfo("SYSTEM", d));
    cache_del_dbinfo(1);  // absent: nothing happens

    cache_add_dbinfo("DB5", new_dbinfo(5, "DB5"));
    // The reverse of the removal above: deleted by id, the record must also be gone under its
    // name.
    cache_del_dbinfo(5);
    EXPECT_FALSE(cache_get_dbinfo("DB5", d));
}

TEST_F(CataCacheTest, ASchemaNameIsAddedOnce) {
    auto* s = static_cast<Schema*>(mc_alloc0(as_ctx(&cata_mem), sizeof(Schema)));
    s->db_id = 1;
    s->schema_id = 65537;
    cata_set_name(s->name, "SYSDBA");
    EXPECT_TRUE(cache_add_schema(1, "SYSDBA", s));
    Schema other{};
    // The name differs only in case and folds to the same key. A refused record stays with its
    // caller, which is why a stack object can be passed here but not above.
    EXPECT_FALSE(cache_add_schema(1, "sysdba", &other));
    Schema out{};
    ASSERT_TRUE(cache_get_schema(1, 65537, out));
    EXPECT_STREQ(out.name, "SYSDBA");
    ASSERT_TRUE(cache_get_schema(1, "Sysdba", out));
    EXPECT_FALSE(cache_get_schema(2, "SYSDBA", out));
    cache_del_schema(1, 65537);
    EXPECT_FALSE(cache_get_schema(1, "SYSDBA", out));
}

TEST_F(CataCacheTest, ResolutionsAreRememberedUntilDeleted) {
    // The cache stores these as plain pointers and never looks inside, so the addresses of local
    // ints serve as distinct results to compare.
    int op = 0, op2 = 0, conv = 0, aggr = 0, method = 0;
    TType integer{}, date{};
    integer.name = "INTEGER";
    date.name = "DATE";
    cache_add_operator(nullptr, "-", "INTEGER", &op);
    cache_add_operator(nullptr, "-", "INTEGER", &op2);  // the first stays
    EXPECT_EQ(cache_get_operator("", "-", "integer"), &op);
    cache_add_convert(&integer, &date, &conv);
    EXPECT_EQ(cache_get_convert(&integer, &date), &conv);
    // Source and target types have fixed places in the key, T7|INTEGER|DATE| against
    // T7|DATE|INTEGER|, so a conversion says nothing about its reverse.
    EXPECT_EQ(cache_get_convert(&date, &integer), nullptr);
    cache_add_aggr("SUM", "INTEGER", &aggr);
    EXPECT_EQ(cache_get_aggr("sum", "integer"), &aggr);
    List* args = lappend(nullptr, &integer);
    cache_add_method("ABS", args, &method);
    EXPECT_EQ(cache_get_method("abs", args), &method);
    // The argument types are part of a method's key: ABS(INTEGER,) is cached, ABS() is not.
    EXPECT_EQ(cache_get_method("abs", nullptr), nullptr);

    EXPECT_EQ(cache_del_operator(nullptr, "-", "INTEGER"), &op);
    EXPECT_EQ(cache_get_operator(nullptr, "-", "INTEGER"), nullptr);
    EXPECT_EQ(cache_del_convert(&integer, &date), &conv);
    EXPECT_EQ(cache_del_aggr("SUM", "INTEGER"), &aggr);
    EXPECT_EQ(cache_del_method("ABS", args), &method);
    // Deleting returns the stored pointer the first time and null once the entry is gone.
    EXPECT_EQ(cache_del_method("ABS", args), nullptr);
}

TEST_F(CataCacheTest, NotifyItemsBelongToTheCurrentDatabase) {
    t.thd.db_id = 2;
    EXPECT_TRUE(add_notify_item("ev", "one", "hello"));
    EXPECT_FALSE(add_notify_item("EV", "ONE", "other"));
    EXPECT_STREQ(find_notify_item("ev", "one"), "hello");
    EXPECT_TRUE(add_notify_item("ev", nullptr, nullptr));  // present with no text
    // A null result means either no item or an item without text. The refused add on the next line
    // shows that this one is present.
    EXPECT_EQ(find_notify_item("ev", nullptr), nullptr);
    EXPECT_FALSE(add_notify_item("ev", nullptr, "x"));
    // The current database is part of the key, so after the switch the items of database 2 are
    // neither found nor removed, and switching back reaches them again.
    t.thd.db_id = 3;
    EXPECT_EQ(find_notify_item("ev", "one"), nullptr);
    EXPECT_FALSE(remove_notify_item("ev", "one"));
    t.thd.db_id = 2;
    EXPECT_TRUE(remove_notify_item("ev", "one"));
    EXPECT_FALSE(remove_notify_item("ev", "one"));
    EXPECT_TRUE(remove_notify_item("ev", nullptr));
}

// Every fixed-size name buffer refuses a name that does not fit, with an
// error naming the limit, and changes nothing.
TEST_F(CataCacheTest, OverlongNamesAreRefusedNamingTheLimit) {
    // 128 characters is the longest name a key accepts, so one value sits on the limit and the
    // other just past it.
    const std::string n128(128, 'N'), n129(129, 'N');
    EXPECT_NO_THROW(key_obj_name(1, 1, n128.c_str()));
    // Names in keys stop at 128, but the record buffers keep a byte for the terminator: 128
    // characters fail in name with limit 127, and 32 fail in cs_name with limit 31. The 200
    // argument types take 1600 characters as "INTEGER,", which overruns the whole key although
    // each type name is short.
    const struct {
        std::function<void()> run;
        int limit;
    } cases[] = {
        {[&] { cache_get_obj(1, 1, n129.c_str()); }, 128},
        {[&] { cache_add_obj(1, 1, n129.c_str(), nullptr); }, 128},
        {[&] { DBInfo d; cache_get_dbinfo(n129.c_str(), d); }, 128},
        {[&] { add_notify_item(n129.c_str(), "x", "t"); }, 128},
        {[&] {
             DBInfo d{};
             cata_set_name(d.name, n128.c_str());
         }, 127},
        {[&] {
             DBInfo d{};
             cata_set_name(d.cs_name, std::string(32, 'c').c_str());
         }, 31},
        {[&] {
             DBInfo d{};
             cata_set_name(d.time_zone, "GMT+08:00 and more");
         }, 15},
        {[&] {
             TType ty{};
             ty.name = "INTEGER";
             List* args = nullptr;
             for (int i = 0; i < 200; ++i) args = lappend(args, &ty);
             cache_get_method("F", args);
         }, static_cast<int>(CATA_KEY_SIZE - 1)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(raised_row(c.run), NAME_TOO_LONG);
        // The message must contain the limit as digits, so a change of buffer size has to show in
        // the text as well.
        EXPECT_NE(std::strstr(t.thd.err.text, std::to_string(c.limit).c_str()), nullptr) << t.thd.err.text;
    }
    // The refused calls include adds, so an empty table shows that none of them left an entry
    // behind.
    EXPECT_EQ(cata_hash_count(catalog_cache), 0u);
    DBInfo d{};
    cata_set_name(d.name, std::string(127, 'n').c_str());
    EXPECT_EQ(std::strlen(d.name), 127u);
}

TEST_F(CataCacheTest, EmptyingTheCacheFreesItsRecordsAndForgetsEverything) {
    ZVDBObj o = obj(1, 1, 1048577, "T");
    cache_add_obj(1, 1, "T", &o);
    cache_add_dbinfo("SYSTEM", new_dbinfo(1, "SYSTEM"));
    add_notify_item("a", "b", "text");
    MemStats before = mem_stats(as_ctx(&cata_mem));
    cache_remove_all();
    MemStats after = mem_stats(as_ctx(&cata_mem));
    // Five entries, the database record, the notify item and its text.
    EXPECT_EQ(before.blocks - after.blocks, 8u);
    EXPECT_EQ(cata_hash_count(catalog_cache), 0u);
    DBInfo d;
    EXPECT_FALSE(cache_get_dbinfo(1, d));
    EXPECT_EQ(cache_get_obj(1, 1048577), nullptr);
}

}  // namespace
