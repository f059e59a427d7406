// Parse-tree nodes and lists. A node is any record whose first 32-bit word
// is its tag; the allocators hand out zero-filled nodes from the current
// context, a given one, g_mem or cata_mem. A List is a chain of cells (tag 4)
// holding pointers, 32-bit or 64-bit integers; a list is held by its head,
// whose tail field (when not null) points at the last cell, and the null
// pointer is the empty list. XVector is the paged array beneath the text
// builder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "runtime/mem.h"
#include "runtime/zv_assert.h"

namespace zv::runtime {

// Node tags. Every number of the tag space is a tag; the ones whose records
// carry names are named here.
enum class NodeTag : uint32_t {
    List = 4,
    Value = 150,
    Boolean = 151,
    Integer = 152,
    Numeric = 153,
    String = 154,
    BitString = 155,
    Null = 156,
    MaxValue = 157,
    TabNode = 100,
    A_Expr = 105,
    Ident = 108,
    Query = 200,
    RTable = 202,
    RSubJoin = 203,
    RSubQry = 204,
    RSetOp = 205,
    AggrItem = 209,
    ExprConst = 218,
    ExprParam = 220,
    ExprOp = 224,
    ExprLeast = 230,
    ExprGreatest = 231,
    ExprSubLink = 233,
    ExprIn = 247,
    AlterCluStmt = 400,
    PrepareStmt = 402,
    DeallocateStmt = 403,
    SelectStmt = 407,
    AlterTableStmt = 409,
    AlterIndexStmt = 410,
    ChangeACLStmt = 412,
    ChangeAttrACLStmt = 413,
    OpenCursorStmt = 414,
    CreateTabStmt = 418,
    CommentStmt = 421,
    FetchStmt = 423,
    IndexStmt = 424,
    RecompileStmt = 429,
    EnableStmt = 430,
    GetLobStmt = 433,
    RenameStmt = 434,
    ViewStmt = 439,
    CreatedbStmt = 443,
    CreatespacStmt = 444,
    CreateSeqStmt = 449,
    AlterSeqStmt = 450,
    CreateDomainStmt = 454,
    AlterDomainStmt = 455,
    DropDomainStmt = 456,
    CreateTrigStmt = 457,
    CreateUserStmt = 461,
    AlterUserStmt = 464,
    LockStmt = 466,
    CreateRoleStmt = 468,
    AlterRoleStmt = 469,
    ReindexStmt = 470,
    CreatePolicyStmt = 473,
    AlterPolicyStmt = 474,
    AlterUserPolicyStmt = 476,
    AlterTabPolicyStmt = 477,
    AuditStmt = 478,
    DropSessionStmt = 479,
    CreateSchemaStmt = 607,
    AlterSchemaStmt = 608,
    AlterspacStmt = 609,
    PackDecl = 700,
    PackBody = 701,
    UdtDecl = 702,
    UdtBody = 703,
    CreProcedureStmt = 704,
    VarDef = 713,
    Typenam = 716,
    CursorDef = 718,
    LabelStmt = 719,
    VarAssign = 722,
    IfElseStmt = 723,
    LoopStmt = 725,
    ForStmt = 726,
    ForallStmt = 727,
    ExceptionDef = 728,
    ThrowStmt = 729,
    RaiseStmt = 730,
    CaseStmt = 731,
    GotoStmt = 733,
    BreakStmt = 734,
    ReturnStmt = 735,
    ContinueStmt = 736,
    ExecuteStmt = 737,
    ExePrepareStmt = 738,
    DisassembleStmt = 739,
    TraceStmt = 740,
    RestoreStmt = 744,
    CreateLinkStmt = 748,
    CreateSynonymStmt = 749,
    CreateMVLogStmt = 752,
    DropMVLogStmt = 753,
    CreateReplicationStmt = 754,
    PassiveReplicateStmt = 755,
};

struct Node {
    NodeTag type;
};

// A value node: the tag and one 64-bit slot. An integer sits in the low
// half with the high half zero, a boolean in the low byte; texts are the
// caller's pointers, not copies.
struct Value {
    NodeTag type;
    uint64_t val;
};

// A list cell. value holds a pointer, a 32-bit integer in its low half (high
// half zero) or a 64-bit integer; tail is meaningful only in the head.
struct List {
    static constexpr NodeTag TAG = NodeTag::List;
    NodeTag type;
    uint64_t value;
    List* next;
    List* tail;
};

static_assert(sizeof(Value) == 16 && sizeof(List) == 32, "node layouts are shared with the grammars");

inline NodeTag node_tag(const void* n) { return static_cast<const Node*>(n)->type; }

inline void* lfirst(const List* c) { return reinterpret_cast<void*>(static_cast<uintptr_t>(c->value)); }
inline int lfirsti(const List* c) { return static_cast<int32_t>(static_cast<uint32_t>(c->value)); }
inline long long lfirstl(const List* c) { return static_cast<long long>(c->value); }
inline List* lnext(const List* c) { return c->next; }

inline int int_value(const Value* v) { return static_cast<int32_t>(static_cast<uint32_t>(v->val)); }
inline char* str_value(const Value* v) { return reinterpret_cast<char*>(static_cast<uintptr_t>(v->val)); }

// Zero-filled nodes of size bytes (below 4 counts as 4) with the tag set:
// in the current context, in ctx (g_mem when null), in g_mem, in cata_mem.
Node* newNode(int size, NodeTag tag);
Node* mcNewNode(MemCtx* ctx, int size, NodeTag tag);
Node* gNewNode(int size, NodeTag tag);
Node* cataNewNode(int size, NodeTag tag);

// A node record R starts with its NodeTag and names its tag as
// `static constexpr NodeTag TAG`. make_node<R> allocates it zero-filled in
// ctx (g_mem when null) with size and tag set together, so the two can
// never disagree.
template <class R>
R* make_node(MemCtx* ctx) {
    static_assert(std::is_trivially_destructible_v<R>, "nodes are released with their context, never destroyed");
    static_assert(std::is_same_v<decltype(R::type), NodeTag> && offsetof(R, type) == 0, "a node starts with its tag");
    return reinterpret_cast<R*>(mcNewNode(ctx, static_cast<int>(sizeof(R)), R::TAG));
}
// The same in the current context.
template <class R>
R* make_node() {
    return make_node<R>(curr_mem());
}

// Value nodes in the current context, or in the given one.
Value* makeInteger(int v);
Value* makeNumeric(char* text);
Value* makeString(char* text);
Value* makeBitString(char* text);
Value* makeIntegerT(MemCtx* ctx, int v);
Value* makeNumericT(MemCtx* ctx, char* text);
Value* makeBitStringT(MemCtx* ctx, char* text);

// Appending and prepending one new cell; each returns the head of the
// result. No prefix: current context; mc_: the given one; cata_: cata_mem.
List* lappend(List* l, void* v);
List* lappendi(List* l, int v);
List* lappendl(List* l, long long v);
List* mc_lappend(MemCtx* ctx, List* l, void* v);
List* mc_lappendi(MemCtx* ctx, List* l, int v);
List* mc_lappendl(MemCtx* ctx, List* l, long long v);
List* cata_lappend(List* l, void* v);
List* cata_lappendi(List* l, int v);
List* lcons(void* v, List* l);
List* lconsi(int v, List* l);
List* mc_lcons(MemCtx* ctx, void* v, List* l);
List* mc_lconsi(MemCtx* ctx, int v, List* l);
List* cata_lcons(void* v, List* l);
List* cata_lconsi(int v, List* l);
// A list of n cells (n at least 1) in one block of ctx, their values zero
// for the caller to set: one allocation for a long list. Its cells go with
// the context only: lremove, freeList and freeListD must not be given them.
List* mc_list_block(MemCtx* ctx, uint32_t n);

// Cell n counted from 0 (n of 0 or less: the first). nth gives null past
// the end; nthi, nthl and set_nth raise when cell n does not exist.
void* nth(int n, List* l);
int nthi(int n, List* l);
long long nthl(int n, List* l);
void set_nth(List* l, int n, void* v);
int length(List* l);
int member(void* v, List* l);
int int_member(int v, List* l);
int long_member(long long v, List* l);
// Position of the first cell holding v, -1 when none.
int member_no(void* v, List* l);
int int_member_no(int v, List* l);
// 1 when every 32-bit value of a occurs in b.
int is_subseti(List* a, List* b);

// Unlink the first cell holding v and free it to its own context; the value
// itself stays. Return the head of the result.
List* lremove(void* v, List* l);
List* lremovei(int v, List* l);
List* cata_lremove(void* v, List* l);
// Joins b behind a in place; a and b the same head raises ERR_NCONC.
List* lconc(List* a, List* b);
// Keeps the first n cells (none for n of 0 or less; cells are not freed).
List* ltruncate(int n, List* l);
// Frees every cell to its own context; freeListD frees each non-null value
// (a block of some context) first.
void freeList(List* l);
void freeListD(List* l);

// A growable array of T in pages of 256 elements; element i lives in page
// i / 256 at slot i % 256. The directory starts with room for 256 pages and
// grows by 256. Directory and pages are zero-filled blocks of the current
// context; release() frees them to their contexts. T must be trivially
// copyable. All fields zero is the empty vector.
template <class T>
struct XVector {
    static_assert(std::is_trivially_copyable_v<T>, "XVector elements live in raw context memory");
    static constexpr uint32_t PAGE = 256;
    static constexpr uint32_t DIR_STEP = 256;

