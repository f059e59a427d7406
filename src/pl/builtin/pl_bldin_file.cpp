// The file listing: the entries of a directory named by a database path,
// as a nested table of records (is it a directory, its database path, its
// operating-system path), in the order the directory gives them.
//
// Only the administrator or a holder of the create-directory right (the
// caller: the package runs with its caller's rights) may list. The path
// must be a database path of plain names (".", ".." and empty components
// are refused) and, translated and resolved with its links, must lie
// inside a mounted area: a link leading out of it is refused like a path
// written outside. A path that does not begin with '/', that no mapping
// translates, or whose directory is empty or cannot be listed gives NULL.
#include <string>
#include <vector>

#include "catalog/auth/auth_check.h"
#include "catalog/builtin/bi_rights.h"
#include "pl/builtin/pl_bldin.h"
#include "pl/run/pl_cell.h"
#include "pl/run/pl_coll.h"
#include "runtime/error.h"
#include "runtime/mem.h"
#include "runtime/thd.h"
#include "sql/ddl/ddl_dir.h"
#include "storage/file/mount.h"

namespace zv::pl {

namespace {

constexpr int32_t ENTRY_FIELDS = 3;

bool may_list_files() {
    if (zv::catalog::g_builtin_rights.is_admin && zv::catalog::g_builtin_rights.is_admin()) return true;
    const Thd* t = curr_thd();
    return sys_check_auth(static_cast<int32_t>(t->db_id), t->session, 0, 0, 0, AOBJ_DIR, AUTH_CREATE);
}

void set_text(ZVVar* c, const std::string& s) { SetStrVar(c, s.data(), static_cast<uint32_t>(s.size())); }

}  // namespace

void dbms_file_list(ZVVar* args, ZVVar* result) {
    if (!may_list_files()) rk_throw(LV_ERROR, ERR_NO_AUTH);
    *result = ZVVar{};
    if (var_is_null(&args[0])) return;
    const std::string text(var_data(&args[0]), var_len(&args[0]));
    if (text.empty() || text[0] != '/') return;
    const std::string path = zv::sql::checked_dir_path(text.c_str());
    if (path != "/") {
        std::string os;
        if (!zv::storage::map_db_path(path.c_str(), &os)) return;
        if (zv::storage::confine_to_mounts(os, true).empty()) rk_throw(LV_ERROR, ERR_PATH_OUTSIDE, text.c_str());
    }
    std::vector<zv::storage::MountEntry> entries;
    if (!zv::storage::get_dirs(path.c_str(), &entries) || entries.empty()) return;
    ZVVar table{};
    table.len = VAR_NOTNULL | VAR_PTR | VAR_OBJ | 8;
    table.cap = CAP_OWNS_OBJ;
    table.v.ptr = make_pls_tab(curr_mem(), static_cast<int32_t>(OBJ_RECORD), false);
    try {
        for (const zv::storage::MountEntry& e : entries) {
            ZVVar* rec = coll_append(&table, ENTRY_FIELDS);
            ZVVar* f = zv::types::record_cells(static_cast<PlsRecord*>(rec->v.ptr));
            cell_set_bool(&f[0], e.is_dir ? BOOL_TRUE : BOOL_FALSE);
            set_text(&f[1], e.db_path);
            set_text(&f[2], e.os_path);
        }
    } catch (...) {
        cell_clear(&table);
        throw;
    }
    *result = table;
}

}  // namespace zv::pl
