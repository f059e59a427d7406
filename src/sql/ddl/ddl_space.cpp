// CREATE and ALTER TABLESPACE: the right, the file names, then the storage
// layer's change (access/space/space_change.h), which makes the files, logs
// the change and rewrites the control files itself. Tablespaces belong to
// the server, so the right is tested in the system database. What the
// storage layer cannot do (dropping files, renaming a tablespace, an undo tablespace) is
// refused before anything changes.
#include "sql/ddl/ddl_space.h"

#include <cstring>
#include <strings.h>
#include <vector>

#include "access/space/space_change.h"
#include "catalog/auth/auth_check.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/ddl/ddl_frame.h"
#include "sql/nodes/sql_nodes.h"
#include "storage/ctl/ctl.h"

namespace zv::sql {

namespace {

constexpr int32_t SPACE_AUDIT_ACTION = 27;
// Tablespaces are the server's: their right is the system database's.
constexpr int32_t SPACE_RIGHTS_DB = 1;

void check_space_right(int32_t code) {
    if (!sys_check_auth(SPACE_RIGHTS_DB, curr_thd()->session, 0, 0, 0, AOBJ_TABLESPACE, code))
        rk_throw(LV_ERROR, ERR_NO_AUTH);
}

// A data file's name ends in ".DBF" (any case) after at least one more
// character.
void check_file_name(const char* path) {
    const size_t n = path ? std::strlen(path) : 0;
    if (n <= 4 || strcasecmp(path + n - 4, ".DBF") != 0) rk_throw(LV_ERROR, ERR_FILE_EXT, path ? path : "");
}

// The storage layer's request for a file of the statement: a size of 0
// (none written) takes the configured default.
TFile file_request(const DataFileSpec* d) {
    return TFile{d->path, d->max_size, d->init_size > 0 ? d->init_size : -1, d->increment};
}

}  // namespace

void ddl_cre_space(Node* node) {
    const auto* s = as_a<CreatespacStmt>(node);
    const DdlFrame f = ddl_begin();
    ddl_audit(SPACE_AUDIT_ACTION, 0, 0, s->name, AOBJ_TABLESPACE, AUTH_CREATE);
    check_space_right(AUTH_CREATE);
    // The storage layer keeps undo in the system spaces: it has no undo
    // tablespace to make.
    if (s->kind != SPACE_DATA && s->kind != SPACE_TEMP) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    std::vector<TFile> files;
    for (const List* l = s->files; l; l = lnext(l)) {
        const auto* d = as_a<DataFileSpec>(lfirst(l));
        check_file_name(d->path);
        files.push_back(file_request(d));
    }
    if (!create_tablespace(s->name, files.data(), static_cast<int>(files.size()), s->kind, 0))
        rk_throw(LV_ERROR, ERR_CRE_SPACE, s->name);
    ddl_end(f);
}

void ddl_alt_space(Node* node) {
    const auto* s = as_a<AlterspacStmt>(node);
    const DdlFrame f = ddl_begin();
    ddl_audit(SPACE_AUDIT_ACTION, 0, 0, s->name, AOBJ_TABLESPACE, AUTH_ALTER);
    check_space_right(AUTH_ALTER);
    switch (s->action) {
    case SPACE_DROP_FILES: rk_throw(LV_ERROR, ERR_DROP_SPACE_FILE);
    case SPACE_ADD_FILE: {
        if (!s->file) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
        TFile want = file_request(s->file);
        if (!add_space_file(s->name, &want)) rk_throw(LV_ERROR, ERR_ADD_SPACE_FILE, s->name);
        break;
    }
    case SPACE_ALTER_FILE: {
        if (!s->file) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
        // Here a field of 0 is left as it is.
        const DataFileSpec* d = s->file;
        const TFile want{d->path, d->max_size, d->init_size, d->increment < 0 ? 0 : d->increment};
        if (!chg_space_file_attr(s->name, &want)) rk_throw(LV_ERROR, ERR_RENAME_DFILE);
        break;
    }
    case SPACE_RENAME_FILE:
        if (!rename_space_file(s->name, s->old_file, s->new_file)) {
            // The refusal it recorded, else the general one.
            if (curr_thd()->err.level > LV_NOTICE) rk_raise(LV_RERAISE, NO_ERR);
            rk_throw(LV_ERROR, ERR_RENAME_DFILE);
        }
        break;
    default: rk_throw(LV_ERROR, ERR_NO_SUPPORT);  // renaming the tablespace itself
    }
    save_ctl_all();
    ddl_end(f);
}

}  // namespace zv::sql
