// Resolution of an operator symbol and operand types to a registry row:
// the rows of the symbol are found by bisection over the ordered registry,
// then each is scored on its two operands and the best one wins.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "catalog/registry/op_internal.h"
#include "catalog/registry/op_registry.h"
#include "runtime/error.h"
#include "runtime/zv_assert.h"
#include "types/type_conver.h"

namespace zv::catalog {

namespace {

signed char fold(char c) { return static_cast<signed char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c); }

// 100 when the row's type is the very descriptor passed (two missing left
// operands count as equal), else the score of an implicit conversion of the
// passed type to the row's, 0 when there is none; a row with one operand
// at 0 does not fit.
int operand_score(const TType* row_type, const TType* passed) {
    if (row_type == passed) return 100;
    return get_conver_core(passed, row_type);
}

}  // namespace

int op_symbol_cmp(const char* a, const char* b) {
    for (;; ++a, ++b) {
        const signed char x = fold(*a), y = fold(*b);
        // A symbol that ends first sorts first, whatever byte the other has.
        if (!x || !y) return x ? 1 : y ? -1 : 0;
        if (x != y) return x - y;
    }
}

namespace {

// The last resolutions of this thread: analysis resolves the same few
// symbols over the same types again and again, each a search of up to some
// hundred rows. Types are compared by descriptor and id, symbols up to 7
// bytes as folded.
struct Resolved {
    uint32_t gen = 0;
    char symbol[8] = {};
    const TType* left = nullptr;
    const TType* right = nullptr;
    TypeID left_id = TypeID::None;
    TypeID right_id = TypeID::None;
    const Operator* op = nullptr;
};
constexpr size_t RESOLVED_SLOTS = 64;
thread_local Resolved t_resolved[RESOLVED_SLOTS];

// The folded symbol in 8 bytes, or false when it does not fit.
bool folded_symbol(const char* symbol, char out[8]) {
    size_t n = 0;
    for (; symbol[n]; ++n) {
        if (n == 7) return false;
        out[n] = fold(symbol[n]);
    }
    std::fill(out + n, out + 8, '\0');
    return true;
}

Resolved& slot_of(const char sym[8], const TType* left, const TType* right) {
    uint64_t h = 0;
    std::memcpy(&h, sym, 8);
    h ^= reinterpret_cast<uintptr_t>(left) * 0x9E3779B97F4A7C15ull;
    h ^= reinterpret_cast<uintptr_t>(right) * 0xC2B2AE3D27D4EB4Full;
    return t_resolved[(h ^ h >> 29) % RESOLVED_SLOTS];
}

TypeID id_of(const TType* t) { return t ? t->type_id : TypeID::None; }

const Operator* search_operator(const char* symbol, const TType* left, const TType* right);

}  // namespace

const Operator* get_operator(const char* symbol, const TType* left, const TType* right) {
    ZV_ASSERT(buildin_ops[0].symbol);  // prepared at start-up
    char sym[8];
    if (!folded_symbol(symbol, sym)) return search_operator(symbol, left, right);
    Resolved& r = slot_of(sym, left, right);
    const uint32_t gen = buildin_ops_gen.load(std::memory_order_relaxed);
    if (r.gen == gen && r.left == left && r.right == right && r.left_id == id_of(left) &&
        r.right_id == id_of(right) && std::memcmp(r.symbol, sym, 8) == 0)
        return r.op;
    const Operator* op = search_operator(symbol, left, right);
    r = Resolved{gen, {}, left, right, id_of(left), id_of(right), op};
    std::memcpy(r.symbol, sym, 8);
    return op;
}

namespace {

const Operator* search_operator(const char* symbol, const TType* left, const TType* right) {
    auto before = [&](const Operator& op) { return op_symbol_cmp(op.symbol, symbol) < 0; };
    const Operator* first = std::partition_point(std::begin(buildin_ops), std::end(buildin_ops), before);
    const Operator* best = nullptr;
    int best_score = 0;
    for (const Operator* op = first; op != std::end(buildin_ops) && !op_symbol_cmp(op->symbol, symbol); ++op) {
        const int l = operand_score(op->types[0], left);
        const int r = operand_score(op->types[1], right);
        if (l <= 0 || r <= 0) continue;
        // Only a strictly better score replaces: among equals the first row
        // in registry order stays.
        if (l + r > best_score) best = op, best_score = l + r;
        // Both operands the row's very types: no later row scores higher.
        if (best_score == 200) break;
    }
    return best;
}

}  // namespace

const Operator* need_operator(const char* symbol, const TType* left, const TType* right) {
    const Operator* op = get_operator(symbol, left, right);
    if (!op) rk_throw(LV_ERROR, ERR_OP_NO_EXIST, left ? left->name : "", symbol, right ? right->name : "");
    return op;
}

}  // namespace zv::catalog
