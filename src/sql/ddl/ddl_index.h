// CREATE INDEX on the statement's fields (the record is read in
// ddl_stmts.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sql/ns.h"

namespace zv::sql::nodes { struct PartiProp; }
namespace zv::runtime { struct List; }

namespace zv::sql {

// A B-tree index of columns and function keys (funcs[k]: cols[k] is a
// function key's SQL text), built from the table's rows, in the DDL frame:
// the right to create an index on the table (ERR_NO_AUTH) before the table
// is locked in X mode; ERR_TAB_NO_EXIST, ERR_IDX_EXIST, ERR_NO_SUPPORT_IDX
// for other kinds; a GLOBAL partitioning clause (not on a temporary table)
// raises what check_index_partitioning does. A unique index over duplicate
// keys fails and leaves nothing.
struct IndexParting {
    int32_t mode = -1;  // LOCAL (0), GLOBAL (1) or neither (-1): IndexDef::parti_mode
    const PartiProp* clause = nullptr;      // after GLOBAL: check_index_partitioning
    const PartiProp* sub_clause = nullptr;
};
void ddl_create_index(const char* name, const char* table, const char* kind, const std::vector<std::string>& cols,
                      const std::vector<bool>& funcs, bool unique, const IndexParting& parting);

// ALTER INDEX "table.index" ADD PARTITION parti with kind 1 (VALUES LESS
// THAN) or 2 (VALUES) and its values, in the DDL frame: ERR_NO_TAB_NAME for
// an empty name, ERR_INDEX_ERR without a table part, ERR_TAB_NO_EXIST,
// ERR_PARTI_SYS_TAB, ERR_PARTI_TEMP_TAB, ERR_NO_AUTH, ERR_IDX_NO_EXIST; a
// kind other than the index's partitioning is ERR_PARTI_KIND, and a local
// index, whose partitions are its table's, ERR_IDX_PARTI_LOCAL; then
// ERR_PARTI_NAME_USED, the errors of the values (read_parti_bound), and
// ERR_PARTI_OVERLAP when a partition takes the values already (a range
// partition must lie above the last bound). The new partition is empty: a
// range one comes last, a list one takes its place in value order and the
// partitions above it move up by one.

void ddl_add_index_parti(const char* name, const char* parti, int32_t kind, List* values);

}  // namespace zv::sql
