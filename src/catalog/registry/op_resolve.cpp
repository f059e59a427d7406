// Resolution of an operator symbol and operand types to a registry row:
// the rows of the symbol are found by bisection over the ordered registry,
// then each is scored on its two operands and the best one wins.
#include <algorithm>
#include <iterator>

#include "catalog/registry/op_internal.h"
#include "catalog/registry/op_registry.h"
#include "runtime/error.h"
#include "runtime/zv_assert.h"
#include "types/type_conver.h"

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

const Operator* get_operator(const char* symbol, const TType* left, const TType* right) {
    ZV_ASSERT(buildin_ops[0].symbol);  // prepared at start-up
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

const Operator* need_operator(const char* symbol, const TType* left, const TType* right) {
    const Operator* op = get_operator(symbol, left, right);
    if (!op) rk_throw(LV_ERROR, ERR_OP_NO_EXIST, left ? left->name : "", symbol, right ? right->name : "");
    return op;
}
