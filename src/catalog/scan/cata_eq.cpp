/*
 * Supplies the comparison side of catalog cursors. For the filter, cata_eq_oper picks a symbol
 * from key type and table id, and find_row looks it up among the rows the type itself provides.
 * For an index seek, cata_folds_names and cata_fold_upper bring a name key into the form in which
 * it is stored. Both halves share the CATA_ICASE_TABLE_MAX limit and must agree on it, or a seek
 * could miss rows the filter would accept.
 */
#include "catalog/scan/cata_eq.h"

#include <cstring>

#include "runtime/error.h"
#include "runtime/setup.h"
#include "types/datetime/type_date.h"
#include "types/datetime/type_datetime.h"
#include "types/datetime/type_time.h"
#include "types/type_bool.h"
#include "types/type_float.h"
#include "types/type_guid.h"
#include "types/type_int.h"
#include "types/type_nchar.h"
#include "types/type_numeric.h"
#include "types/type_table.h"

namespace zv::catalog {

namespace {

// The types layer's rows of a type, or none.
bool rows_of(TypeID type, TypeRows* out) {
    // A type without a case here cannot be a cursor key: cata_eq_oper raises ERR_NO_SUPPORT for
    // it.
    switch (type) {
        case TypeID::Bool: *out = get_bool_rows(); return true;
        case TypeID::TinyInt: *out = get_tinyint_rows(); return true;
        case TypeID::SmallInt: *out = get_smallint_rows(); return true;
        case TypeID::Integer: *out = get_integer_rows(); return true;
        case TypeID::BigInt: *out = get_bigint_rows(); return true;
        case TypeID::Numeric: *out = get_numeric_rows(); return true;
        case TypeID::Float: *out = get_float_rows(); return true;
        case TypeID::Double: *out = get_double_rows(); return true;
        case TypeID::Date: *out = get_date_rows(); return true;
        case TypeID::Time: *out = get_time_rows(); return true;
        case TypeID::DateTime: *out = get_datetime_rows(); return true;
        case TypeID::Guid: *out = get_guid_rows(); return true;
        case TypeID::Char: *out = get_nchar_rows(); return true;
        default: return false;
    }
}

const Operator* find_row(TypeID type, const char* symbol) {
    TypeRows rows{};
    const TType* ty = type_by_id(type);
    if (!ty || !rows_of(type, &rows)) return nullptr;
    for (int i = 0; i < rows.op_count; ++i) {
        const Operator& o = rows.ops[i];
        // Both operands must be the type itself, so a row that mixes it with another type is
        // passed over.
        if (!std::strcmp(o.symbol, symbol) && !std::strcmp(o.left, ty->name) && !std::strcmp(o.right, ty->name))
            return &o;
    }
    return nullptr;
}

}  // namespace

// A CHAR key on table 3 gets "~1", on table 4 "~2"; an INTEGER key gets "=" on either.
const Operator* cata_eq_oper(TypeID type, uint32_t table_id) {
    // "~1" folds ASCII case always, "~2" by the catalog case rule.
    const char* symbol = type != TypeID::Char ? "=" : table_id <= CATA_ICASE_TABLE_MAX ? "~1" : "~2";
    const Operator* op = find_row(type, symbol);
    if (!op) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    return op;
}

bool cata_folds_names(uint32_t table_id) { return table_id <= CATA_ICASE_TABLE_MAX || g_cata_fold_case; }

void cata_fold_upper(char* text, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i)
        if (text[i] >= 'a' && text[i] <= 'z') text[i] = static_cast<char>(text[i] - 'a' + 'A');
}

}  // namespace zv::catalog
