// Nodes and lists: allocators and their contexts, value nodes, the tail
// rule of appending, prepending, removing, joining and truncating, searches,
// and the paged XVector.
#include <gtest/gtest.h>

#include <vector>

#include "runtime/error.h"
#include "runtime/mem_layout.h"
#include "runtime/node_list.h"
#include "test_thd.h"

using namespace zv::runtime;

namespace {

// The allocator's header lies directly before the bytes it hands out, so stepping back
// sizeof(MemWrap) reaches it. This holds only for a pointer just as the allocator returned it, not
// for one into the middle of a block.
const MemWrap* wrap_of(const void* p) {
    return reinterpret_cast<const MemWrap*>(static_cast<const char*>(p) - sizeof(MemWrap));
}
MemCtx* owner_of(const void* p) { return wrap_of(p)->owner; }
uint32_t cell_size(const void* p) { return wrap_of(p)->size; }

// The list's values as 32-bit integers, checking that the head's tail (when
// set) is the last cell.
std::vector<int> ints(List* l) {
    std::vector<int> out;
    List* last = nullptr;
    for (List* c = l; c; c = c->next) {
        EXPECT_EQ(c->type, NodeTag::List);
        out.push_back(lfirsti(c));
        last = c;
    }
    // A null tail is accepted because lcons clears it on the former head; a tail that is set must
    // be exact.
    if (l && l->tail) {
        EXPECT_EQ(l->tail, last);
    }
    return out;
}

// An empty initializer gives nullptr, which is the empty list.
List* make_ints(std::initializer_list<int> vs) {
    List* l = nullptr;
    for (int v : vs) l = lappendi(l, v);
    return l;
}

struct NodeListTest : ::testing::Test {
    TestThd t;
};

// A node record as the upper layers declare them: 40 bytes with its tag.
struct QueryNode {
    static constexpr NodeTag TAG = NodeTag::Query;
    NodeTag type;
    char rest[36];
};

TEST_F(NodeListTest, AllocatorsChooseTheirContexts) {
    LinkMem* given = create_link_mem(nullptr, false);
    auto node = [](QueryNode* q) { return reinterpret_cast<Node*>(q); };
    // Each row pairs a fresh node with the context and tag it must carry. A null context given to
    // mcNewNode means g_mem, and the tag is stored just as passed, even when it is only the number
    // 217.
    struct Case { Node* n; MemCtx* ctx; NodeTag tag; } cases[] = {
        {newNode(40, static_cast<NodeTag>(217)), curr_mem(), static_cast<NodeTag>(217)},
        {mcNewNode(as_ctx(given), 40, NodeTag::Query), as_ctx(given), NodeTag::Query},
        {mcNewNode(nullptr, 40, NodeTag::Query), &g_mem, NodeTag::Query},
        {gNewNode(40, NodeTag::Query), &g_mem, NodeTag::Query},
        {cataNewNode(40, NodeTag::Query), as_ctx(&cata_mem), NodeTag::Query},
        {node(make_node<QueryNode>()), curr_mem(), NodeTag::Query},
        {node(make_node<QueryNode>(as_ctx(given))), as_ctx(given), NodeTag::Query},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(owner_of(c.n), c.ctx);
        EXPECT_EQ(c.n->type, c.tag);
        EXPECT_EQ(cell_size(c.n), 40u);
        auto* bytes = reinterpret_cast<unsigned char*>(c.n);
        // The tag fills bytes 0 to 3; the 36 bytes after it must come back zeroed.
        for (int i = 4; i < 40; ++i) ASSERT_EQ(bytes[i], 0);
        // g_mem and cata_mem outlive the test, so their nodes are freed one by one, while those in
        // given go with destroy_mem below.
        if (c.ctx == &g_mem || c.ctx == as_ctx(&cata_mem)) mc_free_owned(c.n);
    }
    // A size too small for the tag is raised to 4 bytes, so writing the tag stays inside the cell.
    Node* tiny = newNode(-3, NodeTag::Null);
    EXPECT_EQ(tiny->type, NodeTag::Null);
    EXPECT_EQ(cell_size(tiny), 4u);
    destroy_mem(as_ctx(given));
}

TEST_F(NodeListTest, ValueNodes) {
    Value* i = makeInteger(-5);
    EXPECT_EQ(i->type, NodeTag::Integer);
    EXPECT_EQ(int_value(i), -5);
    // The integer is stored without sign extension: -5 becomes 0x00000000FFFFFFFB, so the upper
    // half of val stays zero.
    EXPECT_EQ(i->val >> 32, 0u);
    char text[] = "12.5";
    struct Case { Value* v; NodeTag tag; } cases[] = {
        {makeNumeric(text), NodeTag::Numeric}, {makeString(text), NodeTag::String}, {makeBitString(text), NodeTag::BitString},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.v->type, c.tag);
        EXPECT_EQ(str_value(c.v), text);  // the caller's text, not a copy
    }
    LinkMem* given = create_link_mem(nullptr, false);
    Value* g = makeIntegerT(as_ctx(given), 7);
    EXPECT_EQ(owner_of(g), as_ctx(given));
    EXPECT_EQ(int_value(g), 7);
    EXPECT_EQ(makeNumericT(as_ctx(given), text)->type, NodeTag::Numeric);
    EXPECT_EQ(makeBitStringT(as_ctx(given), text)->type, NodeTag::BitString);
    destroy_mem(as_ctx(given));
}

