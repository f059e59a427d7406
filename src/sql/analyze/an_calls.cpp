#include "sql/analyze/an_calls.h"

#include <unordered_map>
#include <vector>

#include "catalog/cache/cata_name.h"
#include "sql/analyze/an_expr.h"
#include "sql/analyze/an_tree.h"

namespace zv::sql {

namespace {

// Open addressing over the calls' hashes; an entry keeps the call's place
// in the list, so that the first equal call is the one found.
struct CallSlot {
    uint64_t hash;
    uint32_t seq;  // 1-based place in the list; 0: empty slot
    Node* call;
};

struct CallsIndex {
    const List* head = nullptr;  // the list the index was built from
    const List* last = nullptr;  // its last cell taken in
    uint32_t count = 0;          // cells taken in
    uint32_t used = 0;           // slots used
    std::vector<CallSlot> slots;
};

// A list shorter than this is walked.
constexpr int INDEX_FROM = 16;

struct Scopes {
    int depth = 0;
    std::unordered_map<const Query*, CallsIndex> indexes;
};
thread_local Scopes t_scopes;

uint64_t mix(uint64_t h, uint64_t v) {
    h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    return h * 0xFF51AFD7ED558CCDull;
}

uint64_t bytes_hash(const char* p, uint32_t n) {
    uint64_t h = 0xCBF29CE484222325ull;
    for (uint32_t i = 0; i < n; ++i) h = (h ^ static_cast<unsigned char>(p[i])) * 0x100000001B3ull;
    return h;
}

// Equal under same_operand gives equal keys: a constant by its type id and
// bytes, a conversion by its target and argument, anything else by node.
uint64_t operand_key(const Node* n) {
    if (!n) return 0;
    if (is_a<ExprConst>(n)) {
        const ExprConst* c = as_a<ExprConst>(n);
        const ZVVar* v = &c->value;
        if (var_is_null(v) || !c->ttype) return reinterpret_cast<uintptr_t>(n);
        return mix(static_cast<uint64_t>(c->ttype->type_id), bytes_hash(var_data(v), var_len(v)));
    }
    if (is_a<ExprCast>(n)) {
        const ExprCast* c = as_a<ExprCast>(n);
        return mix(mix(reinterpret_cast<uintptr_t>(c->ttype), static_cast<uint64_t>(c->typmod)), operand_key(c->arg));
    }
    return reinterpret_cast<uintptr_t>(n);
}

// A name folded to lower-case ASCII, as the catalog's case rule may fold it.
uint64_t name_hash(const char* s) {
    uint64_t h = 0xCBF29CE484222325ull;
    for (; s && *s; ++s) {
        const char c = *s >= 'A' && *s <= 'Z' ? static_cast<char>(*s + ('a' - 'A')) : *s;
        h = (h ^ static_cast<unsigned char>(c)) * 0x100000001B3ull;
    }
    return h;
}

uint64_t op_hash(const char* text, const Node* l, const Node* r, const Node* third) {
    return mix(mix(mix(mix(224, name_hash(text)), operand_key(l)), operand_key(r)), operand_key(third));
}

// Either order of the operands hashes alike.
uint64_t bool_hash(uint32_t tag, const Node* l, const Node* r) {
    const uint64_t a = reinterpret_cast<uintptr_t>(l), b = reinterpret_cast<uintptr_t>(r);
    return mix(mix(tag, a < b ? a : b), a < b ? b : a);
}

// The hash of a call that can be reused, or false for another kind.
bool call_hash(const Node* n, uint64_t* h) {
    if (is_a<ExprOp>(n)) {
        const ExprOp* o = as_a<ExprOp>(n);
        *h = op_hash(o->opname, o->lexpr, o->rexpr, o->third);
        return true;
    }
    const uint32_t tag = tag_of(n);
    if (tag != 225 && tag != 226) return false;
    const ExprBool* b = static_cast<const ExprBool*>(static_cast<const void*>(n));
    *h = bool_hash(tag, b->lexpr, b->rexpr);
    return true;
}

void put(CallsIndex* x, uint64_t h, uint32_t seq, Node* call);

void grow(CallsIndex* x) {
    std::vector<CallSlot> old;
    old.swap(x->slots);
    x->slots.assign(old.empty() ? 64 : old.size() * 2, CallSlot{0, 0, nullptr});
    x->used = 0;
    for (const CallSlot& s : old)
        if (s.seq) put(x, s.hash, s.seq, s.call);
}

void put(CallsIndex* x, uint64_t h, uint32_t seq, Node* call) {
    if ((x->used + 1) * 4 > x->slots.size() * 3) grow(x);
    const size_t mask = x->slots.size() - 1;
    size_t i = static_cast<size_t>(h >> 32 ^ h) & mask;
    while (x->slots[i].seq) i = (i + 1) & mask;
    x->slots[i] = CallSlot{h, seq, call};
    ++x->used;
}

bool is_long(const List* l) {
    for (int n = 0; n < INDEX_FROM; ++n, l = l->next)
        if (!l) return false;
    return true;
}

// The index of q's calls, with every cell of the list taken in; null
// outside a scope and for a short list not indexed yet.
const CallsIndex* index_of(const Query* q) {
    if (t_scopes.depth == 0) return nullptr;
    auto it = t_scopes.indexes.find(q);
    if (it == t_scopes.indexes.end() || it->second.head != q->calls) {
        if (!is_long(q->calls)) return nullptr;
        CallsIndex& fresh = t_scopes.indexes[q];
        fresh = CallsIndex{};
        fresh.head = q->calls;
        it = t_scopes.indexes.find(q);
    }
    CallsIndex* x = &it->second;
    for (const List* c = x->last ? x->last->next : q->calls; c; c = c->next) {
        ++x->count;
        x->last = c;
        Node* n = as_node(lfirst(c));
        uint64_t h;
        if (n && call_hash(n, &h)) put(x, h, x->count, n);
    }
    return x;
}

// The first call in list order with hash h that passes the test.
template <typename Test>
Node* first_with(const CallsIndex* x, uint64_t h, Test test) {
    if (x->slots.empty()) return nullptr;
    const size_t mask = x->slots.size() - 1;
    Node* found = nullptr;
    uint32_t found_seq = 0;
    for (size_t i = static_cast<size_t>(h >> 32 ^ h) & mask; x->slots[i].seq; i = (i + 1) & mask) {
        const CallSlot& s = x->slots[i];
        if (s.hash == h && (!found || s.seq < found_seq) && test(s.call)) found = s.call, found_seq = s.seq;
    }
    return found;
}

// The first call of the list that passes the test.
template <typename Test>
Node* first_listed(const List* calls, Test test) {
    for (const List* c = calls; c; c = c->next) {
        Node* n = as_node(lfirst(c));
        if (n && test(n)) return n;
    }
    return nullptr;
}

}  // namespace

CallsScope::CallsScope() { ++t_scopes.depth; }

CallsScope::~CallsScope() {
    if (--t_scopes.depth == 0) t_scopes.indexes.clear();
}

ExprOp* find_call_op(Query* q, const char* text, Expr* left, Expr* right, Expr* third, const Operator* op) {
    auto equal = [&](Node* c) {
        if (!is_a<ExprOp>(c)) return false;
        const ExprOp* o = as_a<ExprOp>(c);
        return (!op || o->op == op) && same_operand(o->lexpr, as_node(left)) && same_operand(o->rexpr, as_node(right)) &&
               same_operand(o->third, as_node(third)) && cata_name_eq(o->opname, text);
    };
    const CallsIndex* x = index_of(q);
    Node* n = x ? first_with(x, op_hash(text, as_node(left), as_node(right), as_node(third)), equal)
                : first_listed(q->calls, equal);
    return n ? as_a<ExprOp>(n) : nullptr;
}

ExprBool* find_call_bool(Query* q, uint32_t tag, const Expr* l, const Expr* r) {
    const Node* a = as_node(const_cast<Expr*>(l));
    const Node* b = as_node(const_cast<Expr*>(r));
    auto equal = [&](Node* c) {
        if (tag_of(c) != tag) return false;
        const ExprBool* e = static_cast<const ExprBool*>(static_cast<const void*>(c));
        return (e->lexpr == a && e->rexpr == b) || (e->lexpr == b && e->rexpr == a);
    };
    const CallsIndex* x = index_of(q);
    Node* n = x ? first_with(x, bool_hash(tag, a, b), equal) : first_listed(q->calls, equal);
    return n ? static_cast<ExprBool*>(static_cast<void*>(n)) : nullptr;
}

}  // namespace zv::sql
