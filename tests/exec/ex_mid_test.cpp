// Materialised results over a scan of T: rows kept in memory and in the
// temporary file served forwards, backwards across the two, from the end,
// from a label; a second pass without re-reading the child; marks.
#include "exec/join/mid.h"
#include "op_util.h"

using namespace zv::exec;

namespace optest {
namespace {

class MidOpTest : public OpTest {
protected:
    Plan mid(uint32_t mem_rows, bool marks = false) {
        return plan([&] { return new_scan<MidResult>(curr_mem(), curr_mem(), seq(), marks, mem_rows); });
    }
    struct Runner {
        const Plan& p;
        std::vector<char> st;
        MidResult* m;
        explicit Runner(const Plan& p_) : p(p_), st(p_.size, 0), m(static_cast<MidResult*>(p_.root)) {
            m->init(st.data());
        }
        ~Runner() {
            m->stop(st.data());
            m->clean(st.data());
        }
        char* s() { return st.data(); }
        // C of the current row, "~" when the move found none.
        std::string c(bool moved) { return moved ? read_row(m, s(), {TypeID::BigInt, TypeID::Char, TypeID::BigInt})[2] : "~"; }
        std::vector<std::string> walk(bool forward) {
            std::vector<std::string> out;
            while (forward ? m->next(s()) : m->prev(s())) out.push_back(c(true));
            return out;
        }
    };
    using Strs = std::vector<std::string>;
    // Rows with C = 0 .. n-1 and a long B, so that file records are long.
    void rows(int from, int n) {
        std::vector<In> in;
        for (int i = from; i < from + n; ++i) in.emplace_back(i, std::string(300, static_cast<char>('a' + i % 26)), i);
        insert(in);
    }
};

}  // namespace

TEST_F(MidOpTest, AnEmptyChildGivesNoRowAnyWay) {
    const Plan p = mid(4);
    Runner r(p);
    ASSERT_TRUE(r.m->begin(r.s()));
    EXPECT_FALSE(r.m->next(r.s()));
    EXPECT_FALSE(r.m->prev(r.s()));
    EXPECT_TRUE(r.m->end(r.s()));
    EXPECT_FALSE(r.m->prev(r.s()));
}

TEST_F(MidOpTest, RowsInMemoryAndInTheFileReadBothWays) {
    rows(0, 9);
    const Strs all = {"0", "1", "2", "3", "4", "5", "6", "7", "8"};
    const Strs back = {"8", "7", "6", "5", "4", "3", "2", "1", "0"};
    for (uint32_t mem : {3u, 100u}) {
        temp_stores_made() = 0;
        const Plan p = mid(mem);
        Runner r(p);
        ASSERT_TRUE(r.m->begin(r.s()));
        EXPECT_EQ(r.walk(true), all) << mem;
        // Past the end by next, then back over every row.
        EXPECT_EQ(r.walk(false), back) << mem;
        EXPECT_TRUE(r.m->end(r.s()));
        EXPECT_EQ(r.walk(false), back) << mem;
        EXPECT_EQ(r.walk(true), all) << mem;
        // Back and forth around the boundary: rows 2 (memory) and 3 (file).
        ASSERT_TRUE(r.m->begin(r.s()));
        for (int i = 0; i < 4; ++i) ASSERT_TRUE(r.m->next(r.s()));
        EXPECT_EQ(r.c(r.m->prev(r.s())), "2");
        EXPECT_EQ(r.c(r.m->next(r.s())), "3");
        EXPECT_EQ(r.c(r.m->next(r.s())), "4");
        EXPECT_EQ(r.c(r.m->prev(r.s())), "3");
        EXPECT_EQ(temp_stores_made() > 0, mem == 3u) << mem;
    }
}

TEST_F(MidOpTest, RewindReturnsToTheLabelledRow) {
    rows(0, 9);
    for (uint32_t mem : {2u, 100u}) {
        const Plan p = mid(mem);
        Runner r(p);
        ASSERT_TRUE(r.m->begin(r.s()));
        for (int i = 0; i < 5; ++i) ASSERT_TRUE(r.m->next(r.s()));
        r.m->label(r.s());
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(r.m->next(r.s()));
        r.m->rewind(r.s());
        EXPECT_EQ(r.c(r.m->next(r.s())), "5") << mem;
        EXPECT_EQ(r.c(r.m->prev(r.s())), "4") << mem;
        // A label right after begin rewinds to the start.
        ASSERT_TRUE(r.m->begin(r.s()));
        r.m->label(r.s());
        ASSERT_TRUE(r.m->next(r.s()));
        r.m->rewind(r.s());
        EXPECT_EQ(r.c(r.m->next(r.s())), "0") << mem;
    }
}

TEST_F(MidOpTest, ALaterPassServesTheKeptRowsUntilStop) {
    rows(0, 5);
    const Plan p = mid(2, true);
    Runner r(p);
    ASSERT_TRUE(r.m->begin(r.s()));
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(r.m->next(r.s()));
    r.m->mark(r.s());  // row 3
    EXPECT_TRUE(r.m->marked(r.s()));
    // Rows the child would now read are not seen until stop.
    rows(5, 2);
    ASSERT_TRUE(r.m->begin(r.s()));
    Strs seen;
    std::vector<bool> marked;
    while (r.m->next(r.s())) {
        seen.push_back(r.c(true));
        marked.push_back(r.m->marked(r.s()));
    }
    EXPECT_EQ(seen, (Strs{"0", "1", "2", "3", "4"}));
    EXPECT_EQ(marked, (std::vector<bool>{false, false, false, true, false}));
    r.m->stop(r.s());
    ASSERT_TRUE(r.m->begin(r.s()));
    EXPECT_EQ(r.walk(true), (Strs{"0", "1", "2", "3", "4", "5", "6"}));
    EXPECT_FALSE(r.m->marked(r.s()));
}

}  // namespace optest
