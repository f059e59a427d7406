/*
 * Puts catalog damage on record: the trace line is written before the throw, and null arguments
 * become empty text.
 */
#include "catalog/table/cata_damage.h"

#include "runtime/error.h"
#include "runtime/trace.h"

namespace zv::catalog {

void raise_cata_damage(const char* table, const char* what) {
    const char* t = table ? table : "";
    const char* w = what ? what : "";
    reg_sys_trace("CATA_DAMAGE", "system table %s: %s", t, w);
    rk_throw(LV_ERROR, ERR_CATA_DAMAGED, t, w);
}

}  // namespace zv::catalog
