// The cursor statements. DECLARE reads the statement, analyses and plans;
// a declared query is analysed as a prepared statement is, so its "?"
// parameters become the cursor's parameters, given by OPEN
// name(arguments); a cursor over a prepared SELECT takes that statement's
// parameters the same way.
//
// Running a cursor's plan across statements: each use (OPEN, FETCH, the
// close) happens in a Use scope: the cursor's context is the thread's
// current one, its argument slots are the thread's parameters, and the
// resources the plan registers on the thread go to the cursor's own list
// instead of the request's; FETCH also installs the snapshot saved at
// OPEN. All of it is put back on every way out.
#include "sql/stmt/stmt_cursor.h"
#include "sql/stmt/stmt_code_cursor.h"

#include <cstring>
#include <optional>
#include <vector>

#include "catalog/cache/cata_name.h"
#include "catalog/table/cata_tab_open.h"
#include "exec/eval/expr.h"
#include "exec/eval/param.h"
#include "exec/exec_scan.h"
#include "runtime/dbc.h"
#include "runtime/error.h"
#include "runtime/mem.h"
#include "runtime/thd.h"
#include "sql/analyze/an_const.h"
#include "sql/analyze/an_expr.h"
#include "sql/analyze/an_select.h"
#include "sql/analyze/an_tree.h"
#include "sql/nodes/node_ops.h"
#include "sql/plan/expr/expr.h"
#include "sql/plan/pl_entry.h"
#include "sql/plan/pl_select.h"
#include "sql/plan/pl_stmt.h"
#include "sql/stmt/stmt_cursor_int.h"
#include "sql/stmt/stmt_prep.h"
#include "sql/stmt/stmt_prep_cata.h"
#include "sql/stmt/stmt_result.h"
#include "sql/stmt/stmt_select.h"
#include "types/type_conver.h"
#include "access/table/table.h"
#include "txn/trans/trans.h"
#include "txn/trans/trans_reader.h"
#include "types/type_table.h"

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

// Whether the cursor reads through its reader block now: it was handed to
// the client and the transaction that opened it has ended.
bool reads_kept(const Cursor* c) {
    if (!c->reader) return false;
    const TransCtl* t = curr_trans();
    return !t || !t->active || t->tid != c->tid;
}

