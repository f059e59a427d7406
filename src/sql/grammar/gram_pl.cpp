// The procedural helpers of the grammar actions (gram_pl.h). Records come
// from the current memory context.
#include "sql/grammar/gram_pl.h"

#include <cstring>
#include <strings.h>

namespace zv::sql {

Node* make_func_arg(uint32_t mode, char* name, Node* type_name, Node* def, const SrcLoc& loc) {
    FuncArg* a = make_node<FuncArg>();
    a->mode = mode;
    a->name = name;
    a->def = def;
    a->type_name = as_a<Typenam>(type_name);
    return stamp(as_node(a), loc);
}

// The definition shares the header's name, argument list and return type by pointer, so those must
// live as long as the definition does. Declarations and statements are not set here.
ProcDef* make_proc_def(Node* header, char* comment, const SrcLoc& loc) {
    const ProcDecl* h = as_a<ProcDecl>(header);
    ProcDef* d = make_node<ProcDef>();
    d->name = h->name;
    d->args = h->args;
    d->return_type = h->return_type;
    d->authid = h->authid;
    d->comment = comment;
    return stamp(d, loc);
}

Node* make_anon_block(List* decls, Node* block, const SrcLoc& loc) {
    const StmtBlock* b = as_a<StmtBlock>(block);
    ProcDef* d = make_node<ProcDef>();
    d->decls = decls;
    d->stmts = b->stmts;
    d->handlers = b->handlers;
    return stamp(as_node(d), loc);
}

bool ends_name(const char* name, const char* end) {
    const size_t l = std::strlen(name), m = std::strlen(end);
    // The length test must come first, or name + (l - m) would point before the text. With name
    // "pkg.proc" (8) and end "PROC" (4), the comparison starts at offset 4 and matches.
    return m <= l && strcasecmp(name + (l - m), end) == 0;
}

void check_end_name(const char* name, const char* end, ErrRow<const char*, const char*> row,
                    const SrcLoc& loc) {
    if (ends_name(name, end)) return;
    // add_parse_error takes no location, so the thread's position has to be set before it is
    // called.
    set_err_pos(loc);
    add_parse_error(row, name, end);
}

uint32_t authid_of(const char* name) {
    if (strcasecmp(name, "CURRENT_USER") == 0) return AUTHID_CURRENT_USER;
    if (strcasecmp(name, "DEFINER") == 0) return AUTHID_DEFINER;
    add_parse_error(ERR_AUTHID);
    return AUTHID_NONE;
}

Ident* make_callee(char* name, bool call, List* args) {
    // The call part is added even when args is null, which keeps name() distinct from a bare name.
    Ident* callee = make_name_part(IDENT_NAME, name);
    return call ? ident_append(callee, make_call_part(args)) : callee;
}

Node* make_cursor_loop(char* var, Node* cursor, List* stmts, Report how, const SrcLoc& loc) {
    const Ident* c = as_a<Ident>(cursor);
    ForStmt* f = make_node<ForStmt>();
    f->var = var;
    f->cursor = c->name;
    f->cursor_loop = 1;
    f->stmts = stmts;
    // A package's cursor: package.cursor, or schema.package.cursor.
    while (c->next && c->next->kind == IDENT_NAME && c->kind == IDENT_NAME && c->name && c->next->name) {
        // Each step moves c onto the part just joined: for s.p.cur the cursor text grows from "s"
        // to "s.p" to "s.p.cur". After the loop c is the last part used, and whatever follows it
        // is checked below.
        f->cursor = join_dotted(f->cursor, c->next->name, how, c->loc);
        c = c->next;
    }
    // Only name(arguments): a longer chain would lose its tail.
    if (c->next) {
        // cur(1) passes, as the call part ends the chain; cur(1).x is reported. Under RECORD the
        // loop record is still built, without cursor_args.
        if (c->next->kind != IDENT_CALL || c->next->next) report(how, c->loc, ERR_CURSOR_EXPR);
        else f->cursor_args = c->next->args;
    }
    return stamp(as_node(f), loc);
}

Node* make_drop(int32_t kind, char* name, int32_t cascade, const SrcLoc& loc) {
    DropStmt* d = make_node<DropStmt>();
    d->kind = kind;
    d->name = name;
    d->cascade = cascade;
    return stamp(as_node(d), loc);
}

List* labelled(char* label, Node* stmt, const SrcLoc& label_loc) {
    LabelStmt* l = make_node<LabelStmt>();
    l->name = label;
    // The label gets its own location, while the statement keeps the one it already has.
    return list2(stamp(as_node(l), label_loc), stmt);
}

Node* make_tsql_param(char* name, Node* value, bool is_default, uint32_t direction) {
    // A positional IN argument comes back as the bare value, so code reading the parameter list
    // must expect both RParam records and plain expressions.
    if (!name && direction == ARG_IN) return value;
    RParam* p = make_node<RParam>();
    p->name = name;
    p->value = value;
    p->is_default = is_default;
    p->direction = direction;
    return as_node(p);
}

}  // namespace zv::sql
