// Heap and catalog indexes agree: rows inserted through the table layer and
// renamed, re-aliased and removed through the catalog cursor are read back
// whole by a sequential cursor, and each is found exactly once through
// every index by its key, while keys no live row has find nothing; after a
// commit, after a rollback and after a crash with recovery.
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <random>
#include <set>

#include "cata_scan_util.h"

using namespace zv::catalog;

namespace {

struct User {
    std::string name;
    std::optional<std::string> alias;
    bool operator==(const User&) const = default;
};
using Users = std::map<int32_t, User>;

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

class AgreeTest : public CataScanTest {
protected:
    Users model;
    std::set<std::string> names_used;
    std::set<std::string> aliases_used;
    std::mt19937 rng{1214};
    int32_t next_id = 1;
    int serial = 0;

    int32_t pick(const Users& m) {
        auto it = m.begin();
        std::advance(it, static_cast<long>(rng() % m.size()));
        return it->first;
    }
    // Through the table layer.
    void insert(Users& m) {
        const int32_t id = next_id++;
        const std::string name = "user" + std::to_string(id);
        const std::string alias = "a" + std::to_string(id);
        add_user(1, id, name.c_str(), alias.c_str());
        m[id] = User{upper(name), upper(alias)};
        names_used.insert(upper(name));
        aliases_used.insert(upper(alias));
    }
    // Through the cursor: a new name, or a new alias or none.
    void change(Users& m, bool rename) {
        const int32_t id = pick(m);
        CScanPtr s = cursor(users, 1, "USER_ID", id, true);
        ASSERT_TRUE(s->begin());
        ASSERT_TRUE(s->next());
        Record* r = new_cata_row(users);
        User& u = m[id];
        if (rename) {
            const std::string name = "Renamed" + std::to_string(++serial);
            set_field_str(r, users, "USER_NAME", name.c_str());
            u.name = upper(name);
            names_used.insert(u.name);
        } else if (serial++ % 3 == 0) {
            set_field_str(r, users, "ALIAS", nullptr);
            u.alias.reset();
        } else {
            const std::string alias = "alias" + std::to_string(serial);
            set_field_str(r, users, "ALIAS", alias.c_str());
            u.alias = upper(alias);
            aliases_used.insert(*u.alias);
        }
        s->update(r);
        EXPECT_FALSE(s->next());
    }
    void remove(Users& m) {
        const int32_t id = pick(m);
        CScanPtr s = cursor(users, 1, "USER_ID", id, true);
        ASSERT_TRUE(s->begin());
        ASSERT_TRUE(s->next());
        s->remove();
        m.erase(id);
    }
    // A mixed run of changes on m.
    void work(Users& m, int inserts, int changes, int removes) {
        for (int i = 0; i < inserts; ++i) insert(m);
        for (int i = 0; i < changes; ++i) change(m, i % 2 == 0);
        for (int i = 0; i < removes; ++i) remove(m);
    }

    void agree(const std::string& when) {
        SCOPED_TRACE(when);
        Users heap;
        CScanPtr s = cursor(users, 0);
        if (s->begin())
            while (s->next()) {
                User u{get_field_str(s.get(), "USER_NAME"), std::nullopt};
                if (!cata_test_null(s.get(), "ALIAS")) u.alias = get_field_str(s.get(), "ALIAS");
                EXPECT_TRUE(heap.emplace(get_field_i4(s.get(), "USER_ID"), u).second) << "a row read twice";
            }
        EXPECT_EQ(heap, model) << "the heap";
        std::map<std::string, std::vector<int32_t>> by_name, by_alias;
        for (const auto& [id, u] : model) {
            by_name[u.name].push_back(id);
            if (u.alias) by_alias[*u.alias].push_back(id);
        }
        for (const std::string& n : names_used) {
            const std::vector<int32_t> want = by_name.count(n) ? by_name[n] : std::vector<int32_t>{};
            EXPECT_EQ(ids(cursor(users, 1, "USER_NAME", n.c_str())), want) << "USER_IDX " << n;
        }
        for (const std::string& a : aliases_used) {
            const std::vector<int32_t> want = by_alias.count(a) ? by_alias[a] : std::vector<int32_t>{};
            EXPECT_EQ(ids(cursor(users, 1, "ALIAS", a.c_str())), want) << "ALIAS_IDX " << a;
        }
    }
};

}  // namespace

TEST_F(AgreeTest, AfterCommitRollbackAndCrashWithRecovery) {
    work(model, 40, 20, 8);
    commit_trans();
    begin_command(false);
    agree("after commit");

    Users doomed = model;
    work(doomed, 10, 10, 6);
    rollback_trans();
    begin_command(false);
    agree("after rollback");

    work(model, 6, 6, 4);
    commit_trans();
    begin_command(false);
    Users lost = model;
    work(lost, 5, 6, 4);
    crash_and_recover();
    reopen_indexes();
    begin_command(false);
    agree("after a crash with recovery");

    // The recovered catalog takes further changes.
    work(model, 3, 4, 2);
    commit_trans();
    begin_command(false);
    agree("after more work");
}
