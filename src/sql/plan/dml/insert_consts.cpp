#include "sql/plan/dml/insert_consts.h"

#include "exec/eval/node.h"
#include "runtime/error.h"
#include "runtime/mem.h"
#include "sql/analyze/an_const.h"
#include "types/type_table.h"

namespace zv::sql {

List* plan_const_rows(MemCtx* ctx, List* rows, const ConstRowVals* run, const std::vector<int32_t>& cols,
                      const RTable* rel) {
    if (run->width != static_cast<int32_t>(cols.size())) rk_throw(LV_ERROR, ERR_VAL_NUM);
    const uint32_t count = static_cast<uint32_t>(run->count);
    if (count == 0) return rows;
    // Each row's slots as a row of its own would have them: one per
    // column and an empty one behind.
    const uint64_t slots = uint64_t{count} / cols.size() * (static_cast<uint64_t>(rel->ncols) + 1);
    if (slots > UINT32_MAX / sizeof(Eval*)) MemError();
    auto** slot = static_cast<Eval**>(mc_alloc0(ctx, static_cast<uint32_t>(slots * sizeof(Eval*))));
    exec::ConstNode* consts = exec::make_const_nodes(ctx, count);
    for (uint32_t i = 0; i < count; ++i) {
        const size_t item = i % cols.size();
        if (item == 0) {
            if (i) slot += rel->ncols + 1;
            rows = mc_lappend(ctx, rows, slot);
        }
        const ExprConst* c = &run->consts[i];
        const int32_t col = cols[item];
        // A NULL is the shared NULL constant, as in any other row.
        if (var_is_null(&c->value)) {
            slot[col] = exec::const_null();
            continue;
        }
        const RelColumn* column = rel->columns[col];
        const TType* type = c->ttype;
        if (needs_cast(c->ttype, column->ttype, column->typmod)) {
            ZVVar value{};
            convert_const(c, column->ttype, column->typmod, &value);
            exec::set_const_value(ctx, &consts[i], &value);
            type = column->ttype;
        } else {
            exec::set_const_value(ctx, &consts[i], &c->value);
        }
        consts[i].result_type = static_cast<uint32_t>(type_num(type->type_id));
        slot[col] = &consts[i];
    }
    return rows;
}

}  // namespace zv::sql
