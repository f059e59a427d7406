// Preparation and resolution of the function registry. init_buildin_mthds
// turns the lines of mt_rows.cpp into Method rows: the lines are put in
// order by name (stable, so the rows of one name keep their written order)
// and numbered; each row gets its parameter list and type descriptors;
// each row gets the value type's routine of the same name and types, or
// op_not_supported. get_method finds the rows of a name by bisection and
// scores each on its arguments.
#include "catalog/registry/mt_registry.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <numeric>

#include "catalog/registry/mt_rows.h"
#include "catalog/registry/op_registry.h"
#include "catalog/registry/body_rows.h"
#include "runtime/error.h"
#include "runtime/node_list.h"
#include "runtime/setup.h"
#include "runtime/zv_assert.h"
#include "types/type_conver.h"
#include "types/type_table.h"

namespace zv::catalog {

namespace {

Method buildin_mthds[BUILDIN_MTHD_COUNT];
MethodParam mthd_params[BUILDIN_MTHD_COUNT][MTHD_PARAM_MAX];
// Per row: the result descriptor, then one per parameter.
const TType* mthd_types[BUILDIN_MTHD_COUNT][1 + MTHD_PARAM_MAX];
// The case rule the rows were ordered under; lookups must use the same.
bool order_folded;

const TType* builtin_type(uint8_t id) {
    const TType* t = type_by_id(static_cast<TypeID>(id));
    ZV_ASSERT(t && t->name);
    return t;
}

int row_index(const Method* m) {
    ZV_ASSERT(m >= std::begin(buildin_mthds) && m < std::end(buildin_mthds));
    return static_cast<int>(m - buildin_mthds);
}

void order_and_number() {
    int order[BUILDIN_MTHD_COUNT];
    std::iota(std::begin(order), std::end(order), 0);
    std::stable_sort(std::begin(order), std::end(order), [](int a, int b) {
        return mthd_name_cmp(mt_lines[a].name, mt_lines[b].name, order_folded) < 0;
    });
    for (int i = 0; i < BUILDIN_MTHD_COUNT; ++i) {
        const MtLine& l = mt_lines[order[i]];
        int n = 0;
        mthd_types[i][0] = builtin_type(l.result);
        for (; n < MTHD_PARAM_MAX && l.params[n]; ++n) {
            mthd_types[i][1 + n] = builtin_type(l.params[n]);
            mthd_params[i][n] = MethodParam{mthd_types[i][1 + n]->name, nullptr};
            if (n) mthd_params[i][n - 1].next = &mthd_params[i][n];
        }
        buildin_mthds[i] =
            Method{l.name, mthd_types[i][0]->name, n, n ? mthd_params[i] : nullptr, op_not_supported, i + 1};
    }
}

bool same_signature(const Method& a, const Method& b) {
    if (std::strcmp(a.name, b.name) || std::strcmp(a.result, b.result) || a.param_count != b.param_count) return false;
    for (const MethodParam *p = a.params, *q = b.params; p; p = p->next, q = q->next)
        if (std::strcmp(p->type, q->type)) return false;
    return true;
}

// The value types' own rows, whose routines are the registry's bodies.
void bind_bodies() {
    for (const TypeRows& rows : builtin_body_rows()) {
        for (int i = 0; i < rows.mthd_count; ++i)
            for (Method& m : buildin_mthds)
                if (m.fn == op_not_supported && same_signature(m, rows.mthds[i])) m.fn = rows.mthds[i].fn;
    }
}

signed char fold(char c) { return static_cast<signed char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c); }

// The score of one argument against one parameter; 0 drops the row.
int arg_score(const TType* param, const TType* arg) {
    ZV_ASSERT(arg);
    if (arg->type_id == param->type_id) return 100;
    if (arg->type_id == TypeID::Null) return 10;
    return std::max(get_conver_core(arg, param), 0);
}

}  // namespace

int mthd_name_cmp(const char* a, const char* b, bool folded) {
    for (;; ++a, ++b) {
        const signed char x = folded ? fold(*a) : static_cast<signed char>(*a);
        const signed char y = folded ? fold(*b) : static_cast<signed char>(*b);
        // A name that ends first sorts first, whatever byte the other has.
        if (!x || !y) return x ? 1 : y ? -1 : 0;
        if (x != y) return x - y;
    }
}

void init_buildin_mthds() {
    order_folded = g_cata_fold_case;
    order_and_number();
    bind_bodies();
}

const Method* get_method(const char* name, const List* args) {
    ZV_ASSERT(buildin_mthds[0].name);  // prepared at start-up
    if (!name) return nullptr;
    auto before = [&](const Method& m) { return mthd_name_cmp(m.name, name, order_folded) < 0; };
    const Method* first = std::partition_point(std::begin(buildin_mthds), std::end(buildin_mthds), before);
    int argc = 0;
    for (const List* a = args; a; a = lnext(a)) ++argc;
    const Method* best = nullptr;
    int best_score = 0, best_count = 0;
    for (const Method* m = first; m != std::end(buildin_mthds) && !mthd_name_cmp(m->name, name, order_folded); ++m) {
        if (m->param_count != argc) continue;
        const TType* const* types = mthd_types[row_index(m)];
        int score = 1, i = 1;
        for (const List* a = args; a && score; a = lnext(a), ++i) {
            const int s = arg_score(types[i], static_cast<const TType*>(lfirst(a)));
            score = s ? score + s : 0;
        }
        if (!score) continue;
        if (score > best_score) best = m, best_score = score, best_count = 1;
        else if (score == best_score) ++best_count;
    }
    if (best_count > 1) rk_throw(LV_ERROR, ERR_MTHD_AMBIGUOUS, name);
    return best;
}

const Method* get_method(int32_t id) {
    ZV_ASSERT(id >= 1 && id <= BUILDIN_MTHD_COUNT);
    return &buildin_mthds[id - 1];
}

int32_t buildin_mthd_count() { return BUILDIN_MTHD_COUNT; }

const TType* mthd_result_type(const Method* m) { return mthd_types[row_index(m)][0]; }

const TType* mthd_param_type(const Method* m, int i) {
    ZV_ASSERT(i >= 0 && i < m->param_count);
    return mthd_types[row_index(m)][1 + i];
}

}  // namespace zv::catalog
