#include "sql/ddl/ddl_ext_tab.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "access/table/table.h"
#include "catalog/auth/auth_check.h"
#include "catalog/table/cata_tab_file.h"
#include "exec/scan/sep_match.h"
#include "runtime/error.h"
#include "sql/analyze/an_expr.h"
#include "sql/analyze/an_tree.h"
#include "sql/ddl/ddl_frame.h"
#include "sql/nodes/node_text.h"
#include "sql/nodes/sql_nodes.h"
#include "storage/file/user_file.h"

namespace zv::sql {

namespace {

// The width of SYS_TABLES' columns of an external table: a longer text
// would be stored cut, naming another file.
constexpr size_t EXT_TEXT_MAX = 128;

// A path of the clause that fits its column.
std::string fitting_path(std::string path) {
    if (path.size() > EXT_TEXT_MAX) rk_throw(LV_ERROR, ERR_FILE_PATH, path.c_str());
    return path;
}

// The directory's text without its trailing separators and blanks.
std::string trimmed_dir(const char* dir) {
    std::string d = dir;
    while (d.size() > 1 && (d.back() == '/' || d.back() == ' ' || d.back() == '\\')) d.pop_back();
    return d;
}

std::string joined(const std::string& dir, const char* name) {
    return fitting_path(dir.empty() ? name : dir + "/" + name);
}

// A file the table's scans write: not there yet, and creatable.
std::string checked_new_file(const std::string& dir, const char* name) {
    if (!name) return {};
    const std::string path = joined(dir, name);
    if (user_file_state(path.c_str()) != USER_FILE_NONE) rk_throw(LV_ERROR, ERR_FILE_EXIST, path.c_str());
    if (!user_file_creatable(path.c_str())) rk_throw(LV_ERROR, ERR_FILE_PATH, path.c_str());
    return path;
}

std::string checked_delimiter(const char* text) {
    if (!text) return {};
    const size_t n = std::strlen(text);
    static_assert(SEP_MAX <= EXT_TEXT_MAX);
    if (n < 1 || n > SEP_MAX) rk_throw(LV_ERROR, ERR_EXT_DELIMITER);
    return text;
}

}  // namespace

void check_external_table(const PhysProp* p, bool session, FileTableDef* out) {
    ddl_check_auth(0, 0, 0, AOBJ_DIR, AUTH_CREATE);
    const std::string dir = p->default_dir ? trimmed_dir(p->default_dir) : std::string();
    out->file_type = p->file_type ? p->file_type : "";
    if (out->file_type.size() > EXT_TEXT_MAX) rk_throw(LV_ERROR, ERR_STR_TRUNC);
    out->kind = p->file_type && strcasecmp(p->file_type, "ROW") == 0 ? FILE_ROW : FILE_TEXT;
    out->path = joined(dir, p->location ? p->location : "");
    const UserFileState data = user_file_state(out->path.c_str());
    if (out->kind == FILE_TEXT && data == USER_FILE_NONE) rk_throw(LV_ERROR, ERR_EXT_FILE_NO_EXIST, out->path.c_str());
    if (data == USER_FILE_OTHER) rk_throw(LV_ERROR, ERR_FILE_PATH, out->path.c_str());
    out->bad_file = checked_new_file(dir, p->bad_file);
    out->discard_file = checked_new_file(dir, p->discard_file);
    out->log_file = checked_new_file(dir, p->log_file);
    out->row_delim = checked_delimiter(p->record_delimiter);
    out->col_delim = checked_delimiter(p->field_terminator);
    if (p->missing_value) {
        Query* q = make_query(QUERY_SELECT, nullptr, ANALYSE_STATEMENT, nullptr, 0, 0);
        out->missing = strof(p->missing_value);
        if (out->missing.size() > EXT_TEXT_MAX) rk_throw(LV_ERROR, ERR_STR_TRUNC);
        const Expr* e = parse_expr(q, p->missing_value);
        if (!e) rk_throw(LV_ERROR, ERR_DEF_VALUE, out->missing.c_str());
        // A session's table lives in memory only: it keeps a value, not an
        // expression whose objects could change under it.
        if (session && !is_a<ExprConst>(e)) rk_throw(LV_ERROR, CONST_ERR);
    }
}

}  // namespace zv::sql
