// A table definition between the two halves of CREATE TABLE: the half that
// reads the statement's records fills it, the half that writes the
// catalog reads it. The statement records and the catalog's table headers
// use clashing names, so neither half includes the other's headers.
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
// The frame, the name (three parts allowed), the audit event, the create
// right on the schema (ERR_NO_AUTH), ERR_NO_COLUMNS without elements, a
// user's own schema made on first use, and the name lock; the thread's
// schema becomes the target's.
void ddl_create_begin(DdlCreate* c, const char* name, bool has_elements);
// A foreign key to a table the user does not own needs the REFERENCES
// right on that table or, failing it, on each column of the referenced
// key (ERR_NO_REF_AUTH naming the table). A table not found yet (the one
// being made) is left to the catalog's registration.
void ddl_check_fk_rights(int32_t db, int32_t schema, const std::vector<FkDef>& fks);
// Writes the table (ddl_write_table) and ends the frame.
void ddl_create_finish(DdlCreate* c, const DdlTable& d);

// Writes the table's rows and stores in the current transaction
// (create_table), then loads it into the catalog cache and registers its
// closing on rollback; ERR_CREATE_TAB_FAIL when it cannot be loaded (a
// recorded error of level 19 or more is raised again instead). Returns the
// table id.
int32_t ddl_write_table(int32_t db, const DdlTable& d);

}  // namespace zv::sql
