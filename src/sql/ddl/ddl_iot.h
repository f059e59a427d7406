// CREATE TABLE ... ORGANIZATION INDEX: the checks that leave the table
// exactly one index, its primary key's, which keeps its rows.
#pragma once

#include "sql/nodes/sql_nodes.h"

namespace zv::sql {

struct DdlTable;

// With ORGANIZATION INDEX and no key list, the primary key organizes the
// table: none is ERR_IOT_NO_KEY. A key list names the primary key's
// columns in order (an unknown column: ERR_FIELD_NO_EXIST; another list:
// ERR_IOT_OTHER_IDX). Any other unique key is ERR_IOT_OTHER_IDX. Marks d
// index-organized.
void process_iot_idx(const CreateTabStmt* s, DdlTable* d);

}  // namespace zv::sql
