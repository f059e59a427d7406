// Rows handed to stored code instead of the client: while a sink is set on
// the thread for a plan, that plan's SELECT rows and RETURNING rows go to
// the sink, in order, and nothing of them (column description, rows) is
// sent. Only the plan named by the sink is redirected: a statement that
// runs inside it (a function called by the query) keeps its own output.
#pragma once

#include "sql/ns.h"

namespace zv::types { struct ZVVar; }

namespace zv::sql {

struct Target;

struct RowSink {
    const void* plan;  // the planned statement whose rows are taken
    // One row: cells[i] is the value of targets[i]; the cells stay the
    // statement's (the sink copies what it keeps).
    void (*take)(RowSink* self, const Target* targets, int n, ZVVar* cells);
};

// The thread's sink for plan, or null.
RowSink* row_sink_for(const void* plan);

// Sets the thread's sink for the scope; the previous one is back after.
class RowSinkScope {
public:
    explicit RowSinkScope(RowSink* sink);
    ~RowSinkScope();
    RowSinkScope(const RowSinkScope&) = delete;
    RowSinkScope& operator=(const RowSinkScope&) = delete;

private:
    RowSink* saved_;
};

}  // namespace zv::sql
