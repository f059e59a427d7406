// The dispatch table: one row per statement tag from 400 to 755, built at
// compile time from the list of rows that have a handler. A row names the
// preparation that runs before its handler (a writing or a read-only
// command, a renewed snapshot, or nothing when the handler manages the
// transaction itself). A handler lands here as one line in STMT_ROWS.
#include "sql/stmt/stmt_dispatch.h"

#include <array>
#include <cstdint>

#include "runtime/error.h"
#include "sql/ddl/ddl_alter.h"
#include "sql/ddl/ddl_audit_defs.h"
#include "sql/ddl/ddl_database.h"
#include "sql/ddl/ddl_dblink.h"
#include "sql/ddl/ddl_dir.h"
#include "sql/ddl/ddl_domain.h"
#include "sql/ddl/ddl_drop.h"
#include "sql/ddl/ddl_grant.h"
#include "sql/ddl/ddl_index.h"
#include "sql/ddl/ddl_mview.h"
#include "sql/ddl/ddl_policy.h"
#include "sql/ddl/ddl_reindex.h"
#include "sql/ddl/ddl_repl.h"
#include "sql/ddl/ddl_schema.h"
#include "sql/ddl/ddl_seq.h"
#include "sql/ddl/ddl_snapshot.h"
#include "sql/ddl/ddl_session.h"
#include "sql/ddl/ddl_space.h"
#include "sql/ddl/ddl_synonym.h"
#include "sql/ddl/ddl_table.h"
#include "sql/ddl/ddl_trunc.h"
#include "sql/ddl/ddl_user.h"
#include "sql/ddl/ddl_view.h"
#include "sql/ddl/ddl_vocab.h"
#include "sql/nodes/node_base.h"
#include "sql/stmt/stmt_cursor.h"
#include "sql/stmt/stmt_handlers.h"
#include "sql/stmt/stmt_prep.h"
#include "txn/ckpt/ckpt.h"
#include "txn/trans/snapshot.h"
#include "txn/trans/trans.h"

