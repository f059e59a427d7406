// The B-tree let against a model: rows inserted in ascending, descending
// and random key order until the let has several levels, deletes that
// commit, roll back or fall to a savepoint, and after every step searches
// by key, key prefix and range (closed, open, exclusive through a bound,
// NULL fields) compared with an ordered multimap; then a crash and the
// same comparison after recovery. The let's own check runs after each
// phase.
#include <gtest/gtest.h>

#include "btree_util.h"

using namespace zv::access;

namespace {

// A CHAR value that orders as n does, padded to len bytes.
std::string text(int n, size_t len) {
    std::string s = std::to_string(1000000 + n);
    if (len > s.size()) s.append(len - s.size(), 'x');
    return s;
}

class BtreeModel : public BtreeTest {
protected:
    Model model;
    std::mt19937 rng{20261214};
    uint64_t next_pos = 1;
    // Deletes of the open transaction, and the savepoints as counts of them.
    std::vector<std::pair<MKey, uint64_t>> pending;
    std::vector<size_t> savepoints;

    int rnd(int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); }

    void insert(const MKey& k) {
        const uint64_t pos = uint64_t{gsto} << 32 | next_pos++;
        insert_btidx(&idx, row_of(k), pos);
        // A row whose first key column is NULL has no entry.
        if (k.a) model.emplace(k, pos);
    }
    void remove_some() {
        if (model.empty()) return;
        auto it = std::next(model.begin(), rnd(static_cast<int>(model.size())));
        for (const auto& p : pending)
            if (p.second == it->second) return;
        delete_btidx(&idx, row_of(it->first), it->second);
        pending.emplace_back(it->first, it->second);
    }
    void commit() {
        commit_trans();
        for (const auto& [k, pos] : pending) {
            auto [b, e] = model.equal_range(k);
            for (auto it = b; it != e; ++it)
                if (it->second == pos) {
                    model.erase(it);
                    break;
                }
        }
        pending.clear();
        savepoints.clear();
        begin_command(false);
        // No snapshot is left that sees the deleted rows.
        run_btidx_deletes(-1);
    }
    void rollback() {
        rollback_trans();
        pending.clear();
        savepoints.clear();
        begin_command(false);
    }
    void savepoint() {
        if (savepoints.size() >= 5) return;
        create_savepoint(("s" + std::to_string(savepoints.size())).c_str());
        savepoints.push_back(pending.size());
    }
    void back_to_savepoint() {
        if (savepoints.empty()) return;
        rollback_trans_to(("s" + std::to_string(savepoints.size() - 1)).c_str());
        pending.resize(savepoints.back());
    }

    MKey random_key(int range, size_t max_len) {
        MKey k;
        k.a = rnd(range);
        if (rnd(10)) k.b = text(rnd(range), static_cast<size_t>(rnd(static_cast<int>(max_len))));
        return k;
    }
    // A key of the model, or a random one.
    MKey probe_key() {
        if (model.empty() || rnd(4) == 0) return random_key(60, 40);
        return std::next(model.begin(), rnd(static_cast<int>(model.size())))->first;
    }
    Q q(int count, const MKey& k, int b0 = 0, int b1 = 0) {
        Q r;
        r.count = count;
        r.bound[0] = b0;
        r.bound[1] = b1;
        r.k = k;
        return r;
    }

    // Searches of every shape against the model.
    void compare(const std::string& when) {
        const MKey k = probe_key(), k2 = probe_key();
        const MKey lo = k < k2 ? k : k2, hi = k < k2 ? k2 : k;
        const MKey null_b{k.a, std::nullopt}, null_a{std::nullopt, std::nullopt};
        const std::vector<std::pair<Q, Q>> cases{
            {q(2, k), q(2, k)},                  // the whole key
            {q(1, k), q(1, k)},                  // its first field
            {q(2, null_b), q(2, null_b)},        // NULL second field
            {q(1, null_a), q(1, null_a)},        // NULL first field: no entry has one
            {q(2, lo), q(2, hi)},                // closed range
            {q(1, lo), q(1, hi)},                // closed range of prefixes
            {q(0, {}), q(1, hi)},                // no low end
            {q(1, lo, -1), q(2, hi)},            // leading field open below
            {q(2, lo), q(0, {})},                // no high end
            {q(1, lo), q(1, hi, 1)},             // leading field open above
            {q(2, lo, 0, 1), q(2, hi, 0, 1)},    // first field above lo's, up to hi's
            {q(0, {}), q(0, {})},                // everything
            {q(2, hi), q(2, lo)},                // low above high
        };
        for (size_t i = 0; i < cases.size(); ++i) {
            const auto& [l, h] = cases[i];
            if (i == 12 && cmp_q(l, hi) == 0 && !(lo < hi) && !(hi < lo)) continue;
            ASSERT_EQ(search(l, h), model_search(model, l, h)) << when << ", search " << i;
        }
    }
};

TEST_F(BtreeModel, SearchesAgreeWithAModelThroughSplitsRollbacksSavepointsAndACrash) {
    // Ascending, then descending keys, long enough that a few rows fill a
    // page and the let grows several levels.
    for (int i = 0; i < 250; ++i) insert(MKey{i * 2, text(i, 500 + static_cast<size_t>(rnd(400)))});
    commit();
    ASSERT_EQ(check(), "") << "ascending";
    compare("ascending");
    for (int i = 250; i > 0; --i) insert(MKey{i * 2 + 1, text(i, 500 + static_cast<size_t>(rnd(400)))});
    commit();
    ASSERT_EQ(check(), "") << "descending";
    compare("descending");
    EXPECT_GE(depth(), 3);

    // Random steps, with duplicate keys (a narrow range), NULLs, deletes
    // that commit, roll back or fall to a savepoint.
    for (int step = 0; step < 1500; ++step) {
        const int op = rnd(100);
        if (op < 50) insert(random_key(60, 300));
        else if (op < 75) remove_some();
        else if (op < 82) savepoint();
        else if (op < 88) back_to_savepoint();
        else if (op < 95) commit();
        else rollback();
        compare("step " + std::to_string(step));
        if (HasFatalFailure()) return;
    }
    ASSERT_EQ(check(), "") << "random";
    EXPECT_GE(depth(), 3);
    EXPECT_EQ(btlet_count_irow_num(let()), static_cast<int>(model.size()));

    // The crash loses the open transaction's deletes; the inserts, redo
    // only, stay.
    remove_some();
    savepoint();
    for (int i = 0; i < 30; ++i) insert(random_key(60, 900));
    crash_and_recover();
    pending.clear();
    savepoints.clear();
    begin_command(false);
    ASSERT_EQ(check(), "") << "after recovery";
    for (int i = 0; i < 50; ++i) compare("after recovery " + std::to_string(i));
    EXPECT_EQ(btlet_count_irow_num(let()), static_cast<int>(model.size()));
}

}  // namespace
