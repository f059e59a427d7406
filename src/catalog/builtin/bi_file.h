// Built-in functions on files named by a text: OS_PATH, DIR_EXISTS,
// FILE_EXISTS, OS_FILE_EXISTS, FILELEN, DROP_FILE, DROP_OS_FILE,
// RENAME_FILE and RENAME_OS_FILE; and the messages SEND_MSG and WRITE_MSG.
//
// Database paths go through the mount table; operating-system paths are
// taken as given. Either kind is used only when, resolved against the file
// system (links and ".." followed), it lies inside a mounted directory: a
// path outside them is treated as one without a translation (FALSE, or
// NULL for OS_PATH and FILELEN). OS_PATH, FILELEN, the drops, the renames
// and the two messages need the administrator right (bi_rights.h), checked
// before the arguments. The drops and renames refuse data, control and log
// files (".DBF", ".CTL" or ".LOG" anywhere in the path, any letter case)
// with ERR_SYS_FILE_PROTECTED. Failures of the system calls are not errors.
#pragma once

#include "catalog/ns.h"
#include "types/type_var.h"

namespace zv::catalog {

TypeRows get_file_func_rows();

}  // namespace zv::catalog
