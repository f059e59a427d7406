// New values of INSERT and UPDATE, checked and brought to their stored
// form before the row is built: label-policy columns, NULLs in NOT NULL
// columns, CHAR values trimmed, fitted to their declared length and padded,
// NUMERIC values at the column's scale and within its precision.
#include <cstring>

#include "access/table/table.h"
#include "access/table/table_int.h"
#include "access/table/table_up.h"
#include "runtime/setup.h"
#include "types/numeric.h"
#include "types/str_func.h"

namespace zv::access {

namespace {

// A label: level in the top 16 bits (signed), compartments in the low 48.
constexpr uint64_t LABEL_CATS = (uint64_t{1} << 48) - 1;
int label_level(uint64_t v) { return static_cast<int16_t>(v >> 48); }

// Whether label v may be written by a user of label u: equal, or of a
// level at least u's and holding every compartment of u.
bool label_dominates(uint64_t v, uint64_t u) {
    return v == u || (label_level(v) >= label_level(u) && (v & u & LABEL_CATS) == (u & LABEL_CATS));
}

// The policy column's new value: the user's label for NULL, else a label
// that dominates it (ERR_UPDATE_SSO or ERR_INSERT_SSO when not).
void check_policy_cell(const Table* t, const Field& f, ZVVar* c, bool update) {
    const uint64_t u = table_up(g_table_up.get_user_policy)(t->db_id, f.policy_id);
    if (var_is_null(c)) {
        var_set(c, u);
        c->cap |= CAP_ASSIGNED;
        return;
    }
    if (var_len(c) != 8) rk_throw(LV_ERROR, ERR_DATA_FORMAT, 0);
    uint64_t v;
    std::memcpy(&v, var_data(c), 8);
    if (label_dominates(v, u)) return;
    if (update) rk_throw(LV_ERROR, ERR_UPDATE_SSO);
    rk_throw(LV_ERROR, ERR_INSERT_SSO);
}

void check_null(const Field& f, const ZVVar* c) {
    if (var_is_null(c) && (f.not_null || f.serial) && !f.deleted) rk_throw(LV_ERROR, ERR_NULL_VAL, f.name ? f.name : "");
}

// A CHAR value: trailing zero and blank bytes dropped; longer than its
// declared characters (or a fixed column's bytes): cut with warning 963, or
// error 963 when str_trunc_warning is off; a fixed column's value padded
// with zero bytes to its width.
void fit_char(const Field& f, ZVVar* c) {
    const char* s = var_data(c);
    uint32_t n = var_len(c);
    while (n > 0 && (s[n - 1] == 0 || s[n - 1] == ' ')) --n;
    uint32_t keep = n;
    if (f.decl_len > 0) keep = str_nclen(s, n, static_cast<uint32_t>(f.decl_len));
    const uint32_t width = f.varying || f.store_len <= 0 ? 0 : static_cast<uint32_t>(f.store_len);
    if (width && keep > width) keep = width;
    if (keep < n) {
        if (!g_str_trunc_warning) rk_throw(LV_ERROR, ERR_STR_TRUNC);
        SetErr(LV_NOTICE, ERR_STR_TRUNC);
        n = keep;
    }
    if (!width || n == width) {
        // The bytes stay where they are (a shared value is never written).
        if (n == var_len(c)) return;
        SetStrVar(c, s, n);
        return;
    }
    char small[256];
    char* pad = width <= sizeof small ? small : static_cast<char*>(mc_alloc(curr_mem(), width));
    std::memcpy(pad, s, n);
    std::memset(pad + n, 0, width - n);
    SetStrVar(c, pad, width);
    if (pad != small) mc_free(curr_mem(), pad);
}

// A NUMERIC value at the column's scale, in its shortest form, within the
// column's precision; a column without a declared precision takes any.
void fit_numeric(const Field& f, ZVVar* c) {
    const uint32_t len = var_len(c);
    if (len < 1 || len > DEC_SIZE) rk_throw(LV_ERROR, ERR_DATA_FORMAT, 0);
    if (f.decl_len <= 0) return;
    const int32_t mod = make_num_mod(f.decl_len, f.scale);
    const auto* d = reinterpret_cast<const Decimal*>(var_data(c));
    Decimal tmp{};
    if (dec_scale(d) != f.scale) {
        if (numeric_adj_scale(d, static_cast<int32_t>(len), mod, &tmp) != DEC_OK) rk_throw(LV_ERROR, ERR_DATA_LEN);
        SetStrVar(c, &tmp, static_cast<uint32_t>(numeric_len(&tmp)));
        d = reinterpret_cast<const Decimal*>(var_data(c));
    }
    if (check_numeric(d, static_cast<int32_t>(var_len(c)), mod) != DEC_OK) rk_throw(LV_ERROR, ERR_DATA_LEN);
}

// The checks every new non-policy value takes.
void fit_value(const Field& f, ZVVar* c) {
    check_null(f, c);
    if (var_is_null(c) || f.deleted) return;
    if (f.type_id == type_num(TypeID::Char)) fit_char(f, c);
    else if (f.type_id == type_num(TypeID::Numeric)) fit_numeric(f, c);
}

// Types whose stored value has a fixed size, which an in-place update can
// rewrite.
bool fixed_size_type(int32_t id) {
    return (id >= 2 && id <= 29) || id == type_num(TypeID::Binary) || id == type_num(TypeID::Point) ||
           id == type_num(TypeID::Box);
}

}  // namespace

void check_record_width(const Table* t, const Record* rec) {
    if (rec->count != t->field_num) rk_throw(LV_ERROR, ERR_VAL_NUM);
}

void check_insert_record(const Table* t, Record* rec) {
    check_record_width(t, rec);
    ZVVar* cells = record_cells(rec);
    const int n = rec->count < t->field_num ? rec->count : t->field_num;
    for (int i = 0; i < n; ++i) {
        const Field& f = t->fields[i];
        if (f.policy_id) check_policy_cell(t, f, &cells[i], false);
        else fit_value(f, &cells[i]);
    }
}

bool check_update_record(const Table* t, Record* rec) {
    check_record_width(t, rec);
    ZVVar* cells = record_cells(rec);
    const int n = rec->count < t->field_num ? rec->count : t->field_num;
    bool in_place = true;
    for (int i = 0; i < n; ++i) {
        const Field& f = t->fields[i];
        ZVVar* c = &cells[i];
        if (f.has_history) in_place = false;
        if (!(c->cap & CAP_ASSIGNED)) continue;
        if (f.policy_id) {
            check_policy_cell(t, f, c, true);
            continue;
        }
        fit_value(f, c);
        // A varying column's size follows its value, so it is never
        // rewritten in place.
        if (!fixed_size_type(f.type_id) || f.varying) in_place = false;
    }
    return in_place;
}

}  // namespace zv::access
