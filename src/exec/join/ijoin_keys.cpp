/*
 * Evaluates key expressions on the current row and keeps copies of the values as B-tree search
 * keys. build fills a new field vector and a Key pointing into it; add and add_range list the
 * pointers only once the whole key or range exists. Appending to a deque does not move its
 * elements, so listed pointers stay valid as the batch grows.
 */
#include "exec/join/ijoin_keys.h"

#include "exec/eval/expr.h"

namespace zv::exec {

KeyBatch::~KeyBatch() {
    for (std::vector<KeyField>& f : fields_)
        for (KeyField& k : f) var_release(&k.value);
}

void KeyBatch::drop_last() {
    for (KeyField& k : fields_.back()) var_release(&k.value);
    fields_.pop_back();
}

const Key* KeyBatch::build(Eval* const* exprs, int32_t open, char* state) {
    std::vector<KeyField>& f = fields_.emplace_back(static_cast<size_t>(n_));
    for (int32_t i = 0; i < n_; ++i) {
        if (!exprs[i]) {
            f[i].bound = open;
            continue;
        }
        ZVVar v{};
        compute_expr(exprs[i], &v, state);
        const bool null = var_is_null(&v);
        if (!null) SetStrVar(&f[i].value, var_data(&v), var_len(&v));
        var_release(&v);
        if (null) {
            drop_last();
            return nullptr;
        }
        f[i].type = exprs[i]->result_type;
    }
    return &keys_.emplace_back(Key{n_, f.data()});
}

bool KeyBatch::add(Eval* const* exprs, char* state) {
    const Key* k = build(exprs, 0, state);
    if (k) list_.push_back(k);
    return k;
}

bool KeyBatch::add_range(Eval* const* lows, Eval* const* highs, char* state) {
    const Key* lo = build(lows, -1, state);
    if (!lo) return false;
    const Key* hi = build(highs, 1, state);
    if (!hi) {
        // The failed build has already dropped the high end's fields, so the last entries left are
        // the low end's; removing them keeps fields_ and keys_ in step.
        keys_.pop_back();
        drop_last();
        return false;
    }
    list_.push_back(lo);
    highs_.push_back(hi);
    return true;
}

}  // namespace zv::exec
