// Internal to ALTER TABLE's files: the table a change works on and the
// handlers of each kind of change, which ddl_alter_table (ddl_alter.cpp)
// calls with what the statement says, in the files of ddl_alter*.cpp;
// the partition kinds (ddl_part_alter.cpp) and ALTER TABLE ... POLICY
// (ddl_policy.cpp) work on the same target.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sql/ddl/ddl_frame.h"
#include "sql/ddl/ddl_tabdef.h"

namespace zv::catalog { struct CataTable; }
namespace zv::runtime { struct List; }

namespace zv::sql {

// The table an ALTER TABLE works on, settled by alter_begin: the frame,
// the table, its columns by number (dropped ones included) and the stamp
// of this change for the columns' histories. Ending it (also by an error)
// gives the thread its own schema back.
struct AlterTarget {
    DdlFrame frame{};
    int32_t db = 0;
    int32_t id = 0;
    int32_t schema = 0;
    int32_t owner = 0;
    std::string name;  // as registered
    std::vector<DdlColumn> cols;
    std::vector<bool> dropped;
    int64_t stamp = 0;
    int64_t rows = 0;  // committed rows of the table when it was locked
    ~AlterTarget();
    // The live columns, for the element reader.
    std::vector<DdlColumn> live() const;
    // The number of the live column of that name, -1 when none.
    int32_t find(const std::string& column) const;
};

// The frame, the name (three parts allowed), the table's kind (a view or
// another object: ERR_TAB_NO_EXIST; a system table: ERR_ALTER_SYS_TAB),
// the alter right (ERR_NO_AUTH), the table's lock in mode X until the
// transaction ends, and, with close_dependants, the closing of what was
// compiled against the table.
void alter_begin(AlterTarget* a, const char* name, bool close_dependants);
// The second half of alter_begin, for a statement that has made its own
// name, audit and right checks on the table (id, schema, owner): the
// table's lock, its columns and the closing of its dependants.
void alter_take(AlterTarget* a, int32_t id, int32_t schema, int32_t owner, const char* name, bool close_dependants);
// Loads the table's new definition into the cache, commits and ends the
// frame.
void alter_end(AlterTarget* a);
// Loads the table (its definition as the current transaction sees it)
// into the cache, to be closed again by a rollback.
void cache_new_definition(int32_t db, int32_t id);

// ADD: the new columns (after the table's) and constraints of d.
void alter_add(AlterTarget& a, const DdlTable& d);
// DROP [COLUMN].
void alter_drop_columns(AlterTarget& a, const std::vector<std::string>& names, bool cascade);
// ALTER [COLUMN] with the statement's items (AlterColItem and ColumnDef
// records): every item is checked before any is carried out.
void alter_columns(AlterTarget& a, List* changes, bool cascade);
// DROP CONSTRAINT, and ENABLE or DISABLE CONSTRAINT.
void alter_drop_constraints(AlterTarget& a, const std::vector<std::string>& names, bool cascade, bool keep_index);
void alter_enable_constraints(AlterTarget& a, const std::vector<std::string>& names, bool enable);
// OWNER TO, ENABLE and DISABLE of operations, SET ONLINE and OFFLINE.
void alter_owner(AlterTarget& a, const char* user);
void alter_operations(AlterTarget& a, uint32_t bits, bool enable);
void alter_online(AlterTarget& a, bool online);

// Row tests the column and constraint handlers share: ERR_CHECK_VIOLATED
// when a stored row of t does not meet the CHECK text (ERR_CHECK_EXPR when
// it does not compile); whether column col is a key column of a primary or
// unique index of t.
// check_rows_keys: ERR_FK when a stored row's foreign key (of those in
// force) finds no parent row.

void check_rows_meet(CataTable* t, const std::string& text);
void check_rows_keys(CataTable* t);
bool in_unique_key(const CataTable* t, int32_t col);

}  // namespace zv::sql
