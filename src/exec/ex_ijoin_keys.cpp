/*
 * Computes the key expressions on the current row into a batch of index search keys, held as
 * copies the batch owns and frees.
 */
#include "exec/ex_ijoin_keys.h"

#include "exec/eval_expr.h"

KeyBatch::~KeyBatch() {
    for (std::vector<KeyField>& f : fields_)
        for (KeyField& k : f) var_release(&k.value);
}

bool KeyBatch::add(Eval* const* exprs, char* state) {
    std::vector<KeyField>& f = fields_.emplace_back(static_cast<size_t>(n_));
    for (int32_t i = 0; i < n_; ++i) {
        ZVVar v{};
        compute_expr(exprs[i], &v, state);
        const bool null = var_is_null(&v);
        if (!null) SetStrVar(&f[i].value, var_data(&v), var_len(&v));
        var_release(&v);
        if (null) {
            for (KeyField& k : f) var_release(&k.value);
            fields_.pop_back();
            return false;
        }
        f[i].type = exprs[i]->result_type;
    }
    // The deques keep earlier keys in place as they grow, so the pointers in list_ stay valid.
    list_.push_back(&keys_.emplace_back(Key{n_, f.data()}));
    return true;
}
