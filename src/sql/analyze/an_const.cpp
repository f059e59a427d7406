// Constants and casts. parse_const and parse_neg_const make the constants of
// literals; the typed literals go through convert_data from their text, as
// CAST does. cast_expr decides whether a conversion is needed and
// make_expr_cast performs it: on a constant at once (conversion errors
// surface during analysis), on anything else as a cast node.
#include "sql/analyze/an_const.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "catalog/type/cata_type.h"
#include "runtime/error.h"
#include "runtime/mem.h"
#include "sql/analyze/an_expr.h"
#include "sql/analyze/an_tree.h"
#include "sql/nodes/node_ops.h"
#include "types/numeric.h"
#include "types/type_conver.h"
#include "types/type_table.h"

namespace zv::sql {

namespace {

// A constant holding text by pointer (no copy), CHAR with length + 2.
ExprConst* char_const(const char* text) {
    const uint32_t len = static_cast<uint32_t>(std::strlen(text));
    ExprConst* c = make_expr_const(SysTypeChar, static_cast<int32_t>(len) + 2);
    c->value.v.ptr = const_cast<char*>(text);
    c->value.len = VAR_NOTNULL | VAR_PTR | len;
    return c;
}

ExprConst* int_const(int32_t v) {
    ExprConst* c;
    if (v >= -128 && v <= 127) {
        c = make_expr_const(SysTypeI1, 0);
        var_set<int8_t>(&c->value, static_cast<int8_t>(v));
    } else if (v >= -32768 && v <= 32767) {
        c = make_expr_const(SysTypeI2, 0);
        var_set<int16_t>(&c->value, static_cast<int16_t>(v));
    } else {
        c = make_expr_const(SysTypeI4, 0);
        var_set<int32_t>(&c->value, v);
    }
    return c;
}

ExprConst* double_const(double v) {
    if (!std::isfinite(v)) rk_throw(LV_ERROR, ERR_DATA_LEN);
    ExprConst* c = make_expr_const(SysTypeR8, 0);
    var_set<double>(&c->value, v);
    return c;
}

// A numeric text: NUMERIC when it fits a decimal, else a finite double.
ExprConst* numeric_const(const char* text, bool negate) {
    Decimal d{};
    if (str2numeric(text, static_cast<int32_t>(std::strlen(text)), &d, -1) == DEC_OK) {
        bool zero = true;
        for (uint8_t b : d.mag) zero = zero && b == 0;
        if (negate && !zero) d.head ^= DEC_SIGN;  // no negative zero
        ExprConst* c = make_expr_const(SysTypeNum, 0);
        pack_num_var(&c->value, &d);
        const int k = static_cast<int>(var_len(&c->value)) - 1;
        if (!negate) c->typmod = make_num_mod(k * 3 < DEC_MAX_DIGITS ? k * 3 : DEC_MAX_DIGITS, dec_scale(&d));
        return c;
    }
    const double v = std::strtod(text, nullptr);
    return double_const(negate ? -v : v);
}

bool is_date_time_id(TypeID id) { return id >= TypeID::Date && id <= TypeID::IntervalLast; }

int hex_nibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

// A hexadecimal literal, raw or with a type name; bad digits raise bad_row.
ExprConst* hex_const(const char* digits, const char* type_name, ErrRowName bad_row) {
    const uint32_t n = static_cast<uint32_t>(std::strlen(digits));
    const TType* t = SysTypeBin;
    if (type_name) {
        t = get_type(type_name);
        if (!t) rk_throw(LV_ERROR, ERR_TYPE_NO_EXIST, type_name);
    }
    const TypeID id = t->type_id;
    const bool fits = id == TypeID::Double ? n == 16
                      : id == TypeID::Float ? n == 8
                      : id == TypeID::Binary || id == TypeID::Char ? n % 2 == 0
                      : false;
    bool digits_ok = true;
    for (const char* p = digits; *p; ++p) digits_ok = digits_ok && std::isxdigit(static_cast<unsigned char>(*p));
    if (!fits || !digits_ok) {
        if (bad_row == ERR_DATA_FORMAT) rk_throw(LV_ERROR, ERR_DATA_FORMAT, 1);
        rk_throw(LV_ERROR, CONST_ERR);
    }
    char* bytes = static_cast<char*>(mc_alloc(curr_mem(), n / 2 + 1));
    const uint32_t len = hex2bin(digits, bytes);
    ExprConst* c = make_expr_const(t, id == TypeID::Char ? static_cast<int32_t>(len) + 2 : 0);
    SetStrVar(&c->value, bytes, len);
    return c;
}

// A typed literal: the text converted to the named type as CAST does. The
// literal's modifier is the fraction precision of the date, time and
// interval types; other types read the text whole (NUMERIC at the scale
// written). BINARY reads the text as hexadecimal digits, as X'...' does.
ExprConst* typed_const(const char* text, const char* type_name, int32_t typmod) {
    const TType* t = get_type(type_name);
    if (!t) rk_throw(LV_ERROR, ERR_TYPE_NO_EXIST, type_name);
    ExprConst* src = char_const(text);
    if (t->type_id == TypeID::Char) return src;
    if (t->type_id == TypeID::Binary) return hex_const(text, nullptr, ERR_DATA_FORMAT);
    if (!can_convert(SysTypeChar, t))
        rk_throw(LV_ERROR, ERR_TYPE_CONVER, get_type_full_name(SysTypeChar), get_type_full_name(t));
    ExprConst* c = make_expr_const(t, 0);
    convert_data(&src->value, TypeID::Char, &c->value, t->type_id, is_date_time_id(t->type_id) ? typmod : -1);
    return c;
}

}  // namespace

void pack_num_var(ZVVar* cell, const Decimal* d) {
    SetStrVar(cell, d, static_cast<uint32_t>(numeric_len(d)));
}

uint32_t hex2bin(const char* hex, char* out) {
    uint32_t n = 0;
    for (; hex[0] && hex[1]; hex += 2) out[n++] = static_cast<char>(hex_nibble(hex[0]) << 4 | hex_nibble(hex[1]));
    return n;
}

ExprConst* parse_const(Query*, const ConstNode* c) {
    const uint32_t kind = static_cast<uint32_t>(c->val.type);
    switch (kind) {
    case TAG_BOOLEAN: {
        const uint8_t b = static_cast<uint8_t>(c->val.val);
        return make_const_bool(b == 1 ? 1 : b == 0 ? 0 : -1);
    }
    case TAG_INTEGER: return int_const(int_value(&c->val));
    case TAG_NUMERIC: return numeric_const(str_value(&c->val), false);
    case TAG_STRING:
        if (c->type_name) return typed_const(str_value(&c->val), c->type_name, c->typmod);
        return char_const(str_value(&c->val));
    case TAG_BITSTRING: return hex_const(str_value(&c->val), c->type_name, CONST_ERR);
    case TAG_NULL: return make_expr_const(SysTypeNull, 0);
    default: rk_throw(LV_ERROR, CONST_ERR);
    }
}

ExprConst* parse_neg_const(Query*, const ConstNode* c) {
    const uint32_t kind = static_cast<uint32_t>(c->val.type);
    if (kind == TAG_INTEGER) {
        // The grammar's integers are at least -2^31 + 1 in magnitude, so the
        // negation fits 32 bits; it is INTEGER whatever its size.
        ExprConst* e = make_expr_const(SysTypeI4, 0);
        var_set<int32_t>(&e->value, static_cast<int32_t>(-static_cast<int64_t>(int_value(&c->val))));
        return e;
    }
    if (kind == TAG_NUMERIC) return numeric_const(str_value(&c->val), true);
    rk_throw(LV_ERROR, CONST_ERR);
}

Expr* cast_expr(Expr* e, const TType* t, int32_t mod) {
    const TType* from = e->ttype;
    if (!from || from->type_id == TypeID::Null) {
        e->ttype = const_cast<TType*>(t);
        if (mod > 0 && e->typmod < 1) e->typmod = mod;
        return e;
    }
    if ((t->type_id == TypeID::Binary && !from->is_lob) || (t->type_id == TypeID::Blob && from->is_lob)) return e;
    if ((mod < 1 && is_same_type(from, t)) || (from->base_id != TypeID::None && from->base_id == t->type_id)) return e;
    if (can_convert(from, t)) return make_expr_cast(e, t, mod);
    rk_throw(LV_ERROR, ERR_TYPE_CONVER, get_type_full_name(from), get_type_full_name(t));
}

Expr* make_expr_cast(Expr* e, const TType* t, int32_t mod) {
    switch (tag_of(e)) {
    case tag_num(ExprConst::TAG): {
        ExprConst* src = as_a<ExprConst>(e);
        ExprConst* c = make_expr_const(t, mod);
        c->flags = src->flags;
        // Converters may move the source's bytes: convert a head copy so the
        // shared constant keeps its value.
        ZVVar from{};
        var_head_copy(&from, &src->value);
        if (var_is_null(&from)) return as_expr(c);
        if (!convert_data(&from, src->ttype->type_id, &c->value, t->type_id, mod))
            rk_throw(LV_ERROR, ERR_TYPE_CONVER, get_type_full_name(src->ttype), get_type_full_name(t));
        return as_expr(c);
    }
    case tag_num(ExprParam::TAG): {
        // Each use converts its own copy: the parameter itself (shared by
        // every use, and by name) keeps the type it was bound with.
        Expr* p = dup_expr(curr_mem(), e);
        p->ttype = const_cast<TType*>(t);
        return p;
    }
    case tag_num(ExprSubLink::TAG): {
        ExprSubLink* s = as_a<ExprSubLink>(e);
        if (s->query && s->query->targets) {
            List* first = s->query->targets;
            first->value = reinterpret_cast<uintptr_t>(make_expr_cast(as_expr(lfirst(first)), t, mod));
        }
        s->ttype = const_cast<TType*>(t);
        s->typmod = mod;
        return e;
    }
    default: return as_expr(make_cast_node(e, t, mod));
    }
}

Expr* parse_typecast(Query* q, const CastNode* c) {
    const Typenam* tn = c->type_name;
    const TType* t = tn->name ? get_type(tn->name) : nullptr;
    if (!t) rk_throw(LV_ERROR, ERR_TYPE_NO_EXIST, tn->name ? tn->name : "");
    return cast_expr(parse_expr(q, c->expr), t, tn->typmod);
}

}  // namespace zv::sql