namespace zv::sql {

namespace {

enum class Prep : uint8_t { NONE, WRITE, READ, RENEW };

using Handler = void (*)(Node*);

void run_checkpoint(Node*) { forcibly_checkpoint(); }

struct StmtRow {
    uint32_t tag;
    Prep prep;
    Handler handler;
};

constexpr uint32_t TAG_FIRST = 400, TAG_LAST = 755;

constexpr StmtRow STMT_ROWS[] = {
    {402, Prep::READ, prepare_stmt},
    {403, Prep::RENEW, deallocate},
    {404, Prep::WRITE, run_insert_stmt},
    {405, Prep::WRITE, run_delete_stmt},
    {406, Prep::WRITE, run_update_stmt},
    {407, Prep::NONE, run_select_stmt},  // begins its command by the statement's kind
    {409, Prep::NONE, ddl_alter_table},
    {410, Prep::NONE, ddl_alter_index},
    {412, Prep::NONE, ddl_grant},
    {413, Prep::NONE, ddl_field_grant},
    {414, Prep::READ, open_cursor},
    {415, Prep::RENEW, close_cursor},
    {417, Prep::READ, run_analyze_stmt},
    {418, Prep::NONE, ddl_create_table},  // the DDL handlers run their own transaction
    {419, Prep::NONE, ddl_drop_obj},
    {420, Prep::NONE, ddl_truncate_table},
    {421, Prep::NONE, ddl_comment},
    {423, Prep::RENEW, cursor_fetch},
    {424, Prep::NONE, ddl_cre_index},
    {429, Prep::NONE, ddl_recompile},  // ALTER ... RECOMPILE
    {430, Prep::NONE, run_enable_trigger},  // ALTER TRIGGER ... ENABLE/DISABLE
    {431, Prep::RENEW, ddl_load_vocab},  // LOAD VOCABLE TABLE
    {432, Prep::RENEW, ddl_compile_vocab},  // RECOMPILE VOCABLE TABLE
    {433, Prep::READ, run_get_lob},  // the large-object fetch
    {434, Prep::NONE, ddl_rename},
    {438, Prep::NONE, run_trans_stmt},  // BEGIN, COMMIT, ROLLBACK, SAVEPOINT
    {439, Prep::NONE, ddl_cre_view},
    {443, Prep::NONE, ddl_cre_db},
    {444, Prep::NONE, ddl_cre_space},
    {445, Prep::NONE, ddl_cre_dir},
    {446, Prep::NONE, ddl_show_dir},  // a result set of its own
    {448, Prep::READ, run_explain_stmt},  // plans without running
    {449, Prep::NONE, ddl_cre_sequence},
    {450, Prep::NONE, ddl_alt_sequence},
    {451, Prep::NONE, run_set_stmt},  // SET, SHOW, RESET renew the snapshot themselves
    {452, Prep::NONE, run_show_stmt},
    {453, Prep::NONE, run_reset_stmt},
    {454, Prep::NONE, ddl_create_domain},
    {455, Prep::NONE, ddl_alter_domain},
    {456, Prep::NONE, ddl_drop_domain},
    {457, Prep::NONE, run_cre_trigger},
    {461, Prep::NONE, ddl_cre_user},
    {464, Prep::NONE, ddl_alt_user},
    {466, Prep::WRITE, run_lock_stmt},  // LOCK TABLE
    {468, Prep::NONE, ddl_cre_role},
    {469, Prep::NONE, ddl_alt_role},  // GRANT ROLE, REVOKE ROLE
    {470, Prep::NONE, ddl_reindex_stmt},
    {471, Prep::WRITE, run_checkpoint},  // CHECKPOINT
    {473, Prep::NONE, ddl_cre_policy},
    {474, Prep::NONE, ddl_alt_policy},
    {476, Prep::NONE, ddl_set_user_policy},
    {477, Prep::NONE, ddl_set_tab_policy},
    {478, Prep::NONE, ddl_audit_stmt},
    {479, Prep::NONE, ddl_kill_session},
    {607, Prep::NONE, ddl_cre_schema},
    {608, Prep::NONE, ddl_alter_schema},
    {609, Prep::NONE, ddl_alt_space},
    {700, Prep::NONE, run_cre_package},
    {701, Prep::NONE, run_cre_package_body},
    {702, Prep::NONE, run_cre_udt},
    {703, Prep::NONE, run_cre_udt},  // TYPE BODY
    {704, Prep::NONE, run_cre_procedure},
    {706, Prep::READ, run_block_stmt},  // blocks write nothing until embedded SQL compiles
    {718, Prep::READ, create_cursor},
    {737, Prep::WRITE, dml_execute},
    {738, Prep::NONE, dml_prepare_call},  // begins its command by the plan's kind
    {739, Prep::WRITE, run_disassemble},  // opening a routine may mark it valid again
    {740, Prep::READ, run_trace},  // reads the catalog to place breakpoints
    {748, Prep::WRITE, ddl_cre_dblink},  // in the session's own transaction
    {749, Prep::NONE, ddl_cre_synonym},
    {750, Prep::NONE, ddl_cre_snapshot},
    {752, Prep::NONE, ddl_cre_mview_log},
    {753, Prep::NONE, ddl_drop_mview_log},
    {754, Prep::NONE, ddl_cre_replication},
    {755, Prep::NONE, do_passive_replicate},
};

struct Slot {
    Prep prep = Prep::NONE;
    Handler handler = nullptr;
};

constexpr std::array<Slot, TAG_LAST - TAG_FIRST + 1> make_table() {
    std::array<Slot, TAG_LAST - TAG_FIRST + 1> t{};
    for (const StmtRow& r : STMT_ROWS) {
        if (r.tag < TAG_FIRST || r.tag > TAG_LAST || t[r.tag - TAG_FIRST].handler) throw "bad dispatch row";
        t[r.tag - TAG_FIRST] = Slot{r.prep, r.handler};
    }
    return t;
}

constexpr auto DISPATCH = make_table();

}  // namespace

void run_command(Node* stmt) {
    const uint32_t tag = tag_of(stmt);
    if (tag < TAG_FIRST || tag > TAG_LAST || !DISPATCH[tag - TAG_FIRST].handler) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    const Slot& s = DISPATCH[tag - TAG_FIRST];
    switch (s.prep) {
    case Prep::WRITE: begin_command(false); break;
    case Prep::READ: begin_command(true); break;
    case Prep::RENEW: renew_trans_visibility(); break;
    case Prep::NONE: break;
    }
    s.handler(stmt);
}

}  // namespace zv::sql
