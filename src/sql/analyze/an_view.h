// Views in FROM: a name that is no table but a view becomes a sub-query
// relation (RSubQry with the view flag) over the view's stored body,
// analysed again for each statement in the view's schema. The view's
// column names are those its definition lists; a body that no longer
// analyses (a base table or column gone) or yields another number of
// columns (a table that gained columns under SELECT *) makes the view
// invalid (ERR_VIEW_INVALID) rather than read with another meaning.
#pragma once

#include <cstdint>

#include "sql/nodes/sql_nodes.h"

namespace zv::sql {

// What a statement knows of a view it expanded (RSubQry::view), in the
// statement's memory: the facts the planners need to write through it.
// A view is updatable when it is no built-in view, not read only, and its
// body has no set operation, aggregate, grouping or DISTINCT.
enum ViewColKind : int32_t { VCOL_EXPR = 0, VCOL_BASE = 1, VCOL_VIEW = 2 };
struct ViewCol {
    int32_t kind;    // ViewColKind
    Relation* rel;   // VCOL_BASE: the body's RTable; VCOL_VIEW: the nested view's RSubQry
    int32_t col;     // the column number there; negative for a pseudo-column
    bool join_col;   // VCOL_BASE: the column takes part in a condition joining two relations
};
struct View {
    int32_t id;
    int32_t owner;
    const char* name;
    int32_t option;  // ViewCheck
    bool updatable;
    bool multi_table;  // the body's FROM list has more than one entry
    int32_t ncols;
    ViewCol* cols;
};

// The relation of the view named dotted ("name" or "schema.name"), or
// null when no view has that name. ERR_VIEW_DAMAGED when the stored text
// is no view definition.
Relation* parse_view(Query* q, const char* dotted, int mode);

// The thread's current schema switched to a view's while its body is
// analysed (names in it resolve there), restored on every path.
struct ViewSchema {
    uint32_t saved;
    explicit ViewSchema(int32_t schema);
    ~ViewSchema();
    ViewSchema(const ViewSchema&) = delete;
    ViewSchema& operator=(const ViewSchema&) = delete;
};

// The CREATE VIEW statement of a stored definition (parsed in the current
// memory context); ERR_VIEW_DAMAGED naming the view when it is none.
ViewStmt* parse_view_text(const char* define, const char* view_name);

}  // namespace zv::sql
