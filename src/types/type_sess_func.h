// The built-ins over the session's named variables: SET_IVAR, SET_DVAR,
// SET_FVAR, SET_SVAR (true once stored, false for a NULL name or without a
// session), GET_IVAR, GET_DVAR, GET_FVAR (NULL for a NULL or unknown name,
// or a variable another setter's type wrote last), GET_SVAR (the empty
// text in those cases) and CLR_VARS. Values live in the session's memory
// for as long as the session; names ignore the case of A-Z. Rows from
// get_sess_func_rows().
#pragma once

#include "types/type_var.h"

namespace zv::types {

TypeRows get_sess_func_rows();

}  // namespace zv::types
