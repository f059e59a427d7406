// The conversion matrix and the tests around it.
#include "types/type_conver.h"

#include "runtime/node_list.h"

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

namespace {

constexpr int MAX_ID = 45;  // type ids of the matrix: 1 to 45

// The rows in table order; where a pair is listed twice the later row wins.
const ConvRow bldin_convertors[] = {
    {T_TINYINT, T_BOOL, i1_to_bool, 1},
    {T_TINYINT, T_SMALLINT, i1_to_i2, 0},
    {T_TINYINT, T_INTEGER, i1_to_i4, 0},
    {T_TINYINT, T_BIGINT, i1_to_i8, 0},
    {T_TINYINT, T_NUMERIC, i1_to_num, 0},
    {T_TINYINT, T_FLOAT, i1_to_r4, 0},
    {T_TINYINT, T_DOUBLE, i1_to_r8, 0},
    {T_TINYINT, T_CHAR, i1_to_str, 0},
    {T_SMALLINT, T_BOOL, i2_to_bool, 1},
    {T_SMALLINT, T_TINYINT, i2_to_i1, 1},
    {T_SMALLINT, T_INTEGER, i2_to_i4, 0},
    {T_SMALLINT, T_BIGINT, i2_to_i8, 0},
    {T_SMALLINT, T_NUMERIC, i2_to_num, 0},
    {T_SMALLINT, T_FLOAT, i2_to_r4, 0},
    {T_SMALLINT, T_DOUBLE, i2_to_r8, 0},
    {T_SMALLINT, T_CHAR, i2_to_str, 0},
    {T_INTEGER, T_BOOL, i4_to_bool, 1},
    {T_INTEGER, T_TINYINT, i4_to_i1, 1},
    {T_INTEGER, T_SMALLINT, i4_to_i2, 1},
    {T_INTEGER, T_BIGINT, i4_to_i8, 0},
    {T_INTEGER, T_NUMERIC, i4_to_num, 0},
    {T_INTEGER, T_FLOAT, i4_to_r4, 0},
    {T_INTEGER, T_DOUBLE, i4_to_r8, 0},
    {T_INTEGER, T_CHAR, i4_to_str, 0},
    {T_BIGINT, T_TINYINT, i8_to_i1, 1},
    {T_BIGINT, T_SMALLINT, i8_to_i2, 1},
    {T_BIGINT, T_INTEGER, i8_to_i4, 1},
    {T_BIGINT, T_NUMERIC, i8_to_num, 0},
    {T_BIGINT, T_FLOAT, i8_to_r4, 1},
    {T_BIGINT, T_DOUBLE, i8_to_r8, 1},
    {T_BIGINT, T_CHAR, i8_to_str, 0},
    {T_NUMERIC, T_TINYINT, num_to_i1, 1},
    {T_NUMERIC, T_SMALLINT, num_to_i2, 1},
    {T_NUMERIC, T_INTEGER, num_to_i4, 1},
    {T_NUMERIC, T_BIGINT, num_to_i8, 1},
    {T_NUMERIC, T_NUMERIC, num_to_n, 0},
    {T_NUMERIC, T_FLOAT, num_to_r4, 1},
    {T_NUMERIC, T_DOUBLE, num_to_r8, 0},
    {T_NUMERIC, T_CHAR, num_to_str, 0},
    {T_FLOAT, T_TINYINT, r4_to_i1, 1},
    {T_FLOAT, T_SMALLINT, r4_to_i2, 1},
    {T_FLOAT, T_INTEGER, r4_to_i4, 1},
    {T_FLOAT, T_BIGINT, r4_to_i8, 1},
    {T_FLOAT, T_NUMERIC, r4_to_num, 1},
    {T_FLOAT, T_DOUBLE, r4_to_r8, 0},
    {T_FLOAT, T_CHAR, r4_to_str, 0},
    {T_DOUBLE, T_TINYINT, r8_to_i1, 1},
    {T_DOUBLE, T_SMALLINT, r8_to_i2, 1},
    {T_DOUBLE, T_INTEGER, r8_to_i4, 1},
    {T_DOUBLE, T_BIGINT, r8_to_i8, 1},
    {T_DOUBLE, T_NUMERIC, r8_to_num, 1},
    {T_DOUBLE, T_FLOAT, r8_to_r4, 1},
    {T_DOUBLE, T_CHAR, r8_to_str, 0},
    {T_GUID, T_CHAR, guid2str, 1},
    {T_CHAR, T_BOOL, str_to_bool, 1},
    {T_CHAR, T_TINYINT, str_to_i1, 1},
    {T_CHAR, T_SMALLINT, str_to_i2, 1},
    {T_CHAR, T_INTEGER, str_to_i4, 1},
    {T_CHAR, T_BIGINT, str_to_i8, 0},
    {T_CHAR, T_NUMERIC, str_to_n, 1},
    {T_CHAR, T_FLOAT, str_to_r4, 1},
    {T_CHAR, T_DOUBLE, str_to_r8, 1},
    {T_CHAR, T_GUID, str2guid, 1},
    {T_CHAR, T_CHAR, str_to_str, 0},
    {T_CHAR, T_CLOB, str2clob, 0},
    {T_CHAR, T_ROWID, str_to_rowid, 0},
    {T_CLOB, T_CHAR, clob2str, 0},
    {T_CLOB, T_BINARY, lob2bin, 0},
    {T_BINARY, T_BOOL, bin_to_bool, 1},
    {T_BINARY, T_SMALLINT, bin_to_i2, 1},
    {T_BINARY, T_INTEGER, bin_to_i4, 1},
    {T_BINARY, T_BIGINT, bin_to_i8, 1},
    {T_BINARY, T_FLOAT, bin_to_r4, 1},
    {T_BINARY, T_DOUBLE, bin_to_r8, 1},
    {T_BINARY, T_GUID, bin_to_guid, 1},
    {T_BINARY, T_CHAR, bin_to_str, 0},
    {T_BINARY, T_CLOB, bin2lob, 0},
    {T_BINARY, T_BLOB, bin2lob, 0},
    {T_BLOB, T_BINARY, lob2bin, 0},
};

const ConvRow* convertor_tab[MAX_ID + 1][MAX_ID + 1];

// Costs of implicit conversions; pairs not listed are not implicit.
struct Cost {
    int8_t src, dst, cost;
};
const Cost implicit_costs[] = {
    {T_TINYINT, T_BOOL, 0}, {T_TINYINT, T_SMALLINT, 1}, {T_TINYINT, T_INTEGER, 2}, {T_TINYINT, T_BIGINT, 3},
    {T_TINYINT, T_NUMERIC, 4}, {T_TINYINT, T_FLOAT, 5}, {T_TINYINT, T_DOUBLE, 6}, {T_TINYINT, T_CHAR, 10},
    {T_SMALLINT, T_BOOL, 0}, {T_SMALLINT, T_TINYINT, 5}, {T_SMALLINT, T_INTEGER, 1}, {T_SMALLINT, T_BIGINT, 2},
    {T_SMALLINT, T_NUMERIC, 3}, {T_SMALLINT, T_FLOAT, 4}, {T_SMALLINT, T_DOUBLE, 5}, {T_SMALLINT, T_CHAR, 10},
    {T_INTEGER, T_BOOL, 0}, {T_INTEGER, T_TINYINT, 6}, {T_INTEGER, T_SMALLINT, 5}, {T_INTEGER, T_BIGINT, 1},
    {T_INTEGER, T_NUMERIC, 2}, {T_INTEGER, T_FLOAT, 1}, {T_INTEGER, T_DOUBLE, 4}, {T_INTEGER, T_CHAR, 10},
    {T_BIGINT, T_TINYINT, 7}, {T_BIGINT, T_SMALLINT, 6}, {T_BIGINT, T_INTEGER, 5}, {T_BIGINT, T_NUMERIC, 0},
    {T_BIGINT, T_FLOAT, 2}, {T_BIGINT, T_DOUBLE, 1}, {T_BIGINT, T_CHAR, 10},
    {T_NUMERIC, T_TINYINT, 8}, {T_NUMERIC, T_SMALLINT, 7}, {T_NUMERIC, T_INTEGER, 6}, {T_NUMERIC, T_BIGINT, 5},
    {T_NUMERIC, T_FLOAT, 3}, {T_NUMERIC, T_DOUBLE, 2}, {T_NUMERIC, T_CHAR, 10},
    {T_FLOAT, T_TINYINT, 9}, {T_FLOAT, T_SMALLINT, 8}, {T_FLOAT, T_INTEGER, 7}, {T_FLOAT, T_BIGINT, 6},
    {T_FLOAT, T_NUMERIC, 1}, {T_FLOAT, T_DOUBLE, 0}, {T_FLOAT, T_CHAR, 10},
    {T_DOUBLE, T_TINYINT, 10}, {T_DOUBLE, T_SMALLINT, 9}, {T_DOUBLE, T_INTEGER, 8}, {T_DOUBLE, T_BIGINT, 7},
    {T_DOUBLE, T_NUMERIC, 1}, {T_DOUBLE, T_FLOAT, 5}, {T_DOUBLE, T_CHAR, 10},
    {T_GUID, T_CHAR, 0},
    {T_CHAR, T_BOOL, 8}, {T_CHAR, T_TINYINT, 7}, {T_CHAR, T_SMALLINT, 6}, {T_CHAR, T_INTEGER, 5},
    {T_CHAR, T_BIGINT, 4}, {T_CHAR, T_NUMERIC, 3}, {T_CHAR, T_FLOAT, 2}, {T_CHAR, T_DOUBLE, 1},
    {T_CHAR, T_GUID, 0}, {T_CHAR, T_CLOB, 0}, {T_CHAR, T_ROWID, 0},
    {T_CLOB, T_CHAR, 3}, {T_CLOB, T_BINARY, 3},
};

bool in_matrix(int id) { return id >= 1 && id <= MAX_ID; }

const ConvRow* cell_of(int src, int dst) {
    return in_matrix(src) && in_matrix(dst) ? convertor_tab[src][dst] : nullptr;
}

int implicit_cost(int src, int dst) {
    for (const Cost& c : implicit_costs) {
        if (c.src == src && c.dst == dst) return c.cost;
    }
    return -1;
}

bool is_int_type(int id) { return id >= T_TINYINT && id <= T_BIGINT; }

// Step 2 of can_convert_alt: a type to itself.
int alt_same_type(int t, int sm, int tm) {
    if (t == T_CHAR || t == T_BINARY) return sm > tm ? 2 : 1;
    if (t == T_NUMERIC) {
        auto p = [](int m) { return m == 0 ? 0 : (m >> 16) - 1; };
        return p(sm) > p(tm) || (sm != 0 && tm == 0) ? 2 : 1;
    }
    return 1;
}

// Step 4 of can_convert_alt: the rules by source type.
int alt_by_source(int s, int sm, int t, int tm) {
    int prec = tm >> 16;  // the target's declared precision, 0 for none
    // Integers to NUMERIC: sure above the source's digits, else checked.
    auto to_numeric = [&](int digits) { return prec > digits ? 1 : 2; };
    switch (s) {
        case T_TINYINT:
            if (t == T_NUMERIC) return to_numeric(3);
            return t == T_SMALLINT || t == T_INTEGER || t == T_BIGINT || t == T_FLOAT || t == T_DOUBLE ? 1 : 0;
        case T_SMALLINT:
            if (t == T_NUMERIC) return to_numeric(5);
            if (t == T_TINYINT) return 2;
            return t == T_INTEGER || t == T_BIGINT || t == T_FLOAT || t == T_DOUBLE ? 1 : 0;
        case T_INTEGER:
            if (t == T_NUMERIC) return to_numeric(10);
            if (t == T_TINYINT || t == T_SMALLINT || t == T_FLOAT) return 2;
            return t == T_BIGINT || t == T_DOUBLE ? 1 : 0;
        case T_BIGINT:
            if (t == T_NUMERIC) return to_numeric(20);
            return is_int_type(t) || t == T_FLOAT || t == T_DOUBLE ? 2 : 0;
        case T_NUMERIC: {
            int sp = sm >> 16;
            if (t == T_FLOAT) return sp <= 7 ? 1 : 2;
            if (t == T_DOUBLE) return sp <= 16 ? 1 : 2;
            return 0;
        }
        case T_FLOAT:
            if (t == T_DOUBLE) return 1;
            return is_int_type(t) || t == T_NUMERIC ? 2 : 0;
        case T_DOUBLE:
            return is_int_type(t) || t == T_NUMERIC || t == T_FLOAT ? 2 : 0;
        case T_GUID:
            return t == T_CHAR && tm > 128 ? 1 : 0;
        case T_CHAR:
            return t == T_GUID || t == T_CLOB ? 1 : 0;
        default:
            return 0;
    }
}

// Steps 5 and 6 of the common type, on ids.
int common_by_conversion(int a, int b) {
    if (a == T_BOOL && b < T_BIGINT) return T_BOOL;
    if (b == T_BOOL && a < T_BIGINT) return T_BOOL;
    int lo = a < b ? a : b, hi = a < b ? b : a;
    return can_convert(lo, -1, hi, -1) ? hi : 0;
}

}  // namespace

