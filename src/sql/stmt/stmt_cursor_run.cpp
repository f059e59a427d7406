// Running a cursor's plan across statements. Each use (OPEN, FETCH, the
// close) happens in a Use scope: the cursor's context is the thread's
// current one, its argument slots are the thread's parameters, and the
// resources the plan registers on the thread go to the cursor's own list
// instead of the request's; FETCH also installs the snapshot saved at
// OPEN. All of it is put back on every way out.
#include "sql/stmt/stmt_cursor_run.h"

#include <cstring>
#include <optional>

#include "exec/eval/expr.h"
#include "exec/eval/param.h"
#include "exec/exec_scan.h"
#include "runtime/dbc.h"
#include "runtime/error.h"
#include "runtime/mem.h"
#include "sql/plan/pl_stmt.h"
#include "sql/stmt/stmt_prep.h"
#include "sql/stmt/stmt_result.h"
#include "txn/trans/trans.h"

namespace zv::sql {

namespace {

constexpr uint32_t CMD_ID_LAST = 0xFFFFFD;
constexpr int QUOTA_CURSORS = 3;

Cursor*& list_of(DBC* s) { return reinterpret_cast<Cursor*&>(s->cursors); }

void list_empty(ResItem* head) { head->next = head->prev = head; }

// Moves every item of from to the front of to, keeping their order.
void splice(ResItem* from, ResItem* to) {
    if (from->next == from) return;
    ResItem* first = from->next;
    ResItem* last = from->prev;
    last->next = to->next;
    to->next->prev = last;
    to->next = first;
    first->prev = to;
    list_empty(from);
}

void free_cursor(Cursor* c) {
    {
        MemSwitch in(c->ctx);
        if (c->node && c->node->root && c->open) c->node->root->stop(c->state);
        if (c->node && c->node->root && c->open) c->node->root->clean(c->state);
        // The oldest registration is released first, as the thread does.
        while (c->res.prev != &c->res) {
            ResItem* item = c->res.prev;
            thd_unlink_res_item(item);
            if (item->release) item->release(item);
        }
        if (c->node)
            for (int32_t i = 0; i < c->node->target_count; ++i) var_release(&c->row[i]);
        for (uint32_t i = 0; i < c->param_count; ++i) var_release(&c->params[i].value);
    }
    if (c->shared) --c->shared->cursors;
    destroy_mem(c->ctx);
}

// One use of the cursor by the running statement.
struct Use {
    Cursor* c;
    Thd* thd;
    std::optional<MemSwitch> mem;
    ZVParam* params;
    uint32_t param_count;
    ResItem res;

    explicit Use(Cursor* cur) : c(cur), thd(curr_thd()), params(thd->params), param_count(thd->param_count) {
        mem.emplace(cur->ctx);
        thd->params = c->params;
        thd->param_count = c->param_count;
        list_empty(&res);
        splice(&thd->res_list, &res);
        c->busy = 1;
    }
    ~Use() {
        splice(&thd->res_list, &c->res);
        splice(&res, &thd->res_list);
        thd->params = params;
        thd->param_count = param_count;
        c->busy = 0;
        mem.reset();
        if (c->doomed) free_cursor(c);
    }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;
};

// The transaction reads with the cursor's snapshot while it lives. Ids
// that began after the OPEN lie above the saved upper bound and stay
// unseen.
struct SnapSwap {
    TransCtl* t;
    uint64_t low, high;
    uint8_t* snap;
    uint32_t len;
    uint64_t gen;

