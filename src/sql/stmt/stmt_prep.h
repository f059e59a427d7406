// Prepared statements of a session: PREPARE analyses and plans an INSERT,
// UPDATE, DELETE or SELECT once and keeps it under a name; CALL runs the
// kept plan with the parameters of its request; DEALLOCATE drops it, and
// the end of the session drops all. A kept plan is checked before each
// run: when a table it read has been closed in the catalog since (dropped,
// altered), the statement is analysed and planned again from its own copy,
// so a plan never reaches a freed table; so is one whose label conditions
// were made for another label of the user or another FILTER_POLICY.
// EXECUTE of a stored routine waits for the procedural language and
// answers that no routine of that name exists. A request that repeats the
// text of a CALL the session ran is not parsed again: its statement is
// kept with the prepared statement it named. Everything runs on the
// session's own thread; nothing is locked.
#pragma once

#include <cstdint>
#include <string_view>

#include "sql/plan/pl_label.h"

namespace zv::runtime { struct DBC; }
namespace zv::runtime { struct List; }
namespace zv::runtime { struct Node; }
namespace zv::runtime { struct MemCtx; }
namespace zv::sql::nodes { struct Query; }

namespace zv::sql {

// One prepared statement: everything it owns lives in ctx.
struct PrepStmt {
    PrepStmt* next;
    char* name;
    MemCtx* ctx;
    Node* raw;            // the statement as parsed, kept to plan again
    MemCtx* plan_ctx;     // child of ctx: the last analysis and plan
    void* plan;           // its first word is the plan's tag
    Query* query;  // the analysis the plan was made from
    uint32_t param_count;  // values a run must bind (param_slots)
    struct KeptTable* tables;  // the tables the plan reads
    uint64_t close_seq;   // table_close_seq() before the plan was made
    uint64_t auth_seq;    // auth_revoke_seq() before its rights were checked
    LabelLog labels;      // what its label conditions were made from
    int32_t cursors;      // declared cursors that share the plan
    // The last request that was one CALL of this statement: its text, what
    // its parse depended on, and its statement (all in ctx).
    char* call_text;
    uint32_t call_len;
    int32_t call_dialect;
    bool call_fold;
    const void* call_cs;
    Node* call_stmt;
    List* call_list;  // the one-statement list of call_stmt
};

// The values a run of q binds: one per ordinal up to the highest a
// numbered parameter uses (a gap still takes its place), then one per
// named parameter, in q's list order. A value bound without a name reaches
// a named parameter through its slot; slot_names (when given) receives
// each slot's name, null for a numbered one.
uint32_t param_slots(const Query* q, const char** slot_names);

// The statement handlers (dispatch rows 402, 403, 737, 738).
void prepare_stmt(Node* stmt);
void deallocate(Node* stmt);
void dml_prepare_call(Node* stmt);
void dml_execute(Node* stmt);

// The session's statement of that name (names compared as catalog names
// are), or null.
PrepStmt* find_prepare(DBC* session, const char* name);
// The plan of p, planned again first when a table it reads has changed or
// its label conditions no longer fit the session.
// Takes the transaction's locks on the plan's tables.
void* current_prepared_plan(PrepStmt* p);
// Drops every prepared statement of the session (its end).
void close_all_prepares(DBC* session);

// A prepared statement of stored code (the dynamic-SQL package), made
// from the first statement of text (UTF-8, the default dialect) and
// listed nowhere: its maker frees it with free_text_prepare, or the
// session's end frees its memory. Null, with nothing kept, when that
// statement is no INSERT, UPDATE, DELETE or SELECT. A syntax error (or a
// text without a statement) raises ERR_PARSE; analysis and planning
// errors pass on. Run it as a CALL does: begin_kept_command, then
// exec_dml of current_prepared_plan.
PrepStmt* prepare_text(DBC* session, const char* text);
void free_text_prepare(PrepStmt* p);

// The statement list of a request whose text, in the dialect given, is
// that of a CALL the session ran before (kept by keep_call_request): a
// list the statement keeps, which the caller reads and never changes; null
// for any other text.
List* kept_call_request(DBC* session, std::string_view text, int dialect);
// Keeps the parse of a request that is one CALL of a prepared statement of
// the session, for kept_call_request; does nothing for any other request.
void keep_call_request(DBC* session, std::string_view text, int dialect, const List* stmts);

}  // namespace zv::sql