void init_converts_map() {
    for (auto& row : convertor_tab) {
        for (auto& c : row) c = nullptr;
    }
    for (const ConvRow& r : bldin_convertors) convertor_tab[r.src][r.dst] = &r;
}

const ConvRow* get_conv_row(int src, int dst) { return cell_of(src, dst); }

bool can_convert(int src, int, int dst, int) {
    if (dst >= 1 && cell_of(src, dst)) return true;
    if (src == dst || src == T_NULL) return true;
    const TType* s = type_by_id(src);
    const TType* t = type_by_id(dst);
    if (!s || !t) return false;
    return s->base_id == t->type_id || (s->is_lob && t->type_id == T_BLOB);
}

bool can_convert(const TType* src, const TType* dst) {
    if (src && dst) {
        if (src == dst || src->type_id == dst->type_id || dst->type_id == src->base_id || src->type_id == T_NULL ||
            (src->is_lob && dst->type_id == T_BLOB))
            return true;
    }
    if (!src || !dst) return false;
    return can_convert(src->type_id, -1, dst->type_id, -1);
}

int convert_data(ZVVar* src, int src_id, ZVVar* dst, int dst_id, int dst_mod) {
    if (const ConvRow* r = cell_of(src_id, dst_id)) {
        r->fn(src, dst_mod, dst);
        return 1;
    }
    const TType* s = type_by_id(src_id);
    if (src_id == dst_id || (s && s->base_id && s->base_id == dst_id)) {
        var_move(dst, src);
        return 1;
    }
    return 0;
}

