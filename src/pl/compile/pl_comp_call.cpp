// Routines and calls. A routine's code is its entry word, ADJ_SP, the
// initial values of its declarations, ATRANS_BEGIN when it is autonomous,
// its body and its return; then its exception table and handlers (the
// entry word points at the table) with a return of their own; then its
// nested routines, each laid out the same way. A nested routine sees its
// own names and the routines around it, never their variables.
//
// A call names a routine of the open routines (the routine itself, or one
// declared in it or in a routine around it: LCALL with its entry, patched
// once every routine is compiled) or a stored one the stored side finds
// (CALL with a RoutineRef). Overloads are told apart by their arguments:
// of the routines the arguments can bind to (by count, defaults covering
// what is left out, or by name), the one whose parameter types suit the
// argument types best. Arguments
// are bound by position or by name, never both; an OUT or IN OUT
// parameter takes a reference to an assignable variable (or to a request
// parameter), anything else there is a compile error.
#include <cstring>

#include "exec/eval/param.h"
#include "pl/builtin/pl_bldin.h"
#include "pl/compile/pl_comp.h"
#include "pl/pl_routine.h"
#include "runtime/error.h"
#include "runtime/mem.h"
#include "runtime/thd.h"
#include "sql/nodes/node_base.h"
#include "types/type_table.h"

