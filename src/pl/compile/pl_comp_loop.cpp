// Blocks, loops and jumps. Every block opens an error frame at run time,
// so a jump out of blocks closes as many frames as it leaves blocks, and a
// RETURN closes them all. Every back edge passes a REP, the loop guard:
// the end of a LOOP or WHILE body, the step of a FOR, CONTINUE (which goes
// to them) and a GOTO to a label already compiled (a GOTO backwards).
//
// A numeric FOR evaluates its bounds once, keeps the limit in a slot of
// its own and steps only while the variable has not reached the limit, so
// the variable never steps past the limit's type: FOR i IN
// 2147483646..2147483647 ends after two turns.
#include <cstring>

#include "pl/compile/pl_comp.h"
#include "runtime/error.h"
#include "runtime/mem.h"
#include "sql/nodes/node_base.h"
#include "types/type_table.h"

namespace zv::pl {

namespace {

// The innermost open loop, or the one with the label; null when none.
Scope* find_loop(Compiler* c, const char* label) {
    for (auto s = c->scopes.rbegin(); s != c->scopes.rend(); ++s) {
        if (!s->loop) continue;
        if (!label || (s->label && same_name(s->label, label))) return &*s;
    }
    return nullptr;
}

// The label a GOTO names in the statement lists of the open scopes,
// innermost first, and the scope whose list holds it.
const LabelStmt* find_label(Compiler* c, const char* name, const Scope** where) {
    for (auto s = c->scopes.rbegin(); s != c->scopes.rend(); ++s) {
        const LabelStmt* found = nullptr;
        for (const List* l = s->stmts; l; l = lnext(l)) {
            const Node* n = node_of(lfirst(l));
            if (!is_a<LabelStmt>(n) || !same_name(as_a<LabelStmt>(n)->name, name)) continue;
            if (found) {
                add_parse_error(ERR_LABEL_TWICE, name);
                break;
            }
            found = as_a<LabelStmt>(n);
        }
        if (found) {
            *where = &*s;
            return found;
        }
    }
    return nullptr;
}

// The loop type of FOR from its bounds' common type.
const TType* for_type(const TType* a, const TType* b) {
    const TType* m = common_type(a, b);
    if (!m) return nullptr;
    return type_num(m->type_id) <= 5 ? SysTypeI4 : SysTypeI8;
}

}  // namespace

// A block with handlers: PUSH_FRAME XP; statements; GOTO L; XP: the table
// and the handlers, which run in the block's frame; L: POP_FRAME.
void compile_block(Compiler* c, StmtBlock* b) {
    if (b->catch_stmts) return compile_try_catch(c, b);
    ImageBuf* img = &c->img;
    ScopeGuard guard(c);
    ++c->frame_depth;
    Scope& s = open_scope(c, node_of(b), b->stmts);
    s.block = true;
    const int32_t push = emit(img, OP_PUSH_FRAME, 0);
    s.var_first = img->count;
    compile_stmts(c, b->stmts);
    if (b->handlers) {
        const int32_t skip = emit(img, OP_GOTO, 0, 0);
        img->words[push + 1] = static_cast<uint32_t>(img->count);
        compile_handlers(c, b->handlers);
        patch(c, skip + 1, img->count);
    }
    emit(img, OP_POP_FRAME);
}

void compile_loop(Compiler* c, LoopStmt* l) {
    ScopeGuard guard(c);
    const size_t at = c->scopes.size();
    Scope& s = open_scope(c, node_of(l), l->stmts);
    s.loop = true;
    s.label = l->label;
    s.head = c->img.count;
    Exits exits;
    if (l->cond) {
        const int32_t first = c->img.count;
        exits = compile_cond(c, l->cond);
        add_pos(c, first, l->cond);
    }
    patch_true(c, exits, c->img.count);
    compile_stmts(c, l->stmts);
    Scope& loop = c->scopes[at];
    for (int32_t w : loop.conts) patch(c, w, c->img.count);
    emit(&c->img, OP_REP, loop.head);
    patch_false(c, exits, c->img.count);
    for (int32_t w : loop.exits) patch(c, w, c->img.count);
}

void compile_for(Compiler* c, ForStmt* f) {
    if (f->cursor || f->query || f->cursor_loop) return compile_cursor_for(c, f);
    ImageBuf* b = &c->img;
    ScopeGuard guard(c);
    // The bounds belong to the enclosing scope: the loop variable is not
    // visible in them.
    Operand lo = compile_operand(c, f->lower);
    if (!lo.type) {
        set_pos(f->lower);
        return add_parse_error(ERR_FOR_LOWER);
    }
    Operand hi = compile_operand(c, f->upper);
    if (!hi.type) {
        set_pos(f->upper);
        return add_parse_error(ERR_FOR_UPPER);
    }
    PlDType t;
    t.type = for_type(lo.type.type, hi.type.type);
    if (!t.type) {
        set_pos(f->lower);
        return add_parse_error(ERR_FOR_LOWER);
    }
    const bool wide = t.type->type_id == TypeID::BigInt;
    const size_t at = c->scopes.size();
    Scope& s = open_scope(c, node_of(f), f->stmts);
    s.loop = s.numeric_for = true;
    s.label = f->label;
    VarDef* v = make_node<VarDef>();
    v->loc = f->loc;
    v->name = f->var;
    v->is_const = 1;
    v->type_name = make_node<Typenam>();
    v->type_name->ttype = const_cast<TType*>(t.type);
    v->type_name->typmod = -1;
    v->slot = static_cast<uint32_t>(c->slots++);
    s.vars.push_back(v);
    const int32_t var = static_cast<int32_t>(v->slot);
    const int32_t limit = c->slots++;
    // lower, its conversion, STO var; upper, its conversion, STO limit: the
    // stores go in first, each conversion then in front of its store.
    std::vector<Operand> upper{hi};
    if (!convert_operands(c, upper, t)) {
        set_pos(f->upper);
        return add_parse_error(ERR_FOR_UPPER);
    }
    emit(b, OP_STO, limit);
    insert_code(c, lo.end, {OP_STO, static_cast<uint32_t>(var)});
    std::vector<Operand> lower{lo};
    if (!convert_operands(c, lower, t)) {
        set_pos(f->lower);
        return add_parse_error(ERR_FOR_LOWER);
    }
    const int32_t head = emit(b, OP_LOAD_VAR, limit);
    emit(b, OP_LOAD_VAR, var);
    const Op test = f->reverse ? (wide ? OP_CMPJLEL : OP_CMPJLEI) : (wide ? OP_CMPJGEL : OP_CMPJGEI);
    const int32_t enter = emit(b, test, 0, 0);
    add_pos(c, head, node_of(f));
    const int32_t body = b->count;
    b->words[enter + 1] = static_cast<uint32_t>(body);
    compile_stmts(c, f->stmts);
    Scope& loop = c->scopes[at];
    for (int32_t w : loop.conts) patch(c, w, b->count);
    emit(b, OP_LOAD_VAR, var);
    emit(b, OP_LOAD_VAR, limit);
    const Op more = f->reverse ? (wide ? OP_CMPJGL : OP_CMPJGI) : (wide ? OP_CMPJLL : OP_CMPJLI);
    const int32_t step = emit(b, more, 0, 0);
    b->words[step + 1] = static_cast<uint32_t>(b->count);
    emit(b, f->reverse ? (wide ? OP_DEC_L : OP_DEC_I) : (wide ? OP_INC_L : OP_INC_I), var);
    emit(b, OP_REP, body);
    patch(c, enter + 2, b->count);
    patch(c, step + 2, b->count);
    for (int32_t w : loop.exits) patch(c, w, b->count);
}

void compile_label(Compiler* c, LabelStmt* l) {
    c->labels.emplace_back(l, c->img.count);
    for (const auto& g : c->gotos)
        if (g.first == l) patch(c, g.second, c->img.count);
}

void compile_goto(Compiler* c, GotoStmt* g) {
    const Scope* where = nullptr;
    const LabelStmt* l = find_label(c, g->label, &where);
    if (!l) return add_parse_error(ERR_LABEL_UNDEF, g->label);
    const int32_t frames = c->frame_depth - where->frame_depth;
    ImageBuf* b = &c->img;
    for (const auto& done : c->labels) {
        if (done.first != l) continue;
        // Backwards: a loop through the guard.
        if (frames > 0) emit(b, OP_GOTO, b->count + 3, frames);
        emit(b, OP_REP, done.second);
        return;
    }
    const int32_t at = emit(b, OP_GOTO, 0, frames);
    c->gotos.emplace_back(l, at + 1);
}

void compile_exit(Compiler* c, BreakStmt* e) {
    Scope* loop = find_loop(c, e->label);
    if (!loop) return add_parse_error(ERR_NO_LOOP, e->label ? e->label : "");
    const size_t at = static_cast<size_t>(loop - c->scopes.data());
    const int32_t frames = c->frame_depth - loop->frame_depth;
    Exits exits;
    if (e->cond) exits = compile_cond(c, e->cond);
    const int32_t jump = emit(&c->img, OP_GOTO, 0, frames);
    c->scopes[at].exits.push_back(jump + 1);
    patch_true(c, exits, jump);
    patch_false(c, exits, c->img.count);
}

void compile_continue(Compiler* c, ContinueStmt* s) {
    Scope* loop = find_loop(c, s->label);
    if (!loop) return add_parse_error(ERR_NOT_LOOP, s->label ? s->label : "");
    const int32_t frames = c->frame_depth - loop->frame_depth;
    const int32_t jump = emit(&c->img, OP_GOTO, 0, frames);
    loop->conts.push_back(jump + 1);
}

void compile_return(Compiler* c, ReturnStmt* r) {
    const ProcDef* routine = c->routine;
    const char* name = routine->name ? routine->name : "";
    const bool function = routine->return_type != nullptr;
    if (!r->value && routine->member_kind == MEMBER_CONSTRUCTOR) {
        // A constructor gives the object it was called on.
        Ident* self = make_node<Ident>();
        self->kind = IDENT_NAME;
        self->name = mc_strdup(curr_mem(), "SELF");
        r->value = node_of(self);
    }
    if (!r->value) {
        if (function) return add_parse_error(ERR_FUNC_NO_RET_VALUE, name);
        compile_routine_end(c);
        return;
    }
    // A procedure (a block too) returns an integer, which nobody reads.
    PlDType to;
    to.type = SysTypeI8;
    if (function) {
        to.type = routine->return_type->ttype;
        to.mod = to.type ? routine->return_type->typmod : -1;
        if (!to.type) return;  // its type is wrong: recorded with the routine
    }
    bool ok;
    if (is_a<ConstNode>(r->value)) {
        ok = compile_const_as(c, as_a<ConstNode>(r->value), to);
    } else {
        const PlDType v = compile_expr(c, r->value);
        ok = v && compile_convert(c, v, to);
    }
    if (!ok) {
        set_pos(node_of(r));
        if (function) return add_parse_error(ERR_FUNC_RET_MISMATCH, name);
        return add_parse_error(ERR_PROC_RET_TYPE, name);
    }
    if (routine->autonomous) {
        emit(&c->img, OP_TRANS_COMMIT);
        emit(&c->img, OP_ATRANS_POP);
    }
    emit(&c->img, OP_RET, c->frame_depth + 1);
}

}  // namespace zv::pl