void free_cursor(Cursor* c) {
    {
        std::optional<ReadThrough> through;
        if (reads_kept(c) && curr_trans() != c->reader) through.emplace(c->reader);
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
    // Its table locks and snapshot go with it.
    if (c->reader) give_back_reader_trans(c->reader);
    if (c->shared) --c->shared->cursors;
    // Nothing reads the plan any more.
    if (c->plan_keep.release) c->plan_keep.release(c->plan_keep.keep);
    destroy_mem(c->ctx);
}

// One use of the cursor by the running statement: a cursor that outlived
// its transaction reads through its reader block meanwhile.
struct Use {
    Cursor* c;
    Thd* thd;
    std::optional<ReadThrough> through;
    std::optional<MemSwitch> mem;
    ZVParam* params;
    uint32_t param_count;
    ResItem res;

    explicit Use(Cursor* cur) : c(cur), thd(curr_thd()), params(thd->params), param_count(thd->param_count) {
        if (reads_kept(cur)) through.emplace(cur->reader);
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
        through.reset();
        if (c->doomed && !c->held) free_cursor(c);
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

// A new cursor with its own context under the session's, listed and
// counted.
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

// The state buffer and row cells for the cursor's plan.
void cursor_attach(Cursor* c, SelectNode* node) {
    c->node = node;
    c->state = static_cast<char*>(mc_alloc0(c->ctx, node->state_size + 8));
    c->row = static_cast<ZVVar*>(mc_alloc0(c->ctx, sizeof(ZVVar) * (static_cast<size_t>(node->target_count) + 1)));
}

// Whether the plan's root operator is a table scan.
bool cursor_root_is_scan(const Cursor* c) { return c->node && c->node->root && c->node->root->is_tab_scan(); }

// The value of argument i, evaluated now into the cursor's slot i, typed
// type_id and bound to the named parameter name (null: by position); n
// slots are made on the first call.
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

// OPEN: the snapshot is copied, a command id taken and the plan started.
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
    c->tid = t->tid;
    c->cmd = t->cmd_id;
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

// FETCH of up to count rows ('A', then an 'R' per row).
void cursor_run_fetch(Cursor* c, int64_t count) {
    DBC* s = curr_thd()->session;
    SnapSwap snap(curr_trans(), c);
    Use use(c);
    send_field_descri(c->node->targets, c->node->target_count);
    for (int64_t i = 0; i < count && next_row(c); ++i) send_row(s, c->node->targets, c->node->target_count, c->row);
    if (c->node->root && !c->ended) c->node->root->pause(c->state);
}

// Frees (or dooms, when busy) a cursor taken out of its session's list.
void cursor_drop(DBC* s, Cursor* c) {
    --s->quota_used[QUOTA_CURSORS];
    if (c->busy || c->held) {
        c->doomed = 1;
        return;
    }
    free_cursor(c);
}

// Unlists and frees (or dooms, when busy) the cursor.
void cursor_close(DBC* s, Cursor* c) {
    for (Cursor** at = &list_of(s); *at; at = &(*at)->next) {
        if (*at != c) continue;
        *at = c->next;
        break;
    }
    cursor_drop(s, c);
}

DBC* session() {
    DBC* s = curr_thd()->session;
    ZV_ASSERT(s);
    return s;
}

// The arguments OPEN gives: one per parameter slot of q (param_slots),
// with its type id (1: any, also for an ordinal no parameter uses) and
// name, in the cursor's context.
void set_formals(Cursor* c, const Query* q) {
    const uint32_t n = param_slots(q, nullptr);
    auto* types = static_cast<int32_t*>(mc_alloc0(c->ctx, sizeof(int32_t) * (n + 1)));
    auto* names = static_cast<const char**>(mc_alloc0(c->ctx, sizeof(char*) * (n + 1)));
    param_slots(q, names);
    for (uint32_t i = 0; i < n; ++i)
        if (names[i]) names[i] = mc_strdup(c->ctx, names[i]);
    for (uint32_t i = 0; i < n; ++i) types[i] = 1;
    // Named slots follow the numbered ones, in list order.
    uint32_t named = n;
    for (const List* l = q->params; l; l = lnext(l))
        if (static_cast<const ExprParam*>(lfirst(l))->name) --named;
    for (const List* l = q->params; l; l = lnext(l)) {
        const ExprParam* e = static_cast<const ExprParam*>(lfirst(l));
        const int32_t type = e->ttype ? static_cast<int32_t>(e->ttype->type_id) : 1;
        if (e->name) types[named++] = type;
        else if (e->ordinal >= 0) types[e->ordinal] = type;
    }
    c->formal_count = static_cast<int32_t>(n);
    c->formal_types = types;
    c->formal_names = names;
}

// The base tables of a FROM list, joins written with JOIN included.
void base_tables(Relation* r, std::vector<RTable*>* out) {
    if (is_a<RTable>(r)) {
        out->push_back(as_a<RTable>(as_node(r)));
    } else if (is_a<RSubJoin>(r)) {
        base_tables(as_a<RSubJoin>(as_node(r))->left, out);
        base_tables(as_a<RSubJoin>(as_node(r))->right, out);
    }
}

// The ROWID reference of rel in q, made and entered in its cache when
// new; a hidden target unless it is a result column already, so the plan
// delivers it without showing it.
ExprAttr* rowid_attr(Query* q, RTable* rel) {
    Relation* r = reinterpret_cast<Relation*>(rel);
    ExprAttr* a = nullptr;
    for (List* l = q->attr_cache; l && !a; l = l->next) {
        ExprAttr* x = as_a<ExprAttr>(as_node(lfirst(l)));
        if (x->rel == r && x->attno == -1 && x->row_kind == 0) a = x;
    }
    if (!a) {
        a = make_expr_attr(q->owner ? q->owner : q, r, -1, nullptr);
        q->attr_cache = lcons(a, q->attr_cache);
    }
    if (!member(a, q->targets)) {
        as_expr(a)->flags |= EXPR_HIDDEN;
        q->targets = lappend(q->targets, a);
    }
    return a;
}

// The cursor's own plan of its declared query, made in its context, with
// the tables it reads. A cursor FOR UPDATE also reads the ROWID of every
// base table of its FROM list, kept at each FETCH for WHERE CURRENT OF.
void plan_query(Cursor* c) {
    MemSwitch in(c->ctx);
    const SelectStmt* raw = as_a<SelectStmt>(c->raw);
    SelectStmt* copy = clone_as(c->ctx, raw);
    KeptTable* read = nullptr;
    c->close_seq = table_close_seq();
    KeptTableLog log(c->ctx, &read);
    Query* q = parse_query_stmt(nullptr, copy, ANALYSE_PREPARED, nullptr);
    c->for_update = raw->for_update && !q->aggrs && !q->grouping && !q->group_keys;
    std::vector<RTable*> tables;
    if (c->for_update && !q->setop && !q->distinct)
        for (List* l = q->from_list; l; l = l->next) base_tables(static_cast<Relation*>(lfirst(l)), &tables);
    std::vector<ExprAttr*> ids;
    for (RTable* t : tables) ids.push_back(rowid_attr(q, t));
    const bool one_table = length(q->from_list) == 1 && is_a<RTable>(static_cast<Node*>(lfirst(q->from_list)));
    void* planned = plan(c->ctx, q);
    if (!planned || *static_cast<const uint32_t*>(planned) != NODE_SELECT) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    auto* node = static_cast<SelectNode*>(planned);
    c->tables = read;
    cursor_attach(c, node);
    set_formals(c, q);
    if (one_table && cursor_root_is_scan(c))
        c->scan_table = as_a<RTable>(static_cast<Node*>(lfirst(q->from_list)))->table;
    const auto n = static_cast<int32_t>(ids.size());
    c->upd_count = n;
    c->upd_tables = static_cast<const Table**>(mc_alloc0(c->ctx, sizeof(Table*) * static_cast<size_t>(n + 1)));
    c->upd_ids = static_cast<Eval**>(mc_alloc0(c->ctx, sizeof(Eval*) * static_cast<size_t>(n + 1)));
    c->cur_ids = static_cast<RowId*>(mc_alloc0(c->ctx, sizeof(RowId) * static_cast<size_t>(n + 1)));
    for (int32_t i = 0; i < n; ++i) {
        c->upd_tables[i] = tables[static_cast<size_t>(i)]->table;
        c->upd_ids[i] = plan_expr(c->ctx, as_expr(ids[static_cast<size_t>(i)]));
    }
}

}  // namespace

Cursor* find_cursor(DBC* s, const char* name) {
    if (!name) return nullptr;
    for (Cursor* c = static_cast<Cursor*>(s->cursors); c; c = c->next)
        if (cata_name_eq(c->name, name)) return c;
    return nullptr;
}

void create_cursor(Node* stmt) {
    CursorDef* d = as_a<CursorDef>(stmt);
    DBC* s = session();
    if (find_cursor(s, d->name)) rk_throw(LV_ERROR, ERR_CURSOR_EXIST, d->name);
    const int32_t quota = s->quota_limit[QUOTA_CURSORS];
    if (quota >= 0 && s->quota_used[QUOTA_CURSORS] >= quota) rk_throw(LV_ERROR, ERR_CURSOR_QUOTA);
    // Named formal parameters are read by the procedural language's
    // analysis; a declared query takes "?" parameters instead.
    if (d->params) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    PrepStmt* p = nullptr;
    if (!d->query) {
        p = find_prepare(s, d->stmt_name);
        if (!p) rk_throw(LV_ERROR, ERR_PREPARE_NOT_FOUND, d->stmt_name);
        if (*static_cast<const uint32_t*>(p->plan) != NODE_SELECT)
            rk_throw(LV_ERROR, ERR_PREPARE_NOT_QUERY, d->stmt_name);
        current_prepared_plan(p);
    }
    Cursor* c = cursor_new(s, d->name);
    {
        ExFrame fr;
        try {
            if (p) {
                cursor_attach(c, static_cast<SelectNode*>(p->plan));
                c->shared = p;
                ++p->cursors;
                c->tables = p->tables;
                c->close_seq = p->close_seq;
                set_formals(c, p->query);
            } else {
                c->raw = as_node(clone_as(c->ctx, d->query));
                plan_query(c);
            }
        } catch (const RkError& e) {
            fr.caught(e);
            cursor_close(s, c);
            throw;
        }
    }
    send_field_descri(c->node->targets, c->node->target_count);
}

void open_cursor(Node* stmt) {
    OpenCursorStmt* o = as_a<OpenCursorStmt>(stmt);
    Cursor* c = find_cursor(session(), o->name);
    if (!c) rk_throw(LV_ERROR, ERR_CURSOR_UNKNOWN, o->name);
    if (c->open) return;
    // A table its plan reads was dropped or changed since DECLARE: its own
    // query is planned again; a prepared one cannot be while the cursor
    // shares its plan.
    if (!kept_tables_current(c->tables, c->close_seq)) {
        if (c->shared) rk_throw(LV_ERROR, ERR_PREPARE_IN_CURSOR, c->shared->name);
        plan_query(c);
    }
    const auto n = static_cast<uint32_t>(length(o->args));
    if (static_cast<int32_t>(n) != c->formal_count) rk_throw(LV_ERROR, ERR_CURSOR_ARG_COUNT, c->name);
    Query* q = make_query(QUERY_SELECT, nullptr, ANALYSE_STATEMENT, nullptr, -1, 0);
    uint32_t i = 0;
    for (List* a = o->args; a; a = lnext(a), ++i) {
        Expr* e = parse_expr(q, static_cast<Node*>(lfirst(a)));
        int32_t type_id = e->ttype ? static_cast<int32_t>(e->ttype->type_id) : 1;
        const int32_t want = c->formal_types[i];
        if (want != 1 && type_id != 1 && want != type_id) {
            const TType* t = type_by_id(static_cast<TypeID>(want));
            if (!t || !can_convert(e->ttype, t)) rk_throw(LV_ERROR, ERR_CURSOR_ARG_TYPE, c->name);
            e = cast_expr(e, t, -1);
            type_id = want;
        }
        cursor_set_arg(c, n, i, plan_expr(curr_mem(), e), type_id, c->formal_names[i]);
    }
    cursor_run_open(c);
}

void cursor_fetch(Node* stmt) {
    FetchStmt* f = as_a<FetchStmt>(stmt);
    // FETCH ... INTO variables belongs to stored code.
    if (f->into_vars || f->bulk) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    Cursor* c = find_cursor(session(), f->name);
    if (!c) rk_throw(LV_ERROR, ERR_CURSOR_NO_EXIST, f->name ? f->name : "");
    if (!c->open) rk_throw(LV_ERROR, ERR_CURSOR_NOT_OPEN, c->name);
    // A cursor read past its transaction holds its tables for each FETCH
    // only: one changed meanwhile (or any table closed, as the sequence
    // cannot tell which) ends it, the failed request closing it.
    // Its snapshot held back the reclaiming of row versions for a bounded
    // span only: past it, rows read may have lost their versions, so the
    // reads are refused (after them, when it passed meanwhile).
    const bool kept = reads_kept(c);
    if (kept && !kept_tables_current(c->code_tables, c->close_seq)) rk_throw(LV_ERROR, ERR_CURSOR_NOT_OPEN, c->name);
    if (kept && reader_expired(c->reader)) rk_throw(LV_ERROR, ERR_BI_LOST);
    cursor_run_fetch(c, f->count > 0 ? f->count : INT32_MAX);
    if (kept && reader_expired(c->reader)) rk_throw(LV_ERROR, ERR_BI_LOST);
}

void close_cursor(Node* stmt) {
    CloseCursorStmt* cl = as_a<CloseCursorStmt>(stmt);
    DBC* s = session();
    Cursor* c = find_cursor(s, cl->name);
    if (!c) rk_throw(LV_ERROR, ERR_CURSOR_NO_EXIST, cl->name ? cl->name : "");
    cursor_close(s, c);
}

const char* open_cursor_reading(DBC* s, const std::function<bool(int32_t db, int32_t id)>& matches) {
    for (const Cursor* c = static_cast<const Cursor*>(s->cursors); c; c = c->next) {
        if (!c->open) continue;
        for (const KeptTable* k = c->tables; k; k = k->next)
            if (matches(k->db, k->id)) return c->name;
        // A cursor handed to the client reads its tables past its
        // transaction.
        if (c->reader)
            for (const KeptTable* k = c->code_tables; k; k = k->next)
                if (matches(k->db, k->id)) return c->name;
    }
    return nullptr;
}

void close_all_cursor(DBC* s) {
    while (Cursor* c = static_cast<Cursor*>(s->cursors)) cursor_close(s, c);
    s->quota_used[QUOTA_CURSORS] = 0;
}

void close_trans_cursors(DBC* s) {
    for (Cursor** at = &list_of(s); *at;) {
        Cursor* c = *at;
        if (c->reader) {
            at = &c->next;
            continue;
        }
        *at = c->next;
        cursor_drop(s, c);
    }
}

// Cursors of stored code.

namespace {

// Opens the held cursor c on the plan that plan_of makes (in c's memory),
// with copies of the parameter values; c is released when that fails.
template <class PlanOf>
Cursor* open_held(Cursor* c, PlanOf plan_of, const ZVParam* params, uint32_t n) {
    c->held = 1;
    ExFrame fr;
    try {
        cursor_attach(c, static_cast<SelectNode*>(plan_of()));
        if (n > 0) {
            MemSwitch in(c->ctx);
            c->params = static_cast<ZVParam*>(mc_alloc0(c->ctx, sizeof(ZVParam) * n));
            c->param_count = n;
            for (uint32_t i = 0; i < n; ++i) {
                const ZVVar* v = &params[i].value;
                c->params[i].type_id = params[i].type_id;
                c->params[i].flags = params[i].flags;
                if (params[i].name) c->params[i].name = mc_strdup(c->ctx, params[i].name);
                if (var_is_null(v)) continue;
                if (v->len & VAR_OBJ) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
                if (v->len & VAR_PTR) SetStrVar(&c->params[i].value, var_data(v), var_len(v));
                else c->params[i].value = ZVVar{v->len, 0, v->v, nullptr};
            }
        }
        cursor_run_open(c);
    } catch (const RkError& e) {
        fr.caught(e);
        code_cursor_release(c);
        throw;
    }
    DBC* s = session();
    s->cursor_opened = true;
    s->row_found = false;
    return c;
}

}  // namespace

Cursor* code_cursor_open(const char* name, void* plan, PlanKeep plan_keep, const ZVParam* params, uint32_t n) {
    Cursor* c = nullptr;
    try {
        c = cursor_new(session(), name);
    } catch (...) {
        if (plan_keep.release) plan_keep.release(plan_keep.keep);
        throw;
    }
    c->plan_keep = plan_keep;
    c->code_tables = plan_keep.tables;
    c->code_tables_known = plan_keep.tables_known;
    return open_held(c, [plan] { return plan; }, params, n);
}

Cursor* code_cursor_open_text(const char* name, const char* text, int dialect, const ZVParam* params, uint32_t n) {
    Cursor* c = cursor_new(session(), name);
    return open_held(
        c,
        [c, text, dialect, name] {
            void* plan = nullptr;
            {
                MemSwitch in(c->ctx);
                KeptTable* read = nullptr;
                KeptTableLog log(c->ctx, &read);
                plan = parse_and_plan(c->ctx, text, dialect);
                c->code_tables = read;
                c->code_tables_known = true;
            }
            if (!plan || *static_cast<const uint32_t*>(plan) != NODE_SELECT)
                rk_throw(LV_ERROR, ERR_CURSOR_CREATE, name);
            return plan;
        },
        params, n);
}

bool code_cursor_next(Cursor* c) {
    DBC* s = session();
    bool row = false;
    {
        SnapSwap snap(curr_trans(), c);
        Use use(c);
        row = next_row(c);
        if (row && c->node->root) c->node->root->pause(c->state);
    }
    s->row_count = c->produced;
    s->row_found = row;
    return row;
}

bool code_cursor_has_row(const Cursor* c) { return c->positioned; }

int64_t code_cursor_rows(const Cursor* c) { return c->produced; }

const ZVVar* code_cursor_value(const Cursor* c, int32_t i, int32_t* type, int32_t* mod) {
    if (i < 0 || i >= c->node->target_count) return nullptr;
    *type = c->node->targets[i].type_id;
    *mod = c->node->targets[i].mod;
    return &c->row[i];
}

bool code_cursor_gone(const Cursor* c) { return c->doomed; }

const char* code_cursor_name(const Cursor* c) { return c->name ? c->name : ""; }

void code_cursor_send(Cursor* c) {
    DBC* s = session();
    int64_t sent = 0;
    {
        SnapSwap snap(curr_trans(), c);
        Use use(c);
        send_field_descri(c->node->targets, c->node->target_count);
        while (next_row(c)) {
            send_row(s, c->node->targets, c->node->target_count, c->row);
            if (++sent % SELECT_FLUSH_ROWS == 0 && client_cancelled(s)) break;
        }
        if (c->node->root && !c->ended) c->node->root->pause(c->state);
    }
    s->row_count = c->produced;
}

void code_cursor_unhold(Cursor* c) { c->held = 0; }

bool code_cursor_keep(Cursor* c) {
    c->held = 0;
    if (c->reader) return true;
    if (!c->code_tables_known || !c->open) return false;
    for (const KeptTable* k = c->code_tables; k; k = k->next)
        if (k->table->temp_type) return false;
    // The opening transaction holds the tables still: from here on a
    // change of any table shows in the sequence (cursor_fetch).
    c->close_seq = table_close_seq();
    c->reader = take_reader_trans(ReaderSnap{c->tid, c->cmd, c->snap_low, c->snap_high, c->snap, c->snap_len});
    return true;
}

void code_cursor_release(Cursor* c) {
    c->held = 0;
    if (c->doomed) {
        if (!c->busy) free_cursor(c);
        return;
    }
    cursor_close(session(), c);
}

}  // namespace zv::sql
