// Table definition and the catalog writes of column and table changes: a
// new heap table's rows (SYS_TABLES, SYS_OBJECTS, SYS_COLUMNS, SYS_LOBS,
// SYS_INDEXES of its keys, SYS_CONSTRAINTS, SYS_DEPENDS) and stores, made
// in the caller's transaction the way CREATE TABLE makes them; and the
// single-row rewrites of ALTER TABLE. None of these loads the table: the
// caller opens it, and a rollback closes whatever was cached meanwhile.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "catalog/cons/cata_cons.h"
#include "catalog/index/cata_idx_def.h"
#include "catalog/part/cata_part.h"
#include "catalog/table/cata_tab_file.h"

namespace zv::access { struct Record; }

namespace zv::catalog {

struct CataTable;

struct ColumnDef {
    std::string name;
    std::string type;      // a type name (ERR_TYPE_NO_EXIST when none)
    int32_t mod = -1;      // declared length, or precision << 16 | scale
    bool varying = false;
    bool not_null = false;
    std::string def;       // DEFAULT text; empty: none
    std::string collator;  // empty: none
    std::string comment;   // empty: none
    int32_t domain_id = 0;
    int32_t domain_owner = 0;
    int32_t serial_id = 0;  // the sequence of a serial column; 0: not serial
};
// A PRIMARY KEY ('P') or UNIQUE ('U') constraint.
struct KeyDef {
    std::string name;  // empty: generated
    char type = CONS_T_UNIQUE;
    std::vector<std::string> cols;
};
struct CheckDef {
    std::string name;  // empty: generated
    std::string text;  // the condition, column names quoted
};
struct TableDef {
    int32_t schema_id = 0;  // < 1: the session's current schema
    std::string name;
    std::vector<ColumnDef> cols;
    std::vector<KeyDef> keys;
    std::vector<CheckDef> checks;
    std::vector<FkDef> fks;
    int32_t copies = 0;   // 0: 3
    int32_t chunk = 0;    // bytes; 0: 8 MB; else 8, 16, 32 or 64 MB
    int32_t pctfree = 0;  // 0: the configured default
    PartiDef parti;  // type PT_NONE: not partitioned
    // TEMP_NONE, or TEMP_GLOBAL: no store of its own (cata_temp.h); a
    // session temporary table is made by create_temp_table.
    int32_t temp_type = 0;
    bool on_commit_del = false;  // a temporary table emptied at the end of each transaction
    std::string comment;
    FileTableDef file;  // an external table's organization clause
    // ORGANIZATION INDEX: the rows live in the primary key's index, the
    // table's only one; no store of its own.
    bool iot = false;
};

// Creates the heap table: the checks of its name (ERR_OBJ_NAME_USED for a
// name in use or a system table's), schema (SCHEMA_NOT_EXIST), columns
// (ERR_NO_COLUMNS, ERR_SAME_NAME_FIELD, ERR_TOO_MANY_COLS, ERR_TYPE_NO_EXIST),
// keys (ERR_MULT_PRIM_KEY, ERR_FIELD_NO_EXIST) and storage
// (ERR_BAD_CHUNK_SIZE, ERR_BAD_COPY_NUM); then its rows, its store and the
// stores of its large-object columns (freed again by a rollback), the
// unique indexes of its keys (the primary key's first; a UNIQUE on the
// primary key's columns adds none) and its constraints, foreign keys
// first. A partitioned table gets one store per partition instead of its
// own (cata_part.h); a global temporary table gets none, for it or its
// indexes and large-object columns (each session's copy makes its own,
// cata_temp.h); a session temporary table is ERR_NO_SUPPORT here. An
// external table (file.kind set) gets no store, its file's properties in its
// row instead, and its large-object columns no stores either: their values
// are made from the file as it is read.
// Returns the table id.
int32_t create_table(int32_t db, const TableDef& d);
// The checks create_table makes of d's columns and keys (ERR_NO_COLUMNS,
// ERR_TOO_MANY_COLS, ERR_SAME_NAME_FIELD, ERR_FIELD_NO_EXIST): its
// columns, those of the primary key NOT NULL.
std::vector<ColumnDef> def_columns(const TableDef& d);
// The unique indexes of d's keys, the primary key's first; a key whose
// columns equal an earlier one's adds none. ERR_MULT_PRIM_KEY for a second
// primary key.
std::vector<IndexDef> def_key_indexes(const TableDef& d);
// The copies (0: 3) and unit size (0: 8 MB) create_table gives d, checked
// (ERR_BAD_COPY_NUM, ERR_BAD_CHUNK_SIZE).
void def_storage(const TableDef& d, int32_t* copies, int32_t* chunk);

// The column's SYS_COLUMNS row.
void reg_attr(int32_t db, int32_t table_id, int32_t col_no, const ColumnDef& c);
// The cells of a SYS_COLUMNS row image (t) that describe column c: its
// name, type, domain, scale, flags, collation and default (an empty text
// is NULL). ERR_TYPE_NO_EXIST for an unknown type.
void set_column_desc(int32_t db, Record* r, const CataTable* t, const ColumnDef& c);
// NOT_NULL of the column's row; nothing without a row.
void set_field_not_null(int32_t db, int32_t table_id, int32_t col_no, bool not_null);
// FIELD_NUM of the table's row.
void set_table_field_num(int32_t db, int32_t table_id, int32_t n);
// Sets (set) or clears the bits of ACL_MASK of the table's row.
void set_table_acl(int32_t db, int32_t table_id, bool set, int32_t bits);
// The column number of the named column from its row, -100 when none.
int32_t scan_get_field_no(int32_t db, int32_t table_id, const char* name);

}  // namespace zv::catalog
