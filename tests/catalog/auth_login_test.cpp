// Logins against stored accounts: a table of cases read from the rows (name
// case, alias, role, locked, expired, the validity window to the
// microsecond, trusted ranges, wrong password) and the same against the
// cached entries; every refusal is the same false with no error; the
// password rule; trusted-range texts; the session quota; and a stored hash
// is a yescrypt string that verifies only its own password.
#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "auth_util.h"
#include "catalog/auth/auth_load.h"
#include "catalog/auth/auth_login.h"
#include "runtime/setup.h"
#include "txn/lock/lock.h"
#include "txn/trans/trans.h"
#include "txn/txn_util.h"

using namespace zv::catalog;

namespace {

uint32_t ip(const char* text) {
    in_addr a{};
    EXPECT_EQ(inet_pton(AF_INET, text, &a), 1);
    return ntohl(a.s_addr);
}

struct LoginCase {
    const char* name;
    const char* password;
    const char* address;  // null: no client
    int32_t id;           // what the check writes
};

class LoginTest : public AuthTest {
protected:
    LoginTest() {
        add_account({101, "ALICE", "ALLY", "Secret1"});
        add_account({102, "LOCKY", nullptr, "Secret1", false, AUTH_NOW - AUTH_DAY, AUTH_NOW + AUTH_DAY, true});
        add_account({103, "OLDIE", nullptr, "Secret1", false, AUTH_NOW - AUTH_DAY, AUTH_NOW + AUTH_DAY, false, true});
        add_account({104, "LATER", nullptr, "Secret1", false, AUTH_NOW + 1, AUTH_NOW + AUTH_DAY});
        add_account({105, "GONE", nullptr, "Secret1", false, AUTH_NOW - AUTH_DAY, AUTH_NOW - 1});
        add_account({106, "EDGE", nullptr, "Secret1", false, AUTH_NOW, AUTH_NOW});
        add_account({107, "NET", nullptr, "Secret1", false, AUTH_NOW - AUTH_DAY, AUTH_NOW + AUTH_DAY, false, false,
                     "10.0.0.0-10.0.2.255"});
        add_account({108, "THREE", nullptr, "Secret1", false, AUTH_NOW - AUTH_DAY, AUTH_NOW + AUTH_DAY, false, false,
                     "192.168.1.1,192.168.1.5,192.168.1.9"});
        add_account({109, "NOPASS"});
        add_account({110, "ROLEY", nullptr, nullptr, true});
        next_cmd();
    }
    int32_t login(const LoginCase& c) {
        int32_t id = 99999;
        const int err_before = curr_thd()->err.row;
        const bool ok = sys_check_login(AUTH_DB, c.name, c.password, c.address ? ip(c.address) : 0, &id, nullptr);
        EXPECT_EQ(ok, id > 0) << c.name;
        EXPECT_EQ(curr_thd()->err.row, err_before) << c.name << ": a refusal records no error";
        return id;
    }
};

const LoginCase cases[] = {
    {"ALICE", "Secret1", nullptr, 101},
    {"alice", "Secret1", nullptr, 101},
    {"Ally", "Secret1", nullptr, 101},
    {"ALICE", "secret1", nullptr, -1},
    {"ALICE", "", nullptr, -1},
    {"NOBODY", "Secret1", nullptr, 0},
    {"ROLEY", "Secret1", nullptr, 0},
    {"LOCKY", "Secret1", nullptr, -1},
    {"OLDIE", "Secret1", nullptr, -2},
    {"LATER", "Secret1", nullptr, -1},
    {"GONE", "Secret1", nullptr, -1},
    {"EDGE", "Secret1", nullptr, 106},
    {"NET", "Secret1", "10.0.1.7", 107},
    {"NET", "Secret1", "10.0.3.1", 0},
    {"NET", "Secret1", "9.255.255.255", 0},
    {"THREE", "Secret1", "192.168.1.5", 108},
    {"THREE", "Secret1", "192.168.1.6", 0},
    {"NOPASS", "", nullptr, -1},
};

TEST_F(LoginTest, ATableOfLoginsReadFromTheRows) {
    for (const LoginCase& c : cases) {
        init_auth_mgr(256, 256, 256, 4);  // uncached every time
        EXPECT_EQ(login(c), c.id) << c.name << " " << c.password << " " << (c.address ? c.address : "-");
    }
}

TEST_F(LoginTest, TheSameLoginsAgainstCachedEntries) {
    // Cache every usable account first, then run the table with the cache
    // warm: the cached path refuses with 0 where the rows said -1, and
    // accounts the rows refuse are not cached at all.
    for (const char* n : {"ALICE", "EDGE", "NET", "THREE"}) EXPECT_GT(get_user_id(AUTH_DB, n), 0) << n;
    for (const LoginCase& c : cases) {
        const int32_t want = c.id == -1 && std::string(c.name) == "ALICE" ? 0 : c.id;
        EXPECT_EQ(login(c), want) << c.name << " " << c.password << " " << (c.address ? c.address : "-");
    }
}

TEST_F(LoginTest, ACachedEntryPastItsValidityIsDroppedAndTheNextLoginReadsTheRows) {
    ASSERT_EQ(login({"EDGE", "Secret1", nullptr, 0}), 106);
    sys_time_us.store(AUTH_NOW + 1);
    EXPECT_EQ(login({"EDGE", "Secret1", nullptr, 0}), -2);
    UserSnap s;
    EXPECT_FALSE(cache_find_user(AUTH_DB, "EDGE", &s));
    EXPECT_EQ(login({"EDGE", "Secret1", nullptr, 0}), -1) << "the window, read exactly";
}

TEST_F(LoginTest, TheSessionQuotaCountsLoginsOfTheCachedEntry) {
    add_account({120, "QUOTA", nullptr, "Secret1", false, AUTH_NOW - AUTH_DAY, AUTH_NOW + AUTH_DAY, false, false,
                 nullptr, 2});
    next_cmd();
    EXPECT_FALSE(check_session_quota(AUTH_DB, "QUOTA")) << "not cached";
    QuotaCtl q{};
    ASSERT_TRUE(sys_check_login(AUTH_DB, "QUOTA", "Secret1", 0, nullptr, &q));
    EXPECT_EQ(q.w[QUOTA_SESSION], 2);
    EXPECT_TRUE(check_session_quota(AUTH_DB, "QUOTA"));
    EXPECT_TRUE(check_session_quota(AUTH_DB, "quota"));
    EXPECT_FALSE(check_session_quota(AUTH_DB, "QUOTA"));
}

TEST_F(LoginTest, StoredHashesAreYescryptStringsThatVerifyOnlyTheirPassword) {
    const std::string a = hash_password("Secret1");
    const std::string b = hash_password("Secret1");
    EXPECT_EQ(a.rfind("$y$", 0), 0u) << a;
    EXPECT_NE(a, b) << "each hash has its own salt";
    EXPECT_TRUE(verify_password("Secret1", a.c_str()));
    EXPECT_TRUE(verify_password("Secret1", b.c_str()));
    EXPECT_FALSE(verify_password("Secret2", a.c_str()));
    EXPECT_FALSE(verify_password("Secret1", ""));
    EXPECT_FALSE(verify_password("Secret1", "garbage"));
    UserSnap s;
    ASSERT_GT(get_user_id(AUTH_DB, "ALICE"), 0);
    ASSERT_TRUE(cache_find_user(AUTH_DB, "ALICE", &s));
    EXPECT_EQ(s.hash.rfind("$y$", 0), 0u) << "the cache holds the hash";
}

// A refusal takes about as long whether the account exists or not: a
// login of an unknown user, of a role or of an account without a password
// hashes the password as a wrong one would. The least of several tries of
// each, compared with room to spare, so that a busy machine cannot tip it.
TEST_F(LoginTest, ARefusalTakesAsLongWhetherOrNotTheAccountExists) {
    const int32_t saved = g_password_hash_cost;
    g_password_hash_cost = 3;
    add_account({130, "SLOW", nullptr, "Secret1"});
    next_cmd();
    auto least_time = [&](const char* name) {
        double least = 1e9;
        for (int i = 0; i < 5; ++i) {
            init_auth_mgr(256, 256, 256, 4);
            const auto t0 = std::chrono::steady_clock::now();
            EXPECT_LE(login({name, "Wrong1", nullptr, 0}), 0) << name;
            least = std::min(least, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        }
        return least;
    };
    const double wrong = least_time("SLOW");
    for (const char* name : {"NOBODY", "ROLEY", "NOPASS"}) EXPECT_GT(least_time(name), wrong / 3) << name;
    g_password_hash_cost = saved;
}

// A cached entry whose validity ended while it was cached is refused only
// after the password was hashed, as a wrong password is.
TEST_F(LoginTest, ACachedEntryPastItsValidityIsRefusedAsSlowlyAsAWrongPassword) {
    const int32_t saved = g_password_hash_cost;
    g_password_hash_cost = 3;
    add_account({131, "TIMED", nullptr, "Secret1", false, AUTH_NOW - AUTH_DAY, AUTH_NOW});
    next_cmd();
    double wrong = 1e9, ended = 1e9;
    for (int i = 0; i < 5; ++i) {
        sys_time_us.store(AUTH_NOW);
        ASSERT_EQ(login({"TIMED", "Secret1", nullptr, 0}), 131);
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(login({"TIMED", "Wrong1", nullptr, 0}), 0);
        wrong = std::min(wrong, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        sys_time_us.store(AUTH_NOW + 1);
        t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(login({"TIMED", "Secret1", nullptr, 0}), -2);
        ended = std::min(ended, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    EXPECT_GT(ended, wrong / 3);
    g_password_hash_cost = saved;
}

// The work factor of new hashes is a setting; a hash names its own, so a
// hash made under one setting still verifies under another.
TEST(PassHash, TheCostSettingShapesNewHashesAndOldOnesStillVerify) {
    const int32_t saved = g_password_hash_cost;
    const struct {
        int32_t cost;
        const char* prefix;
    } cases[] = {{0, "$y$j9T$"}, {1, "$y$j75$"}, {4, "$y$j8T$"}};
    std::vector<std::string> made;
    for (const auto& c : cases) {
        g_password_hash_cost = c.cost;
        made.push_back(hash_password("Secret1"));
        EXPECT_EQ(made.back().rfind(c.prefix, 0), 0u) << c.cost << ": " << made.back();
    }
    g_password_hash_cost = 1;
    for (const std::string& h : made) {
        EXPECT_TRUE(verify_password("Secret1", h.c_str())) << h;
        EXPECT_FALSE(verify_password("Secret2", h.c_str())) << h;
    }
    g_password_hash_cost = saved;
}

TEST(PassRule, LengthSameByteAndClasses) {
    const int32_t len_saved = g_min_pass_len, mode_saved = g_pass_mode;
    const struct {
        const char* pw;
        int32_t min_len;
        int32_t mode;
        bool ok;
    } cases[] = {
        {"aaaaaaaaaaaa", 3, 1, false},  {"abc", 3, 1, true},        {"ab", 3, 1, false},
        {"abc,.;", 3, 2, true},         {"abc,.;", 3, 3, false},    {"abc1,", 3, 3, true},
        {"a1,", 4, 1, false},           {"\xC3\xA9" "1", 3, 2, true}, {"", 0, 1, false},
        {"12345", 3, 2, false},
    };
    for (const auto& c : cases) {
        g_min_pass_len = c.min_len;
        g_pass_mode = c.mode;
        EXPECT_EQ(check_pass_complexity(c.pw), c.ok) << c.pw << " len " << c.min_len << " mode " << c.mode;
    }
    g_min_pass_len = len_saved;
    g_pass_mode = mode_saved;
}

TEST(TrustIp, TextsAndRanges) {
    IpRanges r;
    EXPECT_TRUE(parse_ip_areas(&r, nullptr));
    EXPECT_TRUE(ip_admitted(r, ip("1.2.3.4")));
    EXPECT_TRUE(parse_ip_areas(&r, "any"));
    EXPECT_TRUE(ip_admitted(r, ip("1.2.3.4")));
    ASSERT_TRUE(parse_ip_areas(&r, "10.0.0.1, 10.0.0.3-10.0.0.4,"));
    EXPECT_TRUE(ip_admitted(r, ip("10.0.0.4")));
    EXPECT_FALSE(ip_admitted(r, ip("10.0.0.2")));
    EXPECT_TRUE(ip_admitted(r, 0)) << "no client";
    for (const char* bad : {"10.0.0", "10.0.0.5-10.0.0.1", "1.1.1.1,2.2.2.2,3.3.3.3,4.4.4.4,5.5.5.5", "x", ",",
                            "0.0.0.0"}) {
        EXPECT_FALSE(parse_ip_areas(&r, bad)) << bad;
        EXPECT_EQ(r.r[0].from, 0u) << bad;
    }
}

}  // namespace

TEST_F(LoginTest, LoginsOfOneUserRunSideBySideAndAChangeOfTheUserRefusesThem) {
    zvt::Worker other;
    const uint64_t name_lock = user_name_lock_id("ALICE");
    // Another login of the user holds the name lock shared meanwhile.
    ASSERT_EQ(other.run([&] {
        begin_trans(false);
        return lock(name_lock, LOCK_S, 0);
    }).get(), 1);
    EXPECT_EQ(login({"ALICE", "Secret1", nullptr, 101}), 101);
    // A change of the user holds it exclusively.
    other.run([&] {
        unlock(name_lock, LOCK_S);
        return lock(name_lock, LOCK_X, 0);
    }).get();
    EXPECT_EQ(login({"ALICE", "Secret1", nullptr, 101}), 0);
    other.run([&] {
        unlock(name_lock, LOCK_X);
        rollback_trans();
        return 0;
    }).get();
    EXPECT_EQ(login({"ALICE", "Secret1", nullptr, 101}), 101);
}
