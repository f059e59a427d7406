#include "sql/plan/pl_file_scan.h"

#include <cstring>

#include "access/table/table.h"
#include "catalog/table/cata_table.h"
#include "exec/scan/heap_file_scan.h"
#include "exec/scan/text_file_scan.h"
#include "sql/stmt/stmt_default.h"

namespace zv::sql {

namespace ev {

namespace {

// The modifier a column's text is read with: a NUMERIC's precision and
// scale, else the declared length or fraction digits as stored (-1 none).
int32_t text_mod(const Field& f) {
    if (static_cast<TypeID>(f.type_id) != TypeID::Numeric) return f.decl_len;
    return f.decl_len > 0 ? make_num_mod(f.decl_len, f.scale) : 0;
}

}  // namespace

Scan* file_scan(MemCtx* ctx, const Table* t, Eval** targets, int32_t n, Eval* filter) {
    const CataTable* ct = cata_table(t);
    if (ct->is_sys) return nullptr;
    const auto* f = static_cast<const FileTable*>(ct);
    auto* src = static_cast<FileSource*>(mc_alloc0(ctx, sizeof(FileSource)));
    src->db_id = t->db_id;
    src->table_id = t->id;
    src->name = t->name;
    src->field_num = t->field_num;
    src->fields = t->fields;
    auto* mods = static_cast<int32_t*>(mc_alloc0(ctx, static_cast<uint32_t>(t->field_num + 1) * sizeof(int32_t)));
    for (int32_t i = 0; i < t->field_num; ++i) mods[i] = text_mod(t->fields[i]);
    src->mods = mods;
    src->path = f->path;
    src->bad_file = f->bad_file;
    src->discard_file = f->discard_file;
    src->log_file = f->log_file;
    if (f->file_kind == FILE_ROW) return new_scan<HeapFileScan>(ctx, src, targets, n, filter);
    // Compiled as it stands: a value some column's type does not take puts
    // aside only the records that need it there.
    if (f->missing_val) src->missing = parse_default_val(ctx, f->missing_val, nullptr, -1);
    src->row_delim = f->row_delim;
    src->row_len = static_cast<uint32_t>(std::strlen(f->row_delim));
    src->col_delim = f->col_delim;
    src->col_len = static_cast<uint32_t>(std::strlen(f->col_delim));
    src->charset = static_cast<const CharSet*>(f->text_cs);
    return new_scan<TextFileScan>(ctx, src, targets, n, filter);
}

}  // namespace ev

}  // namespace zv::sql
