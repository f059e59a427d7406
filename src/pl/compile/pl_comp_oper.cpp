// Operators used as values: unary plus and minus, concatenation, and the
// binary operators, which take one typed instruction of the interpreter
// when their operands meet in a type it computes (arithmetic, the value
// comparisons), else the registered built-in operator through SYS_CALL.
// Division is done in DOUBLE or NUMERIC.
#include <cstring>
#include <strings.h>

#include "catalog/registry/op_registry.h"
#include "pl/compile/pl_comp.h"
#include "runtime/error.h"
#include "sql/nodes/node_base.h"
#include "types/type_table.h"

namespace zv::pl {

namespace {

// Only the type is set. The other fields keep PlDType's defaults, so a result built this way does
// not inherit an operand's modifier, address or read-only mark.
PlDType typed(const TType* t) {
    PlDType d;
    d.type = t;
    return d;
}

// The column of an operand type in the instruction table.
enum Family { F_NONE, F_I, F_ITV4, F_DATE, F_L, F_ITV8, F_DT, F_N, F_F, F_D, F_S };

// Groups type ids that share instructions. An id with no family yields F_NONE, which sends a
// binary operator to the registered one and leaves negate to test the type itself.
Family family_of(TypeID t) {
    const int id = type_num(t);
    switch (id) {
    case 5: return F_I;
    case 10:
    case 11: return F_DATE;
    case 6: return F_L;
    case 13: return F_DT;
    case 7: return F_N;
    case 8: return F_F;
    case 9: return F_D;
    case 30: return F_S;
    default: break;
    }
    // Both ranges include their ends: 23 still falls in F_ITV4, and 24 is the first id of F_ITV8.
    if (id >= 15 && id <= 23) return F_ITV4;
    if (id >= 24 && id <= 27) return F_ITV8;
    return F_NONE;
}

// The instruction of an operator on a family, 0 for the registered
// operator; *cmp tells a comparison (a BOOLEAN result).
uint32_t builtin_op(const char* name, Family f, bool* cmp) {
    *cmp = false;
    if (f == F_NONE) return 0;
    // The value comparisons by relation; their offsets by family: I, L, F,
    // D, N, S.
    static const struct {
        const char* name;
        // The opcode for family I. The opcodes for L, F, D, N and S must follow it directly in
        // that order, because the switch below adds a fixed offset: ">=" on F_N gives OP_CMPGEI +
        // 4. Inserting or reordering opcodes inside a group would select the wrong comparison.
        uint32_t first;
    } cmps[] = {{">", OP_CMPGI}, {"<", OP_CMPLI}, {"=", OP_CMPEI}, {"<>", OP_CMPNEI}, {">=", OP_CMPGEI}, {"<=", OP_CMPLEI}};
    for (const auto& r : cmps) {
        if (std::strcmp(name, r.name) != 0) continue;
        *cmp = true;
        switch (f) {
        case F_I:
        case F_ITV4:
        case F_DATE: return r.first;
        case F_L:
        case F_ITV8:
        case F_DT: return r.first + 1;
        case F_F: return r.first + 2;
        case F_D: return r.first + 3;
        case F_N: return r.first + 4;
        case F_S: return r.first + 5;
        default: return 0;
        }
    }
    const bool add = std::strcmp(name, "+") == 0, sub = std::strcmp(name, "-") == 0;
    const bool mul = std::strcmp(name, "*") == 0, mod = std::strcmp(name, "%") == 0;
    // Any other operator name ends in OP_NULLOP. The caller tests the result against 0 to fall
    // back to the registered operator, so OP_NULLOP has to stay 0.
    const auto pick = [&](Op a, Op s, Op m, Op r) -> uint32_t {
        return add ? a : sub ? s : mul ? m : mod ? r : OP_NULLOP;
    };
    switch (f) {
    case F_I: return pick(OP_ADD_I, OP_SUB_I, OP_MUL_I, OP_MOD_I);
    case F_L: return pick(OP_ADD_L, OP_SUB_L, OP_MUL_L, OP_MOD_L);
    // The interval families have only addition and subtraction here; "*" and "%" on them go to the
    // registered operator. F_DATE and F_DT have comparisons but no arithmetic, and reach the
    // default.
    case F_ITV4: return pick(OP_ADD_I, OP_SUB_I, OP_NULLOP, OP_NULLOP);
    case F_ITV8: return pick(OP_ADD_L, OP_SUB_L, OP_NULLOP, OP_NULLOP);
    case F_N: return pick(OP_ADD_N, OP_SUB_N, OP_MUL_N, OP_NULLOP);
    case F_F: return pick(OP_ADD_F, OP_SUB_F, OP_MUL_F, OP_NULLOP);
    case F_D: return pick(OP_ADD_D, OP_SUB_D, OP_MUL_D, OP_NULLOP);
    case F_S: return pick(OP_ADD_STR, OP_NULLOP, OP_NULLOP, OP_NULLOP);
    default: return 0;
    }
}

PlDType negate(Compiler* c, A_Expr* e) {
    // A literal gets its sign in compile_const, so no negate instruction is emitted for it.
    if (is_a<ConstNode>(e->rexpr)) return compile_const(c, as_a<ConstNode>(e->rexpr), true);
    const PlDType d = compile_expr(c, e->rexpr);
    if (!d) return d;
    uint32_t op = 0;
    switch (family_of(d.type->type_id)) {
    case F_I:
    case F_ITV4: op = OP_NEG_I; break;
    case F_L:
    case F_ITV8: op = OP_NEG_L; break;
    case F_N: op = OP_NEG_N; break;
    case F_F: op = OP_NEG_F; break;
    case F_D: op = OP_NEG_D; break;
    // TinyInt and SmallInt belong to no family, so they are told apart by type id. Any other type
    // leaves op at 0 and is reported below.
    default:
        if (d.type->type_id == TypeID::TinyInt) op = OP_NEG_I1;
        if (d.type->type_id == TypeID::SmallInt) op = OP_NEG_I2;
        break;
    }
    if (!op) {
        set_pos(node_of(e));
        add_parse_error(ERR_EXPR_TEXT, text_of(node_of(e)));
        return {};
    }
    emit(&c->img, static_cast<Op>(op));
    // The result keeps the operand's type and modifier, but it is a computed value, so the
    // operand's read_only and store marks are cleared.
    PlDType r = d;
    r.read_only = false;
    r.store = 0;
    return r;
}

// A registered operator with the operands' own types, through SYS_CALL.
PlDType registered(Compiler* c, A_Expr* e, std::vector<Operand>& ops) {
    // The lookup uses the operand types as compiled, so callers must come here before converting
    // anything in ops.
    const Operator* op = get_operator(e->opname, ops[0].type.type, ops[1].type.type);
    if (!op) {
        set_pos(node_of(e));
        add_parse_error(EXPR_ERR, text_of(node_of(e)));
        return {};
    }
    // Each operand to the operator's own type: the right one first, since
    // the left one's conversion moves it.
    std::vector<Operand> right{ops[1]}, left{ops[0]};
    if (!convert_operands(c, right, typed(op->types[1])) || !convert_operands(c, left, typed(op->types[0]))) return {};
    int32_t n = 2;
    // These two operators are called with three arguments. The third is compiled after both
    // conversions so that it lies on top of the stack, and a NULL takes its place when absent,
    // keeping the count at 3.
    if (strcasecmp(e->opname, "LIKE") == 0 || strcasecmp(e->opname, "NOTLIKE") == 0) {
        if (e->third) {
            if (!compile_expr(c, e->third)) return {};
        } else {
            emit(&c->img, OP_CONST_NULL);
        }
        n = 3;
    }
    emit(&c->img, OP_SYS_CALL, SYS_CALL_OPER, op->number, n, type_num(op->types[2]->type_id));
    return typed(op->types[2]);
}

}  // namespace

// Prefix operators and cursor attributes are settled first, because compiling an operand already
// emits its code. After that both values are on the stack, left below right, and what remains is
// to choose a type, convert and emit one operation.
PlDType compile_oper(Compiler* c, A_Expr* e) {
    const char* name = e->opname ? e->opname : "";
    if (!e->lexpr) {
        if (std::strcmp(name, "+") == 0) return compile_expr(c, e->rexpr);
        if (std::strcmp(name, "-") == 0) return negate(c, e);
        set_pos(node_of(e));
        add_parse_error(ERR_EXPR_TEXT, text_of(node_of(e)));
        return {};
    }
    if (!e->rexpr) {
        add_parse_error(EXPR_ERR, text_of(node_of(e)));
        return {};
    }
    if (std::strcmp(name, "%") == 0 && is_a<Ident>(e->lexpr) && is_a<Ident>(e->rexpr)) {
        return compile_cursor_attr(c, as_a<Ident>(e->lexpr), as_a<Ident>(e->rexpr));
    }
    if (std::strcmp(name, "%") == 0)
        if (Node* rebound = cursor_attr_operand(c, e)) return compile_expr(c, rebound);
    std::vector<Operand> ops;
    ops.push_back(compile_operand(c, e->lexpr));
    if (!ops[0].type) return {};
    ops.push_back(compile_operand(c, e->rexpr));
    if (!ops[1].type) return {};
    // Handled before the common type is sought: both operands become character strings whatever
    // their types, so two numbers are joined as text.
    if (std::strcmp(name, "||") == 0) {
        if (!convert_operands(c, ops, typed(SysTypeChar))) return {};
        emit(&c->img, OP_ADD_STR);
        return typed(SysTypeChar);
    }
    const TType* m = common_type(ops[0].type.type, ops[1].type.type);
    if (!m) return registered(c, e, ops);
    if (std::strcmp(name, "/") == 0) {
        // Every family except NUMERIC divides in DOUBLE, so the integers 7 / 2 give 3.5 and not 3.
        // A common type without a family is left alone and goes to the registered operator.
        if (m->type_id != TypeID::Numeric && family_of(m->type_id) != F_NONE) m = SysTypeR8;
        uint32_t div = 0;
        if (m->type_id == TypeID::Numeric) div = OP_DIV_N;
        else if (m->type_id == TypeID::Double) div = OP_DIV_D;
        if (!div) return registered(c, e, ops);
        if (!convert_operands(c, ops, typed(m))) return {};
        emit(&c->img, static_cast<Op>(div));
        return typed(m);
    }
    bool cmp = false;
    const uint32_t op = builtin_op(name, family_of(m->type_id), &cmp);
    // Nothing has been converted yet at this point, so registered still sees the operands' own
    // types.
    if (!op) return registered(c, e, ops);
    if (!convert_operands(c, ops, typed(m))) return {};
    emit(&c->img, static_cast<Op>(op));
    // A comparison converts its operands to the common type but yields BOOLEAN; arithmetic yields
    // the common type itself.
    return typed(cmp ? SysTypeBool : m);
}

}  // namespace zv::pl
