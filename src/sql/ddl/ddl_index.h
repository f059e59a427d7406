// CREATE INDEX and ALTER INDEX ... ADD PARTITION, each run in the DDL
// frame (ddl_frame.h).
#pragma once

#include "sql/ns.h"

namespace zv::runtime { struct Node; }

namespace zv::sql {

// CREATE INDEX: a B-tree index of columns and function keys, built from
// the table's rows: the right to create an index on the table
// (ERR_NO_AUTH) before the table is locked in X mode; ERR_TAB_NO_EXIST,
// ERR_IDX_EXIST, ERR_NO_SUPPORT_IDX for other kinds; a GLOBAL partitioning
// clause (not on a temporary table) raises what check_index_partitioning
// does. A unique index over duplicate keys fails and leaves nothing.
void ddl_cre_index(Node* stmt);

// ALTER INDEX "table.index" ADD PARTITION with VALUES LESS THAN or VALUES
// and its values: ERR_NO_TAB_NAME for an empty name, ERR_INDEX_ERR without
// a table part, ERR_TAB_NO_EXIST, ERR_PARTI_SYS_TAB, ERR_PARTI_TEMP_TAB,
// ERR_NO_AUTH, ERR_IDX_NO_EXIST; a kind other than the index's
// partitioning is ERR_PARTI_KIND, and a local index, whose partitions are
// its table's, ERR_IDX_PARTI_LOCAL; then ERR_PARTI_NAME_USED, the errors
// of the values (read_parti_bound), and ERR_PARTI_OVERLAP when a partition
// takes the values already (a range partition must lie above the last
// bound). The new partition is empty: a range one comes last, a list one
// takes its place in value order and the partitions above it move up by
// one.
void ddl_alter_index(Node* stmt);

}  // namespace zv::sql
