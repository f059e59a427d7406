// The level-tree operator over a scan of T(A id, B name, C parent): level
// order with siblings in reverse arrival order, START WITH over the
// operator's own columns, no START WITH, no CONNECT BY, cycles, rows
// reachable twice, NULL link values, and more rows than hash buckets.
#include "exec/ex_hier.h"
#include "op_util.h"

using namespace zv::exec;

namespace optest {
namespace hiertest {

class HierOpTest : public OpTest {
protected:
    // Columns 1, 2, 3 are A, B, C; PRIOR A = C links a parent to its
    // children, or PRIOR C = A up to the parent (up).
    struct Opts {
        bool connect = true;
        bool up = false;
        std::function<Eval*(Scan*)> start = nullptr;
    };
    Plan tree(const Opts& o) {
        return plan([&] {
            SeqScan* s = seq();
            Eval** cols = arr<Eval*>({col(s, 0), col(s, 1), col(s, 2)});
            auto* lt = new_scan<LevelTree>(curr_mem(), s, cols, 3, o.up ? 3 : 1, o.up ? 1 : 3, o.connect);
            if (o.start) lt->start = o.start(lt);
            return lt;
        });
    }
    Rows run_tree(const Opts& o) {
        return run(tree(o), {TypeID::Integer, TypeID::BigInt, TypeID::Char, TypeID::BigInt});
    }
    // Level and name of each row.
    static std::vector<std::string> names(const Rows& rows) {
        std::vector<std::string> out;
        for (const Row& r : rows) out.push_back(r[0] + r[2]);
        return out;
    }
    static Eval* parent_is_null(Scan* lt) { return make_isnul(curr_mem(), col(lt, 3, TypeID::BigInt)); }
    static std::function<Eval*(Scan*)> id_is(int64_t id) {
        return [id](Scan* lt) { return Ev::op("=", "BIGINT", col(lt, 1, TypeID::BigInt), Ev::i64(id)); };
    }
};

TEST_F(HierOpTest, LevelsComeInOrderWithSiblingsReversed) {
    insert({{1, "root", {}}, {2, "a", 1}, {3, "b", 1}, {4, "c", 2}, {5, "d", {}}, {6, "e", 4}, {7, "f", 1}});
    const Rows rows = run_tree({true, false, parent_is_null});
    EXPECT_EQ(names(rows), (std::vector<std::string>{"1root", "1d", "2f", "2b", "2a", "3c", "4e"}));
    EXPECT_EQ(rows[5], (Row{"3", "4", "c", "2"}));
}

TEST_F(HierOpTest, PriorOnTheOtherSideWalksUp) {
    insert({{1, "root", {}}, {2, "a", 1}, {3, "b", 2}, {4, "x", 2}});
    EXPECT_EQ(names(run_tree({true, true, id_is(3)})), (std::vector<std::string>{"1b", "2a", "3root"}));
}

TEST_F(HierOpTest, WithoutStartEveryRowIsARootAndWithoutConnectOnlyRootsCome) {
    insert({{1, "root", {}}, {2, "a", 1}, {3, "b", 2}});
    EXPECT_EQ(names(run_tree({true, false, nullptr})), (std::vector<std::string>{"1root", "1a", "1b"}));
    EXPECT_EQ(names(run_tree({false, false, parent_is_null})), (std::vector<std::string>{"1root"}));
}

TEST_F(HierOpTest, CyclesAndSharedChildrenProduceEachRowOnce) {
    // 1 -> 2 -> 3 -> 1 is a cycle; two rows share id 9, both parents of 10.
    insert({{1, "x", 3}, {2, "y", 1}, {3, "z", 2}, {9, "p", {}}, {9, "q", {}}, {10, "c", 9}});
    EXPECT_EQ(names(run_tree({true, false, id_is(1)})), (std::vector<std::string>{"1x", "2y", "3z"}));
    const Rows shared = run_tree({true, false, parent_is_null});
    EXPECT_EQ(names(shared), (std::vector<std::string>{"1p", "1q", "2c"}));
}

TEST_F(HierOpTest, NullValuesNeverLink) {
    // A parent without id has no children; a row without parent is no child.
    insert({{std::nullopt, "n", {}}, {1, "a", {}}, {std::nullopt, "m", {}}, {2, "b", 1}});
    EXPECT_EQ(names(run_tree({true, false, parent_is_null})), (std::vector<std::string>{"1n", "1a", "1m", "2b"}));
}

TEST_F(HierOpTest, EmptyInputAndLongChains) {
    EXPECT_TRUE(run_tree({true, false, nullptr}).empty());
    // A chain longer than the hash table's 10000 buckets.
    std::vector<In> chain;
    for (int64_t i = 12000; i >= 1; --i) chain.push_back({i, {}, i - 1});
    insert(chain);
    const Rows rows = run_tree({true, false, id_is(1)});
    ASSERT_EQ(rows.size(), 12000u);
    EXPECT_EQ(rows.back(), (Row{"12000", "12000", "~", "11999"}));
}

}  // namespace hiertest
}  // namespace optest
