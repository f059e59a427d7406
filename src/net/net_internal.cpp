// Internal sessions. Both variants share one record, a DBC followed by the
// reply buffer that only the memory variant fills; the variant shows in the
// operations table. The record comes from the caller's context; the
// session memory is a BinMem child of it, so that the session's objects go
// with the session (end_internal_conn) or at the latest with the context.
#include "net/net_internal.h"

#include <cstring>

#include "net/net_session.h"
#include "runtime/errdef.h"
#include "runtime/error.h"
#include "runtime/setup.h"
#include "runtime/sys_state.h"
#include "runtime/thd.h"
#include "runtime/zv_assert.h"
#include "txn/lock/lock.h"
#include "txn/trans/trans.h"
#include "types/type_sess_var.h"

namespace zv::net {

namespace {

struct InternalConn {
    DBC dbc;  // first: the record is handed out as a DBC
    uint8_t* out;
    uint32_t out_len;
    uint32_t out_cap;
};

// There is no client to read a request from: asking is a caller's mistake,
// answered with an error rather than a crash.
void no_read(DBC*, void*, uint32_t) { rk_raise(LV_ERROR, ERR_NO_SUPPORT); }
void no_state(DBC*, int) {}
int no_input(DBC*) { return 0; }
void no_flush(DBC*) {}
void no_close(DBC*) {}
void null_send(DBC*, const void*, uint32_t) {}

void mem_send(DBC* s, const void* bytes, uint32_t len) {
    auto* c = reinterpret_cast<InternalConn*>(s);
    if (len > UINT32_MAX / 2 - c->out_len) MemError();
    if (c->out_len + len > c->out_cap) {
        uint32_t cap = c->out_cap ? c->out_cap : 256;
        while (cap < c->out_len + len) cap *= 2;
        c->out = static_cast<uint8_t*>(mc_realloc(s->mem, c->out, cap));
        c->out_cap = cap;
    }
    std::memcpy(c->out + c->out_len, bytes, len);
    c->out_len += len;
}

const DBCOps NULL_OPS = {no_read, null_send, no_state, no_input, no_flush, no_close};
const DBCOps MEM_OPS = {no_read, mem_send, no_state, no_input, no_flush, no_close};

void copy_name(char (&dst)[32], const char* src) {
    std::strncpy(dst, src ? src : "", sizeof dst - 1);
    dst[sizeof dst - 1] = '\0';
}

DBC* new_internal_conn(MemCtx* ctx, const DBCOps* ops) {
    if (!ctx) ctx = net_mem;
    ZV_ASSERT(ctx);
    auto* c = static_cast<InternalConn*>(mc_alloc0(ctx, sizeof(InternalConn)));
    DBC* s = &c->dbc;
    s->ops = ops;
    s->conn_kind = DBC_INTERNAL;
    s->session_id = 0;
    s->mem = as_ctx(create_bin_mem(ctx, 2048, false));
    s->logged_in = 1;
    s->socket_open = true;
    s->isolation = ISO_READ_COMMITTED;
    s->rollback_all = g_def_rollback_all;
    // Commits of work without a client are as durable as a client's.
    s->strict_commit = g_def_strictly_commit;
    copy_name(s->cs_name, g_default_char_set);
    copy_name(s->time_zone, g_default_timezone);
    for (int i = 0; i < DBC_QUOTA_ITEMS; ++i) s->quota_limit[i] = -1;
    s->last_active = sys_time.load(std::memory_order_relaxed);
    s->trans = take_trans_ctl();
    s->trans->iso_level = ISO_READ_COMMITTED;
    show_trans(s->trans);
    return s;
}

}  // namespace

DBC* new_null_conn(MemCtx* ctx) { return new_internal_conn(ctx, &NULL_OPS); }
DBC* new_mem_conn(MemCtx* ctx) { return new_internal_conn(ctx, &MEM_OPS); }

const uint8_t* mem_conn_replies(DBC* session, uint32_t* len) {
    auto* c = reinterpret_cast<InternalConn*>(session);
    *len = session->ops == &MEM_OPS ? c->out_len : 0;
    return session->ops == &MEM_OPS ? c->out : nullptr;
}

void mem_conn_empty(DBC* session) {
    if (session->ops == &MEM_OPS) reinterpret_cast<InternalConn*>(session)->out_len = 0;
}

void end_internal_conn(DBC* session) {
    ZV_ASSERT(session->conn_kind == DBC_INTERNAL);
    Thd* thd = curr_thd();
    end_session_stmts(session);
    TransCtl* t = session->trans;
    if (t) {
        TransCtl* back = thd->curr_trans == t ? thd->own_trans : thd->curr_trans;
        if (thd->curr_trans != t) attach_trans(thd, t);
        if (t->active) rollback_trans();
        end_session_temps(session);
        attach_trans(thd, back);
        give_back_trans_ctl(t);
        session->trans = nullptr;
    }
    del_all_session_var(session);
    forget_debug_session(session);
    if (thd->session == session) thd_set_session(thd, nullptr);
    destroy_mem(session->mem);
    session->mem = nullptr;
    session->packages = nullptr;  // they lived in the session memory
    auto* c = reinterpret_cast<InternalConn*>(session);
    c->out = nullptr;
    c->out_len = c->out_cap = 0;
}

}  // namespace zv::net
