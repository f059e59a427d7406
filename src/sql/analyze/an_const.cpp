// Constants and casts. literal_const gives a plain literal its constant, for
// parse_const and parse_neg_const and for the rows of literals of a VALUES
// list (parse_const_rows); the typed literals go through convert_data from
// their text, as CAST does. cast_expr decides whether a conversion is needed
// (needs_cast) and make_expr_cast performs it: on a constant at once
// (convert_const; conversion errors surface during analysis), on anything
// else as a cast node.
#include "sql/analyze/an_const.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "catalog/type/cata_type.h"
#include "runtime/error.h"
#include "runtime/mem.h"
#include "runtime/thd.h"
#include "sql/analyze/an_expr.h"
#include "sql/analyze/an_tree.h"
#include "sql/analyze/an_udt.h"
#include "sql/nodes/node_ops.h"
#include "types/numeric.h"
#include "types/type_conver.h"
#include "types/type_table.h"

namespace zv::sql {

namespace {

// The literal kinds below fill a zeroed ExprConst: its type, modifier and
// value.

// A text by pointer (no copy), CHAR with length + 2.
void set_char(ExprConst* c, const char* text) {
    const uint32_t len = static_cast<uint32_t>(std::strlen(text));
    c->ttype = const_cast<TType*>(SysTypeChar);
    c->typmod = static_cast<int32_t>(len) + 2;
    c->value.v.ptr = const_cast<char*>(text);
    c->value.len = VAR_NOTNULL | VAR_PTR | len;
}

void set_int(ExprConst* c, int32_t v) {
    if (v >= -128 && v <= 127) {
        c->ttype = const_cast<TType*>(SysTypeI1);
        var_set<int8_t>(&c->value, static_cast<int8_t>(v));
    } else if (v >= -32768 && v <= 32767) {
        c->ttype = const_cast<TType*>(SysTypeI2);
        var_set<int16_t>(&c->value, static_cast<int16_t>(v));
    } else {
        c->ttype = const_cast<TType*>(SysTypeI4);
        var_set<int32_t>(&c->value, v);
    }
}

void set_double(ExprConst* c, double v) {
    if (!std::isfinite(v)) rk_throw(LV_ERROR, ERR_DATA_LEN);
    c->ttype = const_cast<TType*>(SysTypeR8);
    var_set<double>(&c->value, v);
}

// A numeric text: NUMERIC when it fits a decimal, else a finite double.
void set_numeric(ExprConst* c, const char* text, bool negate) {
    Decimal d{};
    if (str2numeric(text, static_cast<int32_t>(std::strlen(text)), &d, -1) == DEC_OK) {
        bool zero = true;
        for (uint8_t b : d.mag) zero = zero && b == 0;
        if (negate && !zero) d.head ^= DEC_SIGN;  // no negative zero
        c->ttype = const_cast<TType*>(SysTypeNum);
        pack_num_var(&c->value, &d);
        const int k = static_cast<int>(var_len(&c->value)) - 1;
        if (!negate) c->typmod = make_num_mod(k * 3 < DEC_MAX_DIGITS ? k * 3 : DEC_MAX_DIGITS, dec_scale(&d));
        return;
    }
    const double v = std::strtod(text, nullptr);
    set_double(c, negate ? -v : v);
}

ExprConst* char_const(const char* text) {
    ExprConst* c = make_node<ExprConst>();
    set_char(c, text);
    return c;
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

void literal_const(ExprConst* c, const Value& v, bool negated) {
    const uint32_t kind = static_cast<uint32_t>(v.type);
    if (negated && kind == TAG_INTEGER) {
        // The grammar's integers are at least -2^31 + 1 in magnitude, so the
        // negation fits 32 bits; it is INTEGER whatever its size.
        c->ttype = const_cast<TType*>(SysTypeI4);
        var_set<int32_t>(&c->value, static_cast<int32_t>(-static_cast<int64_t>(int_value(&v))));
        return;
    }
    if (negated && kind != TAG_NUMERIC) rk_throw(LV_ERROR, CONST_ERR);
    switch (kind) {
    case TAG_BOOLEAN: {
        const uint8_t b = static_cast<uint8_t>(v.val);
        c->ttype = const_cast<TType*>(SysTypeBool);
        var_set<int8_t>(&c->value, static_cast<int8_t>(b == 1 ? 1 : b == 0 ? 0 : -1));
        return;
    }
    case TAG_INTEGER: return set_int(c, int_value(&v));
    case TAG_NUMERIC: return set_numeric(c, str_value(&v), negated);
    case TAG_STRING: return set_char(c, str_value(&v));
    case TAG_NULL: c->ttype = const_cast<TType*>(SysTypeNull); return;
    default: rk_throw(LV_ERROR, CONST_ERR);
    }
}

ExprConst* parse_const(Query*, const ConstNode* c) {
    const uint32_t kind = static_cast<uint32_t>(c->val.type);
    if (kind == TAG_STRING && c->type_name) return typed_const(str_value(&c->val), c->type_name, c->typmod);
    if (kind == TAG_BITSTRING) return hex_const(str_value(&c->val), c->type_name, CONST_ERR);
    ExprConst* e = make_node<ExprConst>();
    literal_const(e, c->val, false);
    return e;
}

ExprConst* parse_neg_const(Query*, const ConstNode* c) {
    ExprConst* e = make_node<ExprConst>();
    literal_const(e, c->val, true);
    return e;
}

ConstRowVals* parse_const_rows(const ConstRows* r) {
    const uint32_t n = r->items ? r->items->count : 0;
    if (n > UINT32_MAX / sizeof(ExprConst)) MemError();
    auto* consts = static_cast<ExprConst*>(mc_alloc0(curr_mem(), static_cast<uint32_t>(n * sizeof(ExprConst))));
    // An error's position is the literal's own, as parse_expr gives it: none
    // for a bare literal, the minus sign's for a negated one.
    Thd* thd = curr_thd();
    uint32_t saved[4];
    std::memcpy(saved, thd->pos, sizeof saved);
    for (uint32_t i = 0; i < n; ++i) {
        const RowConst& item = r->items->items()[i];
        std::memset(thd->pos, 0, sizeof thd->pos);
        thd->pos[2] = item.negated ? item.minus_pos : 0;
        consts[i].type = ExprConst::TAG;
        literal_const(&consts[i], item.val, item.negated != 0);
    }
    std::memcpy(thd->pos, saved, sizeof saved);
    ConstRowVals* out = make_node<ConstRowVals>();
    out->width = r->width;
    out->count = static_cast<int32_t>(n);
    out->consts = consts;
    return out;
}

bool needs_cast(const TType* from, const TType* t, int32_t mod) {
    if ((t->type_id == TypeID::Binary && !from->is_lob) || (t->type_id == TypeID::Blob && from->is_lob)) return false;
    if ((mod < 1 && is_same_type(from, t)) || (from->base_id != TypeID::None && from->base_id == t->type_id))
        return false;
    if (can_convert(from, t)) return true;
    rk_throw(LV_ERROR, ERR_TYPE_CONVER, get_type_full_name(from), get_type_full_name(t));
}

void convert_const(const ExprConst* src, const TType* t, int32_t mod, ZVVar* out) {
    // Converters may move the source's bytes: convert a head copy so the
    // shared constant keeps its value.
    ZVVar from{};
    var_head_copy(&from, &src->value);
    if (var_is_null(&from)) return;
    if (!convert_data(&from, src->ttype->type_id, out, t->type_id, mod))
        rk_throw(LV_ERROR, ERR_TYPE_CONVER, get_type_full_name(src->ttype), get_type_full_name(t));
}

Expr* cast_expr(Expr* e, const TType* t, int32_t mod) {
    const TType* from = e->ttype;
    if (!from || from->type_id == TypeID::Null) {
        e->ttype = const_cast<TType*>(t);
        if (mod > 0 && e->typmod < 1) e->typmod = mod;
        return e;
    }
    return needs_cast(from, t, mod) ? make_expr_cast(e, t, mod) : e;
}

Expr* make_expr_cast(Expr* e, const TType* t, int32_t mod) {
    switch (tag_of(e)) {
    case tag_num(ExprConst::TAG): {
        ExprConst* src = as_a<ExprConst>(e);
        ExprConst* c = make_expr_const(t, mod);
        c->flags = src->flags;
        convert_const(src, t, mod, &c->value);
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
    if (!t)
        if (Expr* e = parse_udt_cast(q, c)) return e;
    if (!t) rk_throw(LV_ERROR, ERR_TYPE_NO_EXIST, tn->name ? tn->name : "");
    return cast_expr(parse_expr(q, c->expr), t, tn->typmod);
}

}  // namespace zv::sql
