// Node allocators, value nodes and the list operations.
#include "runtime/node_list.h"

#include "runtime/error.h"

namespace zv::runtime {

namespace {

// Builds tagged nodes and singly linked lists in zero-filled context memory. The public list calls
// are mostly thin wrappers: they pick a context, turn the value into a 64-bit slot with slot_of
// and pass it to a shared helper that links, finds or unlinks cells. The helpers keep the head's
// tail either null or on the last cell, so appending seldom has to walk. Prepending, removing and
// appending to an empty list can change the head, so callers must go on with the returned pointer.
constexpr int VALUE_NODE_SIZE = 16;
// Which bits of a cell's value a search compares: all of them for pointers
// and 64-bit integers, the low half for 32-bit integers.
constexpr uint64_t ALL_BITS = ~uint64_t{0};
constexpr uint64_t LOW_HALF = 0xFFFFFFFFu;

uint64_t slot_of(void* p) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)); }
// The step through uint32_t stops sign extension: -1 is stored as 0x00000000FFFFFFFF, which keeps
// the high half zero.
uint64_t slot_of(int v) { return static_cast<uint32_t>(v); }
uint64_t slot_of(long long v) { return static_cast<uint64_t>(v); }

List* new_cell(MemCtx* ctx, uint64_t value) {
    List* c = make_node<List>(ctx);
    c->value = value;
    return c;
}

// The last cell: the head's tail, or found by walking when that is null.
List* last_cell(List* head) {
    if (head->tail) return head->tail;
    List* c = head;
    while (c->next) c = c->next;
    return c;
}

List* append_cell(List* l, List* c) {
    if (!l) {
        c->tail = c;
        return c;
    }
    // Link first, then move the tail: last_cell reads l->tail, and with the new tail already set
    // it would return c and link c to itself.
    last_cell(l)->next = c;
    l->tail = c;
    return l;
}

// clear_old: whether the former head loses its tail.
List* prepend_cell(List* l, List* c, bool clear_old) {
    if (!l) {
        c->tail = c;
        return c;
    }
    c->next = l;
    // If l had lost its tail, this walks the chain once and the new head keeps the answer.
    c->tail = last_cell(l);
    if (clear_old) l->tail = nullptr;
    return c;
}

// The cell at position n (n of 0 or less: the head); null when none.
List* cell_at(int n, List* l) {
    for (int i = 0; l && i < n; ++i) l = l->next;
    return l;
}

List* cell_at_checked(int n, List* l) {
    List* c = cell_at(n, l);
    if (!c) rk_throw(LV_SYSTEM, ERR_NO_SUPPORT);
    return c;
}

List* remove_value(uint64_t v, uint64_t mask, List* l) {
    if (!l) return nullptr;
    // v must have no bits outside mask, or nothing can match; slot_of(int) ensures this for
    // LOW_HALF.
    if ((l->value & mask) == v) {
        List* rest = l->next;
        // The second cell becomes the head and so inherits the tail, which may be null. With a
        // single cell there is no rest, and the caller gets the empty list.
        if (rest) rest->tail = l->tail;
        mc_free_owned(l);
        return rest;
    }
    for (List* prev = l; prev->next; prev = prev->next) {
        List* c = prev->next;
        if ((c->value & mask) != v) continue;
        prev->next = c->next;
        // When the last cell goes, the head's tail must move back to prev, or the next append
        // would write into freed memory.
        if (!c->next) l->tail = prev;
        mc_free_owned(c);
        return l;
    }
    return l;
}

int position_of(uint64_t v, uint64_t mask, List* l) {
    int i = 0;
    for (; l; l = l->next, ++i)
        if ((l->value & mask) == v) return i;
    return -1;
}

Value* make_value(MemCtx* ctx, NodeTag tag, uint64_t v) {
    Value* n = reinterpret_cast<Value*>(mcNewNode(ctx, VALUE_NODE_SIZE, NodeTag::Value));
    // Replaces the general Value tag set by the allocation, so the node's tag tells the kind of
    // its content.
    n->type = tag;
    n->val = v;
    return n;
}

}  // namespace

Node* mcNewNode(MemCtx* ctx, int size, NodeTag tag) {
    // The comparison is signed, so a negative size becomes 4 instead of a huge unsigned number.
    // Four bytes just hold the tag.
    uint32_t n = size < 4 ? 4 : static_cast<uint32_t>(size);
    Node* node = static_cast<Node*>(mc_alloc0(ctx ? ctx : &g_mem, n));
    node->type = tag;
    return node;
}

Node* newNode(int size, NodeTag tag) { return mcNewNode(curr_mem(), size, tag); }
Node* gNewNode(int size, NodeTag tag) { return mcNewNode(&g_mem, size, tag); }
Node* cataNewNode(int size, NodeTag tag) { return mcNewNode(as_ctx(&cata_mem), size, tag); }

Value* makeIntegerT(MemCtx* ctx, int v) { return make_value(ctx, NodeTag::Integer, slot_of(v)); }
Value* makeNumericT(MemCtx* ctx, char* text) { return make_value(ctx, NodeTag::Numeric, slot_of(text)); }
Value* makeBitStringT(MemCtx* ctx, char* text) { return make_value(ctx, NodeTag::BitString, slot_of(text)); }
Value* makeInteger(int v) { return make_value(curr_mem(), NodeTag::Integer, slot_of(v)); }
Value* makeNumeric(char* text) { return make_value(curr_mem(), NodeTag::Numeric, slot_of(text)); }
Value* makeString(char* text) { return make_value(curr_mem(), NodeTag::String, slot_of(text)); }
Value* makeBitString(char* text) { return make_value(curr_mem(), NodeTag::BitString, slot_of(text)); }

