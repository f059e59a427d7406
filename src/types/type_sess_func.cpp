#include "types/type_sess_func.h"

#include <iterator>

#include "runtime/error.h"
#include "runtime/thd.h"
#include "types/type_sess_var.h"

namespace zv::types {

namespace {

DBC* session() { return curr_thd()->session; }

// The variable named by the first argument, made or emptied; null for a
// NULL name or without a session.
SessVar* variable_to_set(ZVVar* args) {
    DBC* s = session();
    if (!s || var_is_null(&args[0])) return nullptr;
    return create_session_var(s, var_data(&args[0]), static_cast<int>(var_len(&args[0])));
}

// The variable of that name written last as type letter, or null.
const SessVar* variable_to_get(ZVVar* args, uint8_t type) {
    DBC* s = session();
    if (!s || var_is_null(&args[0])) return nullptr;
    const SessVar* v = get_session_var(s, var_data(&args[0]), static_cast<int>(var_len(&args[0])));
    return v && v->type == type ? v : nullptr;
}

// A number is inline: the head copy holds it (or NULL).
template <uint8_t TYPE>
void set_number(ZVVar* args, ZVVar* result) {
    SessVar* v = variable_to_set(args);
    if (!v) return var_set_bool(result, BOOL_FALSE);
    v->type = TYPE;
    if (var_is_null(&args[1])) var_set_null(&v->value);
    else var_set_fixed(&v->value, var_data(&args[1]), var_len(&args[1]));
    var_set_bool(result, BOOL_TRUE);
}

// The bytes go to the variable's own buffer in the session's memory.
void set_svar(ZVVar* args, ZVVar* result) {
    // Objects of stored code cannot be copied until that runtime exists.
    if (args[1].len & VAR_OBJ) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    SessVar* v = variable_to_set(args);
    if (!v) return var_set_bool(result, BOOL_FALSE);
    v->type = 'S';
    if (var_is_null(&args[1])) {
        var_set_null(&v->value);
    } else {
        MemSwitch in(session()->mem);
        SetStrVar(&v->value, var_data(&args[1]), var_len(&args[1]));
    }
    var_set_bool(result, BOOL_TRUE);
}

// The result shares the variable's value; it never owns it.
template <uint8_t TYPE>
void get_number(ZVVar* args, ZVVar* result) {
    const SessVar* v = variable_to_get(args, TYPE);
    if (!v) return var_set_null(result);
    var_head_copy(result, &v->value);
}

void get_svar(ZVVar* args, ZVVar* result) {
    var_release_obj(result);
    const SessVar* v = variable_to_get(args, 'S');
    if (!v) return SetStrVar(result, "", 0);
    var_head_copy(result, &v->value);
}

void clr_vars(ZVVar*, ZVVar* result) {
    if (DBC* s = session()) del_all_session_var(s);
    var_set_bool(result, BOOL_TRUE);
}

const MethodParam p_c{"CHAR", nullptr};
const MethodParam p_i{"INTEGER", nullptr}, p_ci{"CHAR", &p_i};
const MethodParam p_d{"DOUBLE", nullptr}, p_cd{"CHAR", &p_d};
const MethodParam p_f{"FLOAT", nullptr}, p_cf{"CHAR", &p_f};
const MethodParam p_cc{"CHAR", &p_c};

Method mthds[] = {
    {"SET_IVAR", "BOOLEAN", 2, &p_ci, set_number<'I'>, 0},
    {"SET_DVAR", "BOOLEAN", 2, &p_cd, set_number<'R'>, 0},
    {"SET_FVAR", "BOOLEAN", 2, &p_cf, set_number<'F'>, 0},
    {"SET_SVAR", "BOOLEAN", 2, &p_cc, set_svar, 0},
    {"GET_IVAR", "INTEGER", 1, &p_c, get_number<'I'>, 0},
    {"GET_DVAR", "DOUBLE", 1, &p_c, get_number<'R'>, 0},
    {"GET_FVAR", "FLOAT", 1, &p_c, get_number<'F'>, 0},
    {"GET_SVAR", "CHAR", 1, &p_c, get_svar, 0},
    {"CLR_VARS", "BOOLEAN", 0, nullptr, clr_vars, 0},
};

}  // namespace

TypeRows get_sess_func_rows() { return TypeRows{nullptr, 0, mthds, static_cast<int>(std::size(mthds)), nullptr, 0}; }

}  // namespace zv::types
