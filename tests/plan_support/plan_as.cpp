/*
 * Parses and plans one statement under a given user id. The session lives on this function's
 * stack, so both the normal and the throwing exit must put the thread's own session back.
 */
#include <cstdint>

#include "plan_support/plan_run.h"
#include "runtime/dbc.h"
#include "runtime/mem.h"
#include "runtime/thd.h"
#include "sql/grammar/parse_entry.h"
#include "sql/plan/pl_entry.h"

using namespace zv::sql;

SelectNode* plan_as(const std::string& sql, uint32_t user_id) {
    DBC session{};
    session.user_id = user_id;
    Thd* thd = curr_thd();
    DBC* const saved = thd->session;
    thd->session = &session;
    try {
        auto* s = static_cast<SelectNode*>(parse_and_plan(curr_mem(), sql.c_str(), DIALECT_DEFAULT));
        thd->session = saved;
        return s;
    } catch (...) {
        thd->session = saved;
        throw;
    }
}
