/*
 * Carries an external table's file settings from a FileTableDef into its SYS_TABLES row, and from
 * that row into a cached FileTable. Unset texts travel as null, and the load puts the delimiter
 * defaults where it reads null. While it loads, a hold owns the table up to its cache entry, so a
 * failed column load or a raised error frees it.
 */
#include "catalog/table/cata_tab_file.h"

#include <strings.h>

#include "access/table/table.h"
#include "catalog/cache/cata_cache.h"
#include "catalog/scan/cata_scan.h"
#include "catalog/table/cata_tab_load.h"
#include "catalog/table/cata_table.h"
#include "runtime/mem.h"

namespace zv::catalog {

namespace {

const char* text_or_null(const std::string& s) { return s.empty() ? nullptr : s.c_str(); }

// Frees the table being built unless it was published.
struct FileTableHold {
    CataTable* t;
    ~FileTableHold() { free_table(t); }
};

// A text of the row in the table's memory; null for NULL.
const char* kept_text(CataTable* t, CScan* c, const char* column) {
    const char* s = get_field_str(c, column);
    return s ? mc_strdup(table_mem(t), s) : nullptr;
}

}  // namespace

void set_file_table_cols(Record* r, const CataTable* t, const FileTableDef& d) {
    set_field_str(r, t, "FILE_TYPE", text_or_null(d.file_type));
    set_field_str(r, t, "FILE_PATH", text_or_null(d.path));
    set_field_str(r, t, "ROW_DELIMITER", text_or_null(d.row_delim));
    set_field_str(r, t, "COL_DELIMITER", text_or_null(d.col_delim));
    set_field_str(r, t, "BAD_FILE", text_or_null(d.bad_file));
    set_field_str(r, t, "DISCORD_FILE", text_or_null(d.discard_file));
    set_field_str(r, t, "LOG_FILE", text_or_null(d.log_file));
    set_field_dbstr(r, t, "MISSING_VAL", text_or_null(d.missing));
}

CataTable* open_file_table(int32_t db, CScan* c) {
    char* name = get_field_str(c, "TABLE_NAME");
    // Made with the size of FileTable, not CataTable: the cast below relies on that room.
    FileTableHold hold{new_cata_table(as_ctx(&cata_mem), name, get_field_i4(c, "FIELD_NUM"), sizeof(FileTable))};
    auto* f = static_cast<FileTable*>(hold.t);
    read_table_head(f, db, c);
    f->tab.kind = TAB_FILE;
    const char* type = get_field_str(c, "FILE_TYPE");
    f->file_kind = type && strcasecmp(type, "ROW") == 0 ? FILE_ROW : FILE_TEXT;
    // Kind and path stand both in the FileTable and in its tab; change them together.
    f->tab.file_kind = f->file_kind;
    f->path = kept_text(f, c, "FILE_PATH");
    f->tab.file_path = f->path;
    f->bad_file = kept_text(f, c, "BAD_FILE");
    f->discard_file = kept_text(f, c, "DISCORD_FILE");
    f->log_file = kept_text(f, c, "LOG_FILE");
    if (f->file_kind == FILE_TEXT) {
        f->row_delim = kept_text(f, c, "ROW_DELIMITER");
        f->col_delim = kept_text(f, c, "COL_DELIMITER");
        // The defaults are constants outside the table's memory, so neither delimiter may be freed
        // on its own.
        if (!f->row_delim) f->row_delim = FILE_ROW_DELIM_DEFAULT;
        if (!f->col_delim) f->col_delim = FILE_COL_DELIM_DEFAULT;
        f->missing_val = kept_text(f, c, "MISSING_VAL");
    }
    f->row_num = 10000;
    if (!load_table_fields(f)) return nullptr;
    f->shared = true;
    cache_add_obj(db, f->obj.schema_id, f->obj.name, &f->obj);
    // The cache entry now refers to the table; left set, the hold would free it on return.
    hold.t = nullptr;
    return f;
}

}  // namespace zv::catalog
