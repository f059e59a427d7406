// CREATE TABLE ... ORGANIZATION EXTERNAL: the checks of the organization
// clause and the properties the catalog keeps of it.
#pragma once

#include "sql/ns.h"

namespace zv::sql::nodes { struct PhysProp; }
namespace zv::catalog { struct FileTableDef; }

namespace zv::sql {

// Checks the clause and fills out. The table reads a file of the mounted
// directories for every reader it is granted to, so its creator needs the
// create-directory right besides CREATE TABLE's (ERR_NO_AUTH).
//
// A DEFAULT DIR text, without its trailing '/', ' ' and '\' characters
// (never past its first one), is joined before each file name with a
// '/'. Every path is then checked by user_file_path (ERR_FILE_PATH,
// ERR_PATH_OUTSIDE, ERR_SERVER_FILE_PATH), and must fit the 128 bytes of
// its catalog column (ERR_FILE_PATH). Of file type ROW (any letter
// case) the data file need not exist; of any other type it must be a
// regular file (ERR_EXT_FILE_NO_EXIST when nothing is there, ERR_FILE_PATH
// for anything else). The bad, discard and log files must not exist yet
// (ERR_FILE_EXIST naming the file) and must be creatable in their
// directory (ERR_FILE_PATH): the scans make them, and never take over a
// file they did not make. Each delimiter given is 1 to 128 bytes
// (ERR_EXT_DELIMITER). The missing-field value is analysed as the
// expression of a query without tables, and its text (at most 128 bytes,
// else ERR_STR_TRUNC) kept; for a session temporary table (session set)
// it must be a constant (CONST_ERR).
void check_external_table(const PhysProp* p, bool session, FileTableDef* out);

}  // namespace zv::sql
