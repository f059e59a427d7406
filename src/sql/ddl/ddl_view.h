// CREATE [OR REPLACE] [FORCE] VIEW and DROP VIEW, each run in the DDL
// frame (ddl_frame.h). The stored definition is the statement printed back
// with every name quoted and its column list completed from the query, so
// reading it again later gives the same columns or none.
#pragma once

#include <cstdint>

#include "sql/ns.h"

namespace zv::runtime { struct Node; }

namespace zv::sql {

void ddl_cre_view(Node* stmt);
// ALTER VIEW name RECOMPILE: the stored text analysed again in the view's
// schema; its dependency rows follow the text, VALID says whether it
// analysed (a failure is no error). Other objects' recompilation is not
// served (ERR_NO_SUPPORT).
void ddl_recompile(Node* stmt);
// A rename of table table_id (old_col null) or of its column old_col to
// new_name, before the catalog changes: the texts of the views that read
// it are rewritten to the new name, so they go on reading what they read
// (a table keeps its old name as the alias its columns are named by). A
// view whose text does not analyse now is left as it is.
void ddl_rename_in_views(int32_t db, int32_t table_id, const char* old_col, const char* new_name);
// DROP VIEW name [CASCADE]: without CASCADE a view other objects depend
// on is refused (ERR_VIEW_DEPEND); with it they are left not valid.
void ddl_drop_view(int32_t db, const char* name, bool cascade);

}  // namespace zv::sql
