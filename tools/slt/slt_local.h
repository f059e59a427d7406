// The in-process back-end: script statements run on an internal session of
// the calling thread, one request each, as a client's request runs. Every
// statement of the text goes to the statement dispatcher; one that is not a
// transaction statement then ends its command (so the session's auto-commit
// applies). An error undoes what the session's settings ask for (the
// command, or the transaction back to its current savepoint) and becomes
// the reply's code and message; errors never pass beyond a request.
//
// The caller has started the server's managers (memory, log, transactions,
// catalog) and gives a thread record that stays current while the back-end
// lives; the back-end takes the thread's session and transaction for that
// time and gives them back when it ends.
#pragma once

#include <cstdint>
#include <string>

#include "slt/slt_run.h"

namespace zv::runtime { struct DBC; }
namespace zv::runtime { struct MemCtx; }
namespace zv::runtime { struct Thd; }
namespace zv::txn { struct TransCtl; }

namespace zv::slt {

class SltLocalBackend : public SltBackend {
public:
    // A session in database db as user, in auto-commit mode unless asked.
    SltLocalBackend(uint32_t db, uint32_t user, bool auto_commit = true);
    ~SltLocalBackend() override;
    SltLocalBackend(const SltLocalBackend&) = delete;
    SltLocalBackend& operator=(const SltLocalBackend&) = delete;

    SltReply run_statement(const std::string& sql) override;
    // Result rows are read back from the result messages the query sent;
    // a successful query that sent no well-formed result fails.
    SltReply run_query(const std::string& sql) override;

    DBC* session() const { return session_; }

private:
    SltReply run_request(const std::string& sql);

    Thd* thd_;
    MemCtx* ctx_;
    MemCtx* req_ctx_;  // each request's memory, reset when it ends
    DBC* session_;
    DBC* saved_session_;
    TransCtl* saved_trans_;
    uint32_t saved_ids_[3];
};

}  // namespace zv::slt