    SnapSwap(TransCtl* tr, const Cursor* c)
        : t(tr), low(tr->snap_low), high(tr->snap_high), snap(tr->snap), len(tr->snap_len), gen(tr->snap_gen) {
        t->snap_low = c->snap_low;
        t->snap_high = c->snap_high;
        t->snap = c->snap;
        t->snap_len = c->snap_len;
        t->snap_gen = 0;  // the cursor's is never taken again in place
    }
    ~SnapSwap() {
        t->snap_low = low;
        t->snap_high = high;
        t->snap = snap;
        t->snap_len = len;
        t->snap_gen = gen;
    }
    SnapSwap(const SnapSwap&) = delete;
    SnapSwap& operator=(const SnapSwap&) = delete;
};

// The ROWIDs of the row just fetched, for WHERE CURRENT OF: read now, as
// the plan's state holds that row only until the next step.
void keep_row_ids(Cursor* c) {
    for (int32_t i = 0; i < c->upd_count; ++i) {
        ZVVar v{};
        compute_expr(c->upd_ids[i], &v, c->state);
        RowId id{~RowPos{0}, 0};
        if (!var_is_null(&v) && var_len(&v) == sizeof(RowId)) std::memcpy(&id, var_data(&v), sizeof id);
        var_release(&v);
        c->cur_ids[i] = id;
    }
    c->positioned = 1;
}

// The next row into the cursor's cells: false at the end of the rows.
bool next_row(Cursor* c) {
    const SelectNode* n = c->node;
    if (c->ended) return false;
    for (;;) {
        if (n->limit >= 0 && c->produced >= n->limit) break;
        if (n->root) {
            if (!n->root->next(c->state)) break;
        } else if (c->seen > 0) {
            break;
        }
        if (c->seen++ < n->offset) continue;
        for (int32_t i = 0; i < n->target_count; ++i) {
            var_release(&c->row[i]);
            compute_expr(n->targets[i].value, &c->row[i], c->state);
        }
        keep_row_ids(c);
        ++c->produced;
        return true;
    }
    c->ended = 1;
    c->positioned = 0;
    return false;
}

}  // namespace

Cursor* cursor_new(DBC* s, const char* name) {
    MemCtx* ctx = as_ctx(create_bin_mem(s->mem, 2048, false));
    auto* c = static_cast<Cursor*>(mc_alloc0(ctx, sizeof(Cursor)));
    c->ctx = ctx;
    c->name = mc_strdup(ctx, name);
    list_empty(&c->res);
    c->next = list_of(s);
    list_of(s) = c;
    ++s->quota_used[QUOTA_CURSORS];
    return c;
}

void cursor_attach(Cursor* c, SelectNode* node) {
    c->node = node;
    c->state = static_cast<char*>(mc_alloc0(c->ctx, node->state_size + 8));
    c->row = static_cast<ZVVar*>(mc_alloc0(c->ctx, sizeof(ZVVar) * (static_cast<size_t>(node->target_count) + 1)));
}

bool cursor_root_is_scan(const Cursor* c) { return c->node && c->node->root && c->node->root->is_tab_scan(); }

void cursor_set_arg(Cursor* c, uint32_t n, uint32_t i, const Eval* value, int32_t type_id, const char* name) {
    if (!c->params) {
        c->params = static_cast<ZVParam*>(mc_alloc0(c->ctx, sizeof(ZVParam) * n));
        c->param_count = n;
    }
    ZV_ASSERT(i < c->param_count);
    MemSwitch in(c->ctx);
    c->params[i].type_id = type_id;
    c->params[i].name = name;
    compute_expr_st(value, &c->params[i].value);
}

void cursor_run_open(Cursor* c) {
    TransCtl* t = curr_trans();
    c->snap_low = t->snap_low;
    c->snap_high = t->snap_high;
    if (t->snap && t->snap_len > 0) {
        c->snap = static_cast<uint8_t*>(mc_alloc(c->ctx, t->snap_len));
        std::memcpy(c->snap, t->snap, t->snap_len);
        c->snap_len = t->snap_len;
    }
    const uint32_t before = t->cmd_id++;
    if (before > CMD_ID_LAST) rk_throw(LV_ERROR, ERR_CMD_ID_FULL);
    Use use(c);
    if (Scan* root = c->node->root) {
        std::memset(c->state, 0, c->node->state_size + 8);
        root->init(c->state);
        c->open = 1;
        if (!root->begin(c->state)) c->ended = 1;
        root->pause(c->state);
    }
    c->open = 1;
}

void cursor_run_fetch(Cursor* c, int64_t count) {
    DBC* s = curr_thd()->session;
    SnapSwap snap(curr_trans(), c);
    Use use(c);
    send_field_descri(c->node->targets, c->node->target_count);
    for (int64_t i = 0; i < count && next_row(c); ++i) send_row(s, c->node->targets, c->node->target_count, c->row);
    if (c->node->root && !c->ended) c->node->root->pause(c->state);
}

void cursor_close(DBC* s, Cursor* c) {
    for (Cursor** at = &list_of(s); *at; at = &(*at)->next) {
        if (*at != c) continue;
        *at = c->next;
        break;
    }
    --s->quota_used[QUOTA_CURSORS];
    if (c->busy) {
        c->doomed = 1;
        return;
    }
    free_cursor(c);
}

}  // namespace zv::sql
