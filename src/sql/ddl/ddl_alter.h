// ALTER TABLE, the rename of a table or column, and COMMENT ON, each in
// the DDL frame (ddl_frame.h). Stored rows are never rewritten: an added
// column reads as its default in the rows stored before it, a dropped one
// stays hidden in them, and a column whose type changes keeps a history
// that every reader applies to the rows stored before the change.
#pragma once

#include "sql/ns.h"

namespace zv::runtime { struct Node; }

namespace zv::sql {

// ALTER TABLE: ADD columns and constraints; ALTER columns (defaults,
// nullability, new definitions); DROP columns; DROP, ENABLE and DISABLE
// CONSTRAINT; OWNER TO; ENABLE and DISABLE of operations; SET ONLINE and
// OFFLINE. The table is locked in mode X until the statement's
// transaction ends. MODIFY CONSTRAINT and the partition kinds raise
// ERR_NO_SUPPORT.
void ddl_alter_table(Node* stmt);
// ALTER TABLE ... RENAME [COLUMN] [old] TO new.
void ddl_rename(Node* stmt);
// COMMENT ON an object or a column.
void ddl_comment(Node* stmt);

}  // namespace zv::sql
