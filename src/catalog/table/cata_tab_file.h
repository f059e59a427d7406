// External-file tables in the catalog: the organization clause as CREATE
// TABLE settled it, written into the table's SYS_TABLES row, and the
// FileTable built from that row when the table is loaded. Such a table has
// no stores, indexes, constraints or statistics of its own; its rows are
// read from the file at each scan.
#pragma once

#include <cstdint>
#include <string>

#include "catalog/ns.h"

namespace zv::access { struct Record; }

namespace zv::catalog {

struct CataTable;
class CScan;

// Row delimiter and column delimiter of a text table that names none.
constexpr const char* FILE_ROW_DELIM_DEFAULT = "\n";
constexpr const char* FILE_COL_DELIM_DEFAULT = " ";

struct FileTableDef {
    int32_t kind = 0;        // FILE_ROW or FILE_TEXT; 0: not an external table
    std::string file_type;   // FILE_TYPE as written; empty: none
    // Database paths with the directory joined in; empty: none.
    std::string path;
    std::string bad_file;
    std::string discard_file;
    std::string log_file;
    std::string row_delim;   // empty: none (the default applies)
    std::string col_delim;
    std::string missing;     // the missing-field value's text; empty: none
};

// The external table's columns of its SYS_TABLES row image r (of the
// SYS_TABLES record t): FILE_TYPE, FILE_PATH, ROW_DELIMITER,
// COL_DELIMITER, BAD_FILE, DISCORD_FILE, LOG_FILE and MISSING_VAL.
void set_file_table_cols(Record* r, const CataTable* t, const FileTableDef& d);

// Builds the external table of the SYS_TABLES row under c (table type
// TAB_FILE), enters it in the cache and returns it; null when its columns
// do not match the row. A FILE_TYPE of "ROW" (any letter case) makes a
// heap file table, any other a text table, whose delimiters default to
// FILE_ROW_DELIM_DEFAULT and FILE_COL_DELIM_DEFAULT and which alone has a
// missing-field value; both kinds keep their bad, discard and log files.
// The row-count estimate is 10000. The table does not enter the list of
// opened tables, whose statistics come from stores. Called under the
// database's table loader lock.
CataTable* open_file_table(int32_t db, CScan* c);

}  // namespace zv::catalog