    T** pages;
    uint32_t capacity;  // elements the pages hold
    uint32_t count;

    uint32_t size() const { return count; }
    T& operator[](uint32_t i) {
        ZV_ASSERT(i < count);
        return pages[i / PAGE][i % PAGE];
    }
    const T& operator[](uint32_t i) const {
        ZV_ASSERT(i < count);
        return pages[i / PAGE][i % PAGE];
    }

    void push_back(const T& v) {
        if (count == capacity) add_page();
        pages[count / PAGE][count % PAGE] = v;
        ++count;
    }

    void release() {
        for (uint32_t p = 0; p < capacity / PAGE; ++p) mc_free_owned(pages[p]);
        mc_free_owned(pages);
        pages = nullptr;
        capacity = count = 0;
    }

private:
    void add_page() {
        uint32_t used = capacity / PAGE;
        if (used >= UINT32_MAX / PAGE - 1) MemError();
        if (used % DIR_STEP == 0) {
            uint64_t bytes = (uint64_t{used} + DIR_STEP) * sizeof(T*);
            if (bytes > UINT32_MAX) MemError();
            T** dir = static_cast<T**>(mc_alloc0(curr_mem(), static_cast<uint32_t>(bytes)));
            if (pages) {
                std::memcpy(dir, pages, used * sizeof(T*));
                mc_free_owned(pages);
            }
            pages = dir;
        }
        pages[used] = static_cast<T*>(mc_alloc0(curr_mem(), PAGE * sizeof(T)));
        capacity += PAGE;
    }
};

}  // namespace zv::runtime
