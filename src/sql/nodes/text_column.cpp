// SQL text of column definitions, constraints, the constraint state clause,
// the domain statements and COMMENT ON.
#include <cstring>

#include "runtime/error.h"
#include "sql/nodes/node_text.h"
#include "sql/nodes/text_ddl.h"

namespace zv::sql {

namespace {

// Turns the parse nodes for columns, constraints, domains and COMMENT ON back into SQL text,
// appended piece by piece to one shared SqlOut. A printer casts its node with as_a, writes the
// fixed words and hands child nodes to put_node, so a column or domain gets its constraints by
// walking a list. Nothing is trimmed afterwards, so order and spacing matter: optional trailing
// clauses bring their own leading space, while the constraint name prefix brings a trailing one. A
// kind or action outside the handled set ends in rk_throw with ERR_NODE_TEXT.
void put_constraint_name(SqlOut& o, const char* name) {
    if (!name) return;
    o << "CONSTRAINT ";
    put_name(o, name);
    o << " ";
}

// Writes nothing for an enabled constraint, as that is the state the text implies when no word is
// given.
void put_disabled(SqlOut& o, uint8_t enabled) {
    if (!enabled) o << " DISABLE";
}

// Takes one action code, already cut out of the packed field by print_fk. Zero has to be filtered
// out by the caller, which treats it as "no clause written".
const char* fk_action(uint32_t a) {
    switch (a) {
    case FK_RESTRICT: return "RESTRICT";
    case FK_CASCADE: return "CASCADE";
    case FK_SET_NULL: return "SET NULL";
    case FK_SET_DEFAULT: return "SET DEFAULT";
    default: rk_throw(LV_ERROR, ERR_NODE_TEXT);
    }
}

}  // namespace

void print_column_def(const Node* n, SqlOut& o) {
    const ColumnDef* c = as_a<ColumnDef>(n);
    put_name(o, c->name);
    o << " ";
    put_node(o, reinterpret_cast<const Node*>(c->type_name));
    if (c->serial) {
        o << " ";
        put_node(o, reinterpret_cast<const Node*>(c->serial));
    }
    // The space goes before each constraint, so an empty list leaves no stray blank after the
    // type.
    for (const List* l = c->constraints; l; l = l->next) {
        o << " ";
        put_node(o, static_cast<const Node*>(lfirst(l)));
    }
    if (c->comment) {
        o << " COMMENT ";
        put_string(o, c->comment);
    }
}

void print_serial(const Node* n, SqlOut& o) {
    const SerialDef* s = as_a<SerialDef>(n);
    o << "IDENTITY(";
    put_node(o, s->seed);
    o << ", ";
    put_node(o, s->increment);
    o << ")";
}

// The column forms of PRIMARY KEY and UNIQUE have no columns; a DEFAULT
// without expression was DEFAULT NULL.
void print_constraint(const Node* n, SqlOut& o) {
    const ConstraintDef* c = as_a<ConstraintDef>(n);
    put_constraint_name(o, c->name);
    // Cases that break go on to the DISABLE check below; the deferral cases return, as they are
    // written as bare words without a state.
    switch (c->kind) {
    case CONSTR_NULL: o << "NULL"; break;
    case CONSTR_NOT_NULL: o << "NOT NULL"; break;
    case CONSTR_DEFAULT:
        o << "DEFAULT ";
        if (c->expr) put_node(o, c->expr);
        else o << "NULL";
        break;
    case CONSTR_CHECK:
        o << "CHECK (";
        put_node(o, c->expr);
        o << ")";
        break;
    case CONSTR_PRIMARY:
    case CONSTR_UNIQUE:
        o << (c->kind == CONSTR_PRIMARY ? "PRIMARY KEY" : "UNIQUE");
        // The same two kinds serve both forms: with columns the row follows the keyword, without
        // them the keyword stands alone.
        if (c->columns) {
            o << " ";
            put_row(o, c->columns);
        }
        break;
    case CONSTR_DEFERRABLE: o << "DEFERRABLE"; return;
    case CONSTR_NOT_DEFERRABLE: o << "NOT DEFERRABLE"; return;
    case CONSTR_INITIALLY_DEFERRED: o << "INITIALLY DEFERRED"; return;
    case CONSTR_INITIALLY_IMMEDIATE: o << "INITIALLY IMMEDIATE"; return;
    default: rk_throw(LV_ERROR, ERR_NODE_TEXT);
    }
    put_disabled(o, c->enabled);
}

// The table form has key columns; the column form refers from its column.
void print_fk(const Node* n, SqlOut& o) {
    const FkConstraint* f = as_a<FkConstraint>(n);
    put_constraint_name(o, f->name);
    // Without key columns the text starts at REFERENCES, right after the optional constraint name.
    if (f->columns) {
        o << "FOREIGN KEY ";
        put_row(o, f->columns);
        o << " ";
    }
    o << "REFERENCES ";
    put_name(o, f->ref_table);
    if (f->ref_columns) {
        o << " ";
        put_row(o, f->ref_columns);
    }
    // A null match and the word "UNSPECIFIED" both mean that no MATCH clause is written; any other
    // value is copied out as it stands.
    if (f->match && strcmp(f->match, "UNSPECIFIED") != 0) o << " MATCH " << f->match;
    // Both actions share one field: the low four bits hold the delete action, the bits above them
    // the update action. With 0x21, fk_action gets 1 for ON DELETE and 2 for ON UPDATE; with 0x20
    // the low half is zero and ON DELETE is left out.
    if (f->actions & 0xF) o << " ON DELETE " << fk_action(f->actions & 0xF);
    if (f->actions >> 4) o << " ON UPDATE " << fk_action(f->actions >> 4);
    if (f->deferrable) o << " DEFERRABLE";
    if (f->initially_deferred) o << " INITIALLY DEFERRED";
    put_disabled(o, f->enabled);
}

void print_constraint_prop(const Node* n, SqlOut& o) {
    const ConstraintProp* p = as_a<ConstraintProp>(n);
    // A primary key is named by its keyword and a unique key by its column list; every other value
    // of which falls to the last branch and is found by constraint name.
    if (p->which == CONSTR_PRIMARY) {
        o << "PRIMARY KEY";
    } else if (p->which == CONSTR_UNIQUE) {
        o << "UNIQUE (";
        put_names(o, p->columns, ", ");
        o << ")";
    } else {
        o << "CONSTRAINT ";
        put_name(o, p->name);
    }
    // The order of the tail is fixed here: DISABLE, NOVALIDATE, EXCEPTIONS INTO, CASCADE.
    put_disabled(o, p->enabled);
    if (!p->validate) o << " NOVALIDATE";
    if (p->exceptions) {
        o << " EXCEPTIONS INTO ";
        put_name(o, p->exceptions);
    }
    if (p->cascade) o << " CASCADE";
}

void print_create_domain(const Node* n, SqlOut& o) {
    const CreateDomainStmt* d = as_a<CreateDomainStmt>(n);
    o << (d->global ? "CREATE GLOBAL DOMAIN " : "CREATE DOMAIN ");
    put_name(o, d->name);
    o << " AS ";
    put_node(o, reinterpret_cast<const Node*>(d->type_name));
    for (const List* l = d->constraints; l; l = l->next) {
        o << " ";
        put_node(o, static_cast<const Node*>(lfirst(l)));
    }
    if (d->comment) {
        o << " COMMENT ";
        put_string(o, d->comment);
    }
}

void print_alter_domain(const Node* n, SqlOut& o) {
    const AlterDomainStmt* a = as_a<AlterDomainStmt>(n);
    o << "ALTER DOMAIN ";
    put_name(o, a->domain);
    // Actions that return cannot take CASCADE, so a set cascade flag has no effect on them. Adding
    // a check and dropping a constraint break instead and reach the flag test after the switch.
    switch (a->action) {
    case DOM_SET_DEFAULT:
        o << " SET DEFAULT ";
        put_node(o, a->dflt);
        return;
    case DOM_DROP_DEFAULT: o << " DROP DEFAULT"; return;
    case DOM_SET_NOT_NULL: o << " SET NOT NULL"; return;
    case DOM_ALLOW_NULL: o << " DROP NOT NULL"; return;
    case DOM_ADD_CHECK:
        o << " ADD ";
        put_node(o, reinterpret_cast<const Node*>(a->check));
        break;
    case DOM_DROP_CONSTRAINT:
        o << " DROP CONSTRAINT ";
        put_name(o, a->constraint);
        break;
    case DOM_OWNER:
        o << " OWNER TO ";
        put_name(o, a->owner);
        return;
    default: rk_throw(LV_ERROR, ERR_NODE_TEXT);
    }
    if (a->cascade) o << " CASCADE";
}

void print_drop_domain(const Node* n, SqlOut& o) {
    const DropDomainStmt* d = as_a<DropDomainStmt>(n);
    o << "DROP DOMAIN ";
    put_name(o, d->domain);
    if (d->cascade) o << " CASCADE";
}

void print_comment(const Node* n, SqlOut& o) {
    const CommentStmt* c = as_a<CommentStmt>(n);
    // The words for the kind come from object_words, which throws on a kind it does not know.
    o << "COMMENT ON " << object_words(c->kind) << " ";
    put_name(o, c->name);
    o << " IS ";
    put_string(o, c->comment);
}

}  // namespace zv::sql
