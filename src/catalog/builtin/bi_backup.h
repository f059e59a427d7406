// BACKFILE_TYPE(path): the kind of the container file at a database path,
// told by its first entry: "db_exp" (an export of a whole database),
// "tab_exp" (an export of tables), "sys_back" (a system backup) or
// "unknown" (no such file, no entry, another name, or a path the mount
// table does not map). The file is opened read-only, only inside the
// mounted directories, and the caller needs the backup right (ERR_NO_AUTH,
// checked before the argument). A damaged container raises
// ERR_BAK_FILE_ERR.
#pragma once

#include "catalog/ns.h"
#include "types/type_var.h"

namespace zv::catalog {

TypeRows get_backup_func_rows();

}  // namespace zv::catalog
