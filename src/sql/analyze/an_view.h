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
