// Prepared statements. The file runs top-down: the session's list and
// name lookup, making a plan from the kept raw statement (each plan in a
// context of its own, so planning again frees the old one at once), the
// '$' description of the parameters, then the handlers, and last the
// CALL requests kept unparsed.
#include "sql/stmt/stmt_prep.h"

#include <cstring>

#include "catalog/auth/auth_cache.h"
#include "catalog/cache/cata_name.h"
#include "catalog/table/cata_tab_open.h"
#include "runtime/dbc.h"
#include "runtime/node_list.h"
#include "runtime/error.h"
#include "runtime/upcall.h"
#include "runtime/mem.h"
#include "runtime/setup.h"
#include "runtime/thd.h"
#include "sql/analyze/an_dml.h"
#include "sql/analyze/an_names.h"
#include "sql/analyze/an_select.h"
#include "sql/analyze/an_tree.h"
#include "sql/grammar/parse_entry.h"
#include "sql/nodes/node_ops.h"
#include "sql/plan/pl_select.h"
#include "sql/plan/pl_stmt.h"
#include "sql/stmt/stmt_prep_cata.h"
#include "txn/trans/trans.h"
#include "sql/stmt/stmt_result.h"
#include "sql/stmt/stmt_select.h"
#include "sql/nodes/node_base.h"

