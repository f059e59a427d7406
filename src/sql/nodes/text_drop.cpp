// SQL text of DropStmt: the object words of its kind, the name and the
// options the kind takes.
#include "runtime/error.h"
#include "sql/nodes/node_text.h"

namespace zv::sql {

namespace {

// A kind outside these cases raises ERR_NODE_TEXT, so a new DROP_* value needs its words here
// before such a statement can be written.
const char* drop_words(int32_t kind) {
    switch (kind) {
    case DROP_DATABASE: return "DATABASE";
    case DROP_TABLESPACE: return "TABLESPACE";
    case DROP_SCHEMA: return "SCHEMA";
    case DROP_TABLE: return "TABLE";
    case DROP_SEQUENCE: return "SEQUENCE";
    case DROP_VIEW: return "VIEW";
    case DROP_PROCEDURE: return "PROCEDURE";
    case DROP_INDEX: return "INDEX";
    case DROP_TRIGGER: return "TRIGGER";
    case DROP_TYPE: return "TYPE";
    case DROP_USER: return "USER";
    case DROP_ROLE: return "ROLE";
    case DROP_LINK: return "DATABASE LINK";
    case DROP_SYNONYM: return "SYNONYM";
    case DROP_PUBLIC_SYNONYM: return "PUBLIC SYNONYM";
    case DROP_MVIEW: return "MATERIALIZED VIEW";
    case DROP_REPLICATION: return "REPLICATION";
    case DROP_POLICY: return "POLICY";
    case DROP_PACKAGE: return "PACKAGE";
    default: rk_throw(LV_ERROR, ERR_NODE_TEXT);
    }
}

}  // namespace

// CASCADE comes before the KEEP words. Neither option is checked against the kind, so the record
// must carry just the options that its kind takes.
void print_drop(const Node* n, SqlOut& o) {
    const DropStmt* d = as_a<DropStmt>(n);
    o << "DROP " << drop_words(d->kind) << " ";
    put_name(o, d->name);
    if (d->cascade) o << " CASCADE";
    // The object of KEEP depends on the kind: a user u gives DROP USER u KEEP OBJECT, while any
    // other kind with the field set gets KEEP TABLE.
    if (d->keep) o << (d->kind == DROP_USER ? " KEEP OBJECT" : " KEEP TABLE");
}

}  // namespace zv::sql
