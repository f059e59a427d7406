// Internal to pl/run: the dynamic-SQL instructions, kept out of the
// dispatch loop. Each takes its statement text, arguments and targets from
// the value stack (pl/code/pl_dyn_words.h, pl/compile/pl_comp_dyn.cpp for
// the layouts) and runs the text on the calling thread, inside the
// session's transaction:
//   DYNA_SQL     the first statement of the text, dispatched as a client's
//                statement would be (any kind; a query's rows go to the
//                client), in the routine's dialect, the USING values bound
//                by position; OUT binds take back what it left in them;
//   DYNSQL_INTO  the text planned (SELECT, INSERT, UPDATE or DELETE, else
//                ERR_DYN_NO_PLAN) in the default dialect and run with its
//                result rows going to the targets: each row's values are
//                converted to the targets' types and stored, so no row
//                leaves them as they were and several leave the last;
//                ERR_INTO_VALUE_COUNT when the statement has another number
//                of result columns, ERR_INTO_VALUE_TYPE for a value that has
//                no conversion to its target's type;
//   DYNA_EXEC    the stored routine the text names, called with the USING
//                values (g_pl_routines.dyna_exec); its INTEGER status is
//                left in place of the text;
//   DYNA_TSQL    the TSQL text with its parameter declarations as a
//                temporary procedure (g_pl_routines.exec_tsql);
//   DYNSQL_BULK, DYNSQL_BULK_REC
//                as DYNSQL_INTO, each row appended to the collections
//                (emptied first), at most LIMIT rows when one is given;
//   DYNA_CURSOR  a cursor opened on the text (a query, in the default
//                dialect) with the USING values, its handle left in place
//                of the text;
//   DYNSQL_INSERT
//                as DYNA_SQL, the rows its queries return (instead of
//                going to the client) inserted afterwards into the target
//                the text below the pairs names, planned with the running
//                code's rights; the session's row count is the number of
//                rows inserted.
// The caller has published its state (stack top, local base, pc): a
// routine the statement runs starts above the consumed cells. On success
// the cells are cleared and the new top returned; an error leaves them on
// the stack, owned as they were, for the error path to clear. The
// request's bound parameters and the memory context are as before either
// way.
#pragma once

#include <cstdint>

#include "pl/code/pl_code.h"

namespace zv::pl {

int32_t run_dynamic(const Procedure* proc, uint32_t op, const uint32_t* operands, ZVVar* st, int32_t top);

// CALL_INTO: p (opened, usable, the caller's right checked) runs as a
// nested activation on its arguments (the p->arg_count cells below the
// target text at the top), with its owner's ids unless it runs with the
// caller's rights; the rows its queries return go into the target as for
// DYNSQL_INSERT. Returns the top without the arguments and the text.
int32_t run_call_into(const Procedure* p, ZVVar* st, int32_t top);

}  // namespace zv::pl