TEST_F(NodeListTest, AppendKeepsTheTail) {
    List* l = lappendi(nullptr, 1);
    EXPECT_EQ(l->tail, l);
    // Appending to a list that is not empty returns the same head and moves only the head's tail.
    List* l2 = lappendi(l, 2);
    EXPECT_EQ(l2, l);
    EXPECT_EQ(l->tail, l->next);
    // 1 << 40 does not fit in 32 bits, so reading it back shows that the cell keeps the whole
    // 64-bit value.
    l = lappendl(l, 1LL << 40);
    EXPECT_EQ(nthl(2, l), 1LL << 40);
    int x = 0;
    l = lappend(l, &x);
    EXPECT_EQ(nth(3, l), &x);
    EXPECT_EQ(length(l), 4);
}

TEST_F(NodeListTest, LconsClearsTheFormerHeadsTail) {
    List* old = make_ints({1, 2, 3});
    List* last = old->tail;
    List* l = lconsi(0, old);
    EXPECT_EQ(l->tail, last);
    EXPECT_EQ(old->tail, last);  // the integer variant leaves it
    int x = 0;
    // Both l and p now lead into the cells that start at old. The pointer variant hands the tail
    // to the new head and clears it on the old one.
    List* p = lcons(&x, old);
    EXPECT_EQ(p->tail, last);
    EXPECT_EQ(old->tail, nullptr);
    // Appending onto the former head walks to the true last cell.
    old = lappendi(old, 4);
    EXPECT_EQ(ints(old), (std::vector<int>{1, 2, 3, 4}));
    // The cells are shared, so p sees the 4 appended through old: &x, 1, 2, 3, 4.
    EXPECT_EQ(length(p), 5);
    EXPECT_EQ(lcons(&x, nullptr)->tail->next, nullptr);
}

TEST_F(NodeListTest, GivenAndCatalogContexts) {
    LinkMem* given = create_link_mem(nullptr, false);
    MemCtx* g = as_ctx(given);
    List* l = mc_lappendi(g, nullptr, 1);
    l = mc_lappendl(g, l, 2);
    l = mc_lconsi(g, 0, l);
    int x = 0;
    l = mc_lappend(g, l, &x);
    l = mc_lcons(g, &x, l);
    for (List* c = l; c; c = c->next) EXPECT_EQ(owner_of(c), g);
    EXPECT_EQ(length(l), 5);
    destroy_mem(g);

    // These cells live in cata_mem, which no destroy_mem here empties, so the list is freed by
    // hand at the end.
    List* c = cata_lappendi(nullptr, 5);
    c = cata_lconsi(4, c);
    c = cata_lappend(c, &x);
    c = cata_lcons(&x, c);
    for (List* e = c; e; e = e->next) EXPECT_EQ(owner_of(e), as_ctx(&cata_mem));
    // The list is &x, 4, 5, &x. Only the first match goes, which leaves 4, 5, &x with 4 at the
    // head.
    c = cata_lremove(&x, c);
    EXPECT_EQ(length(c), 3);
    EXPECT_EQ(nthi(0, c), 4);
    freeList(c);
}

