// CREATE DIR and SHOW DIR: directories named by database paths, which the
// mount table translates (storage/file/mount.h). A path is refused unless
// it begins with '/', holds no "." or ".." component and, resolved
// against the file system with its links, stays inside a mounted
// directory. Both statements need a right whatever database the session
// is in, tested before anything else.
#pragma once

namespace zv::runtime { struct Node; }

#include <string>

#include "sql/ns.h"

namespace zv::sql {

// The database path text names, without its final '/'s; ERR_DIR_PATH
// unless it begins with '/' and every component is a name (no empty, "."
// or ".." one). The file listing of the procedural language checks its
// paths by it too.
std::string checked_dir_path(const char* text);
// CREATE DIR '/area/name': the create-directory right (ERR_NO_AUTH);
// ERR_DIR_PATH for a malformed path, ERR_ROOT_SUBDIR for a mounted area
// itself, ERR_PATH_OUTSIDE outside the mounted directories, ERR_CRE_DIR
// when the directory cannot be made (mode 0700). An existing directory
// is no error.
void ddl_cre_dir(Node* stmt);
// SHOW DIR '/area/...': the result set DB_PATH, OS_PATH, IS_DIR of the
// directory's entries ("/" lists the mounted areas). Needs the create
// tablespace, backup or restore right (ERR_NO_AUTH); the path errors of
// CREATE DIR, and ERR_DIR_NO_EXIST when it cannot be listed.
void ddl_show_dir(Node* stmt);

}  // namespace zv::sql
