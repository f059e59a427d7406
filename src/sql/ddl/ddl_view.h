// CREATE [OR REPLACE] [FORCE] VIEW and DROP VIEW, each run in the DDL
// frame (ddl_frame.h). The stored definition is the statement printed back
// with every name quoted and its column list completed from the query, so
// reading it again later gives the same columns or none.
#pragma once

#include <cstdint>

struct Node;

void ddl_cre_view(Node* stmt);
// DROP VIEW name [CASCADE]: without CASCADE a view other objects depend
// on is refused (ERR_VIEW_DEPEND); with it they are left not valid.
void ddl_drop_view(int32_t db, const char* name, bool cascade);