TEST_F(NodeListTest, Remove) {
    int a = 0, b = 0, z = 0;
    List* one = lappend(nullptr, &a);
    EXPECT_EQ(lremove(&a, one), nullptr);

    List* l = lappend(lappend(lappend(nullptr, &a), &b), &z);
    List* last = l->tail;
    // Removing the head makes the second cell the head, and it has to take over the tail or later
    // appends would lose the end of the list.
    List* r = lremove(&a, l);
    EXPECT_EQ(nth(0, r), &b);
    EXPECT_EQ(r->tail, last);

    // Removing the last cell moves the tail back to the cell before it, here the head itself.
    r = lremove(&z, r);
    EXPECT_EQ(r->tail, r);
    EXPECT_EQ(length(r), 1);
    int missing = 0;
    EXPECT_EQ(lremove(&missing, r), r);
    EXPECT_EQ(length(r), 1);

    List* i = make_ints({7, 8, 7, 9});
    // Only the first of the two 7s is removed.
    i = lremovei(7, i);
    EXPECT_EQ(ints(i), (std::vector<int>{8, 7, 9}));
}

TEST_F(NodeListTest, NthAndMembers) {
    List* l = make_ints({10, -20, 30});
    // Past the end nth gives null, whereas nthi raises, as checked below, since any integer could
    // be a real value.
    EXPECT_EQ(nth(5, l), nullptr);
    // A negative index reads the first cell.
    EXPECT_EQ(nthi(-1, l), 10);
    EXPECT_EQ(nthi(1, l), -20);
    EXPECT_EQ(nth(0, nullptr), nullptr);
    EXPECT_EQ(length(nullptr), 0);
    int x = 0;
    EXPECT_EQ(member(&x, nullptr), 0);
    EXPECT_EQ(member_no(&x, nullptr), -1);
    EXPECT_EQ(int_member(-20, l), 1);
    EXPECT_EQ(int_member(20, l), 0);
    EXPECT_EQ(int_member_no(30, l), 2);
    List* p = lappend(lappend(nullptr, &x), &x);
    EXPECT_EQ(member(&x, p), 1);
    // With duplicates the position of the first match is returned.
    EXPECT_EQ(member_no(&x, p), 0);
    List* ll = lappendl(lappendl(nullptr, 5), -(1LL << 40));
    EXPECT_EQ(long_member(-(1LL << 40), ll), 1);
    // All 64 bits are compared: 5 + 2^32 has the same low half as the stored 5 and must not match.
    EXPECT_EQ(long_member(5LL + (1LL << 32), ll), 0);
    set_nth(p, 1, &l);
    EXPECT_EQ(nth(1, p), &l);
    EXPECT_EQ(raised_row([&] { nthi(3, l); }), ERR_NO_SUPPORT);
    EXPECT_EQ(raised_row([&] { set_nth(nullptr, 0, &x); }), ERR_NO_SUPPORT);
}

TEST_F(NodeListTest, IsSubset) {
    List* a = make_ints({1, 3});
    List* b = make_ints({3, 2, 1});
    EXPECT_EQ(is_subseti(nullptr, b), 1);
    EXPECT_EQ(is_subseti(a, nullptr), 0);
    EXPECT_EQ(is_subseti(a, b), 1);
    EXPECT_EQ(is_subseti(b, a), 0);
}

