// Checks of data-file paths that come from SQL statements, before any file
// is made or renamed there.
#pragma once

#include "storage/ns.h"

namespace zv::storage {

// The path must map through the mount table; its directory must exist and,
// with symbolic links and ".." resolved, lie inside a directory the mount
// table maps; the file name must be a plain name; and the directory must not
// be one where the server keeps its own control, log or archive files
// ("/CTLS", "/REDO", "/ARCH", "/ZVLOG"). Raises ERR_PATH (does not map, no
// such directory, not a plain name), ERR_PATH_OUTSIDE or
// ERR_SERVER_FILE_PATH, each at level 11.
void check_sql_file_path(const char* db_path);

}  // namespace zv::storage
