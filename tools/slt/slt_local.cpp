// A request here: parse the text in the backend's request context (reset
// when the request ends, as a server thread's is), run each
// statement in a frame that catches every level (a request is outermost),
// then undo after an error in a second frame, and whatever happens clear
// the thread's error state for the next request.
#include "slt/slt_local.h"

#include "net/net_internal.h"
#include "slt/slt_local_rows.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/grammar/parse_entry.h"
#include "sql/nodes/node_base.h"
#include "sql/stmt/stmt_dispatch.h"
#include "sql/stmt/stmt_cursor.h"
#include "sql/stmt/stmt_prep.h"
#include "sql/stmt/stmt_result.h"
#include "txn/lock/lock.h"
#include "txn/trans/trans.h"
#include "txn/trans/undo.h"

namespace zv::slt {

namespace {

constexpr uint32_t TAG_TRANSACTION = 438;

// What an error undoes: a deadlock, a lost connection or a transaction
// failed for holding the log (its error says it was rolled back) the
// transaction; otherwise, in auto-commit or roll-back-all mode, the transaction back to
// its current savepoint, else the failed command alone. The session's
// cursors are closed either way.
void undo_after_error(DBC* s, int level) {
    drop_held_counts(s);
    do_all_on_cmd_err();
    close_all_cursor(s);
    TransCtl* t = curr_trans();
    if (level == LV_DEADLOCK || level == LV_NETWORK || curr_thd()->err.row == ERR_XLOG_HELD) {
        abort_trans();
    } else if (s->rollback_all || commits_each_statement(s)) {
        if (t->sp_level > 0) rollback_trans_to(t->sp_level);
        else abort_trans();
    } else if (t->cmd_running) {
        rollback_cmd();
    }
}

void clear_error(Thd* thd) {
    thd->err.level = thd->err.row = thd->err.code = 0;
    thd->err.text[0] = '\0';
    clear_parse_errors(thd);
}

}  // namespace

SltLocalBackend::SltLocalBackend(uint32_t db, uint32_t user, bool auto_commit)
    : thd_(curr_thd()), ctx_(as_ctx(create_link_mem(nullptr, false))), req_ctx_(as_ctx(create_link_mem(nullptr, false))) {
    session_ = new_mem_conn(ctx_);
    session_->db_id = db;
    session_->user_id = session_->login_user_id = session_->schema_id = user;
    session_->auto_commit = auto_commit;
    saved_session_ = thd_->session;
    saved_trans_ = thd_->curr_trans;
    saved_ids_[0] = thd_->db_id;
    saved_ids_[1] = thd_->user_id;
    saved_ids_[2] = thd_->schema_id;
    thd_set_session(thd_, session_);
    thd_->db_id = db;
    thd_->user_id = thd_->schema_id = user;
    attach_trans(thd_, session_->trans);
}

SltLocalBackend::~SltLocalBackend() {
    end_internal_conn(session_);  // rolls back what is left open
    attach_trans(thd_, saved_trans_);
    thd_set_session(thd_, saved_session_);
    thd_->db_id = saved_ids_[0];
    thd_->user_id = saved_ids_[1];
    thd_->schema_id = saved_ids_[2];
    destroy_mem(req_ctx_);
    destroy_mem(ctx_);
}

SltReply SltLocalBackend::run_request(const std::string& sql) {
    SltReply reply;
    mem_conn_empty(session_);
    clear_error(thd_);
    // The request's memory, and what its scans hold on the thread's
    // resource list when an error cut them short, go on every way out (a
    // test's own exception, a simulated crash, included), as at the end of a
    // server's task.
    struct ReqMem {
        Thd* thd;
        MemCtx* ctx;
        ~ReqMem() {
            thd_release_res_items(thd);
            ctx->reset(ctx);
        }
    } req{thd_, req_ctx_};
    {
        MemSwitch in(req.ctx);
        thd_->request_text = const_cast<char*>(sql.c_str());
        ExFrame fr;
        try {
            List* stmts = kept_call_request(session_, sql, DIALECT_DEFAULT);
            if (!stmts) {
                stmts = parse_str(sql, false, DIALECT_DEFAULT);
                keep_call_request(session_, sql, DIALECT_DEFAULT, stmts);
            }
            for (List* c = stmts; c; c = lnext(c)) {
                auto* stmt = static_cast<Node*>(lfirst(c));
                run_command(stmt);
                if (tag_of(stmt) != TAG_TRANSACTION) end_command();
                send_held_counts(session_);
            }
        } catch (const RkError& e) {
            fr.caught(e);
            reply.ok = false;
            reply.code = thd_->err.code;
            reply.error = thd_->err.text;
            ExFrame undo;
            try {
                undo_after_error(session_, e.level);
            } catch (const RkError& e2) {
                undo.caught(e2);
                abort_trans();
            }
        }
        thd_->request_text = nullptr;
    }
    clear_error(thd_);
    return reply;
}

SltReply SltLocalBackend::run_statement(const std::string& sql) { return run_request(sql); }

SltReply SltLocalBackend::run_query(const std::string& sql) {
    SltReply reply = run_request(sql);
    uint32_t sent = 0;
    const uint8_t* bytes = mem_conn_replies(session_, &sent);
    std::string why;
    if (reply.ok && !slt_decode_result(bytes, sent, &reply, &why)) {
        reply.ok = false;
        reply.rows.clear();
        reply.error = "the query's reply cannot be read: " + why;
    }
    return reply;
}

}  // namespace zv::slt
