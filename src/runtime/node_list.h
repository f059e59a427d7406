// Parse-tree nodes and lists. A node is any record whose first 32-bit word
// is its tag; the allocators hand out zero-filled nodes from the current
// context, a given one, g_mem or cata_mem. A List is a chain of cells (tag 4)
// holding pointers, 32-bit or 64-bit integers; a list is held by its head,
// whose tail field (when not null) points at the last cell, and the null
// pointer is the empty list. XVector is the paged array beneath the text
// builder.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "runtime/mem.h"

// Node tags. Every number of the tag space is a tag; the ones whose records
// carry names are named here.
enum NodeTag : uint32_t {
    T_List = 4,
    T_Value = 150,
    T_Boolean = 151,
    T_Integer = 152,
    T_Numeric = 153,
    T_String = 154,
    T_BitString = 155,
    T_Null = 156,
    T_MaxValue = 157,
    T_TabNode = 100,
    T_A_Expr = 105,
    T_Ident = 108,
    T_Query = 200,
    T_RTable = 202,
    T_RSubJoin = 203,
    T_RSubQry = 204,
    T_RSetOp = 205,
    T_AggrItem = 209,
    T_ExprConst = 218,
    T_ExprParam = 220,
    T_ExprOp = 224,
    T_ExprLeast = 230,
    T_ExprGreatest = 231,
    T_ExprSubLink = 233,
    T_ExprIn = 247,
    T_AlterCluStmt = 400,
    T_PrepareStmt = 402,
    T_DeallocateStmt = 403,
    T_SelectStmt = 407,
    T_AlterTableStmt = 409,
    T_AlterIndexStmt = 410,
    T_ChangeACLStmt = 412,
    T_ChangeAttrACLStmt = 413,
    T_OpenCursorStmt = 414,
    T_CreateTabStmt = 418,
    T_CommentStmt = 421,
    T_FetchStmt = 423,
    T_IndexStmt = 424,
    T_RecompileStmt = 429,
    T_EnableStmt = 430,
    T_GetLobStmt = 433,
    T_RenameStmt = 434,
    T_ViewStmt = 439,
    T_CreatedbStmt = 443,
    T_CreatespacStmt = 444,
    T_CreateSeqStmt = 449,
    T_AlterSeqStmt = 450,
    T_CreateDomainStmt = 454,
    T_AlterDomainStmt = 455,
    T_DropDomainStmt = 456,
    T_CreateTrigStmt = 457,
    T_CreateUserStmt = 461,
    T_AlterUserStmt = 464,
    T_LockStmt = 466,
    T_CreateRoleStmt = 468,
    T_AlterRoleStmt = 469,
    T_ReindexStmt = 470,
    T_CreatePolicyStmt = 473,
    T_AlterPolicyStmt = 474,
    T_AlterUserPolicyStmt = 476,
    T_AlterTabPolicyStmt = 477,
    T_AuditStmt = 478,
    T_DropSessionStmt = 479,
    T_CreateSchemaStmt = 607,
    T_AlterSchemaStmt = 608,
    T_AlterspacStmt = 609,
    T_PackDecl = 700,
    T_PackBody = 701,
    T_UdtDecl = 702,
    T_UdtBody = 703,
    T_CreProcedureStmt = 704,
    T_VarDef = 713,
    T_Typenam = 716,
    T_CursorDef = 718,
    T_LabelStmt = 719,
    T_VarAssign = 722,
    T_IfElseStmt = 723,
    T_LoopStmt = 725,
    T_ForStmt = 726,
    T_ForallStmt = 727,
    T_ExceptionDef = 728,
    T_ThrowStmt = 729,
    T_RaiseStmt = 730,
    T_CaseStmt = 731,
    T_GotoStmt = 733,
    T_BreakStmt = 734,
    T_ReturnStmt = 735,
    T_ContinueStmt = 736,
    T_ExecuteStmt = 737,
    T_ExePrepareStmt = 738,
    T_DisassembleStmt = 739,
    T_TraceStmt = 740,
    T_RestoreStmt = 744,
    T_CreateLinkStmt = 748,
    T_CreateSynonymStmt = 749,
    T_CreateMVLogStmt = 752,
    T_DropMVLogStmt = 753,
    T_CreateReplicationStmt = 754,
    T_PassiveReplicateStmt = 755,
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
    T& operator[](uint32_t i) { return pages[i / PAGE][i % PAGE]; }
    const T& operator[](uint32_t i) const { return pages[i / PAGE][i % PAGE]; }

    void push_back(const T& v) {
        if (count == capacity) add_page();
        (*this)[count++] = v;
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
