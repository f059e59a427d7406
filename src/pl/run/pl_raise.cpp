/*
 * Carries out the raise instructions and moves values such as the row count between the thread's
 * session and stack cells. run_raise records the error, empties the cells it used, then throws or
 * returns the lowered stack top. load_gvar fills a cell and set_gvar consumes one.
 */
#include "pl/run/pl_raise.h"

#include <algorithm>
#include <string>

#include "pl/run/pl_cell.h"
#include "runtime/dbc.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "txn/trans/trans.h"
#include "types/charset/cs_convert.h"

namespace zv::pl {

namespace {

int32_t raise_int(const ZVVar* c) { return var_is_null(c) ? 0 : c->v.i32; }

}  // namespace

// Below top lie message id or text, level and code, then n arguments of two cells each. With top
// 10 and n 2, args is st[6], head is st[3] and 3 is returned.
int32_t run_raise(uint32_t op, int32_t n, ZVVar* st, int32_t top) {
    ZVVar* args = &st[top - 2 * n];
    ZVVar* head = args - 3;
    const int level = std::clamp(raise_int(&head[1]), static_cast<int32_t>(LV_NOTICE), static_cast<int32_t>(LV_ABORT));
    const int32_t code = raise_int(&head[2]);
    if (op == OP_RAISE_T) {
        set_error(level, raise_int(&head[0]), code, args, n);
    } else {
        std::string fmt;
        if (!var_is_null(&head[0])) {
            const ConvText u = dbs2nutf(var_data(&head[0]), static_cast<int>(var_len(&head[0])), nullptr, 0);
            fmt.assign(u.text, static_cast<size_t>(u.len));
        }
        set_error(level, fmt.c_str(), code, args, n);
    }
    while (top > head - st) cell_clear(&st[--top]);
    // The error is already recorded, so the throw carries no code of its own.
    if (level >= LV_ERROR) rk_throw(LV_RERAISE, NO_ERR);
    return top;
}

void load_gvar(uint32_t id, ZVVar* c) {
    const Thd* thd = curr_thd();
    const DBC* s = thd->session;
    *c = ZVVar{};
    switch (id) {
    case GVAR_ERROR: c->v.i32 = thd->err.level >= LV_NOTICE ? thd->err.code : 0; break;
    case GVAR_ROWCOUNT: c->v.i32 = static_cast<int32_t>(s ? s->row_count : 0); break;
    case GVAR_FETCH_STATUS: c->v.i32 = !s || !s->cursor_opened ? -1 : s->row_found ? 0 : -2; break;
    case GVAR_IDENTITY:
        c->v.i64 = s ? s->identity : 0;
        c->len = VAR_NOTNULL | 8;
        return;
    case GVAR_TRANCOUNT:
        c->v.i64 = 0;
        // Inactive levels are walked but not counted.
        for (const TransCtl* t = thd->curr_trans; t; t = t->outer) c->v.i64 += t->active ? 1 : 0;
        c->len = VAR_NOTNULL | 8;
        return;
    default: return;
    }
    c->len = VAR_NOTNULL | 4;
}

void set_gvar(uint32_t id, ZVVar* c) {
    DBC* s = curr_thd()->session;
    // Other ids are ignored, though their cell is still cleared.
    if (id == GVAR_ROWCOUNT && s) s->row_count = (c->len & VAR_NOTNULL) ? c->v.i32 : 0;
    cell_clear(c);
}

}  // namespace zv::pl
