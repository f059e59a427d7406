/*
 * Both checks read one global set of hooks, null at start; testing for null first refuses an
 * unbound hook instead of calling it.
 */
#include "catalog/builtin/bi_rights.h"

#include "runtime/error.h"

namespace zv::catalog {

BuiltinRights g_builtin_rights;

void need_admin_right() {
    if (!g_builtin_rights.is_admin || !g_builtin_rights.is_admin()) rk_throw(LV_ERROR, ERR_NO_AUTH);
}

void need_backup_right() {
    if (!g_builtin_rights.may_backup || !g_builtin_rights.may_backup()) rk_throw(LV_ERROR, ERR_NO_AUTH);
}

}  // namespace zv::catalog
