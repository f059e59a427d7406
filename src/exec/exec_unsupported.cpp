// The named paths of what waits for a later subsystem.
#include "exec/exec_unsupported.h"

#include "runtime/error.h"

namespace zv::exec {

void need_pl_runtime() { rk_throw(LV_ERROR, ERR_NO_SUPPORT); }
void need_catalog() { rk_throw(LV_ERROR, ERR_NO_SUPPORT); }
void need_cluster() { rk_throw(LV_ERROR, ERR_NO_SUPPORT); }
void need_index_cursor() { rk_throw(LV_ERROR, ERR_NO_SUPPORT); }

}  // namespace zv::exec