int get_common_type(int a, int b) {
    if (a == b) return a;
    const TType* ta = type_by_id(a);
    const TType* tb = type_by_id(b);
    if (ta && ta->base_id == b) return b;
    if (tb && tb->base_id == a) return a;
    if (ta && tb && ta->base_id && ta->base_id == tb->base_id) return ta->base_id;
    if (a == T_NULL || a == T_CHAR) return b;
    if (b == T_NULL || b == T_CHAR) return a;
    return common_by_conversion(a, b);
}

const TType* get_common_type(const TType* a, const TType* b) {
    if (!a) return b;
    if (!b) return a;
    if (a->type_id == b->type_id) return a;
    if (a->base_id == b->type_id) return b;
    if (b->base_id == a->type_id) return a;
    if (a->base_id && a->base_id == b->base_id) return type_by_id(a->base_id);
    if (a->type_id == T_NULL) return b;
    if (b->type_id == T_NULL) return a;
    if (a->type_id == T_CHAR) return b;
    if (b->type_id == T_CHAR) return a;
    int id = common_by_conversion(a->type_id, b->type_id);
    return id ? type_by_id(id) : nullptr;
}

const TType* get_common_type(const List* types) {
    if (!types) return nullptr;
    auto at = [](const List* c) { return static_cast<const TType*>(lfirst(c)); };
    const TType* r = at(types);
    for (const List* c = lnext(types); c && r; c = lnext(c)) r = get_common_type(r, at(c));
    if (!r) return nullptr;
    for (const List* c = types; c; c = lnext(c)) {
        if (at(c) != r && !can_convert(at(c), r)) return nullptr;
    }
    return r;
}

