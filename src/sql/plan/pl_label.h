// Label conditions of the tables under label policies. A SELECT block sees
// a row of such a table only when the session user's label dominates the
// row's label in every label column. The session's FILTER_POLICY picks the
// form: 0 and 1 filter the table's own scan with "@<=", which drops the
// rows quietly; 2 and 3 test "^<=" above the block's joins, which fails the
// statement on a row the user may not see. Under 0 and 2 a block with
// aggregates is left unfiltered: those modes let statistics read every row.
#pragma once

#include <cstdint>

#include "sql/ns.h"

namespace zv::runtime { struct MemCtx; }
namespace zv::sql::nodes { struct Query; }

namespace zv::sql {

// Adds the conditions to every stored table of q's FROM (joins written in
// FROM included) after the block's conditions were distributed: the
// scan's restriction (cons_cond) or q's remaining WHERE. Nothing when q
// is no SELECT.
void add_label_conds(Query* q);

// What the label conditions of one plan were made from, so that a kept
// plan can tell when its labels no longer hold for the session: the filter
// mode when a protected table was planned, and every user label read.
struct LabelUse {
    LabelUse* next;
    uint32_t db;
    uint32_t policy;
    uint64_t label;
};
struct LabelLog {
    MemCtx* ctx;  // where the uses are allocated
    bool used;    // a protected table was planned
    int32_t mode;
    LabelUse* uses;
};

// Records into *log what the planning done while it lives reads.
struct LabelLogScope {
    explicit LabelLogScope(LabelLog* log);
    ~LabelLogScope();
    LabelLogScope(const LabelLogScope&) = delete;
    LabelLogScope& operator=(const LabelLogScope&) = delete;

private:
    LabelLog* saved_;
};

// Whether a plan made under log would get the same label conditions now:
// the same filter mode and the same label for every use.
bool label_log_current(const LabelLog& log);

}  // namespace zv::sql
