// Conditions that decide jumps: AND and OR close exits as they go (short
// circuit), NOT swaps the sense of exits, the six comparisons become
// compare-and-jump instructions chosen by the operands' common type, the
// NULL tests IF NULL and IF NOTNULL, and any other BOOLEAN expression
// JTRUE. A test with a NULL or unknown side takes the exit of a test that
// does not hold.
#include <cstring>

#include "pl/compile/pl_comp.h"
#include "runtime/error.h"
#include "sql/nodes/node_base.h"
#include "types/type_table.h"

namespace zv::pl {

namespace {

// The compare-and-jump of a relation on a type; 0 when there is none.
uint32_t jump_op(int rel, TypeID t) {
    // Columns: I1, I2, I, L, F, D, N, S for the four orderings (first of
    // 145, 153, 183, 191); B, I1, I2, I, L, F, D, N, S, LOB, GUID for = and
    // <> (first of 161 and 172).
    const int id = type_num(t);
    int col = -1;
    if (id == 3) col = 0;
    else if (id == 4) col = 1;
    else if (id == 5 || id == 10 || id == 11 || (id >= 15 && id <= 23)) col = 2;
    else if (id == 6 || id == 13 || (id >= 24 && id <= 27)) col = 3;
    else if (id == 8) col = 4;
    else if (id == 9) col = 5;
    else if (id == 7) col = 6;
    else if (id == 30) col = 7;
    static const uint32_t order_first[4] = {OP_CMPJGI1, OP_CMPJLI1, OP_CMPJGEI1, OP_CMPJLEI1};
    if (rel < 4) return col < 0 ? 0 : order_first[rel] + static_cast<uint32_t>(col);
    const uint32_t first = rel == 4 ? OP_CMPJEB : OP_CMPJNEB;
    if (id == 2) return first;
    if (col >= 0) return first + 1 + static_cast<uint32_t>(col);
    if (id == 32 || id == 34) return first + 9;
    if (id == 29) return first + 10;
    return 0;
}

// The relations in jump_op's order, with the error of a type that has none.
struct Relation {
    const char* name;
    ErrRowOf<const char*, const char*> missing;
};
constexpr Relation RELATIONS[] = {{">", ERR_CMP_GT},  {"<", ERR_CMP_LT},  {">=", ERR_CMP_GE},
                              {"<=", ERR_CMP_LE}, {"=", ERR_CMP_EQ},  {"<>", ERR_CMP_NE}};

int relation_of(const char* name) {
    for (int i = 0; i < 6; ++i)
        if (std::strcmp(name, RELATIONS[i].name) == 0) return i;
    return -1;
}

Exits compare(Compiler* c, A_Expr* e, int rel) {
    std::vector<Operand> ops;
    ops.push_back(compile_operand(c, e->lexpr));
    if (!ops[0].type) return {};
    ops.push_back(compile_operand(c, e->rexpr));
    if (!ops[1].type) return {};
    set_pos(node_of(e));
    const TType* l = ops[0].type.type;
    const TType* r = ops[1].type.type;
    const TType* m = common_type(l, r);
    if (!m) {
        add_parse_error(ERR_EXPR_FORM, l->name, e->opname, r->name);
        return {};
    }
    if (m->type_id == TypeID::Null) m = SysTypeChar;  // NULL = NULL: never holds
    if (type_num(m->type_id) > 46) {
        add_parse_error(ERR_EXPR_TEXT, text_of(node_of(e)));
        return {};
    }
    const uint32_t op = jump_op(rel, m->type_id);
    if (!op) {
        add_parse_error(RELATIONS[rel].missing, l->name, r->name);
        return {};
    }
    PlDType to;
    to.type = m;
    if (!convert_operands(c, ops, to)) return {};
    emit(&c->img, static_cast<Op>(op), 0, 0);
    return jump_exits(c);
}

Exits jump_on_bool(Compiler* c, const PlDType& d, Node* e) {
    if (!d) return {};
    if (d.type->type_id != TypeID::Bool) {
        set_pos(e);
        add_parse_error(ERR_COND_NOT_BOOL);
        return {};
    }
    emit(&c->img, OP_JTRUE, 0, 0);
    return jump_exits(c);
}

}  // namespace

Exits compile_cond(Compiler* c, Node* cond) {
    set_pos(cond);
    if (!is_a<A_Expr>(cond)) return jump_on_bool(c, compile_expr(c, cond), cond);
    A_Expr* e = as_a<A_Expr>(cond);
    switch (e->kind) {
    case AEXPR_OP: {
        const int rel = e->lexpr && e->rexpr && e->opname ? relation_of(e->opname) : -1;
        if (rel >= 0) return compare(c, e, rel);
        return jump_on_bool(c, compile_oper(c, e), cond);
    }
    case AEXPR_AND:
    case AEXPR_OR: {
        Exits l = compile_cond(c, e->lexpr);
        // A true left side of AND goes on with the right side, a false one
        // leaves; OR the other way round.
        if (e->kind == AEXPR_AND) patch_true(c, l, c->img.count);
        else patch_false(c, l, c->img.count);
        Exits r = compile_cond(c, e->rexpr);
        l.insert(l.end(), r.begin(), r.end());
        return l;
    }
    case AEXPR_NOT: {
        Exits r = compile_cond(c, e->rexpr);
        for (WriteBack& w : r) w.negated = !w.negated;
        return r;
    }
    default: {
        if (!compile_expr(c, e->lexpr)) return {};
        emit(&c->img, e->kind == AEXPR_ISNULL ? OP_IF_NULL : OP_IF_NOTNULL, 0, 0);
        return jump_exits(c);
    }
    }
}

}  // namespace zv::pl