DType get_common_dtype(const DType& a, const DType& b) {
    DType r{get_common_type(a.type, b.type), 0};
    int rid = r.type ? r.type->type_id : 0;
    int aid = a.type ? a.type->type_id : 0;
    int bid = b.type ? b.type->type_id : 0;
    if (rid == T_NUMERIC) {
        auto scale = [](int32_t m) { return m > 0 ? m & 0xFFFF : 6; };
        int s = scale(a.mod);
        if (aid == T_NUMERIC) {
            int bs = scale(b.mod);
            if (bs > s) s = bs;
        } else if (bid == T_NUMERIC && b.mod > 0) {
            s = b.mod & 0xFFFF;
        }
        r.mod = 38 << 16 | s;
    } else if (rid == T_CHAR) {
        if ((bid == T_CHAR && b.mod < 1) || (aid == T_CHAR && a.mod < 1)) {
            r.mod = -1;
        } else {
            int la = aid == T_CHAR ? a.mod : 32;
            int lb = bid == T_CHAR ? b.mod : 32;
            r.mod = la > lb ? la : lb;
        }
    } else {
        r.mod = a.mod > b.mod ? a.mod : b.mod;
    }
    return r;
}

int can_convert_alt(int s, int sm, int t, int tm) {
    if (t < 1 || !in_matrix(s) || t > MAX_ID) return 0;
    if (s == t) return alt_same_type(t, sm, tm);
    if (s == T_NULL) return 1;
    if (t == T_NULL || !cell_of(s, t)) return 0;
    return alt_by_source(s, sm, t, tm);
}

int get_conver_core(const TType* s, const TType* t) {
    if (s && t && (s == t || s->type_id == t->type_id || s->type_id == T_NULL)) return 25;
    if (!s || !t || !in_matrix(s->type_id) || !in_matrix(t->type_id) || t->type_id == T_NULL) return 0;
    if (!cell_of(s->type_id, t->type_id)) return 0;
    int c = implicit_cost(s->type_id, t->type_id);
    return c < 0 ? 0 : 25 - c;
}
