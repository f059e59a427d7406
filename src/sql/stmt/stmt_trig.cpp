#include "sql/stmt/stmt_trig.h"

#include "access/table/table.h"
#include "runtime/upcall.h"

namespace zv::sql {

void fire_stmt_triggers(const Table* t, int32_t event, int32_t time) {
    // Most tables have no triggers: a test, not a call.
    if (t->trig_num) up_or_unsupported(g_pl_up.fire_stmt_triggers)(t, event, time);
}

}  // namespace zv::sql
