// The catalog cursor's getters (the named column of the current row) and
// the setters of row images. Neither looks at the column's type: the
// caller picks the one that fits the column.
#include <cstring>

#include "access/lob/lob.h"
#include "catalog/index/cata_index.h"
#include "catalog/scan/cata_eq.h"
#include "catalog/scan/cata_scan.h"
#include "runtime/dbc.h"
#include "runtime/error.h"
#include "types/type_lob.h"
#include "types/charset/cs_convert.h"
#include "types/charset/cs_sets.h"
#include "types/type_obj.h"

namespace zv::catalog {

namespace {

// The current row's cell of the named column; null without a current row.
const ZVVar* cell_of(CScan* c, const char* column) { return c->cell(c->column_or_raise(column)); }

bool null_cell(const ZVVar* v) { return !v || var_is_null(v); }

template <class T>
T fixed(CScan* c, const char* column) {
    const ZVVar* v = cell_of(c, column);
    return null_cell(v) ? T{} : var_get<T>(v);
}

// A copy of the cell's bytes with a NUL, in the current context.
char* text_copy(const char* p, uint32_t n) {
    char* s = static_cast<char*>(mc_alloc(curr_mem(), n + 1));
    std::memcpy(s, p, n);
    s[n] = 0;
    return s;
}

// The cell of the named column of a row image of t, cleared, marked
// assigned. SYS_COL_NOFOUND (level 29) for a column t does not have.
ZVVar* target(Record* row, const CataTable* t, const char* column, int* col = nullptr) {
    const int n = get_field_no(t, column);
    if (n < 0 || n >= row->count)
        rk_throw(LV_SYSTEM, SYS_COL_NOFOUND, column ? column : "", t->tab.name ? t->tab.name : "");
    ZVVar* c = &record_cells(row)[n];
    var_release(c);
    *c = ZVVar{};
    c->cap = CAP_ASSIGNED;
    if (col) *col = n;
    return c;
}

template <class T>
void set_fixed(Record* row, const CataTable* t, const char* column, T v) {
    var_set<T>(target(row, t, column), v);
}

// Whether column n is a CHAR key column of one of t's indexes: a name the
// cursor may seek through that index.
bool name_key(const CataTable* t, int n) {
    if (t->tab.fields[n].type_id != type_num(TypeID::Char)) return false;
    for (int i = 0; i < t->index_count; ++i) {
        const CataIndex* ci = t->indexes[i];
        for (int k = 0; k < ci->field_num; ++k)
            if (!ci->items[k].expr && ci->items[k].col == n) return true;
    }
    return false;
}

void put_text(ZVVar* c, const CataTable* t, int col, const char* text, uint32_t n) {
    SetStrVar(c, text, n);
    if (name_key(t, col) && cata_folds_names(t->tab.id))
        cata_fold_upper(const_cast<char*>(var_data(c)), var_len(c));
}

// An in-memory large object over text of n bytes: owned when the text is
// a copy made for it.
void put_blob(ZVVar* c, const char* text, uint32_t n, bool owned) {
    auto* b = static_cast<Blob*>(mc_alloc0(curr_mem(), sizeof(Blob)));
    b->kind = owned ? LOB_OWNED : LOB_POINTER;
    b->length = n;
    b->u.ptr = text;
    c->v.ptr = b;
    c->len = VAR_NOTNULL | VAR_PTR | VAR_OBJ | static_cast<uint32_t>(sizeof(Blob));
    c->cap |= CAP_OWNS_OBJ;
}

}  // namespace

bool get_field_bool(CScan* c, const char* column) {
    const ZVVar* v = cell_of(c, column);
    return !null_cell(v) && v->v.u8 != 0;
}
int8_t get_field_i1(CScan* c, const char* column) { return fixed<int8_t>(c, column); }
int16_t get_field_i2(CScan* c, const char* column) { return fixed<int16_t>(c, column); }
int32_t get_field_i4(CScan* c, const char* column) { return fixed<int32_t>(c, column); }
int32_t get_field_oid(CScan* c, const char* column) { return fixed<int32_t>(c, column); }
int64_t get_field_i8(CScan* c, const char* column) { return fixed<int64_t>(c, column); }
float get_field_r4(CScan* c, const char* column) { return fixed<float>(c, column); }
double get_field_r8(CScan* c, const char* column) { return fixed<double>(c, column); }

char get_field_char(CScan* c, const char* column) {
    const ZVVar* v = cell_of(c, column);
    return null_cell(v) || var_len(v) == 0 ? 0 : var_data(v)[0];
}

char* get_field_str(CScan* c, const char* column) {
    const ZVVar* v = cell_of(c, column);
    return null_cell(v) ? nullptr : text_copy(var_data(v), var_len(v));
}

const char* get_field_bin(CScan* c, const char* column) {
    const ZVVar* v = cell_of(c, column);
    return null_cell(v) ? nullptr : var_data(v);
}

char* get_field_clob(CScan* c, const char* column) {
    const ZVVar* v = cell_of(c, column);
    // A short text is kept in the row (its handle's head and its bytes),
    // a longer one in the large-object store.
    const Blob* handle = null_cell(v) ? nullptr : lob_handle(v);
    if (!handle) return nullptr;
    ZVVar out{};
    load_lob_data(handle, &out);
    char* s = var_is_null(&out) ? text_copy("", 0) : text_copy(var_data(&out), var_len(&out));
    var_release(&out);
    return s;
}

int32_t get_field_len(CScan* c, const char* column) {
    const ZVVar* v = cell_of(c, column);
    return null_cell(v) ? 0 : static_cast<int32_t>(var_len(v));
}

bool cata_test_null(CScan* c, const char* column) { return null_cell(cell_of(c, column)); }

void set_field_bool(Record* row, const CataTable* t, const char* column, int8_t v) { set_fixed(row, t, column, v); }
void set_field_i1(Record* row, const CataTable* t, const char* column, int8_t v) { set_fixed(row, t, column, v); }
void set_field_i2(Record* row, const CataTable* t, const char* column, int16_t v) { set_fixed(row, t, column, v); }
void set_field_i4(Record* row, const CataTable* t, const char* column, int32_t v) { set_fixed(row, t, column, v); }
void set_field_oid(Record* row, const CataTable* t, const char* column, int32_t v) { set_fixed(row, t, column, v); }
void set_field_i8(Record* row, const CataTable* t, const char* column, int64_t v) { set_fixed(row, t, column, v); }
void set_field_r4(Record* row, const CataTable* t, const char* column, float v) { set_fixed(row, t, column, v); }
void set_field_r8(Record* row, const CataTable* t, const char* column, double v) { set_fixed(row, t, column, v); }

void set_field_str(Record* row, const CataTable* t, const char* column, const char* text) {
    int col = 0;
    ZVVar* c = target(row, t, column, &col);
    if (text) put_text(c, t, col, text, static_cast<uint32_t>(std::strlen(text)));
}

void set_field_dbstr(Record* row, const CataTable* t, const char* column, const char* text) {
    int col = 0;
    ZVVar* c = target(row, t, column, &col);
    if (!text) return;
    const DBC* s = curr_thd()->session;
    const CharSet* db = curr_thd()->charset;
    if (!s || !s->client_cs || !db || cs_same_set(s->client_cs, db)) {
        put_text(c, t, col, text, static_cast<uint32_t>(std::strlen(text)));
        return;
    }
    const ConvText conv = dbs2utf(text);
    put_text(c, t, col, conv.text, static_cast<uint32_t>(conv.len));
}

void set_field_data(Record* row, const CataTable* t, const char* column, const void* bytes, int32_t len) {
    int col = 0;
    ZVVar* c = target(row, t, column, &col);
    if (!bytes || len <= 0) return;
    // An indexed name is copied, to be folded as every stored name is.
    if (name_key(t, col)) {
        put_text(c, t, col, static_cast<const char*>(bytes), static_cast<uint32_t>(len));
        return;
    }
    if (len <= 8) {
        var_set_fixed(c, bytes, static_cast<uint32_t>(len));
        return;
    }
    c->v.ptr = const_cast<void*>(bytes);
    c->len = VAR_NOTNULL | VAR_PTR | static_cast<uint32_t>(len);
}

void set_field_clob(Record* row, const CataTable* t, const char* column, const char* text) {
    ZVVar* c = target(row, t, column);
    if (!text) return;
    DBC* s = curr_thd()->session;
    const int n = static_cast<int>(std::strlen(text));
    if (!s) {
        put_blob(c, text, static_cast<uint32_t>(n), false);
        return;
    }
    ConvText conv = cs2nutf(s, text, n, nullptr, 0);
    const bool copied = conv.new_buf != nullptr;
    const char* p = copied ? conv.take() : text;
    put_blob(c, p, static_cast<uint32_t>(conv.len), copied);
}

void set_field_clob1(Record* row, const CataTable* t, const char* column, const char* text) {
    ZVVar* c = target(row, t, column);
    if (text) put_blob(c, text, static_cast<uint32_t>(std::strlen(text)), false);
}

Record* new_cata_row(const CataTable* t) { return new_record(curr_mem(), t->tab.field_num); }

}  // namespace zv::catalog
