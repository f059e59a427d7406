/*
 * Runs a planned SELECT by pulling rows through its operator tree, and builds or inspects such
 * trees for tests. The operators and the target expressions share one state buffer per run, so
 * each row is turned into text before the next one is pulled.
 */
#include "plan_support/plan_run.h"

#include <exception>

#include "exec/eval/expr.h"
#include "exec/group/aggr.h"
#include "exec/exec_scan.h"
#include "exec/scan/tid_scan.h"
#include "runtime/thd.h"
#include "sql/plan/pl_stmt.h"
#include "types/type_conver.h"

using namespace zv::sql;

namespace {

std::string text_of(const ZVVar* v, uint32_t type) {
    if (var_is_null(v)) return "NULL";
    ZVVar src{}, out{};
    var_head_copy(&src, v);
    // A value that cannot be converted shows as "?" instead of ending the run.
    if (!convert_data(&src, static_cast<TypeID>(type), &out, TypeID::Char, -1)) return "?";
    std::string s(var_data(&out), var_len(&out));
    var_release(&out);
    return s;
}

std::vector<std::string> row_of(const SelectNode* s, char* state) {
    std::vector<std::string> row;
    for (int32_t i = 0; i < s->target_count; ++i) {
        ZVVar v{};
        compute_expr(s->targets[i].value, &v, state);
        row.push_back(text_of(&v, static_cast<uint32_t>(s->targets[i].type_id)));
        var_release(&v);
    }
    return row;
}

}  // namespace

TextRows run_select(const SelectNode* s) {
    // What the scans hold on the thread's resource list when an error cuts
    // the run short goes with it, as at the end of a server's task.
    struct ReleaseHeld {
        ~ReleaseHeld() {
            // An exception skips stop and clean below; on a normal return the count is ordinarily
            // 0 and nothing happens here.
            if (std::uncaught_exceptions() > 0) thd_release_res_items(curr_thd());
        }
    } release;
    char* state = static_cast<char*>(mc_alloc0(curr_mem(), s->state_size + 8));
    TextRows rows;
    // Without an operator tree there is exactly one row, which LIMIT 0 or any OFFSET removes.
    if (!s->root) {
        if (s->limit != 0 && s->offset == 0) rows.push_back(row_of(s, state));
        return rows;
    }
    s->root->init(state);
    if (s->root->begin(state)) {
        int64_t seen = 0;
        // LIMIT is tested before next, so no surplus row is pulled; a negative limit means none.
        // With OFFSET 2 and LIMIT 3, next runs five times and the last three rows are kept.
        while ((s->limit < 0 || static_cast<int64_t>(rows.size()) < s->limit) && s->root->next(state))
            if (seen++ >= s->offset) rows.push_back(row_of(s, state));
    }
    s->root->stop(state);
    s->root->clean(state);
    return rows;
}

Scan* nested_subqueries(int depth) {
    Scan* op = new_scan<VTScan>(curr_mem(), nullptr, nullptr, 0, nullptr);
    // Builds from the inside out: depth 3 gives steps 2, 1, 0, with 0 outermost, and depth 0
    // returns the bare scan.
    for (int d = depth - 1; d >= 0; --d) {
        SubQry* s = new_scan<SubQry>(curr_mem(), op, nullptr, 0, nullptr);
        s->step = static_cast<uint16_t>(d);
        s->cost = 1;
        op = s;
    }
    return op;
}

bool counts_from_store(const SelectNode* s) {
    // The tag test must precede the cast, which is unchecked.
    return s && s->root && s->root->tag == SCAN_AGGR && static_cast<const Aggr*>(s->root)->count_table;
}

int index_scans(const SelectNode* s) {
    int n = 0;
    for (List* l = s->table_scans; l; l = l->next) n += static_cast<const Scan*>(lfirst(l))->tag == SCAN_BTIDX;
    return n;
}
