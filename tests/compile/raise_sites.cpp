// Raise sites the compiler must refuse, one per ZV_CASE (0: sites that fit
// and must compile). Compiled by the RaiseCheck tests with -fsyntax-only.
#include "runtime/error.h"

using namespace zv::runtime;

void raise_sites() {
#if ZV_CASE == 0
    rk_raise(LV_ERROR, ERR_TAB_NO_EXIST, "t1");
    rk_throw(LV_ERROR, ERR_FIELD_EXIST1, "r", "c1");
    SetErr(LV_ERROR, ERR_DATA_FORMAT, 3);
    add_parse_error(ERR_UNEXPECTED_SYMBOL, "x");
    rk_raise(LV_RERAISE, NO_ERR);
#elif ZV_CASE == 1
    rk_throw(LV_ERROR, ERR_TAB_NO_EXIST);  // an argument missing
#elif ZV_CASE == 2
    rk_raise(LV_ERROR, ERR_TAB_NO_EXIST, 42);  // a number for %s
#elif ZV_CASE == 3
    SetErr(LV_ERROR, ERR_DATA_FORMAT, "3");  // a text for %d
#elif ZV_CASE == 4
    add_parse_error(ERR_UNEXPECTED_SYMBOL, "x", "y");  // one too many
#elif ZV_CASE == 5
    rk_throw(LV_ERROR, 963);  // a bare row number
#endif
}
