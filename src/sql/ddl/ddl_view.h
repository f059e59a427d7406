// CREATE [OR REPLACE] [FORCE] VIEW and DROP VIEW, each run in the DDL
// frame (ddl_frame.h). The stored definition is the statement printed back
// with every name quoted and its column list completed from the query, so
// reading it again later gives the same columns or none.
#pragma once

#include <cstdint>

struct Node;

void ddl_cre_view(Node* stmt);
// ALTER VIEW name RECOMPILE: the stored text analysed again in the view's
// schema; its dependency rows follow the text, VALID says whether it
// analysed (a failure is no error). Other objects' recompilation is not
// served (ERR_NO_SUPPORT).
void ddl_recompile(Node* stmt);
// DROP VIEW name [CASCADE]: without CASCADE a view other objects depend
// on is refused (ERR_VIEW_DEPEND); with it they are left not valid.
void ddl_drop_view(int32_t db, const char* name, bool cascade);
