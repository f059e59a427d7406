// The catalog hash table: the key hash and where it places keys, duplicate
// keys, the case rule, pins and the removals that wait for them, chains
// shared by many keys.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "catalog/cache/cata_hash.h"
#include "runtime/setup.h"
#include "test_thd.h"

using namespace zv::catalog;

namespace {

using namespace std::chrono_literals;

class CataHashTest : public ::testing::Test {
protected:
    TestThd t;
    bool saved_fold = g_cata_fold_case;
    int v[4] = {};

    void TearDown() override { g_cata_fold_case = saved_fold; }
};

// The partition is the hash modulo the partition count and the bucket the
// quotient modulo the bucket count: with 4 partitions of 1024 buckets, a
// bucket taken as the hash modulo 1024 would leave three quarters of every
// partition's buckets unused. Counts that are powers of two and counts that
// are not place keys by the same rule.
TEST_F(CataHashTest, KeysHashAndLandAsTheyMustWhateverTheCounts) {
    const struct {
        const char* key;
        int32_t r;
        uint32_t parti, bucket;        // 4 partitions of 1024 buckets
        uint32_t parti3, bucket1000;   // 3 partitions of 1000 buckets
        uint32_t parti64, bucket16;    // 64 partitions of 16 buckets
    } cases[] = {
        {"abc", 136320, 0, 288, 0, 440, 0, 2},
        {"T01|0|??|1", -783063, 1, 842, 1, 744, 41, 4},  // h 0x9E03E250: negative, read back unsigned
        {"", 0, 0, 0, 0, 0, 0, 0},
        {"\xE4", -28, 0, 1017, 0, 756, 36, 15},  // a high byte counts as negative: 0xFFFFFFE4
    };
    CataHashTable* tab = make_cata_hash(1024, 4);
    CataHashTable* odd = make_cata_hash(1000, 3);
    CataHashTable* wide = make_cata_hash(16, 64);
    for (const auto& c : cases) {
        EXPECT_EQ(cata_key_hash(c.key), c.r) << c.key;
        CataHashPos pos = cata_hash_pos(tab, c.key);
        EXPECT_EQ(pos.parti, c.parti) << c.key;
        EXPECT_EQ(pos.bucket, c.bucket) << c.key;
        pos = cata_hash_pos(odd, c.key);
        EXPECT_EQ(pos.parti, c.parti3) << c.key;
        EXPECT_EQ(pos.bucket, c.bucket1000) << c.key;
        pos = cata_hash_pos(wide, c.key);
        EXPECT_EQ(pos.parti, c.parti64) << c.key;
        EXPECT_EQ(pos.bucket, c.bucket16) << c.key;
    }
}

TEST_F(CataHashTest, TheNewestOfTwoEqualKeysIsFoundAndRemovedFirst) {
    CataHashTable* tab = make_cata_hash(16, 2);
    cata_hash_add(tab, "K", &v[0]);
    cata_hash_add(tab, "K", &v[1]);
    EXPECT_EQ(cata_hash_count(tab), 2u);
    EXPECT_EQ(cata_hash_get(tab, "K"), &v[1]);
    EXPECT_EQ(cata_hash_remove(tab, "K"), &v[1]);
    EXPECT_EQ(cata_hash_get(tab, "K"), &v[0]);
    EXPECT_EQ(cata_hash_remove(tab, "K"), &v[0]);
    EXPECT_EQ(cata_hash_remove(tab, "K"), nullptr);
    EXPECT_EQ(cata_hash_count(tab), 0u);
}

TEST_F(CataHashTest, NullAndAbsentKeysFindAndChangeNothing) {
    CataHashTable* tab = make_cata_hash(8, 2);
    cata_hash_add(tab, "A", &v[0]);
    EXPECT_EQ(cata_hash_get(tab, nullptr), nullptr);
    EXPECT_EQ(cata_hash_lock(tab, nullptr), nullptr);
    EXPECT_EQ(cata_hash_remove(tab, nullptr), nullptr);
    cata_hash_unlock(tab, nullptr);
    cata_hash_unlock(tab, "never added");
    EXPECT_EQ(cata_hash_remove(tab, "B"), nullptr);
    EXPECT_EQ(cata_hash_count(tab), 1u);
    EXPECT_EQ(cata_hash_remove(tab, "A"), &v[0]);  // no pin was left on it
}

// Keys that differ in case meet only in one chain; one chain makes them
// meet, and then the case rule alone decides.
TEST_F(CataHashTest, TheCaseRuleDecidesWhetherKeysOfOneChainDifferingInCaseMatch) {
    CataHashTable* tab = make_cata_hash(1, 1);
    cata_hash_add(tab, "T3|1|1|ABC", &v[0]);
    g_cata_fold_case = true;
    EXPECT_EQ(cata_hash_get(tab, "T3|1|1|abc"), &v[0]);
    EXPECT_EQ(cata_hash_get(tab, "t3|1|1|aBc"), &v[0]);
    EXPECT_EQ(cata_hash_get(tab, "T3|1|1|ABD"), nullptr);
    EXPECT_EQ(cata_hash_get(tab, "T3|1|1|AB"), nullptr);   // ends first
    EXPECT_EQ(cata_hash_get(tab, "T3|1|1|ABC "), nullptr);  // ends later
    EXPECT_EQ(cata_hash_get(tab, "T3|1|1|AB\xC3"), nullptr);  // only A-Z fold
    g_cata_fold_case = false;
    EXPECT_EQ(cata_hash_get(tab, "T3|1|1|abc"), nullptr);
    EXPECT_EQ(cata_hash_get(tab, "T3|1|1|ABC"), &v[0]);
}

TEST_F(CataHashTest, ManyKeysSharingOneChainKeepTheirOwnValues) {
    CataHashTable* tab = make_cata_hash(1, 1);
    std::vector<int> vals(500);
    for (int i = 0; i < 500; ++i) cata_hash_add(tab, ("T03|1|??|" + std::to_string(i)).c_str(), &vals[i]);
    for (int i = 0; i < 500; i += 2) EXPECT_EQ(cata_hash_remove(tab, ("T03|1|??|" + std::to_string(i)).c_str()), &vals[i]);
    for (int i = 0; i < 500; ++i)
        EXPECT_EQ(cata_hash_get(tab, ("T03|1|??|" + std::to_string(i)).c_str()), i % 2 ? &vals[i] : nullptr) << i;
    EXPECT_EQ(cata_hash_count(tab), 250u);
}

// A removal returns only once the last pin on its key is released.
TEST_F(CataHashTest, RemovalWaitsForEveryPin) {
    CataHashTable* tab = make_cata_hash(8, 4);
    cata_hash_add(tab, "T1|SYSTEM||", &v[2]);
    EXPECT_EQ(cata_hash_lock(tab, "T1|SYSTEM||"), &v[2]);
    EXPECT_EQ(cata_hash_lock(tab, "T1|SYSTEM||"), &v[2]);
    std::atomic<bool> done{false};
    auto removed = std::async(std::launch::async, [&] {
        void* r = cata_hash_remove(tab, "T1|SYSTEM||");
        done = true;
        return r;
    });
    std::this_thread::sleep_for(30ms);
    EXPECT_FALSE(done);
    cata_hash_unlock(tab, "T1|SYSTEM||");
    std::this_thread::sleep_for(30ms);
    EXPECT_FALSE(done);
    EXPECT_EQ(cata_hash_get(tab, "T1|SYSTEM||"), &v[2]);  // still linked,
    EXPECT_EQ(cata_hash_lock(tab, "T1|SYSTEM||"), nullptr);  // but no new pin
    cata_hash_unlock(tab, "T1|SYSTEM||");
    EXPECT_EQ(removed.get(), &v[2]);
    EXPECT_EQ(cata_hash_get(tab, "T1|SYSTEM||"), nullptr);
}

// A reader's copy cut short by an error releases its pin on the way out.
TEST_F(CataHashTest, APinHeldByAScopeIsReleasedWhenAnErrorUnwindsThroughIt) {
    CataHashTable* tab = make_cata_hash(8, 4);
    cata_hash_add(tab, "T01|0|??|7", &v[3]);
    int level = raised_level([&] {
        CataPin pin(tab, "T01|0|??|7");
        ASSERT_EQ(pin.value, &v[3]);
        rk_throw(LV_ERROR, ERR_TUP_DATA);
    });
    EXPECT_EQ(level, LV_ERROR);
    auto removed = std::async(std::launch::async, [&] { return cata_hash_remove(tab, "T01|0|??|7"); });
    if (removed.wait_for(2s) != std::future_status::ready) {
        cata_hash_unlock(tab, "T01|0|??|7");
        FAIL() << "the pin outlived its scope";
    }
    EXPECT_EQ(removed.get(), &v[3]);
}

}  // namespace
