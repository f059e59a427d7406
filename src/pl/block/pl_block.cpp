// An anonymous block's run: compile, refuse on compile errors, run once.
// The image lives in the request's memory context and goes with it.
#include "pl/block/pl_block.h"

#include "pl/compile/pl_compile.h"
#include "pl/run/pl_exec.h"
#include "pl/run/pl_result_cursor.h"
#include "pl/run/pl_sql_plan.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/nodes/node_base.h"
#include "sql/nodes/sql_nodes.h"

namespace zv::pl {

void run_anon_block(Node* stmt) {
    Thd* thd = curr_thd();
    // Compiling may open catalog objects, which moves the thread's ids;
    // the block runs with the session's.
    const uint32_t user = thd->user_id, schema = thd->schema_id;
    Procedure* p = compile_routine(as_a<ProcDef>(stmt), thd->params, thd->param_count);
    thd->user_id = user;
    thd->schema_id = schema;
    if (thd->err.parse_errors) rk_throw(LV_ERROR, ERR_PL_COMPILE);
    // The plans its statements made go with it.
    struct Plans {
        Procedure* p;
        ~Plans() { release_sql_plans(p); }
    } plans{p};
    call_user_func(p, nullptr, 0);
    send_result_cursors();
}

}  // namespace zv::pl