namespace zv::pl {

namespace {

struct Formal {
    const char* name;
    PlDType type;
    uint32_t mode;
    Node* def;
};

// What a call reaches: a nested routine (local) or a stored one.
struct Callee {
    const char* name = nullptr;
    ProcDef* local = nullptr;
    RoutineRef ref{};
    std::vector<Formal> formals;
    PlDType ret;  // no type: a procedure
};

constexpr int32_t MAX_OVERLOADS = 16;

// The part after the last dot: a stored routine compiled at the top may
// carry its schema in its name.
const char* base_name(const char* name) {
    const char* dot = name ? std::strrchr(name, '.') : nullptr;
    return dot ? dot + 1 : name;
}

Callee local_callee(Compiler* c, ProcDef* d) {
    Callee k;
    k.name = base_name(d->name);
    k.local = d;
    for (List* l = d->args; l; l = lnext(l)) {
        FuncArg* a = as_a<FuncArg>(node_of(lfirst(l)));
        const PlDType t = a->type_name ? resolve_typenam(c, a->type_name) : PlDType{};
        k.formals.push_back(Formal{a->name, t, a->mode ? a->mode : static_cast<uint32_t>(ARG_IN), a->def});
    }
    if (d->return_type) k.ret = resolve_typenam(c, d->return_type);
    return k;
}

Callee stored_callee(Compiler* c, const RoutineCand& r) {
    Callee k;
    k.name = r.ref.name;
    k.ref = r.ref;
    for (int32_t i = 0; i < r.param_count; ++i) {
        const RoutineParam& p = r.params[i];
        k.formals.push_back(Formal{p.name, formal_type(c, p.type, p.mod), p.mode, p.def});
    }
    k.ret = formal_type(c, r.ret_type, r.ret_mod);
    return k;
}

// The routines a one-part name may call: of the open routines, from the
// innermost out, the first that is so named or declares routines so
// named gives them all.
std::vector<Callee> local_callees(Compiler* c, const char* name) {
    std::vector<Callee> found;
    for (auto r = c->open_routines.rbegin(); r != c->open_routines.rend() && found.empty(); ++r) {
        for (List* l = (*r)->decls; l; l = lnext(l)) {
            Node* d = node_of(lfirst(l));
            if (is_a<ProcDef>(d) && same_name(base_name(as_a<ProcDef>(d)->name), name))
                found.push_back(local_callee(c, as_a<ProcDef>(d)));
        }
        if ((*r)->name && same_name(base_name((*r)->name), name)) found.push_back(local_callee(c, *r));
    }
    return found;
}

std::vector<Callee> stored_callees(Compiler* c, const std::vector<const char*>& parts) {
    std::vector<Callee> found;
    if (!g_pl_routines.resolve_routine) return found;
    RoutineCand cands[MAX_OVERLOADS]{};
    int32_t n = g_pl_routines.resolve_routine(parts.data(), static_cast<int32_t>(parts.size()), cands, MAX_OVERLOADS);
    if (n > MAX_OVERLOADS) n = MAX_OVERLOADS;
    for (int32_t i = 0; i < n; ++i) found.push_back(stored_callee(c, cands[i]));
    return found;
}

const char* arg_name(Node* a) { return is_a<RParam>(a) ? as_a<RParam>(a)->name : nullptr; }
Node* arg_value(Node* a) { return is_a<RParam>(a) ? as_a<RParam>(a)->value : a; }

// Whether the arguments can bind to k's parameters; exact when the
// positional arguments are as many as the parameters.
bool fits(const Callee& k, const List* args, bool* exact) {
    const size_t m = k.formals.size();
    size_t n = 0;
    bool named = false;
    for (const List* l = args; l; l = lnext(l), ++n)
        if (arg_name(node_of(lfirst(l)))) named = true;
    *exact = false;
    if (!named) {
        if (n > m) return false;
        for (size_t i = n; i < m; ++i)
            if (!k.formals[i].def) return false;
        *exact = n == m;
        return true;
    }
    for (const Formal& f : k.formals) {
        bool given = false;
        for (const List* l = args; l && !given; l = lnext(l)) {
            const char* an = arg_name(node_of(lfirst(l)));
            given = an && same_name(an, f.name);
        }
        if (!given && !f.def) return false;
    }
    for (const List* l = args; l; l = lnext(l)) {
        const char* an = arg_name(node_of(lfirst(l)));
        bool known = !an;
        for (const Formal& f : k.formals) known = known || same_name(an, f.name);
        if (!known) return false;
    }
    return true;
}

// The type of each argument's value (null where it has none), found by
// compiling it and taking back everything the compilation left: its code,
// its slots, the calls it waits to patch and the errors it recorded (the
// call itself compiles it again and records them then).
std::vector<const TType*> arg_types(Compiler* c, const List* args) {
    std::vector<const TType*> types;
    Thd* thd = curr_thd();
    for (const List* l = args; l; l = lnext(l)) {
        struct Undo {
            Compiler* c;
            Thd* thd;
            int32_t count, pos_count, var_count, slots, qmarks;
            size_t lcalls;
            ParseErr* errors;
            ~Undo() {
                c->img.count = count;
                c->img.pos_count = pos_count;
                c->img.var_count = var_count;
                c->slots = slots;
                c->qmarks = qmarks;
                c->lcalls.resize(lcalls);
                clear_parse_errors(thd);
                thd->err.parse_errors = errors;
            }
        } undo{c, thd, c->img.count, c->img.pos_count, c->img.var_count, c->slots, c->qmarks, c->lcalls.size(),
               thd->err.parse_errors};
        thd->err.parse_errors = nullptr;
        types.push_back(compile_expr(c, arg_value(node_of(lfirst(l)))).type);
    }
    return types;
}

// The score of k for arguments of the given types: 1 plus each given
// argument's score, -1 when one does not suit.
int32_t call_score(const Callee& k, const List* args, const std::vector<const TType*>& types) {
    int32_t score = 1;
    size_t i = 0;
    for (const List* l = args; l; l = lnext(l), ++i) {
        const char* an = arg_name(node_of(lfirst(l)));
        const Formal* f = nullptr;
        if (!an) f = i < k.formals.size() ? &k.formals[i] : nullptr;
        for (size_t j = 0; an && j < k.formals.size() && !f; ++j)
            if (same_name(an, k.formals[j].name)) f = &k.formals[j];
        if (!f) return -1;
        const int32_t s = arg_match_score(f->type.type, (f->mode & ARG_OUT) != 0, types[i]);
        if (s == 0) return -1;
        score += s;
    }
    return score;
}

// The overload the arguments pick: of those they can bind to, the one
// whose parameter types suit the argument types best (on a tie one that
// needs no defaults, else the earliest); the first when none fits (its
// binding then records why).
const Callee& pick(Compiler* c, const std::vector<Callee>& ks, const List* args) {
    std::vector<std::pair<const Callee*, bool>> fit;  // with whether the count is exact
    for (const Callee& k : ks) {
        bool exact;
        if (fits(k, args, &exact)) fit.emplace_back(&k, exact);
    }
    if (fit.empty()) return ks.front();
    if (fit.size() == 1) return *fit.front().first;
    const std::vector<const TType*> types = arg_types(c, args);
    const Callee* best = nullptr;
    int32_t best_score = 0;
    bool best_exact = false;
    for (const auto& [k, exact] : fit) {
        const int32_t s = call_score(*k, args, types);
        // Equal scores: one that needs no defaults before one that does.
        if (s > best_score || (s == best_score && s > 0 && exact && !best_exact)) {
            best = k;
            best_score = s;
            best_exact = exact;
        }
    }
    return best ? *best : *fit.front().first;
}

// The request parameter a reference names, or -1 with the error recorded.
int32_t out_request_param(Compiler* c, const Ident* id) {
    const int32_t i = find_request_param(c, id);
    if (i >= 0) return i;
    if (!id->name) add_parse_error(ERR_REQ_PARAM_NO, id->param_no);
    else add_parse_error(ERR_REQ_PARAM_NAME, id->name);
    return -1;
}

// One argument for one parameter: an IN value converted to its type, or
// the reference an OUT parameter writes through.
bool compile_arg(Compiler* c, const Callee& k, const Formal& f, Node* v) {
    if (!f.type) {
        add_parse_error(ERR_CALL_ARG_TYPE, k.name);
        return false;
    }
    if (f.mode & ARG_OUT) {
        Ident* id = is_a<Ident>(v) ? as_a<Ident>(v) : nullptr;
        if (id && id->kind == IDENT_HOST_PARAM && !id->next) {
            const int32_t i = out_request_param(c, id);
            if (i < 0) return false;
            ZVParam* p = &c->params[i];
            p->flags |= PARAM_OUT;
            if (p->type_id != type_num(f.type.type->type_id)) {
                add_parse_error(ERR_CALL_PARAM_TYPE);
                return false;
            }
            emit(&c->img, OP_PARA_REF, i);
            return true;
        }
        const VarDef* var = id && id->kind != IDENT_GLOBAL_VAR && !id->next ? find_var(c, id->name) : nullptr;
        PlDType d = var ? var_dtype(var) : PlDType{};
        const bool found = var || (id && id->kind == IDENT_NAME && find_pack_var(c, id, &d));
        if (!found || d.read_only) {
            add_parse_error(ERR_VAR_READONLY, text_of(v));
            return false;
        }
        if (!d) return false;  // its declaration failed: recorded there
        if (d.type->type_id != f.type.type->type_id) {
            add_parse_error(ERR_CALL_ARG_TYPE, k.name);
            return false;
        }
        emit(&c->img, OP_L_REF, d.addr);
        return true;
    }
    if (is_a<ConstNode>(v)) return compile_const_as(c, as_a<ConstNode>(v), f.type);
    const PlDType d = compile_expr(c, v);
    if (!d) return false;
    if (!compile_convert(c, d, f.type)) {
        add_parse_error(ERR_CALL_ARG_TYPE, k.name);
        return false;
    }
    return true;
}

// The arguments on the stack in parameter order, defaults where left out.
bool compile_args(Compiler* c, const Callee& k, List* args, const Node* at) {
    const bool named = args && arg_name(node_of(lfirst(args)));
    auto value_for = [&](const Formal& f, Node* given) {
        set_pos(at);
        return compile_arg(c, k, f, given ? given : f.def);
    };
    if (!named) {
        List* l = args;
        for (const Formal& f : k.formals) {
            Node* a = l ? node_of(lfirst(l)) : nullptr;
            set_pos(at);
            if (a && arg_name(a)) {
                add_parse_error(ERR_CALL_ARG_MIX);
                return false;
            }
            if (!a && !f.def) {
                add_parse_error(ERR_CALL_ARG_COUNT, k.name);
                return false;
            }
            if (!value_for(f, a ? arg_value(a) : nullptr)) return false;
            if (l) l = lnext(l);
        }
        if (l) {
            set_pos(at);
            add_parse_error(ERR_CALL_ARG_COUNT, k.name);
            return false;
        }
        return true;
    }
    for (const Formal& f : k.formals) {
        Node* given = nullptr;
        for (List* l = args; l; l = lnext(l)) {
            Node* a = node_of(lfirst(l));
            if (!arg_name(a)) {
                set_pos(at);
                add_parse_error(ERR_CALL_ARG_MIX);
                return false;
            }
            if (!given && same_name(arg_name(a), f.name)) given = arg_value(a);
        }
        if (!given && !f.def) {
            set_pos(at);
            add_parse_error(ERR_CALL_ARG_MISSING, k.name, f.name);
            return false;
        }
        if (!value_for(f, given)) return false;
    }
    return true;
}

void emit_stored_call(Compiler* c, const Callee& k, Op op) {
    auto* ref = static_cast<RoutineRef*>(mc_alloc0(c->img.mem, sizeof(RoutineRef)));
    *ref = k.ref;
    emit_wide(&c->img, op, reinterpret_cast<uintptr_t>(ref));
}

void emit_call(Compiler* c, const Callee& k) {
    if (k.local) {
        const int32_t at = emit(&c->img, OP_LCALL, 0);
        c->lcalls.emplace_back(at + 1, k.local);
        return;
    }
    emit_stored_call(c, k, OP_CALL);
}

// The name parts of a call and its argument list: false when the chain is
// not one (a call part followed by more parts unless rest takes them, a
// parameter reference).
bool call_parts(const Ident* id, std::vector<const char*>* parts, const Ident** call, Ident** rest = nullptr) {
    *call = nullptr;
    for (const Ident* p = id; p; p = p->next) {
        if (p->kind == IDENT_CALL) {
            if ((p->next && !rest) || p->star || parts->empty()) return false;
            if (rest) *rest = p->next;
            *call = p;
            return true;
        }
        if (p->kind != IDENT_NAME || !p->name) return false;
        parts->push_back(p->name);
    }
    return !parts->empty();
}

// A call of the routine id names, a routine of the block (local) or a
// stored one; found is false (nothing written or recorded) when it names
// none. ret receives the value's type (none for a procedure); false when
// the call was not written.
bool compile_call(Compiler* c, Ident* id, bool local, bool* found, PlDType* ret, Ident** rest = nullptr) {
    std::vector<const char*> parts;
    const Ident* call = nullptr;
    *found = false;
    if (!call_parts(id, &parts, &call, rest)) return false;
    std::vector<Callee> ks;
    if (local && parts.size() == 1) ks = local_callees(c, parts[0]);
    if (!local) ks = stored_callees(c, parts);
    if (ks.empty()) return false;
    *found = true;
    List* args = call ? call->args : nullptr;
    const Callee& k = pick(c, ks, args);
    if (!compile_args(c, k, args, node_of(id))) return false;
    emit_call(c, k);
    *ret = k.ret;
    return true;
}

void compile_param_vars(Compiler* c, ProcDef* def) {
    Scope& s = c->scopes.back();
    for (List* l = def->args; l; l = lnext(l)) {
        FuncArg* a = as_a<FuncArg>(node_of(lfirst(l)));
        set_pos(node_of(a));
        for (const VarDef* o : s.vars) {
            if (same_name(o->name, a->name)) {
                add_parse_error(ERR_PROC_ARG_DUP, def->name ? def->name : "");
                break;
            }
        }
        // A parameter is a variable of the routine's scope in slot order;
        // an IN parameter cannot be assigned.
        VarDef* v = make_node<VarDef>();
        v->loc = a->loc;
        v->name = a->name;
        v->type_name = a->type_name;
        v->is_const = (a->mode & ARG_OUT) ? 0 : 1;
        v->slot = static_cast<uint32_t>(c->slots++);
        s.vars.push_back(v);
        if (!a->type_name || !resolve_typenam(c, a->type_name)) {
            if (a->type_name) a->type_name->ttype = nullptr;
            add_parse_error(ERR_VAR_TYPE, a->name);
        }
    }
}

void compile_routine_decl(Compiler* c, Node* d) {
    set_pos(d);
    switch (tag_of(d)) {
    case tag_v<ProcDef>: break;  // compiled after the routine
    case tag_v<PragmaDef>: {
        const char* name = as_a<PragmaDef>(d)->name;
        if (same_name(name, "AUTONOMOUS_TRANSACTION") || same_name(name, "AUTONOMOUS")) c->routine->autonomous = 1;
        break;  // other pragmas mean nothing here
    }
    case tag_v<ExceptionDef>: compile_exception_def(c, as_a<ExceptionDef>(d)); break;
    default: compile_stmt(c, d); break;
    }
}

// A call in an expression: a function's value, or what the parts after
// the call select of a record, object or collection value.
PlDType value_call(Compiler* c, Ident* id, bool local, bool* found) {
    PlDType ret;
    Ident* rest = nullptr;
    if (!compile_call(c, id, local, found, &ret, &rest)) return {};
    if (!ret) {
        // A procedure gives no value to an expression.
        add_parse_error(EXPR_ERR, text_of(node_of(id)));
        return {};
    }
    ret.addr = 0;
    ret.read_only = false;
    ret.store = 0;
    return rest ? compile_value_parts(c, ret, rest) : ret;
}

}  // namespace

void compile_routine_end(Compiler* c) {
    if (c->routine->autonomous) {
        emit(&c->img, OP_TRANS_COMMIT);
        emit(&c->img, OP_ATRANS_POP);
    }
    emit(&c->img, OP_RET_NULL, c->frame_depth + 1);
}

// A routine of the server bound by its external name: one SYS_CALL with
// the routine's own parameter cells, then the return of its kind.
void compile_external(Compiler* c, ProcDef* def, int32_t args) {
    set_pos(node_of(def));
    if (def->library) return add_parse_error(ERR_EXT_LIBRARY);
    // A built-in routine reads its arguments as its row's parameter list
    // says and writes the result its row gives: a declaration of other
    // code could make it read past the cells or hand its caller a value of
    // another type, so only the installed packages bind them.
    const bool sys = g_pl_routines.compiling_sys_code && g_pl_routines.compiling_sys_code();
    const int32_t row = sys ? find_bldin(def->ext_name) : -1;
    if (row < 0) return add_parse_error(ERR_BLDIN_UNDEF, def->ext_name ? def->ext_name : "");
    const TType* ret = def->return_type ? def->return_type->ttype : nullptr;
    emit(&c->img, OP_SYS_CALL, SYS_CALL_BLDIN, row, args, ret ? type_num(ret->type_id) : 1);
    if (ret) emit(&c->img, OP_RET, c->frame_depth + 1);
    else emit(&c->img, OP_RET_NULL, c->frame_depth + 1);
}

void compile_procedure(Compiler* c, ProcDef* def) {
    // The routine around this one keeps its scopes, labels and counters.
    std::vector<Scope> outer;
    outer.swap(c->scopes);
    c->scopes.reserve(MAX_SCOPES);
    ProcDef* const outer_routine = c->routine;
    const int32_t outer_frames = c->frame_depth, outer_slots = c->slots;
    auto outer_labels = std::move(c->labels);
    auto outer_gotos = std::move(c->gotos);
    c->labels.clear();
    c->gotos.clear();
    c->routine = def;
    c->frame_depth = 0;
    c->slots = 0;
    def->autonomous = 0;
    c->open_routines.push_back(def);

    ImageBuf* b = &c->img;
    def->entry = static_cast<uint32_t>(b->count);
    emit_word(b, 0);
    {
        ScopeGuard guard(c);
        open_scope(c, node_of(def), def->stmts);
        if (def->return_type && !resolve_typenam(c, def->return_type)) {
            set_pos(node_of(def));
            add_parse_error(ERR_FUNC_RET_MISMATCH, def->name ? def->name : "");
        }
        compile_param_vars(c, def);
        const int32_t args = c->slots;
        const int32_t adj = emit(b, OP_ADJ_SP, 0, args);
        if (c->method && c->method->def == def && c->method->definer)
            emit(b, OP_RUN_AS, c->method->owner, c->method->schema);
        if (def->language && same_name(def->language, "C")) {
            compile_external(c, def, args);
        } else {
            for (List* l = def->decls; l; l = lnext(l)) compile_routine_decl(c, node_of(lfirst(l)));
            if (def->autonomous) emit(b, OP_ATRANS_BEGIN);
            compile_stmts(c, def->stmts);
            compile_routine_end(c);
            if (def->handlers) {
                b->words[def->entry] = static_cast<uint32_t>(b->count);
                compile_handlers(c, def->handlers);
                compile_routine_end(c);
            }
        }
        b->words[adj + 1] = static_cast<uint32_t>(c->slots - args);
    }
    for (List* l = def->decls; l; l = lnext(l)) {
        Node* d = node_of(lfirst(l));
        if (is_a<ProcDef>(d)) compile_procedure(c, as_a<ProcDef>(d));
    }

    c->open_routines.pop_back();
    c->routine = outer_routine;
    c->frame_depth = outer_frames;
    c->slots = outer_slots;
    c->labels = std::move(outer_labels);
    c->gotos = std::move(outer_gotos);
    c->scopes.swap(outer);
}

bool compile_routine_call(Compiler* c, ProcDef* def, int skip, List* args, const Node* at, PlDType* ret) {
    Callee k = local_callee(c, def);
    if (static_cast<size_t>(skip) > k.formals.size()) return false;
    k.formals.erase(k.formals.begin(), k.formals.begin() + skip);
    if (!compile_args(c, k, args, at)) return false;
    emit_call(c, k);
    *ret = k.ret;
    return true;
}

PlDType compile_local_call(Compiler* c, Ident* id, bool* found) { return value_call(c, id, true, found); }
PlDType compile_stored_call(Compiler* c, Ident* id, bool* found) { return value_call(c, id, false, found); }

bool compile_call_into(Compiler* c, Ident* id, int32_t target) {
    std::vector<const char*> parts;
    const Ident* call = nullptr;
    if (!call_parts(id, &parts, &call)) return false;
    const std::vector<Callee> ks = stored_callees(c, parts);
    if (ks.empty()) return false;
    List* args = call ? call->args : nullptr;
    const Callee& k = pick(c, ks, args);
    if (!compile_args(c, k, args, node_of(id))) return true;
    emit(&c->img, OP_CONST_UTFSTR, target);
    emit_stored_call(c, k, OP_CALL_INTO);
    return true;
}

bool compile_named_call_stmt(Compiler* c, const std::vector<const char*>& parts, List* args, const Node* at,
                             const char* shown) {
    const std::vector<Callee> ks = stored_callees(c, parts);
    if (ks.empty()) return false;
    Callee k = pick(c, ks, args);
    if (shown) k.name = k.ref.name = mc_strdup(c->img.mem, shown);
    if (!compile_args(c, k, args, at)) return true;
    emit_call(c, k);
    emit(&c->img, OP_POP);
    return true;
}

void compile_call_stmt(Compiler* c, ExecuteStmt* e) {
    if (compile_dynamic(c, e)) return;
    if (!e->callee || e->into || e->using_args || e->bulk) {
        add_parse_error(ERR_NO_SUPPORT);
        return;
    }
    if (compile_comp_call_stmt(c, e)) return;  // a collection method
    // As in an expression: a routine of the block, a built-in function (run
    // for its effect), a stored routine.
    Ident* id = e->callee;
    const bool one_name = id->name && id->kind == IDENT_NAME &&
                          (!id->next || (id->next->kind == IDENT_CALL && !id->next->next && !id->next->star));
    bool found = false;
    PlDType ret;
    bool written = compile_call(c, id, true, &found, &ret);
    if (!found && one_name) {
        written = static_cast<bool>(compile_builtin_call(c, id, id->next, &found));
        if (found && !written) return;
    }
    if (!found) written = compile_call(c, id, false, &found, &ret);
    if (!found) {
        set_pos(node_of(e));
        add_parse_error(ERR_PROC_NO_EXIST, text_of(node_of(id)));
        return;
    }
    if (!written) return;
    // The value, or the status a procedure leaves (NULL without RETURN n).
    if (!e->ret_target) {
        emit(&c->img, OP_POP);
        return;
    }
    const PlDType v = status_target(c, e->ret_target);
    if (!v) return;
    PlDType from = ret;
    if (!from.type) from.type = SysTypeI4;
    if (!compile_convert(c, from, v)) {
        set_pos(node_of(e));
        add_parse_error(ERR_ASSIGN_TYPE);
        return;
    }
    emit_store(c, v);
}

void compile_trans(Compiler* c, TransactionStmt* t) {
    ImageBuf* b = &c->img;
    switch (t->kind) {
    case TRANS_BEGIN: emit(b, OP_TRANS_BEGIN); break;
    case TRANS_COMMIT: emit(b, OP_TRANS_COMMIT); break;
    case TRANS_ROLLBACK:
        if (t->savepoint) emit(b, OP_TRANS_RB_TO, pool_add_str(b, t->savepoint, -1));
        else emit(b, OP_TRANS_ABORT);
        break;
    case TRANS_SAVEPOINT: emit(b, OP_TRANS_SAVEPOINT, pool_add_str(b, t->savepoint, -1)); break;
    default: break;
    }
}

}  // namespace zv::pl
