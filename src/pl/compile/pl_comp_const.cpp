// Literals and the request's bound parameters as constants of the code.
// A literal goes through the SQL analysis's constant conversion
// (parse_const), so it means in procedural code what it means in SQL; a
// literal that must have a known type is converted while compiling, so
// the interpreter only pushes ready values. Values held by pointer (the
// zoned time types, GUID) are pushed as their text and converted when the
// code runs, which keeps a zone a typed literal wrote.
#include <cstring>

#include "exec/eval/param.h"
#include "pl/compile/pl_comp.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/analyze/an_const.h"
#include "sql/nodes/node_base.h"
#include "types/type_conver.h"
#include "types/type_table.h"

namespace zv::pl {

namespace {

bool is_text_pushed(int id) { return id == 12 || id == 14 || id == 29; }

// The constant instruction of a value of type t; false when t has none.
bool emit_value(Compiler* c, const ZVVar* v, const TType* t) {
    ImageBuf* b = &c->img;
    if (var_is_null(v)) {
        emit(b, OP_CONST_NULL);
        return true;
    }
    const int id = type_num(t->type_id);
    switch (id) {
    case 2: emit(b, OP_CONST_BOOL, v->v.u8 == BOOL_TRUE ? 1 : v->v.u8 == BOOL_FALSE ? 0 : -1); return true;
    case 3: emit(b, OP_CONST_I1, static_cast<int32_t>(var_get<int8_t>(v))); return true;
    case 4: emit(b, OP_CONST_I2, static_cast<int32_t>(var_get<int16_t>(v))); return true;
    case 5:
    case 10:
    case 11: emit(b, OP_CONST_I, var_get<int32_t>(v)); return true;
    case 6:
    case 13: emit_wide(b, OP_CONST_L, var_get<uint64_t>(v)); return true;
    case 8: emit(b, OP_CONST_F, var_get<uint32_t>(v)); return true;
    case 9: emit_wide(b, OP_CONST_D, var_get<uint64_t>(v)); return true;
    case 7: emit(b, OP_CONST_N, pool_add_num(b, var_data(v), static_cast<int32_t>(var_len(v)))); return true;
    case 30: emit(b, OP_CONST_STR, pool_add_str(b, var_data(v), static_cast<int32_t>(var_len(v)))); return true;
    default: break;
    }
    if (id >= 15 && id <= 23) {
        emit(b, OP_CONST_I, var_get<int32_t>(v));
        return true;
    }
    if (id >= 24 && id <= 27) {
        emit_wide(b, OP_CONST_L, var_get<uint64_t>(v));
        return true;
    }
    if (is_text_pushed(id)) {
        ZVVar src{}, text{};
        var_head_copy(&src, v);
        if (!convert_data(&src, t->type_id, &text, TypeID::Char, -1)) return false;
        emit(b, OP_CONST_STR, pool_add_str(b, var_data(&text), static_cast<int32_t>(var_len(&text))));
        emit(b, OP_TYPE_CONVERT, 30, -1, id, -1);
        var_release(&text);
        return true;
    }
    return false;
}

// Runs f; an error below level 19 it raises becomes a compile error with
// its message, and the thread's error state is cleared.
template <class F>
bool recorded(F f) {
    if (!ex_run(f)) return true;
    Thd* thd = curr_thd();
    char text[ERR_TEXT_SIZE];
    std::memcpy(text, thd->err.text, sizeof text);
    thd->err.level = thd->err.row = thd->err.code = 0;
    thd->err.text[0] = '\0';
    add_parse_error(ERR_COMPILE_RAISED, static_cast<const char*>(text));
    return false;
}

}  // namespace

PlDType compile_const(Compiler* c, const ConstNode* k, bool negate) {
    PlDType d;
    ImageBuf* b = &c->img;
    const uint32_t kind = static_cast<uint32_t>(k->val.type);
    if (negate && kind != TAG_INTEGER && kind != TAG_NUMERIC) {
        add_parse_error(ERR_EXPR_TEXT, text_of(node_of(k)));
        return d;
    }
    switch (negate ? TAG_NUMERIC : kind) {
    case TAG_BOOLEAN: {
        const uint8_t v = static_cast<uint8_t>(k->val.val);
        emit(b, OP_CONST_BOOL, v == 1 ? 1 : v == 0 ? 0 : -1);
        d.type = SysTypeBool;
        return d;
    }
    case TAG_INTEGER:
        emit(b, OP_CONST_I, int_value(&k->val));
        d.type = SysTypeI4;
        return d;
    case TAG_NULL:
        emit(b, OP_CONST_NULL);
        d.type = SysTypeNull;
        return d;
    case TAG_STRING:
        if (!k->type_name) {
            emit(b, OP_CONST_STR, pool_add_str(b, str_value(&k->val), -1));
            d.type = SysTypeChar;
            return d;
        }
        break;
    default: break;
    }
    ExprConst* e = nullptr;
    if (!recorded([&] { e = negate ? parse_neg_const(nullptr, k) : parse_const(nullptr, k); })) return d;
    if (!emit_value(c, &e->value, e->ttype)) {
        add_parse_error(ERR_CONST_TYPE, e->ttype->name);
        return d;
    }
    d.type = e->ttype;
    return d;
}

bool compile_const_as(Compiler* c, const ConstNode* k, const PlDType& to, bool negate) {
    if (static_cast<uint32_t>(k->val.type) == TAG_NULL || !to.type) {
        emit(&c->img, OP_CONST_NULL);
        return true;
    }
    if (type_num(to.type->type_id) > 46) {
        add_parse_error(ERR_CONST_NONBASIC, to.type->name);
        return false;
    }
    ExprConst* e = nullptr;
    ZVVar out{};
    bool converts = true;
    if (!recorded([&] {
            e = negate ? parse_neg_const(nullptr, k) : parse_const(nullptr, k);
            if (e->ttype->type_id == to.type->type_id || var_is_null(&e->value)) {
                out = e->value;
                return;
            }
            ZVVar src{};
            var_head_copy(&src, &e->value);
            converts = convert_data(&src, e->ttype->type_id, &out, to.type->type_id, -1) != 0;
        }))
        return false;
    if (!converts) {
        add_parse_error(ERR_TYPE_CONVER, e->ttype->name, to.type->name);
        return false;
    }
    if (!emit_value(c, &out, to.type)) {
        add_parse_error(ERR_CONST_TYPE, to.type->name);
        return false;
    }
    return true;
}

PlDType compile_qry_param(Compiler* c, uint32_t index) {
    PlDType d;
    const ZVParam* p = &c->params[index];
    const TType* t = p->type_id == type_num(TypeID::RefCur) ? nullptr : type_by_id(static_cast<TypeID>(p->type_id));
    ZVVar v{};
    var_head_copy(&v, &p->value);
    if (t && t->type_id == TypeID::Char && !var_is_null(&v)) {
        // A text is taken up to its first zero byte.
        const void* zero = std::memchr(var_data(&v), 0, var_len(&v));
        if (zero) v.len = (v.len & ~VAR_LEN_MASK) | static_cast<uint32_t>(static_cast<const char*>(zero) - var_data(&v));
    }
    if (!t || !emit_value(c, &v, t)) {
        add_parse_error(ERR_CONST_TYPE, t ? t->name : "REFCUR");
        return d;
    }
    d.type = t;
    return d;
}

}  // namespace zv::pl