namespace zv::sql {

namespace {

DBC* session() {
    DBC* s = curr_thd()->session;
    ZV_ASSERT(s);
    return s;
}

PrepStmt*& list_of(DBC* s) { return reinterpret_cast<PrepStmt*&>(s->prepares); }

// The analysis of a copy of p's raw statement and its plan, in a new
// context that replaces the last one only once both succeeded.
void make_plan(PrepStmt* p) {
    MemCtx* ctx = as_ctx(create_link_mem(p->ctx, false));
    KeptTable* tables = nullptr;
    LabelLog labels{ctx, false, 0, nullptr};
    const uint64_t seq = table_close_seq();
    const uint64_t rights = auth_revoke_seq();
    void* planned = nullptr;
    Query* q = nullptr;
    {
        ExFrame fr;
        try {
            MemSwitch in(ctx);
            KeptTableLog log(ctx, &tables);
            LabelLogScope label_log(&labels);
            Node* raw = clone_node(ctx, p->raw);
            switch (tag_of(raw)) {
            case tag_num(InsertStmt::TAG): q = parse_insert(as_a<InsertStmt>(raw), ANALYSE_PREPARED, nullptr); break;
            case tag_num(UpdateStmt::TAG): q = parse_update(as_a<UpdateStmt>(raw), ANALYSE_PREPARED, nullptr); break;
            case tag_num(DeleteStmt::TAG): q = parse_delete(as_a<DeleteStmt>(raw), ANALYSE_PREPARED, nullptr); break;
            case tag_num(SelectStmt::TAG):
                q = parse_query_stmt(nullptr, as_a<SelectStmt>(raw), ANALYSE_PREPARED, nullptr);
                break;
            default: rk_throw(LV_ERROR, ERR_NO_SUPPORT);
            }
            planned = plan(ctx, q);
            if (!planned) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
        } catch (const RkError& e) {
            fr.caught(e);
            destroy_mem(ctx);
            throw;
        }
    }
    if (p->plan_ctx) destroy_mem(p->plan_ctx);
    p->plan_ctx = ctx;
    p->plan = planned;
    p->tables = tables;
    p->close_seq = seq;
    p->auth_seq = rights;
    p->labels = labels;
    p->query = q;
    p->param_count = param_slots(q, nullptr);
}

bool is_select(const void* plan) { return *static_cast<const uint32_t*>(plan) == NODE_SELECT; }

// '$': the parameters in ordinal order; a '?' has no name, so each is
// described by length 1 and a zero byte, its position, type id and
// modifier.
void send_prepared(DBC* s, const Query* q) {
    const char tag = '$';
    dbc_send(s, &tag, 1);
    dbc_send_u32(s, q->param_count);
    for (const List* c = q->params; c; c = lnext(c)) {
        const ExprParam* e = static_cast<const ExprParam*>(lfirst(c));
        const char* name = e->name ? e->name : "";
        const auto n = static_cast<uint32_t>(std::strlen(name)) + 1;
        dbc_send_u32(s, n);
        dbc_send(s, name, n);
        dbc_send_u32(s, e->name ? 0xFFFFFFFFu : static_cast<uint32_t>(e->ordinal));
        dbc_send_u32(s, e->ttype ? static_cast<uint32_t>(e->ttype->type_id) : 1u);
        dbc_send_u32(s, static_cast<uint32_t>(e->typmod));
    }
}

void free_prepare(PrepStmt* p) { destroy_mem(p->ctx); }

}  // namespace

uint32_t param_slots(const Query* q, const char** slot_names) {
    uint32_t numbered = 0;
    for (const List* c = q->params; c; c = lnext(c)) {
        const ExprParam* e = static_cast<const ExprParam*>(lfirst(c));
        if (!e->name && e->ordinal >= 0) numbered = static_cast<uint32_t>(e->ordinal) + 1;
    }
    uint32_t n = numbered;
    for (const List* c = q->params; c; c = lnext(c)) {
        const ExprParam* e = static_cast<const ExprParam*>(lfirst(c));
        if (!e->name) continue;
        if (slot_names) slot_names[n] = e->name;
        ++n;
    }
    return n;
}

PrepStmt* find_prepare(DBC* s, const char* name) {
    if (!name) return nullptr;
    for (PrepStmt* p = list_of(s); p; p = p->next)
        if (cata_name_eq(p->name, name)) return p;
    return nullptr;
}

namespace {

// The plan of p made again, when the checks below found the kept one out
// of date.
[[gnu::noinline]] void* plan_again(PrepStmt* p) {
    // A declared cursor shares the plan: it cannot be replaced under it.
    if (p->cursors > 0) rk_throw(LV_ERROR, ERR_PREPARE_IN_CURSOR, p->name);
    make_plan(p);
    return p->plan;
}

// current_prepared_plan, inline for the CALL of every run.
inline void* checked_plan(PrepStmt* p) {
    // The tables first: the check takes their locks. A right taken away
    // since the plan was checked sends it through the check again.
    if (kept_tables_current(p->tables, p->close_seq) && label_log_current(p->labels) &&
        p->auth_seq == auth_revoke_seq())
        return p->plan;
    return plan_again(p);
}

}  // namespace

void* current_prepared_plan(PrepStmt* p) { return checked_plan(p); }

void prepare_stmt(Node* stmt) {
    PrepareStmt* ps = as_a<PrepareStmt>(stmt);
    DBC* s = session();
    int64_t n = 0;
    for (PrepStmt* p = list_of(s); p; p = p->next, ++n)
        if (cata_name_eq(p->name, ps->name)) rk_throw(LV_ERROR, ERR_PREPARE_EXIST, ps->name);
    if (g_max_prepare_num <= n) rk_throw(LV_ERROR, ERR_PREPARE_TOO_MANY, static_cast<int>(g_max_prepare_num));
    MemCtx* ctx = as_ctx(create_link_mem(s->mem, false));
    auto* p = static_cast<PrepStmt*>(mc_alloc0(ctx, sizeof(PrepStmt)));
    p->ctx = ctx;
    {
        ExFrame fr;
        try {
            p->name = mc_strdup(ctx, ps->name);
            p->raw = clone_node(ctx, ps->stmt);
            make_plan(p);
        } catch (const RkError& e) {
            fr.caught(e);
            free_prepare(p);
            throw;
        }
    }
    if (is_select(p->plan)) {
        const auto* sel = static_cast<const SelectNode*>(p->plan);
        send_field_descri(sel->targets, sel->target_count);
    }
    if (p->param_count > 0) send_prepared(s, p->query);
    p->next = nullptr;
    PrepStmt** tail = &list_of(s);
    while (*tail) tail = &(*tail)->next;
    *tail = p;
}

void deallocate(Node* stmt) {
    DeallocateStmt* d = as_a<DeallocateStmt>(stmt);
    DBC* s = session();
    for (PrepStmt** at = &list_of(s); *at; at = &(*at)->next) {
        PrepStmt* p = *at;
        if (!cata_name_eq(p->name, d->name)) continue;
        if (p->cursors > 0) rk_throw(LV_ERROR, ERR_PREPARE_IN_CURSOR, p->name);
        *at = p->next;
        free_prepare(p);
        return;
    }
    rk_throw(LV_ERROR, ERR_DEALLOC_NO_EXIST, d->name);
}

namespace {

// The statement a CALL names. A CALL kept with its statement (a request
// that repeated a CALL's text) is known by the node itself: the name found
// it when it was kept, under the same folding of names, and an entry made
// since comes after it in the list.
PrepStmt* called_prepare(DBC* s, Node* stmt) {
    for (PrepStmt* p = list_of(s); p; p = p->next)
        if (p->call_stmt == stmt) return p;
    return find_prepare(s, as_a<ExePrepareStmt>(stmt)->name);
}

}  // namespace

void dml_prepare_call(Node* stmt) {
    ExePrepareStmt* c = as_a<ExePrepareStmt>(stmt);
    PrepStmt* p = called_prepare(session(), stmt);
    if (!p && g_pl_up.execute_routine) {
        // No statement of that name was prepared: a stored routine is
        // called by it.
        begin_command(false);
        return g_pl_up.execute_routine(stmt);
    }
    if (!p) rk_throw(LV_ERROR, ERR_PREPARE_NO_EXIST, c->name);
    // Every parameter needs its value: one left out is an error, never a
    // NULL in its place.
    if (curr_thd()->param_count < p->param_count) rk_throw(LV_ERROR, ERR_PARAM_TOO_FEW);
    begin_kept_command(p->plan);
    exec_dml(checked_plan(p), true);
}

void dml_execute(Node* stmt) {
    ExecuteStmt* e = as_a<ExecuteStmt>(stmt);
    // INSERT ... EXEC keeps the execution's rows for the insert, which the
    // procedural layer does: sent by a client it runs as a TSQL block of
    // that one statement.
    if (e->ins_target) {
        if (!g_pl_up.run_block) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
        ProcDef* block = make_node<ProcDef>();
        block->language = const_cast<char*>("TSQL");
        block->stmts = lappend(nullptr, stmt);
        return g_pl_up.run_block(as_node(block));
    }
    // EXECUTE IMMEDIATE runs text through the dynamic-SQL path, not here.
    if (!e->callee) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    // Stored routines run in the procedural layer.
    if (!g_pl_up.execute_routine) rk_throw(LV_ERROR, ERR_PROC_NO_EXIST, ident2names(e->callee));
    g_pl_up.execute_routine(stmt);
}

void close_all_prepares(DBC* s) {
    while (PrepStmt* p = list_of(s)) {
        list_of(s) = p->next;
        free_prepare(p);
    }
}

PrepStmt* prepare_text(DBC* s, const char* text) {
    MemCtx* ctx = as_ctx(create_link_mem(s->mem, false));
    auto* p = static_cast<PrepStmt*>(mc_alloc0(ctx, sizeof(PrepStmt)));
    p->ctx = ctx;
    ExFrame fr;
    try {
        p->name = mc_strdup(ctx, "");
        {
            // The parse of the whole text goes; the first statement stays.
            MemCtx* scratch = as_ctx(create_link_mem(ctx, false));
            struct Drop {
                MemCtx* m;
                ~Drop() { destroy_mem(m); }
            } drop{scratch};
            MemSwitch in(scratch);
            List* stmts = parse_str(std::string_view(text, std::strlen(text)), false, DIALECT_DEFAULT);
            if (!stmts) rk_throw(LV_ERROR, ERR_PARSE);
            Node* first = static_cast<Node*>(lfirst(stmts));
            switch (tag_of(first)) {
            case tag_num(InsertStmt::TAG):
            case tag_num(UpdateStmt::TAG):
            case tag_num(DeleteStmt::TAG):
            case tag_num(SelectStmt::TAG): p->raw = clone_node(ctx, first); break;
            default: break;
            }
        }
        if (!p->raw) {
            free_prepare(p);
            return nullptr;
        }
        make_plan(p);
    } catch (const RkError& e) {
        fr.caught(e);
        free_prepare(p);
        throw;
    }
    return p;
}

void free_text_prepare(PrepStmt* p) { free_prepare(p); }

namespace {

// What a parse of the same text depends on besides the text: the dialect,
// the client character set and the folding of names.
bool same_parse(const PrepStmt* p, const DBC* s, std::string_view text, int dialect) {
    return p->call_text && p->call_len == text.size() && p->call_dialect == dialect && p->call_cs == s->client_cs &&
           p->call_fold == g_cata_fold_case && std::memcmp(p->call_text, text.data(), text.size()) == 0;
}

}  // namespace

List* kept_call_request(DBC* s, std::string_view text, int dialect) {
    for (PrepStmt* p = list_of(s); p; p = p->next)
        if (same_parse(p, s, text, dialect)) return p->call_list;
    return nullptr;
}

void keep_call_request(DBC* s, std::string_view text, int dialect, const List* stmts) {
    if (!stmts || lnext(stmts)) return;
    Node* stmt = static_cast<Node*>(lfirst(stmts));
    if (tag_of(stmt) != tag_num(ExePrepareStmt::TAG)) return;
    PrepStmt* p = find_prepare(s, as_a<ExePrepareStmt>(stmt)->name);
    // The first text is kept: a client repeats one, and replacing it would
    // grow ctx with each other text.
    if (!p || p->call_text) return;
    MemSwitch in(p->ctx);
    char* copy = static_cast<char*>(mc_alloc(p->ctx, text.size() + 1));
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    p->call_stmt = clone_node(p->ctx, stmt);
    p->call_list = lappend(nullptr, p->call_stmt);
    p->call_text = copy;
    p->call_len = static_cast<uint32_t>(text.size());
    p->call_dialect = dialect;
    p->call_cs = s->client_cs;
    p->call_fold = g_cata_fold_case;
}

}  // namespace zv::sql
