// What a scan of an external table's file reads (heap_file_scan.h,
// text_file_scan.h): the table's columns and the file's properties, built
// by the planner from the catalog's table in the plan's memory.
#pragma once

#include <cstdint>

#include "exec/ns.h"

namespace zv::access { struct Field; }
namespace zv::types { struct CharSet; }

namespace zv::exec {

struct Eval;

struct FileSource {
    uint32_t db_id;
    uint32_t table_id;
    const char* name;        // the table's, for messages
    int32_t field_num;
    const Field* fields;
    const int32_t* mods;     // per column: the type modifier its text is read with
    // The value of a field a record lacks, converted to each column's type
    // where it is needed; null: NULL.
    const Eval* missing;
    // Database paths (mount.h); null: none.
    const char* path;
    const char* bad_file;
    const char* discard_file;
    const char* log_file;
    // Text files: the separators (1 to SEP_MAX bytes each) and the text's
    // character set (null: the database's).
    const char* row_delim;
    uint32_t row_len;
    const char* col_delim;
    uint32_t col_len;
    const CharSet* charset;
};

}  // namespace zv::exec
