// lock_brief's quick holds against the ordinary holds lock_scoped takes in
// their place: the same random sequences of requests (brief, plain and
// converting, never waiting), releases of one id, of a class and mode and
// of everything, and savepoints rolled back to, from two transactions on
// ids of which two share a partition, run once with lock_brief and once
// with lock_scoped as the brief request, and after every step they must
// give the same answer and leave the same SYS_LOCKS counts, the same holds
// seen by each transaction and counted on its lists, the same held counts
// and the same number of requests.
#include <random>
#include <string>
#include <vector>

#include "txn/trans/undo.h"
#include "txn_util.h"

using namespace zv::txn;

using namespace zvt;

namespace {

using BriefTaker = int32_t (*)(uint64_t, LockType, int32_t);

// What one step leaves.
struct BriefState {
    int32_t answer;
    int raised;  // the row a step raised, -1 none
    std::vector<std::string> refs;  // per id
    std::vector<int> seen;          // per transaction and id: held_lock_mode
    int holds[2];
    uint32_t held_n[LOCK_MODES];
    uint32_t wait_n;
    uint64_t requests;  // the table's and those the held-lock slots answered
    bool operator==(const BriefState&) const = default;
};

std::string show_brief(const BriefState& s) {
    std::string o = "answer " + std::to_string(s.answer) + " raised " + std::to_string(s.raised) + "\n";
    for (const std::string& r : s.refs) o += "ref " + r + "\n";
    o += "seen";
    for (int m : s.seen) o += " " + std::to_string(m);
    o += "\nholds " + std::to_string(s.holds[0]) + " " + std::to_string(s.holds[1]) + " held";
    for (uint32_t n : s.held_n) o += " " + std::to_string(n);
    return o + " waits " + std::to_string(s.wait_n) + " requests " + std::to_string(s.requests) + "\n";
}

// The quick holds in the table.
int quick_holds() {
    AllPartsGuard all;
    int n = 0;
    for (const LockPart& p : lock_parts)
        for (const LockItem* it = p.quick; it; it = it->quick_next) ++n;
    return n;
}

// Runs f on w's thread in a frame of its own: its answer (0 when it
// answers nothing) and the row it raised (-1 none).
template <class F>
std::pair<int32_t, int> brief_step(Worker& w, F f) {
    return w.now([f] {
        int32_t answer = 0;
        const int raised = raised_row([&] { answer = f(); });
        return std::make_pair(answer, raised);
    });
}

// Four ids: two of one partition, two of others.
std::vector<uint64_t> brief_ids() {
    const uint64_t a = make_lock_id(LCLS_HEAP_INS, 601);
    uint64_t b = 0;
    for (uint64_t n = 1; !b; ++n)
        if (const uint64_t id = make_lock_id(LCLS_HEAP_INS, 601 + n); part_index(id) == part_index(a)) b = id;
    return {a, b, make_lock_id(LCLS_STORE, 602), make_lock_id(LCLS_NAME, 603)};
}

// Runs the sequence of seed with brief as the brief request; the
// description and state of every step, and in *quick the steps that left
// a quick hold.
std::vector<std::pair<std::string, BriefState>> run_brief(uint32_t seed, BriefTaker brief, int* quick) {
    constexpr LockType MODES[] = {LOCK_S, LOCK_X, LOCK_IS, LOCK_IX, LOCK_SIX};
    std::vector<std::pair<std::string, BriefState>> steps;
    Worker ws[2];
    const std::vector<uint64_t> ids = brief_ids();  // the table is set up
    for (Worker& w : ws) w.now([] { begin_command(false); return 0; });
    bool savepoint[2] = {};
    const uint64_t requests0 = get_lock_stats().req_n;
    std::mt19937 rng(seed);
    const auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    for (int step = 0; step < 300; ++step) {
        const int t = static_cast<int>(pick(2));
        const uint64_t id = ids[pick(static_cast<uint32_t>(ids.size()))];
        const LockType mode = MODES[pick(LOCK_MODES)];
        const LockType other = MODES[pick(LOCK_MODES)];
        const uint32_t op = pick(20);
        std::string what = "t" + std::to_string(t) + " ";
        std::pair<int32_t, int> r;
        Worker& w = ws[t];
        if (op < 7) {
            r = brief_step(w, [=] { return brief(id, mode, 0); });
            what += "brief " + std::to_string(mode);
        } else if (op < 10) {
            r = brief_step(w, [=] { return lock(id, mode, 0); });
            what += "lock " + std::to_string(mode);
        } else if (op < 16) {
            r = brief_step(w, [=] { unlock(id, mode); return 0; });
            what += "unlock";
        } else if (op < 17) {
            r = brief_step(w, [=] { return chg_lock(id, mode, other, 0); });
            what += "chg " + std::to_string(mode) + " " + std::to_string(other);
        } else if (op < 18) {
            const LockType m = pick(2) ? mode : LOCK_NONE;
            r = brief_step(w, [=] { free_trans_locks(lock_class_of(id), m); return 0; });
            what += "free class " + std::to_string(m);
        } else if (op < 19 && !savepoint[t]) {
            r = brief_step(w, [] { create_savepoint("b1"); return 0; });
            savepoint[t] = true;
            what += "savepoint";
        } else if (op < 19) {
            r = brief_step(w, [] { rollback_trans_to("b1"); return 0; });
            what += "rollback";
        } else {
            r = brief_step(w, [] { free_trans_locks(0); return 0; });
            savepoint[t] = false;
            what += "free all";
        }
        what += " id " + std::to_string(id & LOCK_OBJ_MASK);
        BriefState s{};
        s.answer = r.first;
        s.raised = r.second;
        for (uint64_t i : ids) s.refs.push_back(lock_ref(i));
        for (Worker& w : ws)
            for (uint64_t i : ids) s.seen.push_back(w.now([=] { return static_cast<int>(held_lock_mode(i)); }));
        for (int k = 0; k < 2; ++k) s.holds[k] = trans_holds(ws[k].trans());
        const LockStats st = get_lock_stats();
        std::copy(std::begin(st.held_n), std::end(st.held_n), s.held_n);
        s.wait_n = st.wait_n;
        s.requests = st.req_n - requests0;
        steps.emplace_back(what, s);
        *quick += quick_holds() > 0;
    }
    for (Worker& w : ws) w.now([] { free_trans_locks(0); return 0; });
    return steps;
}

TEST(BriefPaths, QuickHoldsAnswerAsOrdinaryHolds) {
    for (uint32_t seed = 1; seed <= 16; ++seed) {
        int with_quick = 0, with_none = 0;
        const auto quick = run_brief(seed, &lock_brief, &with_quick);
        const auto ordinary = run_brief(seed, &lock_scoped, &with_none);
        EXPECT_GT(with_quick, 50) << seed;
        EXPECT_EQ(with_none, 0) << seed;
        ASSERT_EQ(quick.size(), ordinary.size());
        for (size_t k = 0; k < quick.size(); ++k) {
            ASSERT_EQ(quick[k].first, ordinary[k].first) << seed << " step " << k;
            ASSERT_TRUE(quick[k].second == ordinary[k].second)
                << "seed " << seed << " step " << k << " (" << quick[k].first << ")\nquick:\n"
                << show_brief(quick[k].second) << "ordinary:\n"
                << show_brief(ordinary[k].second);
        }
    }
}

}  // namespace
