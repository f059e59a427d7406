// The security caches alone: names under either name and ASCII case only,
// role lists (one occurrence, growth, removal of an emptied list), cycle
// detection through roles, privilege masks that vanish when emptied, and
// removal by database that keeps other databases' entries reachable in the
// same chains. One partition and one bucket put every entry in one chain.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "catalog/auth/auth_cache.h"

using namespace zv::catalog;

namespace {

// Exercises the in-memory user, role and privilege caches directly, with no catalog rows behind
// them. The fixture squeezes all entries into one chain, so lookups and removals must step past
// unrelated neighbours. Tests change entries through the cache calls, then read them back by key
// and through auth_cache_counts, which shows whether emptied entries were really unlinked. The
// last two tests stand outside the fixture and cover the spread of entries over chains and the
// name hash.
class AuthCacheTest : public testing::Test {
protected:
    // Runs before each test, and the exact counts checked later rely on starting from empty
    // caches.
    AuthCacheTest() { init_auth_mgr(1, 1, 1, 1); }
    // Returns 0 for a name that is not found, so the tests give every user a nonzero id.
    static int32_t id_of(int32_t db, const char* name) {
        UserSnap s;
        return cache_find_user(db, name, &s) ? s.id : 0;
    }
};

// One user is reachable under two names, and a prefix or a longer name must not match. The two
// accented spellings differ only in bit 0x20, the bit that separates ASCII cases, so folding that
// bit on every byte would wrongly match them.
TEST_F(AuthCacheTest, NamesMatchUnderEitherNameAndAsciiCaseOnly) {
    cache_add_user(1, "SCOTT", "tiger", 7, "$y$h1", 100, nullptr, nullptr, false);
    cache_add_user(1, "\xC3\x89TOILE", nullptr, 8, nullptr, 100, nullptr, nullptr, false);
    const struct {
        const char* name;
        int32_t id;
    } cases[] = {
        {"SCOTT", 7}, {"scott", 7}, {"Tiger", 7}, {"TIGER", 7}, {"SCOT", 0}, {"SCOTTS", 0},
        {"\xC3\x89TOILE", 8}, {"\xC3\xA9TOILE", 0},  // bytes of 0x80 and above match exactly
    };
    for (const auto& c : cases) EXPECT_EQ(id_of(1, c.name), c.id) << c.name;
    EXPECT_EQ(id_of(2, "SCOTT"), 0) << "another database";

    // The entry is found in another case than it was stored in, and its new hash and time must
    // show under the second name too.
    cache_alt_user(1, "scott", "TIGER", "$y$h2", 200);
    UserSnap s;
    ASSERT_TRUE(cache_find_user(1, "tiger", &s));
    EXPECT_EQ(s.hash, "$y$h2");
    EXPECT_EQ(s.until, 200);
    cache_del_user(1, "SCOTT", "tiger", false);
    EXPECT_EQ(id_of(1, "SCOTT"), 0);
    EXPECT_EQ(id_of(1, "TIGER"), 0);
    // The neighbour in the same chain must outlive the removal.
    EXPECT_EQ(id_of(1, "\xC3\x89TOILE"), 8);
}

TEST_F(AuthCacheTest, RoleListsKeepOneOccurrenceGrowAndVanishWhenEmpty) {
    cache_join_role(1, 50, 5);
    cache_join_role(1, 50, 5);
    EXPECT_EQ(get_user_roles(1, 50), std::vector<int32_t>{5});
    // Ten more roles join the one already held, which makes eleven.
    for (int32_t r = 6; r <= 15; ++r) cache_join_role(1, 50, r);
    EXPECT_EQ(get_user_roles(1, 50).size(), 11u) << "the eleventh role fits";
    // The role comes before the holder here, the reverse of cache_join_role.
    EXPECT_TRUE(is_role_member(1, 15, 50));
    for (int32_t r = 5; r <= 14; ++r) cache_disjoin_role(1, 50, r);
    EXPECT_EQ(get_user_roles(1, 50), std::vector<int32_t>{15});
    cache_disjoin_role(1, 50, 15);
    EXPECT_TRUE(get_user_roles(1, 50).empty());
    EXPECT_EQ(auth_cache_counts().roles, 0u) << "an emptied list goes with its entry";

    cache_join_role(1, 60, 5);
    cache_join_role(1, 61, 5);
    cache_join_role(1, 61, 6);
    // Takes role 5 out of every holder's list: 60 held nothing else and ends empty, while 61 keeps
    // 6.
    cache_del_roles(1, 5);
    EXPECT_TRUE(get_user_roles(1, 60).empty());
    EXPECT_EQ(get_user_roles(1, 61), std::vector<int32_t>{6});
}

TEST_F(AuthCacheTest, ACycleIsFoundThroughRolesHeldByRoles) {
    cache_join_role(1, 201, 202);  // r1 holds r2
    cache_join_role(1, 202, 300);  // r2 holds u
    EXPECT_TRUE(cache_check_circle(1, 201, 300)) << "granting r1 to u closes u -> r1 -> r2 -> u";
    EXPECT_TRUE(cache_check_circle(1, 202, 300));
    // The search follows held roles in one direction only. 300 holds nothing, so 201 cannot be
    // reached from it.
    EXPECT_FALSE(cache_check_circle(1, 300, 201));
    // A role counts as reaching itself, even with no membership that says so.
    EXPECT_TRUE(cache_check_circle(1, 201, 201));
    EXPECT_FALSE(cache_check_circle(2, 201, 300)) << "another database";
}

TEST_F(AuthCacheTest, MasksAddUpAndAnEmptiedEntryGoes) {
    cache_add_auth(1, 7, 9000, 5, 0x1);
    cache_add_auth(1, 7, 9000, 5, 0x8);
    EXPECT_EQ(get_auth_mask(1, 7, 9000, 5), 0x9u);
    EXPECT_EQ(get_auth_mask(1, 7, 9000, 9), 0u) << "the type is part of the key";
    cache_revoke_auth(1, 7, 9000, 5, 0x1);
    EXPECT_EQ(get_auth_mask(1, 7, 9000, 5), 0x8u);
    // The mask may name bits that are not held; 0x8 without 0xFF leaves 0.
    cache_revoke_auth(1, 7, 9000, 5, 0xFF);
    EXPECT_EQ(get_auth_mask(1, 7, 9000, 5), 0u);
    // A mask of 0 reads the same for a missing entry and an empty one, so only the count proves
    // the entry is gone.
    EXPECT_EQ(auth_cache_counts().acls, 0u);
}

// Three databases share the chains, so taking out the entries of database 2 must relink what stays
// around them.
TEST_F(AuthCacheTest, RemovingADatabaseKeepsTheOthersReachable) {
    for (int32_t db : {1, 2, 3}) {
        cache_add_user(db, "U", nullptr, 100 + db, nullptr, 0, nullptr, nullptr, false);
        cache_join_role(db, 100 + db, 5);
        cache_add_auth(db, 100 + db, 0, 0, 0x1);
    }
    cache_remove_all_auths(2);
    for (int32_t db : {1, 3}) {
        EXPECT_EQ(id_of(db, "U"), 100 + db);
        EXPECT_EQ(get_user_roles(db, 100 + db), std::vector<int32_t>{5});
        EXPECT_EQ(get_auth_mask(db, 100 + db, 0, 0), 1u);
    }
    EXPECT_EQ(id_of(2, "U"), 0);
    EXPECT_EQ(auth_cache_counts().users, 2u);
    EXPECT_EQ(auth_cache_counts().roles, 2u);
    EXPECT_EQ(auth_cache_counts().acls, 2u);
}

// With the last argument true, removal goes beyond the name: role 20 leaves the list of 30, loses
// its own list holding 21, and loses both of its privilege entries.
TEST_F(AuthCacheTest, AFullRemovalTakesTheRolesListAndPrivileges) {
    cache_add_user(1, "R", nullptr, 20, nullptr, 0, nullptr, nullptr, true);
    cache_join_role(1, 30, 20);
    cache_join_role(1, 20, 21);
    cache_add_auth(1, 20, 0, 0, 0x4);
    cache_add_auth(1, 20, 9000, 5, 0x4);
    EXPECT_EQ(get_role_id(1, "r"), 20);
    cache_del_user(1, "R", nullptr, true);
    EXPECT_EQ(get_role_id(1, "R"), 0);
    EXPECT_TRUE(get_user_roles(1, 30).empty()) << "the role left every list";
    EXPECT_TRUE(get_user_roles(1, 20).empty());
    EXPECT_EQ(auth_cache_counts().acls, 0u);
}

TEST_F(AuthCacheTest, ThreadsChangingTheirOwnEntriesInSharedChains) {
    // One partition and one bucket: every thread works in the same chains.
    constexpr int THREADS = 8, ROUNDS = 2000;
    std::atomic<bool> bad{false};
    std::vector<std::thread> ts;
    for (int t = 0; t < THREADS; ++t)
        ts.emplace_back([t, &bad] {
            // Each thread has its own grantee id, so whatever it writes it must read back
            // unchanged, even while others relink the same chains.
            const int32_t me = 1000 + t;
            for (int i = 0; i < ROUNDS; ++i) {
                cache_add_auth(1, me, i % 7, 5, 0x3);
                cache_join_role(1, me, 5 + i % 3);
                if (get_auth_mask(1, me, i % 7, 5) != 0x3) bad = true;
                // The roles held are 5 to 7 and hold nothing themselves, so 1 is never reachable
                // and any hit means a damaged walk.
                if (cache_check_circle(1, me, 1)) bad = true;
                cache_revoke_auth(1, me, i % 7, 5, 0x3);
                cache_disjoin_role(1, me, 5 + i % 3);
            }
            // Users are added and never removed, which leaves one per thread for the final count.
            cache_add_user(1, ("U" + std::to_string(t)).c_str(), nullptr, me, nullptr, 0, nullptr, nullptr, false);
        });
    // All threads must have ended before the counts are read, or entries still in use would be
    // included.
    for (std::thread& th : ts) th.join();
    EXPECT_FALSE(bad.load());
    const AuthCacheCounts n = auth_cache_counts();
    EXPECT_EQ(n.acls, 0u);
    EXPECT_EQ(n.roles, 0u);
    EXPECT_EQ(n.users, static_cast<uint32_t>(THREADS));
}

TEST(AuthCacheSpread, EntriesSpreadOverEveryBucketOfEachPartition) {
    // 4 partitions of 256 buckets, 4096 grants on consecutive objects: an
    // even spread puts about 4 in each chain.
    init_auth_mgr(256, 256, 256, 4);
    for (int32_t o = 0; o < 4096; ++o) cache_add_auth(1, 7, 0x100000 + o, 5, 1);
    // The bound is twice the average over 1024 chains. If partition and bucket were both taken
    // from the same low bits of a hash, only 256 chains could be used, with about 16 entries each.
    EXPECT_LE(auth_cache_counts().longest_acl_chain, 8u);
}

TEST(AuthNameHash, FoldsCaseAndStaysWithinItsModulus) {
    EXPECT_EQ(auth_name_hash(""), 0);
    EXPECT_EQ(auth_name_hash("abc"), auth_name_hash("ABC"));
    // Worked through: 65 * 37 ^ 66 is 2343, and 2343 * 37 ^ 67 is 86752, which is below the
    // modulus and stays as it is.
    EXPECT_EQ(auth_name_hash("ABC"), ((65 * 37 ^ 66) * 37 ^ 67) % 0x100007);
    const int32_t h = auth_name_hash("\xFF\xFF\xFF\xFF\xFF\xFF");
    // Both signs are allowed, since a signed remainder in C++ takes the sign of its dividend.
    EXPECT_GT(h, -0x100007);
    EXPECT_LT(h, 0x100007);
}

}  // namespace
