// Expressions used as values: the dispatch on the parse node, operands
// brought to a common type, AND, OR and NOT as values, the NULL tests, IN
// lists, CAST, CASE, NVL and NVL2, LEAST and GREATEST, and "?" markers.
#include <cstring>

#include "exec/eval/param.h"
#include "pl/compile/pl_comp.h"
#include "runtime/error.h"
#include "sql/analyze/an_names.h"
#include "sql/nodes/node_base.h"
#include "types/type_table.h"

namespace zv::pl {

namespace {

PlDType of_type(const TType* t) {
    PlDType d;
    d.type = t;
    return d;
}

// An operand of another type records an error yet still returns its type. The callers' test for an
// empty type therefore stops only on an operand that failed to compile, and both sides of an AND
// get checked.
PlDType bool_operand(Compiler* c, Node* e) {
    const PlDType d = compile_expr(c, e);
    if (d && d.type->type_id != TypeID::Bool) {
        set_pos(e);
        add_parse_error(ERR_NOT_BOOL_EXPR, text_of(e));
    }
    return d;
}

// IS NULL / IS NOT NULL as a value: TRUE or FALSE by a two-way jump.
PlDType null_test(Compiler* c, A_Expr* e) {
    // Only the operand's success matters here, since any type can be tested for NULL.
    if (!compile_expr(c, e->lexpr)) return {};
    ImageBuf* b = &c->img;
    // The two words after OP_IF_NULL are its targets, NULL first and not NULL second. Both are
    // unknown at this point, so they go in as 0 and are patched as each branch starts. For x IS
    // NULL the first branch pushes 1 and jumps over the second, which pushes 0; IS NOT NULL swaps
    // the two constants.
    const int32_t test = emit(b, OP_IF_NULL, 0, 0);
    b->words[test + 1] = static_cast<uint32_t>(b->count);
    emit(b, OP_CONST_BOOL, e->kind == AEXPR_ISNULL ? 1 : 0);
    const int32_t skip = emit(b, OP_GOTO, 0, 0);
    b->words[test + 2] = static_cast<uint32_t>(b->count);
    emit(b, OP_CONST_BOOL, e->kind == AEXPR_ISNULL ? 0 : 1);
    b->words[skip + 1] = static_cast<uint32_t>(b->count);
    return of_type(SysTypeBool);
}

// x [NOT] IN (v, ...): three-valued, the tested value and the list in
// their common type.
PlDType in_list(Compiler* c, InListNode* in) {
    std::vector<Operand> ops;
    ops.push_back(compile_operand(c, in->expr));
    if (!ops.back().type) return {};
    // The common type is folded over the tested value and every member before anything is
    // converted, so a late member can still widen the type used for all of them.
    const TType* m = ops.back().type.type;
    for (List* l = in->items; l; l = lnext(l)) {
        ops.push_back(compile_operand(c, node_of(lfirst(l))));
        if (!ops.back().type) return {};
        m = common_type(m, ops.back().type.type);
        if (!m) {
            set_pos(node_of(in));
            add_parse_error(ERR_EXPR);
            return {};
        }
    }
    // With nothing but NULLs there is no type to compare in, so CHAR stands in and the conversion
    // and the test below have a real type to work with.
    if (m->type_id == TypeID::Null) m = SysTypeChar;
    // A type without a comparison function cannot be tested for membership and is refused like a
    // failed conversion.
    if (!m->cmp || !convert_operands(c, ops, of_type(m))) {
        set_pos(node_of(in));
        add_parse_error(ERR_EXPR);
        return {};
    }
    // The count leaves out the tested value, which lies below the members on the stack: x IN (1,
    // 2, 3) has four operands and emits 3.
    emit(&c->img, OP_TEST_IN, type_num(m->type_id), static_cast<int32_t>(ops.size()) - 1);
    if (in->is_not) emit(&c->img, OP_NOT);
    return of_type(SysTypeBool);
}

PlDType cast(Compiler* c, CastNode* k) {
    Domain dom{};
    const zv::types::DType t = parse_typenam(static_cast<int32_t>(curr_thd()->db_id), k->type_name, dom);
    if (!t.type || type_num(t.type->type_id) > 46) {
        set_pos(node_of(k));
        add_parse_error(ERR_TYPE_NO_EXIST, k->type_name->name ? k->type_name->name : "");
        return {};
    }
    PlDType to = of_type(t.type);
    to.mod = t.mod;
    // A literal is compiled straight into the target type instead of being compiled in its own
    // type and converted afterwards.
    if (is_a<ConstNode>(k->expr)) return compile_const_as(c, as_a<ConstNode>(k->expr), to) ? to : PlDType{};
    const PlDType from = compile_expr(c, k->expr);
    if (from && !compile_convert(c, from, to)) {
        set_pos(node_of(k));
        add_parse_error(ERR_TYPE_CONVER, from.type->name, to.type->name);
    }
    // The requested type is returned even when the conversion failed and its error was recorded,
    // so the enclosing expression goes on being checked against the type the CAST names.
    return to;
}

// CASE: each WHEN's condition, its result and a room of eight NULLOPs for
// the result's conversion and the jump to the end, filled once the common
// type of the results is known.
PlDType case_expr(Compiler* c, CaseNode* k) {
    // The arms' results are compiled before their common type is known, so each leaves a fixed
    // room behind it. Filling a room in place moves no code, and the jump targets already patched
    // stay right.
    ImageBuf* b = &c->img;
    struct Arm {
        int32_t room;
        PlDType type;
    };
    std::vector<Arm> arms;
    const TType* common = nullptr;
    for (List* l = k->arms; l; l = lnext(l)) {
        WhenNode* w = as_a<WhenNode>(node_of(lfirst(l)));
        Node* cond = w->cond;
        // CASE x WHEN 1 ... WHEN 2 ... is compiled as the conditions x = 1 and x = 2. The node of
        // x is shared by these conditions, so its code is repeated in each arm and runs again for
        // each arm tried.
        if (k->arg) {
            // A condition built for this compilation only: the clause keeps
            // its value.
            A_Expr* t = make_node<A_Expr>();
            t->loc = w->loc;
            t->lexpr = k->arg;
            // WHEN NULL becomes an IS NULL test, because x = NULL is never true in SQL and the arm
            // could not be taken.
            if (is_a<ConstNode>(w->cond) && static_cast<uint32_t>(as_a<ConstNode>(w->cond)->val.type) == TAG_NULL) {
                t->kind = AEXPR_ISNULL;
            } else {
                t->kind = AEXPR_OP;
                t->opname = const_cast<char*>("=");
                t->rexpr = w->cond;
            }
            cond = node_of(t);
        }
        Exits exits = compile_cond(c, cond);
        patch_true(c, exits, b->count);
        const PlDType r = compile_expr(c, w->result);
        if (!r) {
            set_pos(node_of(w));
            add_parse_error(ERR_CASE_WHEN_TYPE);
            return {};
        }
        // The room starts right after the result's code, so the conversion written there finds the
        // result on top of the stack.
        arms.push_back(Arm{b->count, r});
        for (int i = 0; i < 8; ++i) emit(b, OP_NULLOP);
        // A false condition lands behind the room, at the next arm or the ELSE part, and never
        // runs the conversion of this arm.
        patch_false(c, exits, b->count);
        common = arms.size() == 1 ? r.type : common_type(common, r.type);
        // Without a common type the remaining arms are pointless; the error is recorded once,
        // after the ELSE part.
        if (!common) break;
    }
    PlDType else_type;
    if (k->defresult) {
        else_type = compile_expr(c, k->defresult);
        if (else_type && common) common = common_type(common, else_type.type);
    } else {
        // A missing ELSE yields NULL, which takes no part in the common type and needs no
        // conversion.
        emit(b, OP_CONST_NULL);
    }
    if (!common || (k->defresult && !else_type)) {
        set_pos(node_of(k));
        add_parse_error(ERR_CASE_WHEN_TYPE);
        return {};
    }
    const PlDType to = of_type(common);
    if (k->defresult && !compile_convert(c, else_type, to)) {
        set_pos(node_of(k));
        add_parse_error(ERR_CASE_WHEN_TYPE);
        return {};
    }
    // The ELSE value and its conversion come last and simply run on to this point, so only the
    // arms need a jump here.
    const int32_t end = b->count;
    for (const Arm& a : arms) {
        // Moving the count back makes the emits below overwrite the arm's NULLOPs. The conversion
        // and the three words of the GOTO share that room; NULLOPs left over lie behind the GOTO
        // and are not reached.
        b->count = a.room;
        const bool ok = compile_convert(c, a.type, to);
        emit(b, OP_GOTO, end, 0);
        if (!ok) {
            // The count must go back to the real end on failure too, or the code after this room
            // would be cut off the image.
            b->count = end;
            set_pos(node_of(k));
            add_parse_error(ERR_CASE_WHEN_TYPE);
            return {};
        }
    }
    b->count = end;
    return to;
}

// NVL(a, b): a, kept when not NULL; else b. NVL2(a, b, c): b when a is not
// NULL, c when it is. Each takes the common type of its two results.
PlDType nvl(Compiler* c, NvlNode* k) {
    ImageBuf* b = &c->img;
    if (!k->if_notnull) {
        const PlDType a = compile_expr(c, k->expr);
        if (!a) return {};
        const int32_t a_end = b->count;
        // The KEEP form leaves the tested value on the stack: the not-NULL path uses it as the
        // result, while the NULL path pops it before computing the alternative.
        const int32_t test = emit(b, OP_IF_NULL_KEEP, 0, 0);
        b->words[test + 1] = static_cast<uint32_t>(b->count);
        emit(b, OP_POP);
        const PlDType alt = compile_expr(c, k->if_null);
        if (!alt) return {};
        const TType* r = common_type(a.type, alt.type);
        std::vector<uint32_t> conv_a;
        // The code of a is already followed by the test and the alternative, so its conversion is
        // built aside and inserted later. The alternative is the last code in the image and can be
        // converted on the spot.
        if (!r || !convert_words(a, of_type(r), &conv_a) || !compile_convert(c, alt, of_type(r))) {
            set_pos(node_of(k));
            add_parse_error(ERR_TYPE_CONVER, a.type->name, alt.type->name);
            return {};
        }
        // This is patched before the insertion because test equals a_end: inserting two words at
        // offset 10 moves the instruction from 10 to 12, and test + 2 would then name the wrong
        // word.
        b->words[test + 2] = static_cast<uint32_t>(b->count);
        insert_code(c, a_end, conv_a);
        return of_type(r);
    }
    if (!compile_expr(c, k->expr)) return {};
    // The tested value only picks the branch and is not part of the result, so the plain form is
    // used and the type of the expression is not looked at again.
    const int32_t test = emit(b, OP_IF_NULL, 0, 0);
    b->words[test + 1] = static_cast<uint32_t>(b->count);
    const PlDType when_null = compile_expr(c, k->if_null);
    if (!when_null) return {};
    // This is also the offset of the GOTO below, so the conversion inserted here later runs after
    // the NULL branch's value and before the jump.
    const int32_t null_end = b->count;
    const int32_t skip = emit(b, OP_GOTO, 0, 0);
    b->words[test + 2] = static_cast<uint32_t>(b->count);
    const PlDType when_set = compile_expr(c, k->if_notnull);
    if (!when_set) return {};
    const TType* r = common_type(when_null.type, when_set.type);
    std::vector<uint32_t> conv_null;
    if (!r || !convert_words(when_null, of_type(r), &conv_null) || !compile_convert(c, when_set, of_type(r))) {
        set_pos(node_of(k));
        add_parse_error(ERR_TYPE_CONVER, when_null.type->name, when_set.type->name);
        return {};
    }
    // As in NVL, the target is set while skip still holds the GOTO's offset; the insertion moves
    // that instruction.
    b->words[skip + 1] = static_cast<uint32_t>(b->count);
    insert_code(c, null_end, conv_null, test);
    return of_type(r);
}

// The MIN and MAX instructions by the arguments' common type; 0 for none.
uint32_t min_max_op(TypeID t, bool max) {
    const int id = type_num(t);
    int i = -1;
    // The number found is an offset from OP_MIN_I1 or OP_MAX_I1, so both groups of instructions
    // must stay contiguous and in this order. Type number 8 gives 4, hence OP_MIN_I1 + 4; several
    // type numbers share one instruction.
    if (id == 3) i = 0;
    else if (id == 4) i = 1;
    else if (id == 5 || id == 10 || id == 11 || (id >= 15 && id <= 23)) i = 2;
    else if (id == 6 || id == 13 || (id >= 24 && id <= 27)) i = 3;
    else if (id == 8) i = 4;
    else if (id == 9) i = 5;
    else if (id == 7) i = 6;
    else if (id == 30) i = 7;
    if (i < 0) return 0;
    return static_cast<uint32_t>((max ? OP_MAX_I1 : OP_MIN_I1) + i);
}

// An argument that fails to compile gives the argument error; an empty list, no common type, no
// instruction for it or a failed conversion gives the type error.
PlDType least_greatest(Compiler* c, Node* n, List* args, bool greatest) {
    const auto arg_error = [&] {
        set_pos(n);
        if (greatest) add_parse_error(ERR_GREATEST_ARG);
        else add_parse_error(ERR_LEAST_ARG);
        return PlDType{};
    };
    const auto type_error = [&] {
        set_pos(n);
        if (greatest) add_parse_error(ERR_GREATEST_TYPE);
        else add_parse_error(ERR_LEAST_TYPE);
        return PlDType{};
    };
    if (!args) return type_error();
    std::vector<Operand> ops;
    const TType* m = nullptr;
    for (List* l = args; l; l = lnext(l)) {
        ops.push_back(compile_operand(c, node_of(lfirst(l))));
        if (!ops.back().type) return arg_error();
        m = ops.size() == 1 ? ops.back().type.type : common_type(m, ops.back().type.type);
        if (!m) return type_error();
    }
    const uint32_t op = min_max_op(m->type_id, greatest);
    // The instruction is handed over to follow every argument but the first, so LEAST(a, b, c)
    // becomes a, b, MIN, c, MIN and holds at most two of its values at a time. A single argument
    // is only converted.
    if (!op || !convert_operands(c, ops, of_type(m), op)) return type_error();
    return of_type(m);
}

// A "?" marker: the next bound parameter of the request, numbered the
// first time the marker is compiled.
PlDType qmark(Compiler* c, ParamNode* p) {
    // The number is kept in the node because one marker can be compiled more than once: in CASE ?
    // WHEN 1 ... WHEN 2 ... each arm compiles the same node, and all of them must read the same
    // parameter.
    if (p->number == 0) p->number = ++c->qmarks;
    if (p->number < 1 || static_cast<uint32_t>(p->number) > c->param_count) {
        set_pos(node_of(p));
        add_parse_error(ERR_REQ_PARAM_NO, p->number);
        return {};
    }
    // Markers count from 1, the request's parameters from 0.
    return compile_qry_param(c, static_cast<uint32_t>(p->number - 1));
}

}  // namespace

// Code of an ordinary operand stays in the image, while a literal leaves only its type and the
// offset where its words belong. convert_operands must follow to put the literal's value in place;
// an empty type means the operand failed.
Operand compile_operand(Compiler* c, Node* e) {
    Operand o;
    ImageBuf* b = &c->img;
    const int32_t at = b->count;
    if (is_a<ConstNode>(e)) {
        o.literal = as_a<ConstNode>(e);
    } else if (is_a<A_Expr>(e) && as_a<A_Expr>(e)->kind == AEXPR_OP && !as_a<A_Expr>(e)->lexpr &&
               as_a<A_Expr>(e)->opname && std::strcmp(as_a<A_Expr>(e)->opname, "-") == 0 &&
               is_a<ConstNode>(as_a<A_Expr>(e)->rexpr)) {
        // A minus sign before a constant is folded into the literal, so -5 can be compiled
        // directly in the common type like 5.
        o.literal = as_a<ConstNode>(as_a<A_Expr>(e)->rexpr);
        o.negate = true;
    }
    if (o.literal) {
        // Its type alone: the words compiled to learn it are dropped.
        o.type = compile_const(c, o.literal, o.negate);
        b->count = at;
        o.end = at;
        return o;
    }
    o.type = compile_expr(c, e);
    o.end = b->count;
    return o;
}

// Works from the last operand to the first because an insertion moves all code behind it. With
// ends at 10 and 20, inserting at 20 first leaves 10 valid. Literals may share one end: in x IN
// (1, 2) both stand at the end of x, and inserting 2, then 1, then the conversion of x at that
// offset gives the right order.
bool convert_operands(Compiler* c, std::vector<Operand>& ops, const PlDType& to, uint32_t after) {
    ImageBuf* b = &c->img;
    for (size_t i = ops.size(); i-- > 0;) {
        const Operand& o = ops[i];
        std::vector<uint32_t> words;
        if (o.literal) {
            // The literal is compiled at the end of the image only to obtain its words, which are
            // copied out and cut off again before being inserted at the operand's own place.
            const int32_t at = b->count;
            const bool ok = compile_const_as(c, o.literal, to, o.negate);
            words.assign(b->words + at, b->words + b->count);
            b->count = at;
            if (!ok) return false;
        } else if (!convert_words(o.type, to, &words)) {
            add_parse_error(ERR_TYPE_CONVER, o.type.type->name, to.type->name);
            return false;
        }
        // The first operand has nothing before it to combine with, so it gets no trailing
        // instruction.
        if (after && i > 0) words.push_back(after);
        insert_code(c, o.end, words);
    }
    return true;
}

// Leaves the value's code at the end of the image and returns its type; an empty type tells the
// caller that the expression failed.
PlDType compile_expr(Compiler* c, Node* e) {
    set_pos(e);
    switch (tag_of(e)) {
    case tag_v<A_Expr>: {
        A_Expr* x = as_a<A_Expr>(e);
        switch (x->kind) {
        case AEXPR_OP: return compile_oper(c, x);
        case AEXPR_AND:
        case AEXPR_OR: {
            // Both sides are compiled before either is checked, so errors in both are recorded. At
            // run time both are evaluated too, as no jump skips the right one.
            const PlDType l = bool_operand(c, x->lexpr);
            const PlDType r = bool_operand(c, x->rexpr);
            if (!l || !r) return {};
            emit(&c->img, x->kind == AEXPR_AND ? OP_AND : OP_OR);
            return of_type(SysTypeBool);
        }
        case AEXPR_NOT:
            if (!bool_operand(c, x->rexpr)) return {};
            emit(&c->img, OP_NOT);
            return of_type(SysTypeBool);
        // Any remaining kind is taken as a NULL test, and null_test reads every kind but
        // AEXPR_ISNULL as IS NOT NULL; a new kind needs a case of its own above.
        default: return null_test(c, x);
        }
    }
    case tag_v<ConstNode>: return compile_const(c, as_a<ConstNode>(e));
    case tag_v<Ident>: return compile_ident(c, as_a<Ident>(e));
    case tag_v<Attr>: {
        // row.column of a cursor loop, read as a name chain.
        const Attr* a = as_a<Attr>(e);
        // Only a plain name with exactly one column can be a loop row's field; anything else goes
        // to the error below.
        if (a->cols && !a->cols->next && !std::strchr(a->name, '.')) {
            Ident* field = make_node<Ident>();
            field->name = static_cast<char*>(lfirst(a->cols));
            Ident* head = make_node<Ident>();
            head->name = a->name;
            head->next = field;
            bool found = false;
            const PlDType d = compile_row_field(c, head, &found);
            // The flag decides, not the type: a field that was found but failed returns its empty
            // type without a second error here.
            if (found) return d;
        }
        add_parse_error(ERR_EXPR_TEXT, text_of(e));
        return {};
    }
    case tag_v<InListNode>: return in_list(c, as_a<InListNode>(e));
    case tag_v<LeastNode>: return least_greatest(c, e, as_a<LeastNode>(e)->args, false);
    case tag_v<GreatestNode>: return least_greatest(c, e, as_a<GreatestNode>(e)->args, true);
    case tag_v<TargetNode>: return compile_expr(c, as_a<TargetNode>(e)->value);
    case tag_v<RParam>: return compile_expr(c, as_a<RParam>(e)->value);
    case tag_v<CastNode>: return cast(c, as_a<CastNode>(e));
    case tag_v<CaseNode>: return case_expr(c, as_a<CaseNode>(e));
    case tag_v<NvlNode>: return nvl(c, as_a<NvlNode>(e));
    case tag_v<ParamNode>: return qmark(c, as_a<ParamNode>(e));
    case tag_v<SubLinkNode>:
        add_parse_error(ERR_NO_SUPPORT);  // sub-queries come with embedded SQL
        return {};
    default: add_parse_error(ERR_EXPR_TEXT, text_of(e)); return {};
    }
}

}  // namespace zv::pl
