#include "sql/analyze/an_ident.h"

#include <cstring>
#include <string>

#include "catalog/auth/auth_check.h"
#include "catalog/cache/cata_name.h"
#include "catalog/seq/cata_seq.h"
#include "catalog/schema/cata_schema.h"
#include "runtime/error.h"
#include "runtime/mem.h"
#include "sql/analyze/an_attr.h"
#include "sql/analyze/an_cata.h"
#include "sql/analyze/an_func.h"
#include "sql/analyze/an_names.h"
#include "sql/analyze/an_param.h"
#include "sql/analyze/an_tree.h"
#include "sql/analyze/an_udt.h"
#include "sql/nodes/node_text.h"
#include "types/type_table.h"

namespace zv::sql {

namespace {

// The audit event of an update of an object.
constexpr int32_t AUDIT_SEQ_NEXTVAL = 19;

int32_t current_db() { return static_cast<int32_t>(curr_thd()->db_id); }

[[noreturn]] void raise_expr_err(const Ident* chain) {
    rk_throw(LV_ERROR, EXPR_ERR, strof(reinterpret_cast<const Node*>(chain)));
}

// A select-list expression whose display name is name.
Expr* target_named(Query* q, const char* name) {
    for (List* l = q->targets; l; l = l->next) {
        Expr* e = as_expr(lfirst(l));
        if (e && cata_name_eq(get_expr_name(e), name)) return e;
    }
    return nullptr;
}

Expr* pseudo_column(Query* q, const char* name) {
    if (cata_name_eq(name, "ROWNUM")) {
        ExprRownum* r = make_node<ExprRownum>();
        r->name = const_cast<char*>("ROWNUM");
        r->ttype = SysTypeI4;
        q->uses_rownum = 1;
        return as_expr(r);
    }
    if (cata_name_eq(name, "LEVEL")) {
        ExprLevel* l = make_node<ExprLevel>();
        l->name = const_cast<char*>("LEVEL");
        l->ttype = SysTypeI4;
        return as_expr(l);
    }
    return nullptr;
}

void report(const Ident* part, const Expr* e, bool bare) {
    if (an_name_sink && e && is_a<ExprAttr>(e)) an_name_sink->column(an_name_sink, part, as_a<ExprAttr>(e), bare);
}

// A variable of the stored code whose embedded statement is analysed: a
// query parameter of the variable's type, listed once however often the
// statement reads it.
Expr* parse_proc_var(Query* q, const Ident* chain, const Node* ref = nullptr) {
    if (!an_proc_vars) return nullptr;
    const TType* type = nullptr;
    int32_t mod = -1;
    const int32_t ord =
        an_proc_vars->find(an_proc_vars, ref ? ref : reinterpret_cast<const Node*>(chain), chain, &type, &mod);
    if (ord < 0) return nullptr;
    ExprParam* e = make_node<ExprParam>();
    e->ttype = const_cast<TType*>(type ? type : SysTypeNull);
    e->typmod = mod;
    e->ordinal = ord;
    if (ord >= static_cast<int32_t>(top_query(q)->param_count)) add_parsed_param(q, e);
    return as_expr(e);
}

Expr* one_part(Query* q, const Ident* id) {
    if (!id->name) raise_expr_err(id);
    if (ExprAttr* a = parse_attr(q, current_db(), 0, nullptr, id->name)) {
        report(id, as_expr(a), true);
        return as_expr(a);
    }
    if (Expr* t = target_named(q, id->name)) return t;
    if (Expr* f = parse_sys_func(q, id)) return f;
    if (Expr* p = pseudo_column(q, id->name)) return p;
    if (Expr* f = parse_stored_func(q, id)) return f;
    if (Expr* e = parse_pqry_ident(q, id)) return e;
    return parse_proc_var(q, id);
}

bool is_call(const Ident* p) { return p && p->kind == IDENT_CALL; }

// cur.NEXTVAL or cur.CURRVAL of a sequence of the schema (0: as names
// resolve): a node that carries the sequence's id, the value taken when
// the statement runs. Taking a value needs the UPDATE right on the
// sequence, reading the session's last one the SELECT right. Null when
// next is no such word or cur no sequence.
Expr* parse_seq_val(int32_t db, int32_t schema, const Ident* cur, const Ident* next) {
    const bool take = cata_name_eq(next->name, "NEXTVAL");
    if (!take && !cata_name_eq(next->name, "CURRVAL")) return nullptr;
    const Sequence* s = open_sequence(db, schema, cur->name);
    if (!s) return nullptr;
    // Only an empty argument list may follow.
    if (const Ident* after = next->next; after && (!is_call(after) || after->args || after->next))
        rk_throw(LV_ERROR, ERR_SEQ_EXPR, strof(reinterpret_cast<const Node*>(after)));
    const Thd* thd = curr_thd();
    if (!sys_check_auth(db, thd->session, s->obj.obj_id, s->obj.schema_id, s->obj.owner_id, AOBJ_SEQUENCE,
                        take ? AUTH_UPDATE : AUTH_SELECT))
        rk_throw(LV_ERROR, ERR_NO_AUTH);
    // Taking a value changes the sequence: audited as an update of it.
    if (take)
        an_audit(AUDIT_SEQ_NEXTVAL, static_cast<uint32_t>(db), static_cast<uint32_t>(s->obj.schema_id),
                 static_cast<uint32_t>(s->obj.obj_id), s->obj.name, AOBJ_SEQUENCE, AUTH_UPDATE);
    if (an_seq_uses) an_seq_uses->push_back(s->obj.obj_id);
    ExprSeqVal* e = make_node<ExprSeqVal>();
    e->name = const_cast<char*>(take ? "NEXTVAL" : "CURRVAL");
    e->ttype = SysTypeI8;
    e->db_id = db;
    e->seq_id = s->obj.obj_id;
    e->next = take ? 1 : 0;
    const char* schema_name = get_schema_name(db, s->obj.schema_id);
    std::string full = std::string(schema_name ? schema_name : "") + "." + s->obj.name;
    e->seq_name = mc_strdup(curr_mem(), full.c_str());
    return as_expr(e);
}

std::string quoted(const char* name) {
    std::string buf(3 * std::strlen(name) + 3, '\0');
    return std_name(name, buf.data());
}

// rel.column.NEXTVAL of a serial column: the next value of the column's
// sequence, taken with the INSERT right on the table (the value is one an
// insert would take). ERR_NOT_SERIAL for a table's column without a
// sequence; null when rest is no NEXTVAL or the column no table's.
Expr* parse_serial_val(Expr* column, const Ident* rest) {
    if (!rest->name || !cata_name_eq(rest->name, "NEXTVAL") || !is_a<ExprAttr>(column)) return nullptr;
    const ExprAttr* a = as_a<ExprAttr>(column);
    if (!a->rel || !is_a<RTable>(a->rel) || a->attno < 0 || !as_a<RTable>(a->rel)->table) return nullptr;
    const Relation* rel = a->rel;
    const Table* t = as_a<RTable>(rel)->table;
    const AnColumn col = an_table_column(t, a->attno);
    const char* name = col.name ? col.name : "";
    if (col.serial_id <= 0) rk_throw(LV_ERROR, ERR_NOT_SERIAL, name);
    if (const Ident* after = rest->next; after && (!is_call(after) || after->args || after->next))
        rk_throw(LV_ERROR, ERR_SEQ_EXPR, strof(reinterpret_cast<const Node*>(after)));
    if (!an_table_auth(t, -1, AUTH_INSERT)) rk_throw(LV_ERROR, ERR_NO_AUTH);
    ExprSeqVal* e = make_node<ExprSeqVal>();
    e->name = const_cast<char*>("NEXTVAL");
    e->ttype = SysTypeI8;
    e->db_id = static_cast<int32_t>(rel->db_id);
    e->seq_id = col.serial_id;
    e->next = 1;
    // Printed as written, so that the text reads back to the same value.
    const std::string written = quoted(rel->alias ? rel->alias : rel->name ? rel->name : "") + "." + quoted(name);
    e->seq_name = mc_strdup(curr_mem(), written.c_str());
    return as_expr(e);
}

}  // namespace

thread_local AnNameSink* an_name_sink = nullptr;
thread_local AnProcVars* an_proc_vars = nullptr;
thread_local std::vector<int32_t>* an_seq_uses = nullptr;
thread_local std::vector<int32_t>* an_view_uses = nullptr;

Expr* parse_ident(Query* q, const Ident* chain) {
    clear_soft_error();
    if (chain->kind == IDENT_HOST_PARAM) {
        if (Expr* v = parse_proc_var(q, chain)) return v;
        if (!chain->next) return parse_param(q, chain);
        rk_throw(LV_ERROR, ERR_PARAM_VAR, strof(reinterpret_cast<const Node*>(chain)));
    }
    if (chain->kind == IDENT_LOCAL_VAR || chain->kind == IDENT_GLOBAL_VAR) {
        if (Expr* v = parse_proc_var(q, chain)) return v;
        raise_expr_err(chain);
    }
    if (!chain->next) return one_part(q, chain);
    // A name with arguments: a built-in, else a stored function (packages
    // and types come with the procedural language).
    if (is_call(chain->next)) {
        if (!chain->name) raise_expr_err(chain);
        if (chain->next->next) return nullptr;
        if (Expr* f = parse_sys_func(q, chain)) return f;
        // A member of a collection of the stored code: v(i).
        if (Expr* v = parse_proc_var(q, chain)) return v;
        if (Expr* f = parse_stored_func(q, chain)) return f;
        if (Expr* c = parse_udt_ctor(q, chain)) return c;
        // An element of a varray column: v(i).
        if (Expr* column = as_expr(parse_attr(q, current_db(), 0, nullptr, chain->name)))
            return parse_udt_member(q, column, chain->next);
        clear_soft_error();
        return nullptr;
    }
    // schema.name(arguments): a stored function or type of that schema.
    if (chain->next->next && is_call(chain->next->next) && !chain->next->next->next) {
        if (Expr* f = parse_stored_func(q, chain)) return f;
        if (Expr* c = parse_udt_ctor(q, chain)) return c;
    }
    const int32_t db = current_db();
    int32_t schema = 0;
    const Ident* cur = chain;
    int parts = 0;
    for (const Ident* p = chain; p; p = p->next) ++parts;
    // A leading schema before relation.column.
    if (parts >= 3 && !is_call(cur->next) && cur->name) {
        const int32_t id = get_schema_id(db, cur->name);
        if (id > 0) {
            schema = id;
            cur = cur->next;
        }
    }
    const Ident* next = cur->next;
    if (!cur->name || !next) raise_expr_err(chain);
    if (is_call(next)) return nullptr;

    if (!next->name) raise_expr_err(chain);
    Expr* column = as_expr(parse_attr(q, db, schema, cur->name, next->name));
    const Ident* rest = column ? next->next : nullptr;
    if (column) report(next, column, false);
    if (!column && !schema) {
        column = as_expr(parse_attr(q, db, 0, nullptr, cur->name));
        rest = next;
        report(cur, column, false);
    }
    if (!column) {
        if (Expr* v = parse_seq_val(db, schema, cur, next)) return v;
        // A package's public variable reads as a function without
        // arguments (before enclosing queries, as a one-part name's
        // stored function does).
        if (!rest || !next->next) {
            if (Expr* f = parse_stored_func(q, chain)) return f;
        }
        // The relation or column may be an enclosing query's.
        if (Expr* above = parse_pqry_ident(q, chain)) return above;
        return parse_proc_var(q, chain);
    }
    // Attributes and elements of a column of a stored type; a column of a
    // built-in type has none, and may only be a serial column's NEXTVAL.
    if (!rest) return column;
    if (Expr* m = parse_udt_member(q, column, rest)) return m;
    if (Expr* v = parse_serial_val(column, rest)) return v;
    raise_expr_err(chain);
}

Expr* parse_pqry_ident(Query* q, const Ident* chain) {
    if (!q->parent) return nullptr;
    Expr* e = parse_ident(q->parent, chain);
    if (e) pick_above_qry(q, e);
    return e;
}

Expr* parse_qualified_attr(Query* q, const Attr* a) {
    // r, s.r or x.s.r (the first part unused); more parts name nothing.
    List* parts = nullptr;
    char* copy = mc_strdup(curr_mem(), a->name ? a->name : "");
    parts = lappend(parts, copy);
    for (char* p = copy; *p; ++p)
        if (*p == '.') {
            *p = 0;
            parts = lappend(parts, p + 1);
        }
    const int n = length(parts);
    if (n > 3) rk_throw(LV_ERROR, OBJ_NAME_ERR, static_cast<const char*>(nth(0, parts)));
    const char* rel = static_cast<const char*>(nth(n - 1, parts));
    int32_t schema = 0;
    if (n >= 2) {
        const char* s = static_cast<const char*>(nth(n - 2, parts));
        schema = get_schema_id(current_db(), s);
        if (schema < 1) rk_throw(LV_ERROR, SCHEMA_NOT_EXIST, s);
    }
    const char* column = a->cols ? static_cast<const char*>(lfirst(a->cols)) : "";
    Expr* e = as_expr(parse_attr(q, current_db(), schema, rel, column));
    if (!e) {
        e = as_expr(pqry_parse_attr(q->parent, current_db(), schema, rel, column));
        if (e) pick_above_qry(q, e);
    }
    if (e) return e;
    if (an_proc_vars && n == 1 && a->cols && !a->cols->next) {
        // rec.field of the stored code whose statement this is.
        Ident* field = make_node<Ident>();
        field->name = const_cast<char*>(column);
        Ident* head = make_node<Ident>();
        head->name = const_cast<char*>(rel);
        head->next = field;
        if (Expr* v = parse_proc_var(q, head, reinterpret_cast<const Node*>(a))) return v;
    }
    if (!soft_error_pending()) rk_throw(LV_ERROR, ERR_FIELD_NO_EXIST, column);
    rk_throw(LV_RERAISE, NO_ERR);
}

}  // namespace zv::sql
