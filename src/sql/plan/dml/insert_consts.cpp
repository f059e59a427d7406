#include "sql/plan/dml/insert_consts.h"

#include "exec/eval/node.h"
#include "runtime/error.h"
#include "runtime/mem.h"
#include "runtime/zv_assert.h"
#include "sql/analyze/an_const.h"
#include "types/type_table.h"

namespace zv::sql {

namespace {

// Whether a constant of type from takes a conversion to its column: the
// answer of needs_cast, kept for the type the item's column met last (the
// rows of a run mostly give a column literals of one type).
struct ColumnCast {
    const TType* from = nullptr;
    bool cast = false;

    bool needed(const TType* type, const RelColumn* column) {
        if (type != from) {
            cast = needs_cast(type, column->ttype, column->typmod);
            from = type;
        }
        return cast;
    }
};

}  // namespace

List* plan_const_rows(MemCtx* ctx, List* rows, const ConstRowVals* run, const std::vector<int32_t>& cols,
                      const RTable* rel) {
    if (run->width != static_cast<int32_t>(cols.size())) rk_throw(LV_ERROR, ERR_VAL_NUM);
    const auto count = static_cast<uint32_t>(run->count);
    // The lexer reads a row of literals only with an item, and each row of
    // a run has width items.
    ZV_ASSERT(run->width > 0 && count % static_cast<uint32_t>(run->width) == 0);
    if (count == 0) return rows;
    // Each row's slots as a row of targets has them: one per column and an
    // empty one behind; the rows' cells, constants and bytes each in one
    // block of ctx.
    const auto nrows = static_cast<uint32_t>(count / cols.size());
    const uint64_t slots = uint64_t{nrows} * (static_cast<uint64_t>(rel->ncols) + 1);
    if (slots > UINT32_MAX / sizeof(Eval*)) MemError();
    auto** slot = static_cast<Eval**>(mc_alloc0(ctx, static_cast<uint32_t>(slots * sizeof(Eval*))));
    List* cells = mc_list_block(ctx, nrows);
    exec::ConstNode* consts = exec::make_const_nodes(ctx, count);
    std::vector<ColumnCast> casts(cols.size());
    for (uint32_t i = 0; i < count; ++i) {
        const size_t item = i % cols.size();
        if (item == 0) {
            if (i) slot += rel->ncols + 1;
            cells[i / cols.size()].value = reinterpret_cast<uintptr_t>(slot);
        }
        const ExprConst* c = &run->consts[i];
        const int32_t col = cols[item];
        // A NULL is the shared NULL constant, as in any other row.
        if (var_is_null(&c->value)) {
            slot[col] = exec::const_null();
            continue;
        }
        // Converted in row order, as a row of targets converts its
        // constants, and typed as the constant that gives.
        const RelColumn* column = rel->columns[col];
        const TType* type = c->ttype;
        if (casts[item].needed(c->ttype, column)) {
            convert_const(c, column->ttype, column->typmod, &consts[i].value);
            type = column->ttype;
        } else {
            consts[i].value = c->value;
        }
        consts[i].result_type = static_cast<uint32_t>(type_num(type->type_id));
        slot[col] = &consts[i];
    }
    exec::own_const_values(ctx, consts, count);
    return lconc(rows, cells);
}

}  // namespace zv::sql
