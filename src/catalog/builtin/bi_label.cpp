/*
 * Turns label texts into 64-bit label numbers and back for SQL calls. Each function takes the
 * calling thread's database, gives NULL early if there is none or an argument is NULL, then
 * resolves the policy name to an id for the label lookups. The method table at the end ties the
 * functions to their SQL names and parameter chains, and get_label_func_rows hands it out.
 */
#include "catalog/builtin/bi_label.h"

#include <cstring>
#include <iterator>
#include <string>

#include "catalog/auth/auth_label.h"
#include "catalog/auth/auth_policy.h"
#include "runtime/thd.h"

namespace zv::catalog {

namespace {

// A text argument up to its first zero byte, as the label lookups read it.
std::string text_of(ZVVar* v) {
    const char* p = var_data(v);
    // The cell's length bounds the scan, so a text without a zero byte is not read past its end.
    return std::string(p, strnlen(p, var_len(v)));
}

// The current database, 0 when the thread has none.
int32_t curr_db() { return static_cast<int32_t>(curr_thd()->db_id); }

bool any_null(ZVVar* args, int n) {
    for (int i = 0; i < n; ++i)
        if (var_is_null(&args[i])) return true;
    return false;
}

int32_t policy_of(int32_t db, ZVVar* arg) { return get_policy_id(db, text_of(arg).c_str()); }

void label_from_char(ZVVar* args, ZVVar* r) {
    const int32_t db = curr_db();
    // The NULL test comes before text_of and var_get read the cells.
    if (!db || any_null(args, 2)) return var_set_null(r);
    var_set<int64_t>(r, static_cast<int64_t>(str_to_label(db, policy_of(db, &args[0]), text_of(&args[1]).c_str())));
}

void label_to_char(ZVVar* args, ZVVar* r) {
    const int32_t db = curr_db();
    if (!db || any_null(args, 2)) return var_set_null(r);
    std::string text;
    // A label that cannot be written as text gives NULL, not an error.
    if (!label_to_str(db, policy_of(db, &args[0]), static_cast<uint64_t>(var_get<int64_t>(&args[1])), &text))
        return var_set_null(r);
    SetStrVar(r, text.data(), static_cast<uint32_t>(text.size()));
}

void label_str_cmp(ZVVar* args, ZVVar* r) {
    const int32_t db = curr_db();
    if (!db || any_null(args, 3)) return var_set_null(r);
    const int32_t p = policy_of(db, &args[0]);
    const uint64_t a = str_to_label(db, p, text_of(&args[1]).c_str());
    const uint64_t b = str_to_label(db, p, text_of(&args[2]).c_str());
    var_set<int32_t>(r, label_cmp(a, b));
}

void my_label(ZVVar* args, ZVVar* r) {
    const int32_t db = curr_db();
    if (!db || any_null(args, 1)) return var_set_null(r);
    const int32_t p = policy_of(db, &args[0]);
    // Policy id 0 skips the user lookup and gives label 0, not NULL.
    const uint64_t label = p ? get_user_policy(db, static_cast<int32_t>(curr_thd()->user_id), p) : 0;
    var_set<int64_t>(r, static_cast<int64_t>(label));
}

// The chains share their tails: starting at p_c1 gives three CHARs, at p_c2 two, at p_c3 one.
const MethodParam p_c3{"CHAR", nullptr};
const MethodParam p_c2{"CHAR", &p_c3};
const MethodParam p_c1{"CHAR", &p_c2};
const MethodParam p_l2{"BIGINT", nullptr};
const MethodParam p_cl{"CHAR", &p_l2};

// Each row's count equals the length of its chain and the n its function passes to any_null.
Method mthds[] = {
    {"LABEL_FROM_CHAR", "BIGINT", 2, &p_c2, label_from_char, 0},
    {"LABEL_STR_CMP", "INTEGER", 3, &p_c1, label_str_cmp, 0},
    {"LABEL_TO_CHAR", "CHAR", 2, &p_cl, label_to_char, 0},
    {"MY_LABEL", "BIGINT", 1, &p_c3, my_label, 0},
};

}  // namespace

TypeRows get_label_func_rows() { return TypeRows{nullptr, 0, mthds, static_cast<int>(std::size(mthds)), nullptr, 0}; }

}  // namespace zv::catalog
