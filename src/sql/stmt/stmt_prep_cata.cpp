#include "sql/stmt/stmt_prep_cata.h"

#include "catalog/auth/auth_cache.h"
#include "catalog/obj/cata_obj.h"
#include "catalog/table/cata_tab_open.h"
#include "catalog/table/cata_table.h"
#include "runtime/error.h"
#include "runtime/mem.h"
#include "sql/analyze/an_cata.h"
#include "sql/plan/pl_stmt.h"
#include "sql/stmt/stmt_select.h"
#include "txn/lock/glock.h"
#include "txn/trans/trans.h"

namespace zv::sql {

struct KeptTableLog::Sink : AnOpenSink {
    MemCtx* ctx;
    KeptTable** list;
};

namespace {

void record(AnOpenSink* self, Table* t) {
    auto* s = static_cast<KeptTableLog::Sink*>(self);
    if (cata_table(t)->is_sys) return;
    for (const KeptTable* k = *s->list; k; k = k->next)
        if (k->table == t) return;
    auto* k = static_cast<KeptTable*>(mc_alloc0(s->ctx, sizeof(KeptTable)));
    k->db = static_cast<int32_t>(t->db_id);
    k->id = static_cast<int32_t>(t->id);
    k->table = t;
    k->next = *s->list;
    *s->list = k;
}

}  // namespace

KeptTableLog::KeptTableLog(MemCtx* ctx, KeptTable** list) : saved_(an_open_sink) {
    sink_ = static_cast<Sink*>(mc_alloc0(ctx, sizeof(Sink)));
    sink_->opened = record;
    sink_->ctx = ctx;
    sink_->list = list;
    an_open_sink = sink_;
}

KeptTableLog::~KeptTableLog() { an_open_sink = static_cast<AnOpenSink*>(saved_); }

bool kept_tables_current(const KeptTable* list, uint64_t seq) {
    // Only a close takes a table out of the cache, and every close moves
    // the sequence: when it has not moved, each recorded table is still
    // the cached one and the locks are all that is needed. They come
    // first, so that a close the check misses cannot begin before them.
    // A table another session holds is waited for as long as the session's
    // lock time-out allows.
    const int32_t wait = lock_wait_ms(-2);
    for (const KeptTable* k = list; k; k = k->next)
        if (!glock(table_lock_id(k->db, k->id), LOCK_IS, wait)) {
            const char* name = get_obj_name(k->db, k->id);
            rk_throw(LV_ERROR, ERR_TAB_LOCK_TIMEOUT, name ? name : "");
        }
    if (table_close_seq() == seq) return true;
    // The plan is made again. Opening each table gives up the lock on an
    // id that no longer names one.
    for (const KeptTable* k = list; k; k = k->next) open_table(k->db, k->id, LOCK_IS);
    return false;
}

void begin_kept_command(const void* plan) {
    if (*static_cast<const uint32_t*>(plan) == NODE_SELECT)
        begin_select_command(false);
    else
        begin_command(false);
}

}  // namespace zv::sql
