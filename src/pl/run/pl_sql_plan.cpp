// The plan cache of embedded statements. The pool entry's first 8 bytes
// head the entry's list of plans, its next 8 count the requests for one;
// every plan is also on its routine's list, which releases them. The lists
// only grow while the routine lives, under one mutex; planning itself runs
// outside it, so a second session planning the same statement at once
// keeps the plan that was listed first and drops its own.
#include "pl/run/pl_sql_plan.h"

#include <cstring>
#include <mutex>

#include "catalog/auth/auth_cache.h"
#include "catalog/table/cata_tab_open.h"
#include "runtime/error.h"
#include "runtime/mem.h"
#include "runtime/thd.h"
#include "sql/plan/pl_entry.h"
#include "sql/stmt/stmt_dml_run.h"
#include "sql/stmt/stmt_prep_cata.h"

namespace zv::pl {

namespace {

struct SqlPlan {
    SqlPlan* next;        // the entry's plans, newest first
    SqlPlan* all_next;    // the routine's plans
    uint32_t user;
    uint32_t schema;
    MemCtx* ctx;          // the plan and everything of it
    void* plan;
    KeptTable* tables;
    uint64_t close_seq;   // table_close_seq() before it was made
    uint64_t auth_seq;    // auth_revoke_seq() before its rights were checked
    bool stale;           // replaced by a newer plan
    bool orphan;          // its routine went: the last unpin frees it
    int32_t pins;         // cursors running it (load_const_query)
};

std::mutex plans_mutex;

SqlPlan** entry_head(const Procedure* p, int32_t off) {
    return reinterpret_cast<SqlPlan**>(const_cast<char*>(p->pool) + off);
}
uint64_t* entry_uses(const Procedure* p, int32_t off) {
    return reinterpret_cast<uint64_t*>(const_cast<char*>(p->pool) + off + 8);
}

// The listed plan for the thread's ids, or null.
SqlPlan* listed(SqlPlan* head, uint32_t user, uint32_t schema) {
    for (SqlPlan* s = head; s; s = s->next)
        if (!s->stale && s->user == user && s->schema == schema) return s;
    return nullptr;
}

void free_plan(SqlPlan* s) { destroy_mem(s->ctx); }

// The request's own parameters are hidden while a statement is planned.
struct HiddenParams {
    Thd* thd = curr_thd();
    ZVParam* params = thd->params;
    uint32_t count = thd->param_count;
    HiddenParams() {
        thd->params = nullptr;
        thd->param_count = 0;
    }
    ~HiddenParams() {
        thd->params = params;
        thd->param_count = count;
    }
    HiddenParams(const HiddenParams&) = delete;
    HiddenParams& operator=(const HiddenParams&) = delete;
};

// A new plan of text. Its context is a locked one: the plan runs on
// several sessions at once, and each run takes its working context from it.
SqlPlan* make_plan(const char* text, uint32_t user, uint32_t schema) {
    MemCtx* ctx = as_ctx(create_bin_mem(nullptr, 8192, true));
    mem_set_name(ctx, "embedded statement");
    SqlPlan* s = nullptr;
    ExFrame fr;
    try {
        MemSwitch in(ctx);
        s = static_cast<SqlPlan*>(mc_alloc0(ctx, sizeof(SqlPlan)));
        s->ctx = ctx;
        s->user = user;
        s->schema = schema;
        s->close_seq = table_close_seq();
        s->auth_seq = auth_revoke_seq();
        // Its ":n" are the code's variables, typed in its text.
        HiddenParams hide;
        KeptTableLog log(ctx, &s->tables);
        s->plan = parse_and_plan(ctx, text, 0);
        if (!s->plan) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
        mark_shared_plan(s->plan);
    } catch (const RkError& e) {
        fr.caught(e);
        destroy_mem(ctx);
        throw;
    }
    return s;
}

// Each statement of stored code is a command of its own, undone alone when
// it fails; a trigger's statements are part of the command that fired it,
// which a failure undoes whole.
void begin_code_command(const void* plan) {
    if (curr_thd()->trig_depth == 0) begin_kept_command(plan);
}

}  // namespace

namespace {

SqlPlan* load_entry(const Procedure* p, int32_t off) {
    Thd* thd = curr_thd();
    const uint32_t user = thd->user_id, schema = thd->schema_id;
    {
        std::lock_guard<std::mutex> g(plans_mutex);
        ++*entry_uses(p, off);
    }
    for (;;) {
        SqlPlan* found;
        {
            std::lock_guard<std::mutex> g(plans_mutex);
            found = listed(*entry_head(p, off), user, schema);
        }
        if (found && kept_tables_current(found->tables, found->close_seq) && found->auth_seq == auth_revoke_seq()) {
            begin_code_command(found->plan);
            return found;
        }
        SqlPlan* made = make_plan(pool_sql_text(p->pool, off), user, schema);
        {
            std::lock_guard<std::mutex> g(plans_mutex);
            SqlPlan* now = listed(*entry_head(p, off), user, schema);
            if (now != found) {
                // Another session replaced it first: its plan is as new as ours.
                free_plan(made);
                made = now;
            } else {
                if (found) found->stale = true;
                made->next = *entry_head(p, off);
                *entry_head(p, off) = made;
                auto* mp = const_cast<Procedure*>(p);
                made->all_next = static_cast<SqlPlan*>(mp->sql_plans);
                mp->sql_plans = made;
            }
        }
        // A table may have changed after the plan was made and before the
        // check holds it for the transaction (an index made meanwhile would
        // miss the rows the plan writes): the plan is made again then.
        if (kept_tables_current(made->tables, made->close_seq)) {
            begin_code_command(made->plan);
            return made;
        }
    }
}

}  // namespace

void* load_const_dml(const Procedure* p, int32_t off) { return load_entry(p, off)->plan; }

void* load_const_query(const Procedure* p, int32_t off, void** pin) {
    // The routine is running, so its plans are not being released now.
    SqlPlan* s = load_entry(p, off);
    std::lock_guard<std::mutex> g(plans_mutex);
    ++s->pins;
    *pin = s;
    return s->plan;
}

const KeptTable* pinned_plan_tables(const void* pin) { return static_cast<const SqlPlan*>(pin)->tables; }

void unpin_const_plan(void* pin) {
    auto* s = static_cast<SqlPlan*>(pin);
    {
        std::lock_guard<std::mutex> g(plans_mutex);
        if (--s->pins > 0 || !s->orphan) return;
    }
    free_plan(s);
}

void release_sql_plans(const Procedure* p) {
    auto* mp = const_cast<Procedure*>(p);
    for (SqlPlan* s = static_cast<SqlPlan*>(mp->sql_plans); s;) {
        SqlPlan* next = s->all_next;
        bool pinned;
        {
            std::lock_guard<std::mutex> g(plans_mutex);
            pinned = s->pins > 0;
            s->orphan = pinned;
        }
        if (!pinned) free_plan(s);
        s = next;
    }
    mp->sql_plans = nullptr;
}

}  // namespace zv::pl
