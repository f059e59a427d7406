// The conversion matrix and the tests around it.
#include "types/type_conver.h"

#include <array>

#include "runtime/node_list.h"

#include "types/datetime/type_date.h"
#include "types/datetime/type_datetime.h"
#include "types/datetime/type_datetimez.h"
#include "types/datetime/type_time.h"
#include "types/datetime/type_timez.h"
#include "types/interval/itv_conv.h"
#include "types/spatial/spatial_ops.h"
#include "types/type_blob.h"
#include "types/type_bool.h"
#include "types/type_clob.h"
#include "types/type_float.h"
#include "types/type_guid.h"
#include "types/type_int.h"
#include "types/type_nchar_conv.h"
#include "types/type_numeric.h"
#include "types/type_rowid.h"
#include "types/type_table.h"

namespace zv::types {

namespace {

// The tables have MAX_ID + 1 rows and columns so that an id is its own index; index 0 is outside
// the matrix. A type with a higher id needs this raised before its conversions can be found.
constexpr int MAX_ID = 45;  // type ids of the matrix: 1 to 45

// The rows in table order; where a pair is listed twice the later row wins.
const ConvRow bldin_convertors[] = {
    {TypeID::TinyInt, TypeID::Bool, i1_to_bool, 1},
    {TypeID::TinyInt, TypeID::SmallInt, i1_to_i2, 0},
    {TypeID::TinyInt, TypeID::Integer, i1_to_i4, 0},
    {TypeID::TinyInt, TypeID::BigInt, i1_to_i8, 0},
    {TypeID::TinyInt, TypeID::Numeric, i1_to_num, 0},
    {TypeID::TinyInt, TypeID::Float, i1_to_r4, 0},
    {TypeID::TinyInt, TypeID::Double, i1_to_r8, 0},
    {TypeID::TinyInt, TypeID::Char, i1_to_str, 0},
    {TypeID::SmallInt, TypeID::Bool, i2_to_bool, 1},
    {TypeID::SmallInt, TypeID::TinyInt, i2_to_i1, 1},
    {TypeID::SmallInt, TypeID::Integer, i2_to_i4, 0},
    {TypeID::SmallInt, TypeID::BigInt, i2_to_i8, 0},
    {TypeID::SmallInt, TypeID::Numeric, i2_to_num, 0},
    {TypeID::SmallInt, TypeID::Float, i2_to_r4, 0},
    {TypeID::SmallInt, TypeID::Double, i2_to_r8, 0},
    {TypeID::SmallInt, TypeID::Char, i2_to_str, 0},
    {TypeID::Integer, TypeID::Bool, i4_to_bool, 1},
    {TypeID::Integer, TypeID::TinyInt, i4_to_i1, 1},
    {TypeID::Integer, TypeID::SmallInt, i4_to_i2, 1},
    {TypeID::Integer, TypeID::BigInt, i4_to_i8, 0},
    {TypeID::Integer, TypeID::Numeric, i4_to_num, 0},
    {TypeID::Integer, TypeID::Float, i4_to_r4, 0},
    {TypeID::Integer, TypeID::Double, i4_to_r8, 0},
    {TypeID::Integer, TypeID::Char, i4_to_str, 0},
    {TypeID::BigInt, TypeID::TinyInt, i8_to_i1, 1},
    {TypeID::BigInt, TypeID::SmallInt, i8_to_i2, 1},
    {TypeID::BigInt, TypeID::Integer, i8_to_i4, 1},
    {TypeID::BigInt, TypeID::Numeric, i8_to_num, 0},
    {TypeID::BigInt, TypeID::Float, i8_to_r4, 1},
    {TypeID::BigInt, TypeID::Double, i8_to_r8, 1},
    {TypeID::BigInt, TypeID::Char, i8_to_str, 0},
    {TypeID::Numeric, TypeID::TinyInt, num_to_i1, 1},
    {TypeID::Numeric, TypeID::SmallInt, num_to_i2, 1},
    {TypeID::Numeric, TypeID::Integer, num_to_i4, 1},
    {TypeID::Numeric, TypeID::BigInt, num_to_i8, 1},
    {TypeID::Numeric, TypeID::Numeric, num_to_n, 0},
    {TypeID::Numeric, TypeID::Float, num_to_r4, 1},
    {TypeID::Numeric, TypeID::Double, num_to_r8, 0},
    {TypeID::Numeric, TypeID::Char, num_to_str, 0},
    {TypeID::Float, TypeID::TinyInt, r4_to_i1, 1},
    {TypeID::Float, TypeID::SmallInt, r4_to_i2, 1},
    {TypeID::Float, TypeID::Integer, r4_to_i4, 1},
    {TypeID::Float, TypeID::BigInt, r4_to_i8, 1},
    {TypeID::Float, TypeID::Numeric, r4_to_num, 1},
    {TypeID::Float, TypeID::Double, r4_to_r8, 0},
    {TypeID::Float, TypeID::Char, r4_to_str, 0},
    {TypeID::Double, TypeID::TinyInt, r8_to_i1, 1},
    {TypeID::Double, TypeID::SmallInt, r8_to_i2, 1},
    {TypeID::Double, TypeID::Integer, r8_to_i4, 1},
    {TypeID::Double, TypeID::BigInt, r8_to_i8, 1},
    {TypeID::Double, TypeID::Numeric, r8_to_num, 1},
    {TypeID::Double, TypeID::Float, r8_to_r4, 1},
    {TypeID::Double, TypeID::Char, r8_to_str, 0},
    {TypeID::Date, TypeID::DateTime, date_to_dt, 0},
    {TypeID::Date, TypeID::Char, date_to_str, 1},
    {TypeID::Time, TypeID::Char, time_to_str, 1},
    {TypeID::DateTime, TypeID::Date, dt_to_date, 1},
    {TypeID::DateTime, TypeID::Time, dt_to_time, 0},
    {TypeID::DateTime, TypeID::Char, dt_to_str, 1},
    {TypeID::Guid, TypeID::Char, guid2str, 1},
    {TypeID::Char, TypeID::Bool, str_to_bool, 1},
    {TypeID::Char, TypeID::TinyInt, str_to_i1, 1},
    {TypeID::Char, TypeID::SmallInt, str_to_i2, 1},
    {TypeID::Char, TypeID::Integer, str_to_i4, 1},
    {TypeID::Char, TypeID::BigInt, str_to_i8, 0},
    {TypeID::Char, TypeID::Numeric, str_to_n, 1},
    {TypeID::Char, TypeID::Float, str_to_r4, 1},
    {TypeID::Char, TypeID::Double, str_to_r8, 1},
    {TypeID::Char, TypeID::Date, str_to_date, 0},
    {TypeID::Char, TypeID::Time, str_to_time, 0},
    {TypeID::Char, TypeID::TimeTz, str_to_timez, 0},
    {TypeID::Char, TypeID::DateTime, str_to_dt, 0},
    {TypeID::Char, TypeID::DateTimeTz, str_to_dtz, 0},
    {TypeID::Char, TypeID::Guid, str2guid, 1},
    {TypeID::Char, TypeID::Char, str_to_str, 0},
    {TypeID::Char, TypeID::Clob, str2clob, 0},
    {TypeID::Char, TypeID::RowId, str_to_rowid, 0},
    {TypeID::Clob, TypeID::Char, clob2str, 0},
    {TypeID::Clob, TypeID::Binary, lob2bin, 0},
    {TypeID::Binary, TypeID::Bool, bin_to_bool, 1},
    {TypeID::Binary, TypeID::SmallInt, bin_to_i2, 1},
    {TypeID::Binary, TypeID::Integer, bin_to_i4, 1},
    {TypeID::Binary, TypeID::BigInt, bin_to_i8, 1},
    {TypeID::Binary, TypeID::Float, bin_to_r4, 1},
    {TypeID::Binary, TypeID::Double, bin_to_r8, 1},
    {TypeID::Binary, TypeID::Date, bin_to_date, 1},
    {TypeID::Binary, TypeID::DateTime, bin_to_dt, 1},
    {TypeID::Binary, TypeID::DateTimeTz, bin_to_dtz, 1},
    {TypeID::Binary, TypeID::Guid, bin_to_guid, 1},
    {TypeID::Binary, TypeID::Char, bin_to_str, 0},
    {TypeID::Binary, TypeID::Clob, bin2lob, 0},
    {TypeID::Binary, TypeID::Blob, bin2lob, 0},
    {TypeID::Blob, TypeID::Binary, lob2bin, 0},
};

// Holds pointers to rows kept elsewhere, not copies. Until init_converts_map has run, every cell
// is null and no pair appears to have a conversion.
const ConvRow* convertor_tab[MAX_ID + 1][MAX_ID + 1];

// Costs of implicit conversions; pairs not listed are not implicit.
struct Cost {
    // A lower cost means a better match: get_conver_core subtracts it from 25.
    TypeID src, dst;
    int cost;
};
// A cost alone does not make a pair convertible for get_conver_core, which first requires a row in
// convertor_tab. A new implicit conversion therefore needs an entry in both lists.
const Cost implicit_costs[] = {
    {TypeID::TinyInt, TypeID::Bool, 0}, {TypeID::TinyInt, TypeID::SmallInt, 1}, {TypeID::TinyInt, TypeID::Integer, 2}, {TypeID::TinyInt, TypeID::BigInt, 3},
    {TypeID::TinyInt, TypeID::Numeric, 4}, {TypeID::TinyInt, TypeID::Float, 5}, {TypeID::TinyInt, TypeID::Double, 6}, {TypeID::TinyInt, TypeID::Char, 10},
    {TypeID::SmallInt, TypeID::Bool, 0}, {TypeID::SmallInt, TypeID::TinyInt, 5}, {TypeID::SmallInt, TypeID::Integer, 1}, {TypeID::SmallInt, TypeID::BigInt, 2},
    {TypeID::SmallInt, TypeID::Numeric, 3}, {TypeID::SmallInt, TypeID::Float, 4}, {TypeID::SmallInt, TypeID::Double, 5}, {TypeID::SmallInt, TypeID::Char, 10},
    {TypeID::Integer, TypeID::Bool, 0}, {TypeID::Integer, TypeID::TinyInt, 6}, {TypeID::Integer, TypeID::SmallInt, 5}, {TypeID::Integer, TypeID::BigInt, 1},
    {TypeID::Integer, TypeID::Numeric, 2}, {TypeID::Integer, TypeID::Float, 1}, {TypeID::Integer, TypeID::Double, 4}, {TypeID::Integer, TypeID::Char, 10},
    {TypeID::BigInt, TypeID::TinyInt, 7}, {TypeID::BigInt, TypeID::SmallInt, 6}, {TypeID::BigInt, TypeID::Integer, 5}, {TypeID::BigInt, TypeID::Numeric, 0},
    {TypeID::BigInt, TypeID::Float, 2}, {TypeID::BigInt, TypeID::Double, 1}, {TypeID::BigInt, TypeID::Char, 10},
    {TypeID::Numeric, TypeID::TinyInt, 8}, {TypeID::Numeric, TypeID::SmallInt, 7}, {TypeID::Numeric, TypeID::Integer, 6}, {TypeID::Numeric, TypeID::BigInt, 5},
    {TypeID::Numeric, TypeID::Float, 3}, {TypeID::Numeric, TypeID::Double, 2}, {TypeID::Numeric, TypeID::Char, 10},
    {TypeID::Float, TypeID::TinyInt, 9}, {TypeID::Float, TypeID::SmallInt, 8}, {TypeID::Float, TypeID::Integer, 7}, {TypeID::Float, TypeID::BigInt, 6},
    {TypeID::Float, TypeID::Numeric, 1}, {TypeID::Float, TypeID::Double, 0}, {TypeID::Float, TypeID::Char, 10},
    {TypeID::Double, TypeID::TinyInt, 10}, {TypeID::Double, TypeID::SmallInt, 9}, {TypeID::Double, TypeID::Integer, 8}, {TypeID::Double, TypeID::BigInt, 7},
    {TypeID::Double, TypeID::Numeric, 1}, {TypeID::Double, TypeID::Float, 5}, {TypeID::Double, TypeID::Char, 10},
    {TypeID::Date, TypeID::DateTime, 0}, {TypeID::Date, TypeID::Char, 10},
    {TypeID::Time, TypeID::Char, 10},
    {TypeID::DateTime, TypeID::Date, 1}, {TypeID::DateTime, TypeID::Time, 2}, {TypeID::DateTime, TypeID::Char, 10},
    {TypeID::Guid, TypeID::Char, 0},
    {TypeID::Char, TypeID::Bool, 8}, {TypeID::Char, TypeID::TinyInt, 7}, {TypeID::Char, TypeID::SmallInt, 6}, {TypeID::Char, TypeID::Integer, 5},
    {TypeID::Char, TypeID::BigInt, 4}, {TypeID::Char, TypeID::Numeric, 3}, {TypeID::Char, TypeID::Float, 2}, {TypeID::Char, TypeID::Double, 1},
    {TypeID::Char, TypeID::Date, 2}, {TypeID::Char, TypeID::Time, 3}, {TypeID::Char, TypeID::DateTime, 1},
    {TypeID::Char, TypeID::Guid, 0}, {TypeID::Char, TypeID::Clob, 0}, {TypeID::Char, TypeID::RowId, 0},
    {TypeID::Clob, TypeID::Char, 3}, {TypeID::Clob, TypeID::Binary, 3},
};

bool in_matrix(TypeID id) { return type_num(id) >= 1 && type_num(id) <= MAX_ID; }

// Ids outside the matrix give null instead of indexing past the table, so callers need no range
// test of their own.
const ConvRow* cell_of(TypeID src, TypeID dst) {
    return in_matrix(src) && in_matrix(dst) ? convertor_tab[type_num(src)][type_num(dst)] : nullptr;
}

// Every pair's cost in a table made once from the list: the look-up runs for
// each candidate row of every operator and function call analysed.
int implicit_cost(TypeID src, TypeID dst) {
    using Costs = std::array<std::array<signed char, MAX_ID + 1>, MAX_ID + 1>;
    // The lambda runs once, on the first call, and the language makes that initialisation safe
    // between threads. The costs listed go up to 10, so a signed char holds them with room for -1.
    static const Costs table = [] {
        Costs t;
        // Every cell starts at -1, meaning not implicit, because 0 is a real cost, as for CHAR to
        // GUID.
        for (auto& row : t) row.fill(-1);
        for (const Cost& c : implicit_costs)
            if (in_matrix(c.src) && in_matrix(c.dst)) t[type_num(c.src)][type_num(c.dst)] = static_cast<signed char>(c.cost);
        return t;
    }();
    if (in_matrix(src) && in_matrix(dst)) return table[type_num(src)][type_num(dst)];
    // Reached only when one of the ids lies outside the matrix; such a pair has no cell in the
    // table, so the list itself is searched.
    for (const Cost& c : implicit_costs) {
        if (c.src == src && c.dst == dst) return c.cost;
    }
    return -1;
}

// Relies on the numbering of TypeID: an id placed between TINYINT and BIGINT would count as an
// integer.
bool is_int_type(TypeID id) { return id >= TypeID::TinyInt && id <= TypeID::BigInt; }

// Step 2 of can_convert_alt: a type to itself.
int alt_same_type(TypeID t, int sm, int tm) {
    // A result of 1 means the conversion is sure to fit, 2 that it has to be checked. CHAR(20) to
    // CHAR(10) gives 2, CHAR(10) to CHAR(20) gives 1.
    if (t == TypeID::Char || t == TypeID::Binary) return sm > tm ? 2 : 1;
    if (t == TypeID::Numeric) {
        // The precision sits above the low 16 bits of the modifier. From precision 10 to 8 this
        // compares 9 with 7 and gives 2.
        auto p = [](int m) { return m == 0 ? 0 : (m >> 16) - 1; };
        // The second test matters for a source of precision 1: its p is 0, just like that of a
        // target without a modifier, so the comparison alone would call it sure.
        return p(sm) > p(tm) || (sm != 0 && tm == 0) ? 2 : 1;
    }
    return 1;
}

// Step 4 of can_convert_alt: the rules by source type.
int alt_by_source(TypeID s, int sm, TypeID t, int tm) {
    int prec = tm >> 16;  // the target's declared precision, 0 for none
    // Integers to NUMERIC: sure above the source's digits, else checked.
    auto to_numeric = [&](int digits) { return prec > digits ? 1 : 2; };
    switch (s) {
        case TypeID::TinyInt:
            // Equal digits are still checked: TINYINT to NUMERIC of precision 3 gives 2, and
            // precision 4 gives 1.
            if (t == TypeID::Numeric) return to_numeric(3);
            return t == TypeID::SmallInt || t == TypeID::Integer || t == TypeID::BigInt || t == TypeID::Float || t == TypeID::Double ? 1 : 0;
        case TypeID::SmallInt:
            if (t == TypeID::Numeric) return to_numeric(5);
            if (t == TypeID::TinyInt) return 2;
            return t == TypeID::Integer || t == TypeID::BigInt || t == TypeID::Float || t == TypeID::Double ? 1 : 0;
        case TypeID::Integer:
            if (t == TypeID::Numeric) return to_numeric(10);
            // FLOAT is only a checked target because its 24-bit significand cannot hold every
            // 32-bit integer; 16777217 is the first positive one it misses. DOUBLE holds them all,
            // so the next line gives 1.
            if (t == TypeID::TinyInt || t == TypeID::SmallInt || t == TypeID::Float) return 2;
            return t == TypeID::BigInt || t == TypeID::Double ? 1 : 0;
        case TypeID::BigInt:
            if (t == TypeID::Numeric) return to_numeric(20);
            // No numeric target is sure for BIGINT here: the integer types are no wider than the
            // source, and even DOUBLE has only 53 bits of significand for a 64-bit value.
            return is_int_type(t) || t == TypeID::Float || t == TypeID::Double ? 2 : 0;
        case TypeID::Numeric: {
            int sp = sm >> 16;
            // A declared precision of 7 goes to FLOAT for sure and 8 is checked; for DOUBLE the
            // same step lies between 16 and 17.
            if (t == TypeID::Float) return sp <= 7 ? 1 : 2;
            if (t == TypeID::Double) return sp <= 16 ? 1 : 2;
            return 0;
        }
        case TypeID::Float:
            if (t == TypeID::Double) return 1;
            return is_int_type(t) || t == TypeID::Numeric ? 2 : 0;
        case TypeID::Double:
            return is_int_type(t) || t == TypeID::Numeric || t == TypeID::Float ? 2 : 0;
        case TypeID::Date:
            return t == TypeID::DateTime ? 1 : 0;
        case TypeID::DateTime:
            return t == TypeID::Date ? 1 : 0;
        case TypeID::Guid:
            return t == TypeID::Char && tm > 128 ? 1 : 0;
        case TypeID::Char:
            return t == TypeID::Guid || t == TypeID::Clob ? 1 : 0;
        // Sources without a case, such as TIME, CLOB and BINARY, give 0 even for pairs that have a
        // conversion row.
        default:
            return 0;
    }
}

// Steps 5 and 6 of the common type, on ids.
TypeID common_by_conversion(TypeID a, TypeID b) {
    // BOOLEAN wins over any type numbered below BIGINT, whichever side it is on. The test is on
    // the id's order, so renumbering TypeID changes which types it covers.
    if (a == TypeID::Bool && b < TypeID::BigInt) return TypeID::Bool;
    if (b == TypeID::Bool && a < TypeID::BigInt) return TypeID::Bool;
    // Only the direction from the lower id to the higher is tried, which makes the answer
    // independent of argument order. A pair that converts only from higher to lower has no common
    // type by this step.
    TypeID lo = a < b ? a : b, hi = a < b ? b : a;
    return can_convert(lo, -1, hi, -1) ? hi : TypeID::None;
}

}  // namespace

// Has to run before anything that looks up a conversion. It clears the table first, so a second
// run starts afresh, then enters the built-in rows, the interval rows and the spatial rows in that
// order; a later row replaces an earlier one for the same pair.
void init_converts_map() {
    for (auto& row : convertor_tab) {
        for (auto& c : row) c = nullptr;
    }
    for (const ConvRow& r : bldin_convertors) convertor_tab[type_num(r.src)][type_num(r.dst)] = &r;
    int n;
    const ConvRow* rows = interval_conv_rows(&n);
    // The table keeps the address of each row, so the array behind rows must live as long as the
    // table is used.
    for (int i = 0; i < n; ++i) convertor_tab[type_num(rows[i].src)][type_num(rows[i].dst)] = &rows[i];
    rows = spatial_conv_rows(&n);
    for (int i = 0; i < n; ++i) convertor_tab[type_num(rows[i].src)][type_num(rows[i].dst)] = &rows[i];
}

const ConvRow* get_conv_row(TypeID src, TypeID dst) { return cell_of(src, dst); }

// The modifiers are ignored; can_convert_alt is the test that weighs them. Beyond the matrix, a
// type converts to itself, NULL to everything, a type to its base type and any large object type
// to BLOB. The first two need no descriptor, the last two need both.
bool can_convert(TypeID src, int, TypeID dst, int) {
    if (type_num(dst) >= 1 && cell_of(src, dst)) return true;
    if (src == dst || src == TypeID::Null) return true;
    const TType* s = type_by_id(src);
    const TType* t = type_by_id(dst);
    if (!s || !t) return false;
    return s->base_id == t->type_id || (s->is_lob && t->type_id == TypeID::Blob);
}

bool can_convert(const TType* src, const TType* dst) {
    if (src && dst) {
        // These cases are settled from the descriptors at hand; only the rest go through the
        // matrix by id. A null descriptor on either side is never convertible.
        if (src == dst || src->type_id == dst->type_id || dst->type_id == src->base_id || src->type_id == TypeID::Null ||
            (src->is_lob && dst->type_id == TypeID::Blob))
            return true;
    }
    if (!src || !dst) return false;
    return can_convert(src->type_id, -1, dst->type_id, -1);
}

// Returns 1 when dst was set and 0 when there is no way from src_id to dst_id, in which case
// neither cell is touched. Errors in the value itself are left to the row's function.
int convert_data(ZVVar* src, TypeID src_id, ZVVar* dst, TypeID dst_id, int dst_mod) {
    // The matrix comes before the plain move even for equal types: NUMERIC to NUMERIC and CHAR to
    // CHAR have rows of their own, and only a row's function receives dst_mod.
    if (const ConvRow* r = cell_of(src_id, dst_id)) {
        r->fn(src, dst_mod, dst);
        return 1;
    }
    const TType* s = type_by_id(src_id);
    // The test against None keeps a type without a base from matching a dst_id of None. The move
    // that follows takes no account of dst_mod.
    if (src_id == dst_id || (s && s->base_id != TypeID::None && s->base_id == dst_id)) {
        var_move(dst, src);
        return 1;
    }
    return 0;
}

// The rules run from closest to loosest: the same type, one being the other's base, a shared base,
// then NULL or CHAR giving way to the other side, and last a conversion. CHAR with DATE thus gives
// DATE, although DATE also converts to CHAR. None means there is no common type.
TypeID get_common_type(TypeID a, TypeID b) {
    if (a == b) return a;
    const TType* ta = type_by_id(a);
    const TType* tb = type_by_id(b);
    if (ta && ta->base_id == b) return b;
    if (tb && tb->base_id == a) return a;
    if (ta && tb && ta->base_id != TypeID::None && ta->base_id == tb->base_id) return ta->base_id;
    if (a == TypeID::Null || a == TypeID::Char) return b;
    if (b == TypeID::Null || b == TypeID::Char) return a;
    return common_by_conversion(a, b);
}

const TType* get_common_type(const TType* a, const TType* b) {
    if (!a) return b;
    if (!b) return a;
    if (a->type_id == b->type_id) return a;
    if (a->base_id == b->type_id) return b;
    if (b->base_id == a->type_id) return a;
    if (a->base_id != TypeID::None && a->base_id == b->base_id) return type_by_id(a->base_id);
    // NULL gives way before CHAR does, so NULL with CHAR gives CHAR in either order.
    if (a->type_id == TypeID::Null) return b;
    if (b->type_id == TypeID::Null) return a;
    if (a->type_id == TypeID::Char) return b;
    if (b->type_id == TypeID::Char) return a;
    TypeID id = common_by_conversion(a->type_id, b->type_id);
    // None becomes a null pointer, which callers must take as no common type.
    return id != TypeID::None ? type_by_id(id) : nullptr;
}

const TType* get_common_type(const List* types) {
    if (!types) return nullptr;
    auto at = [](const List* c) { return static_cast<const TType*>(lfirst(c)); };
    const TType* r = at(types);
    // The loop has to stop as soon as r is null: get_common_type answers a null first argument
    // with the second one, so going on would start again from the next item and hide the failure.
    for (const List* c = lnext(types); c && r; c = lnext(c)) r = get_common_type(r, at(c));
    if (!r) return nullptr;
    // The pairs were folded from left to right, so an early item was only matched against a result
    // that later items may have changed. Each item is therefore tested against the final type.
    for (const List* c = types; c; c = lnext(c)) {
        if (at(c) != r && !can_convert(at(c), r)) return nullptr;
    }
    return r;
}

// The type comes from get_common_type and the modifier from rules by that type. With no common
// type the returned type is null, and the modifier then means nothing.
DType get_common_dtype(const DType& a, const DType& b) {
    DType r{get_common_type(a.type, b.type), 0};
    TypeID rid = r.type ? r.type->type_id : TypeID::None;
    TypeID aid = a.type ? a.type->type_id : TypeID::None;
    TypeID bid = b.type ? b.type->type_id : TypeID::None;
    if (rid == TypeID::Numeric) {
        // A NUMERIC modifier keeps the scale in its low 16 bits; without a modifier the scale
        // counts as 6.
        auto scale = [](int32_t m) { return m > 0 ? m & 0xFFFF : 6; };
        int s = scale(a.mod);
        if (aid == TypeID::Numeric) {
            int bs = scale(b.mod);
            if (bs > s) s = bs;
        } else if (bid == TypeID::Numeric && b.mod > 0) {
            s = b.mod & 0xFFFF;
        }
        // The precision is set to 38 whatever the inputs had; only the scale is worked out.
        // Precision 10 with scale 2 and precision 12 with scale 4 give 38 with scale 4.
        r.mod = 38 << 16 | s;
    } else if (rid == TypeID::Char) {
        // One CHAR side without a declared length is enough to leave the result without one, since
        // no finite length would be sure to hold it.
        if ((bid == TypeID::Char && b.mod < 1) || (aid == TypeID::Char && a.mod < 1)) {
            r.mod = -1;
        } else {
            // A side that is not CHAR counts as 32 long, so CHAR(20) with NULL gives length 32 and
            // CHAR(50) with NULL gives 50.
            int la = aid == TypeID::Char ? a.mod : 32;
            int lb = bid == TypeID::Char ? b.mod : 32;
            r.mod = la > lb ? la : lb;
        }
    } else {
        r.mod = a.mod > b.mod ? a.mod : b.mod;
    }
    return r;
}

// Gives 0 for no conversion, 1 for a sure one and 2 for one that must be checked against the
// value. Ids outside the matrix give 0 even when both are the same type, because that test comes
// first.
int can_convert_alt(TypeID s, int sm, TypeID t, int tm) {
    if (!in_matrix(s) || !in_matrix(t)) return 0;
    if (s == t) return alt_same_type(t, sm, tm);
    if (s == TypeID::Null) return 1;
    // A row in the matrix is needed but not enough: INTEGER to CHAR has one, yet alt_by_source
    // gives it 0.
    if (t == TypeID::Null || !cell_of(s, t)) return 0;
    return alt_by_source(s, sm, t, tm);
}

// Scores a candidate conversion from 0, not usable implicitly, to 25, the best. The same type and
// a NULL source score 25, and so does a listed pair of cost 0 such as GUID to CHAR, so 25 does not
// prove that the types are equal.
int get_conver_core(const TType* s, const TType* t) {
    if (s && t && (s == t || s->type_id == t->type_id || s->type_id == TypeID::Null)) return 25;
    if (!s || !t || !in_matrix(s->type_id) || !in_matrix(t->type_id) || t->type_id == TypeID::Null) return 0;
    if (!cell_of(s->type_id, t->type_id)) return 0;
    int c = implicit_cost(s->type_id, t->type_id);
    // INTEGER to BIGINT costs 1 and scores 24; INTEGER to CHAR costs 10 and scores 15. A pair with
    // a row but no cost, such as BINARY to CHAR, scores 0 and so is left to explicit conversion.
    return c < 0 ? 0 : 25 - c;
}

}  // namespace zv::types
