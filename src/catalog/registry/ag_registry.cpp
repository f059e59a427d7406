// Preparation and resolution of the aggregate registry: the lines of
// ag_rows.cpp become Aggre rows numbered in table order, each with the
// routines of the value type's row of the same name and argument type.
#include "catalog/registry/ag_registry.h"

#include <cstring>
#include <iterator>

#include "catalog/registry/ag_rows.h"
#include "catalog/registry/mt_registry.h"
#include "catalog/registry/body_rows.h"
#include "runtime/error.h"
#include "runtime/setup.h"
#include "runtime/zv_assert.h"
#include "types/type_conver.h"
#include "types/type_table.h"

namespace zv::catalog {

namespace {

// A row's position ties everything together: row i has id i + 1 and its types at aggr_types[i].
Aggre buildin_aggrs[BUILDIN_AGGR_COUNT];
const TType* aggr_types[BUILDIN_AGGR_COUNT][2];  // argument, result

[[noreturn]] void raise_no_support() { rk_throw(LV_ERROR, ERR_NO_SUPPORT); }
// One stub per routine, as the signatures differ. An aggregate without a body can thus still be
// looked up, and the error comes only when one of its routines runs.
void init_not_supported(void*) { raise_no_support(); }
void step_not_supported(void*, ZVVar*) { raise_no_support(); }
void final_not_supported(void*) { raise_no_support(); }
void merge_not_supported(void*, const void*) { raise_no_support(); }
void result_not_supported(void*, ZVVar*) { raise_no_support(); }

const TType* builtin_type(uint8_t id) {
    const TType* t = type_by_id(static_cast<TypeID>(id));
    ZV_ASSERT(t && t->name);
    return t;
}

// The index comes from the address, so a must point into buildin_aggrs itself; a copy of a row
// fails the assertion.
int row_index(const Aggre* a) {
    ZV_ASSERT(a >= std::begin(buildin_aggrs) && a < std::end(buildin_aggrs));
    return static_cast<int>(a - buildin_aggrs);
}

// Both names must match exactly, case included; null when no value type has such a row.
const Aggre* value_type_row(const char* name, const char* arg) {
    for (const TypeRows& rows : builtin_body_rows())
        for (int i = 0; i < rows.aggr_count; ++i)
            if (!std::strcmp(rows.aggrs[i].name, name) && !std::strcmp(rows.aggrs[i].arg, arg)) return &rows.aggrs[i];
    return nullptr;
}

// Folds case whatever the catalog setting, unlike catalog_name_equal, which follows
// g_cata_fold_case.
bool ascii_equal_folded(const char* a, const char* b) { return !mthd_name_cmp(a, b, true); }
bool catalog_name_equal(const char* a, const char* b) { return !mthd_name_cmp(a, b, g_cata_fold_case); }

}  // namespace

const Aggre agg_not_supported_row = {"", "", "", init_not_supported, step_not_supported, final_not_supported,
                                     merge_not_supported, result_not_supported, 0, 0};

void init_buildin_aggrs() {
    for (int i = 0; i < BUILDIN_AGGR_COUNT; ++i) {
        const AgLine& l = ag_lines[i];
        // The types come first because the argument type's name is half of the key that finds the
        // body.
        aggr_types[i][0] = builtin_type(l.arg);
        aggr_types[i][1] = builtin_type(l.result);
        const Aggre* body = value_type_row(l.name, aggr_types[i][0]->name);
        if (!body) body = &agg_not_supported_row;
        // Names, state size and id come from the registry line; only the five routines are taken
        // from the body.
        buildin_aggrs[i] = Aggre{l.name,     aggr_types[i][0]->name, aggr_types[i][1]->name, body->init,
                                 body->step, body->final,            body->merge,            body->result_fn,
                                 l.state_size, i + 1};
    }
}

const Aggre* get_aggregate(const char* name, const TType* type) {
    ZV_ASSERT(buildin_aggrs[0].name);  // prepared at start-up
    if (!type || !name) return nullptr;
    // COUNT takes any argument type, so it is settled before types are compared. This relies on
    // its line being the first of ag_lines.
    if (ascii_equal_folded(name, "COUNT")) return &buildin_aggrs[0];
    // An exact match is sought over the whole table first, so an earlier row that is merely
    // convertible cannot win over it.
    for (const Aggre& a : buildin_aggrs)
        if (catalog_name_equal(a.name, name) && catalog_name_equal(a.arg, type->name)) return &a;
    // Here the first convertible row wins, so the order of ag_lines decides which overload a type
    // without its own row gets.
    for (const Aggre& a : buildin_aggrs)
        if (catalog_name_equal(a.name, name) && can_convert(type, aggr_types[row_index(&a)][0])) return &a;
    return nullptr;
}

// Ids start at 1: id 1 is buildin_aggrs[0], and id 0 fails the assertion.
const Aggre* get_aggregate(int32_t id) {
    ZV_ASSERT(id >= 1 && id <= BUILDIN_AGGR_COUNT);
    return &buildin_aggrs[id - 1];
}

int32_t buildin_aggr_count() { return BUILDIN_AGGR_COUNT; }

const TType* aggr_arg_type(const Aggre* a) { return aggr_types[row_index(a)][0]; }
const TType* aggr_result_type(const Aggre* a) { return aggr_types[row_index(a)][1]; }

}  // namespace zv::catalog
