// A table definition as the table statements build it from their
// elements: CREATE TABLE and ALTER TABLE ... ADD fill it (ddl_tab_elems.h),
// the partitioning, serial-column and policy checks read its columns, and
// CREATE TABLE turns it into the catalog's TableDef; with it the frame of
// CREATE TABLE, which the temporary tables (ddl_temp_tab.h) end in their
// own way.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "catalog/cons/cata_cons.h"
#include "catalog/table/cata_tab_file.h"
#include "sql/ddl/ddl_frame.h"

namespace zv::sql {

struct DdlColumn {
    std::string name;
    std::string type;      // the resolved type's name
    int32_t type_id = 0;
    int32_t mod = -1;      // declared length, or precision << 16 | scale
    bool varying = false;
    bool not_null = false;
    std::string def;       // DEFAULT text; empty: none
    std::string comment;
    int32_t domain_id = 0;
    int32_t domain_owner = 0;
    // The domain's NOT NULL: not stored with the column, whose load reads
    // the domain as it is then.
    bool domain_not_null = false;
    bool serial = false;   // IDENTITY: values from a sequence of its own
    int64_t seed = 1;
    int64_t step = 1;
};
struct DdlKey {
    std::string name;
    char type = CONS_T_UNIQUE;  // CONS_T_PRIMARY or CONS_T_UNIQUE
    std::vector<std::string> cols;
};
struct DdlCheck {
    std::string name;
    std::string text;
};
struct DdlTable {
    int32_t schema = 0;
    std::string name;
    std::vector<DdlColumn> cols;
    std::vector<DdlColumn> existing;  // ALTER TABLE: the table's live columns
    std::vector<DdlKey> keys;      // in statement order
    std::vector<DdlCheck> checks;
    std::vector<FkDef> fks;
    int32_t copies = 0;
    int32_t chunk = 0;
    int32_t pctfree = 0;
    int32_t temp_type = 0;       // 0, or 2 for a global temporary table (ddl_temp_tab.h)
    bool on_commit_del = false;  // ON COMMIT DELETE ROWS
    std::string comment;
    // Partitions (ddl_part.h): kind 0 none, 1 range, 2 list, 3 hash; the
    // key columns; names and bound texts in partition order.
    int32_t parti_type = 0;
    std::vector<std::string> parti_keys;
    std::vector<std::string> parti_names;
    std::vector<std::string> parti_vals;
    int32_t parti_interval = 0;  // PartiProp::interval
    // Subpartitions, the same set in every partition: as above.
    int32_t subparti_type = 0;
    std::vector<std::string> subparti_keys;
    std::vector<std::string> subparti_names;
    std::vector<std::string> subparti_vals;
    FileTableDef file;  // ORGANIZATION EXTERNAL (ddl_ext_tab.h)
    bool iot = false;   // ORGANIZATION INDEX (ddl_iot.h)
};

// What CREATE TABLE settled before its elements: the frame, the database
// and the target schema; ending it (also by an error) gives the thread its
// own schema back.
struct DdlCreate {
    DdlFrame frame;
    int32_t db;
    int32_t schema;
    std::string name;
    ~DdlCreate();
};
// Writes the table's rows and stores in the current transaction, loads it
// into the catalog cache (its closing registered for a rollback) and ends
// the frame: foreign keys to tables the user does not own need the
// REFERENCES right (ERR_NO_REF_AUTH); ERR_CREATE_TAB_FAIL when the table
// cannot be loaded (a recorded error of level 19 or more is raised again
// instead).
void ddl_create_finish(DdlCreate* c, const DdlTable& d);

}  // namespace zv::sql