TEST_F(NodeListTest, Concatenate) {
    List* a = make_ints({1, 2});
    List* b = make_ints({3, 4, 5});
    EXPECT_EQ(lconc(nullptr, b), b);
    EXPECT_EQ(lconc(a, nullptr), a);
    // Joining a list to itself would link its last cell to its own head, and every later walk
    // would go round for ever, so it raises instead.
    EXPECT_EQ(raised_row([&] { lconc(a, a); }), ERR_NCONC);
    EXPECT_EQ(t.thd.err.level, LV_ERROR);
    List* c = lconc(a, b);
    EXPECT_EQ(c, a);
    EXPECT_EQ(ints(c), (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(c->tail, b->tail);
}

// A block of cells is a list of its own, with its tail, that joins another
// and takes appends like any list; one cell is a list of one.
TEST_F(NodeListTest, BlockOfCells) {
    List* block = mc_list_block(curr_mem(), 3);
    for (int i = 0; i < 3; ++i) set_nth(block, i, reinterpret_cast<void*>(static_cast<uintptr_t>(i + 3)));
    List* l = lconc(make_ints({1, 2}), block);
    l = lappendi(l, 6);
    EXPECT_EQ(ints(l), (std::vector<int>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(owner_of(block), curr_mem());
    List* one = mc_list_block(curr_mem(), 1);
    EXPECT_EQ(one->tail, one);
    // The cell of a new block starts with the value 0, so appending 7 gives 0, 7.
    EXPECT_EQ(ints(lappendi(one, 7)), (std::vector<int>{0, 7}));
}

TEST_F(NodeListTest, Truncate) {
    // A count of zero or less leaves the empty list, and a count past the length changes nothing.
    struct Case { int n; std::vector<int> left; } cases[] = {
        {0, {}}, {-1, {}}, {1, {1}}, {2, {1, 2}}, {5, {1, 2, 3, 4, 5}}, {7, {1, 2, 3, 4, 5}},
    };
    for (const Case& c : cases) {
        List* l = make_ints({1, 2, 3, 4, 5});
        List* fifth = l->tail;
        List* r = ltruncate(c.n, l);
        EXPECT_EQ(ints(r), c.left) << "n " << c.n;
        if (c.n >= 5) {
            EXPECT_EQ(r->tail, fifth);
        }
        if (r) {
            EXPECT_NE(r->tail, nullptr);
        }
    }
    EXPECT_EQ(ltruncate(1, nullptr), nullptr);
}

TEST_F(NodeListTest, FreeListGivesCellsAndValuesBack) {
    BinMem* m = create_bin_mem(nullptr, 8192, false);
    MemCtx* c = as_ctx(m);
    List* l = nullptr;
    // The third cell holds a null value, which freeListD has to pass over while it frees the other
    // four strings.
    for (int i = 0; i < 5; ++i) l = mc_lappend(c, l, i == 2 ? nullptr : mc_strdup(c, "value"));
    uint64_t before = c->freed;
    freeListD(l);
    EXPECT_EQ(c->allocated, c->freed);
    EXPECT_GT(c->freed, before);
    l = mc_lappendi(c, mc_lappendi(c, nullptr, 1), 2);
    // freeList gives back the cells alone, which suits integers, as they are not pointers to free.
    freeList(l);
    EXPECT_EQ(c->allocated, c->freed);
    destroy_mem(c);
}

TEST_F(NodeListTest, XVectorPagesAndDirectory) {
    MemCtx* ctx = curr_mem();
    uint64_t allocated = ctx->allocated;
    uint64_t freed = ctx->freed;
    XVector<uint16_t> v{};
    constexpr uint32_t n = 256 * 256 + 300;  // past the first directory
    for (uint32_t i = 0; i < n; ++i) v.push_back(static_cast<uint16_t>(i * 7));
    EXPECT_EQ(v.size(), n);
    // 65836 elements need 258 pages of 256, so the capacity is 66048.
    EXPECT_EQ(v.capacity, (n / 256 + 1) * 256);
    for (uint32_t i = 0; i < n; i += 97) ASSERT_EQ(v[i], static_cast<uint16_t>(i * 7));
    EXPECT_EQ(v[n - 1], static_cast<uint16_t>((n - 1) * 7));
    // Index 257 splits into page 1, slot 1.
    EXPECT_EQ(&v[257], &v.pages[1][1]);
    v.release();
    EXPECT_EQ(v.size(), 0u);
    // The context was already in use before the test, so only the growth of both counters is
    // compared.
    EXPECT_EQ(ctx->allocated - allocated, ctx->freed - freed);
}

}  // namespace

TEST(NodeListDeathTest, XVectorIndexPastTheEndIsABug) {
    if (!zv_asserts_on) GTEST_SKIP() << "checks are not compiled in";
    TestThd t;
    XVector<int> v{};
    v.push_back(1);
    EXPECT_EQ(v[0], 1);
    // Slot 1 lies within the first page, so the memory is there and only the check against count
    // can stop the read.
    EXPECT_DEATH(v[1], "i < count");
    v.release();
}