List* lappend(List* l, void* v) { return append_cell(l, new_cell(curr_mem(), slot_of(v))); }
List* lappendi(List* l, int v) { return append_cell(l, new_cell(curr_mem(), slot_of(v))); }
List* lappendl(List* l, long long v) { return append_cell(l, new_cell(curr_mem(), slot_of(v))); }
List* mc_lappend(MemCtx* ctx, List* l, void* v) { return append_cell(l, new_cell(ctx, slot_of(v))); }
List* mc_lappendi(MemCtx* ctx, List* l, int v) { return append_cell(l, new_cell(ctx, slot_of(v))); }
List* mc_lappendl(MemCtx* ctx, List* l, long long v) { return append_cell(l, new_cell(ctx, slot_of(v))); }
List* cata_lappend(List* l, void* v) { return append_cell(l, new_cell(as_ctx(&cata_mem), slot_of(v))); }
List* cata_lappendi(List* l, int v) { return append_cell(l, new_cell(as_ctx(&cata_mem), slot_of(v))); }

List* mc_list_block(MemCtx* ctx, uint32_t n) {
    ZV_ASSERT(n > 0);
    // The byte count must fit in 32 bits: at 32 bytes a cell the largest n is 134217727, and one
    // more would wrap to 0.
    if (n > UINT32_MAX / sizeof(List)) MemError();
    auto* cells = static_cast<List*>(mc_alloc0(ctx ? ctx : &g_mem, static_cast<uint32_t>(n * sizeof(List))));
    for (uint32_t i = 0; i < n; ++i) {
        cells[i].type = NodeTag::List;
        if (i + 1 < n) cells[i].next = &cells[i + 1];
    }
    cells[0].tail = &cells[n - 1];
    return cells;
}

List* lcons(void* v, List* l) { return prepend_cell(l, new_cell(curr_mem(), slot_of(v)), true); }
List* lconsi(int v, List* l) { return prepend_cell(l, new_cell(curr_mem(), slot_of(v)), false); }
List* mc_lcons(MemCtx* ctx, void* v, List* l) { return prepend_cell(l, new_cell(ctx, slot_of(v)), false); }
List* mc_lconsi(MemCtx* ctx, int v, List* l) { return prepend_cell(l, new_cell(ctx, slot_of(v)), false); }
List* cata_lcons(void* v, List* l) { return prepend_cell(l, new_cell(as_ctx(&cata_mem), slot_of(v)), false); }
List* cata_lconsi(int v, List* l) { return prepend_cell(l, new_cell(as_ctx(&cata_mem), slot_of(v)), false); }

void* nth(int n, List* l) {
    List* c = cell_at(n, l);
    // Null is also the answer for a cell that holds a null pointer, so the caller can't tell that
    // from a position past the end.
    return c ? lfirst(c) : nullptr;
}

int nthi(int n, List* l) { return lfirsti(cell_at_checked(n, l)); }
long long nthl(int n, List* l) { return lfirstl(cell_at_checked(n, l)); }
void set_nth(List* l, int n, void* v) { cell_at_checked(n, l)->value = slot_of(v); }

int length(List* l) {
    int n = 0;
    for (; l; l = l->next) ++n;
    return n;
}

int member(void* v, List* l) { return position_of(slot_of(v), ALL_BITS, l) >= 0; }
int int_member(int v, List* l) { return position_of(slot_of(v), LOW_HALF, l) >= 0; }
int long_member(long long v, List* l) { return position_of(slot_of(v), ALL_BITS, l) >= 0; }
int member_no(void* v, List* l) { return position_of(slot_of(v), ALL_BITS, l); }
int int_member_no(int v, List* l) { return position_of(slot_of(v), LOW_HALF, l); }

int is_subseti(List* a, List* b) {
    // An empty a gives 1. Each value of a may walk all of b, so the cost grows with the product of
    // the lengths.
    for (; a; a = a->next)
        if (!int_member(lfirsti(a), b)) return 0;
    return 1;
}

List* lremove(void* v, List* l) { return remove_value(slot_of(v), ALL_BITS, l); }
List* lremovei(int v, List* l) { return remove_value(slot_of(v), LOW_HALF, l); }
List* cata_lremove(void* v, List* l) { return remove_value(slot_of(v), ALL_BITS, l); }

List* lconc(List* a, List* b) {
    if (!a) return b;
    if (!b) return a;
    // Linking a list behind itself would make a ring that walks such as length never leave. Two
    // empty lists don't get here; they return null above.
    if (a == b) rk_throw(LV_ERROR, ERR_NCONC);
    last_cell(a)->next = b;
    // If b has no tail, a's becomes null too, and the next last_cell(a) finds the end by walking.
    a->tail = b->tail;
    return a;
}

List* ltruncate(int n, List* l) {
    if (n <= 0 || !l) return nullptr;
    // Cell n - 1 is the last to keep: for n = 2 that is position 1. A list of n cells or fewer
    // comes back unchanged.
    List* c = cell_at(n - 1, l);
    if (!c || !c->next) return l;
    c->next = nullptr;
    l->tail = c;
    return l;
}

void freeList(List* l) {
    while (l) {
        // next must be read before the cell that holds it is freed.
        List* next = l->next;
        mc_free_owned(l);
        l = next;
    }
}

void freeListD(List* l) {
    while (l) {
        List* next = l->next;
        // The slot is taken as a pointer to a block, so this is for pointer lists only; an integer
        // list must go to freeList.
        mc_free_owned(lfirst(l));
        mc_free_owned(l);
        l = next;
    }
}

}  // namespace zv::runtime
