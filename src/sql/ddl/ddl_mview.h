// CREATE/DROP MATERIALIZED VIEW LOG ON t (also written MODIFY LOG), each in
// the DDL frame (ddl_frame.h) over the catalog's logs
// (catalog/mview/cata_mvlog.h). Both hold the table in X mode; the cached
// table is closed, so its next user loads it with (or without) its log.
#pragma once

#include "sql/ns.h"

namespace zv::runtime { struct Node; }

namespace zv::sql {

// ERR_NO_AUTH without the right to create modify logs, ERR_TAB_NO_EXIST
// for an unknown table, ERR_MVLOG_EXIST when the table has a log.
void ddl_cre_mview_log(Node* stmt);
// ERR_NO_AUTH without the right to drop modify logs, ERR_TAB_NO_EXIST for
// an unknown table, ERR_MVLOG_NO_EXIST when the table has no log.
void ddl_drop_mview_log(Node* stmt);

}  // namespace zv::sql
