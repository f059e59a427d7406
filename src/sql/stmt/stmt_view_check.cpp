/*
 * Points the thread's new_row at the written row while the view's condition is evaluated, then
 * puts the earlier pointer back.
 */
#include "sql/stmt/stmt_view_check.h"

#include "exec/eval/expr.h"
#include "runtime/error.h"
#include "runtime/thd.h"

namespace zv::sql {

void check_view_cond(const Eval* cond, const Record* row, char* state) {
    if (!cond) return;
    Thd* thd = curr_thd();
    struct Restore {
        Thd* t;
        void* saved;
        // Puts back the saved pointer rather than null, so a NEW row already set by a caller is
        // still there afterwards.
        ~Restore() { t->new_row = saved; }
    } restore{thd, thd->new_row};
    thd->new_row = const_cast<Record*>(row);
    if (!filter_passes(cond, state)) rk_throw(LV_ERROR, ERR_VIEW_CHECK_FAIL);
}

}  // namespace zv::sql
