// The TSQL dialect's error handling: BEGIN TRY ... END TRY BEGIN CATCH
// ... END CATCH, RAISERROR and the @@ global variables.
//
// A TRY block has no exception table: its frame's index is the CATCH code
// itself, which the interpreter enters for any error of level 11 and above
// raised inside the TRY statements (or in what they call), the frame then
// being in its handler so that an error in the CATCH statements goes on to
// an enclosing CATCH:
//   PUSH_FRAME XP; TRY statements; GOTO L, 0; XP: CATCH statements; CLR_EX;
//   L: POP_FRAME
//
// RAISERROR(message, level, code, a1 .. an) pushes the message (a text, or
// an INTEGER error-table row), the level, the code and each further
// argument with its type id, then RAISE_S n or RAISE_T n.
#include "pl/compile/pl_comp.h"
#include "runtime/error.h"
#include "sql/nodes/node_base.h"
#include "types/type_table.h"

namespace zv::pl {

namespace {

Node* raise_arg(Node* a) { return is_a<RParam>(a) ? as_a<RParam>(a)->value : a; }

// An INTEGER value for RAISERROR's level or code, or its message row: the
// narrower integers are widened; false for any other type.
bool raise_integer(Compiler* c, const PlDType& d) {
    if (!d.type) return false;
    const int t = type_num(d.type->type_id);
    if (t < type_num(TypeID::TinyInt) || t > type_num(TypeID::Integer)) return false;
    PlDType i4;
    i4.type = SysTypeI4;
    return compile_convert(c, d, i4);
}

// One CATCH-less part of the block, in a scope of its own.
void compile_try_part(Compiler* c, const Node* owner, List* stmts) {
    ScopeGuard guard(c);
    open_scope(c, owner, stmts);
    compile_stmts(c, stmts);
}

}  // namespace

bool is_tsql(const ProcDef* def) { return def && def->language && same_name(def->language, "TSQL"); }

void compile_try_catch(Compiler* c, StmtBlock* b) {
    ImageBuf* img = &c->img;
    if (!is_tsql(c->routine)) {
        set_pos(node_of(b));
        return add_parse_error(ERR_NO_SUPPORT);
    }
    ScopeGuard guard(c);
    ++c->frame_depth;
    Scope& s = open_scope(c, node_of(b), nullptr);
    s.block = true;
    const int32_t push = emit(img, OP_PUSH_FRAME, 0);
    s.var_first = img->count;
    compile_try_part(c, node_of(b), b->stmts);
    const int32_t skip = emit(img, OP_GOTO, 0, 0);
    img->words[push + 1] = static_cast<uint32_t>(img->count);
    compile_try_part(c, node_of(b), b->catch_stmts);
    emit(img, OP_CLR_EX);
    patch(c, skip + 1, img->count);
    emit(img, OP_POP_FRAME);
}

void compile_raise(Compiler* c, RaiseStmt* r) {
    set_pos(node_of(r));
    // Too few arguments ends the compilation, as the dialect's parser would.
    if (length(r->args) < 3) rk_throw(LV_ERROR, ERR_RAISE_ARG_FEW);
    List* l = r->args;
    Node* msg = raise_arg(node_of(lfirst(l)));
    const PlDType m = compile_expr(c, msg);
    if (!m) return;
    Op op = OP_RAISE_S;
    if (m.type->type_id != TypeID::Char) {
        if (!raise_integer(c, m)) return add_parse_error(ERR_RAISE_ARG_TYPE, "message");
        op = OP_RAISE_T;
    }
    const char* names[] = {"level", "code"};
    for (const char* name : names) {
        l = lnext(l);
        Node* a = raise_arg(node_of(lfirst(l)));
        if (!raise_integer(c, compile_expr(c, a))) {
            set_pos(a);
            return add_parse_error(ERR_RAISE_ARG_TYPE, name);
        }
    }
    int32_t n = 0;
    for (l = lnext(l); l; l = lnext(l), ++n) {
        const PlDType a = compile_expr(c, raise_arg(node_of(lfirst(l))));
        if (!a) return;  // recorded by the expression's compiler
        emit(&c->img, OP_CONST_I, type_num(a.type->type_id));
    }
    emit(&c->img, op, n);
}

PlDType compile_gvar(Compiler* c, Ident* id) {
    // Only the number of the error being handled is kept by the runtime.
    if (id->next || !same_name(id->name, "ERROR")) return compile_global_var(c, id);
    emit(&c->img, OP_LOAD_GVAR, GVAR_ERROR);
    PlDType d;
    d.type = SysTypeI4;
    return d;
}

}  // namespace zv::pl
