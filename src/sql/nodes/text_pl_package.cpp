// SQL text of packages and user-defined types. The routines of a type carry
// their member word, which the routine's own writer leaves out.
#include "sql/nodes/text_pl.h"

namespace zv::sql {

namespace {

// Both the declaration and the body of a type call this just before put_node, because put_header
// starts at FUNCTION or PROCEDURE. A constructor thus comes out as CONSTRUCTOR FUNCTION name ...
// RETURN SELF AS RESULT. A kind outside the three writes nothing.
void put_member_word(SqlOut& o, uint32_t kind) {
    if (kind == MEMBER_CONSTRUCTOR) o << "CONSTRUCTOR ";
    else if (kind == MEMBER_STATIC) o << "STATIC ";
    else if (kind == MEMBER_MEMBER) o << "MEMBER ";
}

}  // namespace

void print_pack_decl(const Node* n, SqlOut& o) {
    const PackDecl* p = as_a<PackDecl>(n);
    put_create(o, p->options);
    o << "PACKAGE ";
    put_name(o, p->name);
    put_authid(o, p->authid);
    put_comment(o, p->comment);
    o << " IS ";
    put_decls(o, p->items);
    // put_decls leaves a blank after each closing semicolon, so END needs none of its own.
    o << "END";
}

void print_pack_body(const Node* n, SqlOut& o) {
    const PackBody* p = as_a<PackBody>(n);
    put_create(o, p->options);
    o << "PACKAGE BODY ";
    put_name(o, p->name);
    o << " IS ";
    put_decls(o, p->decls);
    put_decls(o, p->routines);
    // BEGIN appears only with initialisation statements; a package body without them goes from its
    // routines straight to END.
    if (p->init_stmts) {
        o << "BEGIN ";
        put_pl_stmts(o, p->init_stmts);
    }
    put_handlers(o, p->handlers);
    o << " END";
}

void print_udt_decl(const Node* n, SqlOut& o) {
    const UdtDecl* u = as_a<UdtDecl>(n);
    put_create(o, u->options);
    o << "TYPE ";
    put_name(o, u->name);
    put_authid(o, u->authid);
    // Collection types end here: members and the FINAL and NOT INSTANTIABLE flags belong to object
    // types. A VARRAY with limit 10 gives IS VARRAY(10) OF and the element type.
    if (u->kind == UDT_VARRAY || u->kind == UDT_TABLE) {
        if (u->kind == UDT_VARRAY) o << " IS VARRAY(" << static_cast<int>(u->limit) << ") OF ";
        else o << " IS TABLE OF ";
        put_node(o, reinterpret_cast<const Node*>(u->elem));
        return put_comment(o, u->comment);
    }
    // UNDER takes the place of IS OBJECT. Both branches open the parenthesis that is closed after
    // the member loop.
    if (u->super_name) {
        o << " UNDER ";
        put_name(o, u->super_name);
        o << " (";
    } else {
        o << " IS OBJECT (";
    }
    for (const List* c = u->members; c; c = c->next) {
        const Node* m = static_cast<const Node*>(lfirst(c));
        if (c != u->members) o << ", ";
        // Only routines get a member word; other members go to their writer unprefixed.
        if (is_a<ProcDecl>(m)) put_member_word(o, as_a<ProcDecl>(m)->member_kind);
        put_node(o, m);
    }
    o << ")";
    if (u->flags & UDT_FINAL) o << " FINAL";
    if (u->flags & UDT_NOT_INSTANTIABLE) o << " NOT INSTANTIABLE";
    put_comment(o, u->comment);
}

void print_udt_body(const Node* n, SqlOut& o) {
    const UdtBody* u = as_a<UdtBody>(n);
    put_create(o, u->options);
    o << "TYPE BODY ";
    put_name(o, u->name);
    o << " IS ";
    for (const List* c = u->routines; c; c = c->next) {
        const ProcDef* d = as_a<ProcDef>(static_cast<const Node*>(lfirst(c)));
        put_member_word(o, d->member_kind);
        put_node(o, reinterpret_cast<const Node*>(d));
        // Routines here are closed by semicolons, while the members of the declaration are
        // separated by commas.
        o << "; ";
    }
    o << "END";
}

}  // namespace zv::sql
