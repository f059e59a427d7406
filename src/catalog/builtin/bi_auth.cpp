/*
 * Answers privilege and role-membership questions asked from SQL, returning BOOLEAN or NULL. The
 * two CHECK_AUTH forms differ only in their last two arguments, numbers or words; both reduce them
 * to a numeric kind and code and meet in answer, which puts the question for the thread's session.
 * IS_ROLE_MEMBER works on the two ids it is given and takes just the database from the thread. A
 * NULL id makes the result NULL before anything is looked up.
 */
#include "catalog/builtin/bi_auth.h"

#include <cctype>
#include <cstring>
#include <iterator>
#include <string_view>

#include "catalog/auth/auth_cache.h"
#include "catalog/auth/auth_check.h"
#include "runtime/thd.h"

namespace zv::catalog {

namespace {

// The object-type keywords of the text form, tried in this order; a name
// selects the first keyword it is a case-insensitive prefix of.
struct KindWord {
    const char* word;
    int8_t kind;
};
// Order decides between keywords that share a beginning: "S" gives SEQ (8) while "SC" gives SCHEMA
// (4), and "DB" gives 1 while "DBL" gives 12. With DBLINK ahead of DB, "DB" would select 12.
constexpr KindWord kind_words[] = {
    {"TAB", 5},  {"VIEW", 9},    {"PROC", 7},   {"PACK", 18},   {"SEQ", 8},          {"UDT", 19},  {"DB", 1},
    {"SCHEMA", 4}, {"SPACE", 2}, {"TRIG", 11}, {"DBLINK", 12}, {"REPLICATION", 13}, {"JOB", 22},
};

int8_t kind_of(std::string_view name) {
    if (name.empty()) return 0;
    for (const KindWord& k : kind_words) {
        const std::string_view word = k.word;
        if (name.size() > word.size()) continue;
        bool prefix = true;
        // The keywords are stored in upper case, so only the name's letter is converted. The cast
        // keeps bytes above 127 from reaching toupper as negative values, which is undefined.
        for (size_t i = 0; i < name.size() && prefix; ++i)
            prefix = std::toupper(static_cast<unsigned char>(name[i])) == word[i];
        if (prefix) return k.kind;
    }
    return 0;
}

// The authority code of a name's first letter; 0 (any privilege) for
// any other letter, an empty name or NULL.
int32_t code_of(std::string_view name) {
    if (name.empty()) return 0;
    // Only the first letter counts, so "s" and "SELECT" both give 28.
    switch (std::toupper(static_cast<unsigned char>(name[0]))) {
        case 'I': return 1;
        case 'W': return 2;
        case 'D': return 3;
        case 'F':
        case 'X': return 4;
        case 'C': return 6;
        case 'G': return 19;
        case 'A': return 27;
        case 'S': return 28;
        case 'U': return 29;
        default: return 0;
    }
}

int32_t int_or_zero(ZVVar* v) { return var_is_null(v) ? 0 : var_get<int32_t>(v); }

std::string_view text_of(ZVVar* v) {
    return var_is_null(v) ? std::string_view() : std::string_view(var_data(v), var_len(v));
}

// The check itself, for the thread's session in its current database.
void answer(ZVVar* args, int8_t kind, int32_t code, ZVVar* result) {
    const Thd* t = curr_thd();
    const int32_t db = static_cast<int32_t>(t->db_id);
    // The ids are read without a null test, so callers must run any_id_null first.
    const int32_t obj = var_get<int32_t>(&args[0]), schema = var_get<int32_t>(&args[1]),
                  owner = var_get<int32_t>(&args[2]);
    // Words "TAB" and "S" arrive as kind 5 and code 28 and test that one privilege; "TAB" and "Z"
    // arrive with code 0 and take the any-privilege branch.
    const bool yes = code == 0 ? sys_check_any_auth(db, t->session, obj, schema, owner, kind)
                               : sys_check_auth(db, t->session, obj, schema, owner, kind, code);
    var_set_bool(result, yes ? BOOL_TRUE : BOOL_FALSE);
}

bool any_id_null(ZVVar* args) { return var_is_null(&args[0]) || var_is_null(&args[1]) || var_is_null(&args[2]); }

void chk_auth1(ZVVar* args, ZVVar* result) {
    if (any_id_null(args)) return var_set_null(result);
    // A NULL kind or code does not make the result NULL; it counts as 0.
    answer(args, static_cast<int8_t>(int_or_zero(&args[3])), int_or_zero(&args[4]), result);
}

void chk_auth(ZVVar* args, ZVVar* result) {
    if (any_id_null(args)) return var_set_null(result);
    answer(args, kind_of(text_of(&args[3])), code_of(text_of(&args[4])), result);
}

void check_role_member(ZVVar* args, ZVVar* result) {
    if (var_is_null(&args[0]) || var_is_null(&args[1])) return var_set_null(result);
    const int32_t db = static_cast<int32_t>(curr_thd()->db_id);
    const bool yes = is_role_member(db, var_get<int32_t>(&args[1]), var_get<int32_t>(&args[0]));
    var_set_bool(result, yes ? BOOL_TRUE : BOOL_FALSE);
}

// Parameter lists are linked from first to last, so the tails are defined first. A node has one
// successor, hence separate INTEGER nodes for the list ending in CHAR: p_i1c, p_i2c, p_i3c, p_c1,
// p_c2.
const MethodParam p_c2{"CHAR", nullptr};
const MethodParam p_c1{"CHAR", &p_c2};
const MethodParam p_i5{"INTEGER", nullptr};
const MethodParam p_i4{"INTEGER", &p_i5};
const MethodParam p_i3{"INTEGER", &p_i4};
const MethodParam p_i3c{"INTEGER", &p_c1};
const MethodParam p_i2{"INTEGER", &p_i3};
const MethodParam p_i2c{"INTEGER", &p_i3c};
const MethodParam p_i1{"INTEGER", &p_i2};
const MethodParam p_i1c{"INTEGER", &p_i2c};
const MethodParam p_r2{"INTEGER", nullptr};
const MethodParam p_r1{"INTEGER", &p_r2};

Method mthds[] = {
    {"CHECK_AUTH", "BOOLEAN", 5, &p_i1, chk_auth1, 0},
    {"CHECK_AUTH", "BOOLEAN", 5, &p_i1c, chk_auth, 0},
    {"IS_ROLE_MEMBER", "BOOLEAN", 2, &p_r1, check_role_member, 0},
};

}  // namespace

TypeRows get_auth_func_rows() { return TypeRows{nullptr, 0, mthds, static_cast<int>(std::size(mthds)), nullptr, 0}; }

}  // namespace zv::catalog
