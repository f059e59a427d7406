// Text of analysed records for messages: the query, its relations and its
// typed expressions, written by the rules of the raw ones where they exist.
#include <cstdio>
#include <cstring>
#include <string>

#include "runtime/error.h"
#include "runtime/setup.h"
#include "sql/nodes/node_text.h"
#include "types/numeric.h"
#include "types/type_var.h"
#include "types/type_conver.h"
#include "types/type_text.h"
#include "catalog/schema/cata_schema.h"
#include "catalog/type/cata_type.h"

namespace zv::sql {

namespace {

void put_expr(SqlOut& o, const void* e) { put_node(o, static_cast<const Node*>(e)); }

void put_binary(SqlOut& o, const Node* l, const char* op, const Node* r) {
    if (l) {
        o << "(";
        put_node(o, l);
        o << ")";
    }
    o << op << "(";
    put_node(o, r);
    o << ")";
}

void put_column_names(SqlOut& o, const Relation* r) {
    o << "(";
    for (int i = 0; i < r->ncols; ++i) {
        if (i) o << ",";
        put_name(o, r->names[i]);
    }
    o << ")";
}

bool names_differ(const char* a, const char* b) {
    if (!g_cata_fold_case) return std::strcmp(a, b) != 0;
    for (; *a && *b; ++a, ++b) {
        const char x = *a >= 'A' && *a <= 'Z' ? static_cast<char>(*a - 'A' + 'a') : *a;
        const char y = *b >= 'A' && *b <= 'Z' ? static_cast<char>(*b - 'A' + 'a') : *b;
        if (x != y) return true;
    }
    return *a != *b;
}

// A type name as CAST takes it, with the modifier where it has one.
void put_type_name(SqlOut& o, const TType* t, int32_t mod) {
    o << get_type_full_name(t);
    if (mod < 1) return;
    if (t->type_id == TypeID::Numeric) o << "(" << (mod >> 16) << "," << (mod & 0xFFFF) << ")";
    else if (t->type_id == TypeID::Char || t->type_id == TypeID::Binary) o << "(" << mod << ")";
}

// The type a literal written by put_literal is read back as: integers by
// their size (a negative one, written with a minus sign, is INTEGER).
TypeID literal_type(const ExprConst* c) {
    const TypeID id = c->ttype ? c->ttype->type_id : TypeID::None;
    if (var_is_null(&c->value)) return TypeID::Null;
    int64_t v;
    switch (id) {
    case TypeID::TinyInt: v = var_get<int8_t>(&c->value); break;
    case TypeID::SmallInt: v = var_get<int16_t>(&c->value); break;
    case TypeID::Integer: v = var_get<int32_t>(&c->value); break;
    case TypeID::Numeric:
        // Without a fraction the text reads back as an integer.
        return dec_scale(reinterpret_cast<const Decimal*>(var_data(&c->value))) ? id : TypeID::Integer;
    case TypeID::Bool:
    case TypeID::Binary:
    case TypeID::Char: return id;
    default: return TypeID::Char;
    }
    // The lexer reads more than nine digits as a NUMERIC literal.
    if (v > 999999999 || v < -999999999) return TypeID::Numeric;
    if (v < 0) return TypeID::Integer;
    return v <= 127 ? TypeID::TinyInt : v <= 32767 ? TypeID::SmallInt : TypeID::Integer;
}

// The value as a literal: numbers as numbers, other values as the string
// of their text.
void put_literal(SqlOut& o, const ExprConst* c) {
    const ZVVar* v = &c->value;
    if (var_is_null(v)) {
        o << " NULL ";
        return;
    }
    char buf[NUMERIC_STR_SIZE];
    switch (c->ttype->type_id) {
    // The unknown truth value has no literal: a comparison that folds to it.
    case TypeID::Bool: o << (var_get<int8_t>(v) < 0 ? "( NULL = 1)" : var_truth(v) ? "TRUE" : "FALSE"); return;
    case TypeID::TinyInt: o << var_get<int8_t>(v); return;
    case TypeID::SmallInt: o << var_get<int16_t>(v); return;
    case TypeID::Integer: o << var_get<int32_t>(v); return;
    case TypeID::Numeric: {
        const Decimal* d = reinterpret_cast<const Decimal*>(var_data(v));
        numeric2str(d, static_cast<int32_t>(var_len(v)), buf);
        o << buf;
        // Trailing zeros of the fraction are part of the value's scale.
        const char* dot = std::strchr(buf, '.');
        for (int k = dot ? static_cast<int>(std::strlen(dot + 1)) : 0; k < dec_scale(d); ++k) o << (dot || k ? "0" : ".0");
        return;
    }
    case TypeID::Binary: {
        static const char hex[] = "0123456789ABCDEF";
        o << "X'";
        const unsigned char* b = reinterpret_cast<const unsigned char*>(var_data(v));
        for (uint32_t i = 0; i < var_len(v); ++i) {
            const char pair[3] = {hex[b[i] >> 4], hex[b[i] & 15], 0};
            o << pair;
        }
        o << "'";
        return;
    }
    default: break;
    }
    ZVVar src{}, text{};
    var_head_copy(&src, v);
    if (c->ttype->type_id == TypeID::Double || c->ttype->type_id == TypeID::Float) {
        // Enough digits to read back the same value (the conversion to
        // text shows fewer).
        const bool dbl = c->ttype->type_id == TypeID::Double;
        std::snprintf(buf, sizeof buf, dbl ? "%.17g" : "%.9g",
                      dbl ? var_get<double>(v) : static_cast<double>(var_get<float>(v)));
        SetStrVar(&text, buf, static_cast<uint32_t>(std::strlen(buf)));
    } else if (c->ttype->type_id != TypeID::Char && !convert_data(&src, c->ttype->type_id, &text, TypeID::Char, -1) &&
               !write_own_text(&src, c->ttype->type_id, &text)) {
        rk_throw(LV_ERROR, ERR_NODE_TEXT);
    }
    const ZVVar* t = c->ttype->type_id == TypeID::Char ? v : &text;
    const uint32_t len = var_len(t);
    char* s = static_cast<char*>(mc_alloc(curr_mem(), len + 1));
    std::memcpy(s, var_data(t), len);
    s[len] = 0;
    put_string(o, s);
}

}  // namespace

// A cast written out, so that an explicit one comes back; an implicit one
// reads back as the same conversion.
void print_expr_cast(const Node* n, SqlOut& o) {
    const ExprCast* c = as_a<ExprCast>(n);
    o << "CAST(";
    put_expr(o, c->arg);
    o << " AS ";
    put_type_name(o, c->ttype, c->typmod);
    o << ")";
}

// A column qualified by the name its relation is visible under, so that
// the text names the same column among several relations.
void print_expr_attr(const Node* n, SqlOut& o) {
    const ExprAttr* a = as_a<ExprAttr>(n);
    const Relation* r = a->rel;
    // A column of a join without a name is written as the member's column
    // it stands for (a bare name may be ambiguous there).
    if (!a->name && r && !r->alias && !r->name && a->attno >= 0 && a->attno < r->ncols && r->columns[a->attno] &&
        is_a<ExprAttr>(r->columns[a->attno]->expr)) {
        put_expr(o, r->columns[a->attno]->expr);
        return;
    }
    const char* rel = r ? (r->alias ? r->alias : r->name) : nullptr;
    const char* col = a->name ? a->name : a->colname ? a->colname : "";
    if (!rel || a->name) {
        o << col;
        return;
    }
    put_name(o, rel);
    o << ".";
    put_name(o, col);
}

// A constant as its literal, in a CAST when the literal alone would be read
// as another type. (A NUMERIC value keeps its scale through the cast.)
void print_expr_const(const Node* n, SqlOut& o) {
    const ExprConst* c = as_a<ExprConst>(n);
    const TypeID id = c->ttype ? c->ttype->type_id : TypeID::None;
    if (id == TypeID::None && !var_is_null(&c->value)) rk_throw(LV_ERROR, ERR_NODE_TEXT);
    if (id == TypeID::None || id == TypeID::Null || literal_type(c) == id) {
        put_literal(o, c);
        return;
    }
    o << "CAST(";
    put_literal(o, c);
    o << " AS ";
    if (id == TypeID::Numeric)
        o << "NUMERIC(38," << dec_scale(reinterpret_cast<const Decimal*>(var_data(&c->value))) << ")";
    else
        put_type_name(o, c->ttype, c->typmod);
    o << ")";
}

// ROWNUM and LEVEL by their words.
void print_expr_pseudo(const Node* n, SqlOut& o) { o << (tag_of(n) == 215 ? " ROWNUM " : " LEVEL "); }

void print_expr_call(const Node* n, SqlOut& o) {
    const ExprCall* c = as_a<ExprCall>(n);
    put_name(o, c->routine_name ? c->routine_name : "");
    o << "(";
    put_list(o, c->args, ",");
    o << ")";
}

void print_expr_op(const Node* n, SqlOut& o) {
    const ExprOp* e = as_a<ExprOp>(n);
    put_binary(o, e->lexpr, e->opname, e->rexpr);
}

void print_expr_bool(const Node* n, SqlOut& o) {
    const ExprBool* b = as_a<ExprBool>(n);
    if (tag_of(n) == 227) {
        o << " NOT(";
        put_node(o, b->rexpr);
        o << ")";
        return;
    }
    o << "(";
    put_node(o, b->lexpr);
    o << (tag_of(n) == 225 ? " ) AND (" : ")OR(");
    put_node(o, b->rexpr);
    o << ")";
}

void print_expr_minmax(const Node* n, SqlOut& o) {
    const ExprMinMax* m = as_a<ExprMinMax>(n);
    o << (tag_of(n) == 228 ? "MAX(" : "MIN(");
    put_node(o, m->lexpr);
    o << ",";
    put_node(o, m->rexpr);
    o << ")";
}

void print_expr_least(const Node* n, SqlOut& o) {
    o << (tag_of(n) == 230 ? " LEAST (" : " GREATEST (");
    put_list(o, as_a<ExprLeast>(n)->args, ",");
    o << ")";
}

// An aggregate as written: f(*), f(DISTINCT x) or f(x).
void print_expr_aggr(const Node* n, SqlOut& o) {
    const ExprAggrRef* r = as_a<ExprAggrRef>(n);
    o << (r->aggr && r->aggr->aggre ? r->aggr->aggre->name : "") << "(";
    if (r->aggr && r->aggr->star) {
        o << "*";
    } else if (r->aggr) {
        if (r->aggr->distinct) o << "DISTINCT ";
        put_node(o, r->aggr->arg);
    }
    o << ") ";
    if (r->name) o << " AS " << r->name;
}

void print_expr_sublink(const Node* n, SqlOut& o) {
    const ExprSubLink* s = as_a<ExprSubLink>(n);
    const Node* q = reinterpret_cast<const Node*>(s->query);
    switch (s->kind) {
    case SUBLINK_EXISTS:
    case SUBLINK_NOT_EXISTS:
        o << (s->kind == SUBLINK_EXISTS ? " EXISTS (" : " NOT EXISTS (");
        put_node(o, q);
        o << ")";
        return;
    case SUBLINK_SCALAR:
        // A name is the select list's to write.
        o << "(";
        put_node(o, q);
        o << ")";
        return;
    case SUBLINK_UNIQUE:
        o << " (UNIQUE (";
        put_node(o, q);
        o << "))";
        return;
    default: break;
    }
    // The whole test in parentheses: a comparison is no select-list item
    // of its own.
    static const char* const cmps[] = {"", "=", ">", "<", ">=", "<=", "<>"};
    o << "((";
    put_list(o, s->lefts, ",");
    o << ") ";
    if (s->kind == SUBLINK_MATCH) {
        o << "MATCH";
        if (s->match_type & 0x10000) o << " UNIQUE";
        if ((s->match_type & 3) == 1) o << " PARTIAL";
        if ((s->match_type & 3) == 2) o << " FULL";
        o << " (";
    } else {
        o << (s->cmp >= 1 && s->cmp <= 6 ? cmps[s->cmp] : "");
        o << (s->kind == SUBLINK_ALL ? " ALL (" : s->kind == SUBLINK_ANY ? " ANY (" : " (");
    }
    put_node(o, q);
    o << "))";
}

void print_expr_case(const Node* n, SqlOut& o) {
    const ExprCase* c = as_a<ExprCase>(n);
    o << " CASE ";
    put_list(o, c->arms, "");
    if (c->defresult) {
        o << " ELSE ";
        put_node(o, c->defresult);
    }
    o << " END ";
}

void print_expr_when(const Node* n, SqlOut& o) {
    const ExprWhen* w = as_a<ExprWhen>(n);
    o << " WHEN ";
    put_node(o, w->cond);
    o << " THEN ";
    put_node(o, w->result);
}

// NVL(x, if null) and NVL2(x, if not null, if null), in written order.
void print_expr_nvl(const Node* n, SqlOut& o) {
    const ExprNvl* v = as_a<ExprNvl>(n);
    o << (v->if_notnull ? " NVL2( " : " NVL( ");
    put_node(o, v->expr);
    o << ",";
    if (v->if_notnull) {
        put_node(o, v->if_notnull);
        o << ",";
    }
    put_node(o, v->if_null);
    o << ")";
}

void print_expr_nulltest(const Node* n, SqlOut& o) {
    put_node(o, as_a<ExprNullTest>(n)->arg);
    o << (tag_of(n) == 237 ? " ISNULL " : " NOTNULL ");
}

void print_expr_seqval(const Node* n, SqlOut& o) {
    const auto* s = as_a<ExprSeqVal>(n);
    o << " " << (s->seq_name ? s->seq_name : "") << (s->next ? ".NEXTVAL " : ".CURRVAL ");
}

// A named parameter by its name, any other by its number, so that a "?"
// reads back as the same parameter.
void print_expr_param(const Node* n, SqlOut& o) {
    const ExprParam* p = as_a<ExprParam>(n);
    o << ":";
    if (p->name) put_name(o, p->name);
    else o << p->ordinal + 1;
}

void print_expr_procvar(const Node* n, SqlOut& o) { o << (as_a<ExprProcVar>(n)->name ? as_a<ExprProcVar>(n)->name : ""); }

void print_expr_in(const Node* n, SqlOut& o) {
    const ExprIn* in = as_a<ExprIn>(n);
    put_node(o, in->expr);
    o << (in->is_not ? " NOT IN (" : " IN (");
    put_list(o, in->items, ",");
    o << ") ";
}

void print_rtable(const Node* n, SqlOut& o) {
    const RTable* t = as_a<RTable>(n);
    // A table of another schema than the session's keeps its schema.
    const char* schema = nullptr;
    if (t->schema_id && t->schema_id != curr_thd()->schema_id) schema = get_schema_name(static_cast<int32_t>(t->db_id), static_cast<int32_t>(t->schema_id));
    if (schema) {
        put_name(o, schema);
        o << ".";
    }
    put_name(o, t->name ? t->name : "");
    const Relation* r = reinterpret_cast<const Relation*>(t);
    bool renamed = false;
    for (int i = 0; i < r->ncols && !renamed; ++i) renamed = r->names[i] != r->base_names[i];
    if (t->alias && t->name && (renamed || names_differ(t->alias, t->name))) {
        o << " AS ";
        put_name(o, t->alias);
        if (renamed) put_column_names(o, r);
    }
}

// USING or NATURAL joins lead with their merged columns: flagged, or for a
// full join the CASE that picks the one not null.
int merged_count(const Relation* r) {
    int n = 0;
    while (n < r->ncols && (r->columns[n]->merged || is_a<ExprCase>(r->columns[n]->expr))) ++n;
    return n;
}

void print_rsubjoin(const Node* n, SqlOut& o) {
    const RSubJoin* j = as_a<RSubJoin>(n);
    const Relation* r = reinterpret_cast<const Relation*>(j);
    static const char* const kinds[] = {" INNER JOIN ", " LEFT JOIN ", " FULL JOIN ", " RIGHT JOIN ", " UNION JOIN "};
    const int merged = merged_count(r);
    o << "(";
    put_node(o, reinterpret_cast<const Node*>(j->left));
    if (j->natural) o << " NATURAL";
    if (j->jtype <= JOIN_UNION) o << kinds[j->jtype];
    put_node(o, reinterpret_cast<const Node*>(j->right));
    if (!j->natural && merged) {
        // The merged columns keep the left names (the right ones in a
        // right join): the names written in USING.
        o << " USING (";
        for (int i = 0; i < merged; ++i) {
            if (i) o << ",";
            put_name(o, r->names[i]);
        }
        o << ")";
    } else if (!j->natural && j->join_cond) {
        o << " ON ";
        put_node(o, j->join_cond);
    }
    o << ")";
    if (j->alias && j->alias[0] != '?' && j->ncols > 0) {
        o << " AS ";
        put_name(o, j->alias);
        put_column_names(o, r);
    }
}

void print_rsubqry(const Node* n, SqlOut& o) {
    const RSubQry* q = as_a<RSubQry>(n);
    o << "(";
    put_node(o, reinterpret_cast<const Node*>(q->query));
    o << ")";
    if (q->alias && q->alias[0] != '<' && q->ncols > 0) {
        o << "as ";
        put_name(o, q->alias);
        put_column_names(o, reinterpret_cast<const Relation*>(q));
    }
}

// Each input in parentheses: a branch is a sub-query, a nested operation
// keeps its own grouping.
void print_rsetop(const Node* n, SqlOut& o) {
    static const char* const words[] = {"", ")UNION(", ")INTERSECT(", ")EXCEPT("};
    static const char* const all_words[] = {"", ")UNION ALL(", ")INTERSECT ALL(", ")EXCEPT ALL("};
    const RSetOp* s = as_a<RSetOp>(n);
    o << "(";
    put_node(o, reinterpret_cast<const Node*>(s->left));
    if (s->op >= 1 && s->op <= 3) o << (s->all ? all_words[s->op] : words[s->op]);
    put_node(o, reinterpret_cast<const Node*>(s->right));
    o << ")";
}

void print_set_item(const Node* n, SqlOut& o) {
    const SetItem* s = as_a<SetItem>(n);
    put_node(o, reinterpret_cast<const Node*>(s->target));
    o << "=";
    if (s->value) put_node(o, s->value);
    else o << " DEFAULT ";
}

void print_aggr_item(const Node* n, SqlOut& o) { put_node(o, as_a<AggrItem>(n)->arg); }

namespace {

void put_rows_bound(SqlOut& o, int32_t v) {
    if (v == -2147483647) o << "UNBOUNDED PRECEDING";
    else if (v == 2147483647) o << "UNBOUNDED FOLLOWING";
    else if (v == 0) o << "CURRENT ROW";
    else if (v < 0) o << -v << " PRECEDING";
    else o << v << " FOLLOWING";
}

// A RANGE bound holds a PRECEDING value negated.
void put_range_bound(SqlOut& o, const Node* c) {
    if (!c) return;
    const char* t = strof(c);
    while (*t == ' ' || *t == '(') ++t;
    if (*t == '-') {
        std::string v(t + 1);
        while (!v.empty() && (v.back() == ' ' || v.back() == ')')) v.pop_back();
        o << v.c_str() << " PRECEDING";
    } else {
        put_node(o, c);
        o << " FOLLOWING";
    }
}

}  // namespace

void print_expr_window(const Node* n, SqlOut& o) {
    const ExprWindow* w = as_a<ExprWindow>(n);
    put_name(o, w->name ? w->name : "");
    o << "(";
    if (w->distinct) o << "DISTINCT ";
    if (w->kind == 4) o << w->buckets;
    if (w->arg) put_node(o, w->arg);
    if (w->kind == 5 || w->kind == 6) {
        if (w->offset != 1 || w->default_value) o << "," << w->offset;
        if (w->default_value) {
            o << ",";
            put_node(o, reinterpret_cast<const Node*>(w->default_value));
        }
    }
    o << ") OVER (";
    if (w->partition) {
        o << "PARTITION BY ";
        put_list(o, w->partition, ",");
        o << " ";
    }
    if (w->order) {
        o << "ORDER BY ";
        put_list(o, w->order, ",");
        o << " ";
    }
    if (w->range_start || w->range_end) {
        o << "RANGE BETWEEN ";
        put_range_bound(o, reinterpret_cast<const Node*>(w->range_start));
        o << " AND ";
        put_range_bound(o, reinterpret_cast<const Node*>(w->range_end));
    } else {
        const bool running = w->kind >= 7 && w->order;
        if (w->frame_start != -2147483647 || w->frame_end != (running ? 0 : 2147483647)) {
            o << "ROWS BETWEEN ";
            put_rows_bound(o, w->frame_start);
            o << " AND ";
            put_rows_bound(o, w->frame_end);
        }
    }
    o << ")";
}

void print_order_item(const Node* n, SqlOut& o) {
    put_node(o, as_a<OrderItem>(n)->expr);
    if (as_a<OrderItem>(n)->direction < 0) o << " DESC";
}

// Expressions of a list with DEFAULT for an absent one.
void put_values(SqlOut& o, const List* l) {
    for (const List* c = l; c; c = c->next) {
        if (c != l) o << ",";
        if (lfirst(c)) put_node(o, static_cast<const Node*>(lfirst(c)));
        else o << " DEFAULT ";
    }
}

// A run of rows of literals as the rows of put_dml (first: the first of
// the list).
void put_const_rows(SqlOut& o, const ConstRowVals* r, bool first) {
    for (int32_t i = 0; i < r->count; ++i) {
        if (r->width <= 0 || i % r->width == 0) o << (i ? "),(" : first ? " VALUES (" : ",(");
        else o << ",";
        put_node(o, reinterpret_cast<const Node*>(&r->consts[i]));
    }
    if (r->count) o << ")";
}

// The FROM relations of q but the targets at its end (those the analysis
// appended because FROM did not name them).
void put_other_relations(SqlOut& o, const Query* q, const List* targets, const Relation* target) {
    const int n = length(q->from_list);
    int keep = n;
    while (keep > 0) {
        Relation* r = static_cast<Relation*>(nth(keep - 1, q->from_list));
        if (r != target && !member(r, const_cast<List*>(targets))) break;
        --keep;
    }
    int i = 0;
    for (const List* l = q->from_list; l && i < keep; l = l->next, ++i) {
        o << (i ? "," : " FROM ");
        put_node(o, static_cast<const Node*>(lfirst(l)));
    }
}

void put_dml(SqlOut& o, const Query* q) {
    switch (q->kind) {
    case QUERY_INSERT:
        o << "INSERT INTO ";
        put_node(o, reinterpret_cast<const Node*>(q->target_rel));
        if (q->insert_cols) {
            o << "(";
            put_names(o, q->insert_cols, ",");
            o << ")";
        }
        if (q->insert_query) {
            o << " ";
            put_node(o, reinterpret_cast<const Node*>(q->insert_query));
        }
        for (const List* l = q->values_rows; l; l = l->next) {
            const Node* row = static_cast<const Node*>(lfirst(l));
            if (is_a<ConstRowVals>(row)) {
                put_const_rows(o, as_a<ConstRowVals>(row), l == q->values_rows);
                continue;
            }
            o << (l == q->values_rows ? " VALUES (" : ",(");
            put_values(o, reinterpret_cast<const List*>(row));
            o << ")";
        }
        break;
    case QUERY_UPDATE:
        o << "UPDATE ";
        put_list(o, q->update_rels, ",");
        o << " SET ";
        put_list(o, q->set_items, ",");
        put_other_relations(o, q, q->update_rels, nullptr);
        break;
    case QUERY_DELETE:
        o << "DELETE FROM ";
        put_node(o, reinterpret_cast<const Node*>(q->target_rel));
        put_other_relations(o, q, nullptr, q->target_rel);
        break;
    default: return;
    }
    if (q->where) {
        o << " WHERE ";
        put_node(o, q->where);
    }
    if (q->returning) {
        o << " RETURNING ";
        put_list(o, q->returning, ",");
    }
}

// A grouping structure: GroupRefs stand for their keys, the constructs
// enclose their items.
void put_grouping(SqlOut& o, const Query* q, const List* items) {
    for (const List* l = items; l; l = l->next) {
        if (l != items) o << ",";
        const Node* n = static_cast<const Node*>(lfirst(l));
        if (is_a<GroupRef>(n)) {
            put_node(o, static_cast<const Node*>(nth(as_a<GroupRef>(n)->index, const_cast<List*>(q->group_keys))));
            continue;
        }
        const GroupItem* g = as_a<GroupItem>(n);
        static const char* const words[] = {"", "ROLLUP(", "CUBE(", "GROUPING SETS(", "("};
        o << (g->kind <= GROUP_SET ? words[g->kind] : "(");
        put_grouping(o, q, g->items);
        o << ")";
    }
}

// A comparison or a logical operation is no select-list item of its own
// unless it stands in parentheses.
static bool is_condition_target(const Expr* e) {
    return !is_a<ExprAttr>(e) && e->ttype && e->ttype->type_id == TypeID::Bool;
}

void print_query(const Node* n, SqlOut& o) {
    const Query* q = as_a<Query>(n);
    if (q->setop) {
        put_node(o, reinterpret_cast<const Node*>(q->setop));
        // The whole result's order: a result column by its position (its
        // name may be no name at all), anything else as an expression over
        // the bare column names.
        for (const List* l = q->order_items; l; l = l->next) {
            const OrderItem* it = as_a<OrderItem>(static_cast<const Node*>(lfirst(l)));
            int pos = 1;
            const List* t = q->targets;
            for (; t && static_cast<const void*>(lfirst(t)) != it->expr; t = t->next) ++pos;
            o << (l == q->order_items ? " ORDER BY " : ",");
            if (t) o << pos;
            else put_node(o, it->expr);
            if (it->direction < 0) o << " DESC";
        }
        if (q->limit >= 0) o << " LIMIT " << q->limit;
        if (q->offset > 0) o << " OFFSET " << q->offset;
        return;
    }
    if (q->kind != QUERY_SELECT) {
        put_dml(o, q);
        return;
    }
    o << "SELECT ";
    if (q->distinct) o << " DISTINCT ";
    for (const List* l = q->targets; l; l = l->next) {
        if (l != q->targets) o << ",";
        const Expr* e = static_cast<const Expr*>(lfirst(l));
        if (!e) {
            o << " DEFAULT ";
            continue;
        }
        if (is_a<ExprAttr>(e) && e->name) {
            // The column itself, then its name.
            ExprAttr bare = *as_a<ExprAttr>(e);
            bare.name = nullptr;
            put_node(o, reinterpret_cast<const Node*>(&bare));
        } else if (is_condition_target(e)) {
            o << "(";
            put_node(o, reinterpret_cast<const Node*>(e));
            o << ")";
        } else {
            put_node(o, reinterpret_cast<const Node*>(e));
        }
        if (e->name) {
            o << " AS ";
            put_name(o, e->name);
        }
    }
    if (q->from_list) {
        o << " FROM ";
        put_list(o, q->from_list, ",");
    }
    if (q->where) {
        o << " WHERE ";
        put_node(o, q->where);
    }
    if (const ConnectByClause* c = q->connect_by) {
        if (c->start_with) {
            o << " START WITH ";
            put_expr(o, c->start_with);
        }
        o << " CONNECT BY " << (c->prior == PRIOR_LEFT ? "PRIOR " : "");
        put_expr(o, c->left);
        o << " = " << (c->prior == PRIOR_RIGHT ? "PRIOR " : "");
        put_expr(o, c->right);
    }
    if (q->grouping) {
        o << " GROUP BY ";
        put_grouping(o, q, q->grouping);
    } else if (q->group_keys) {
        o << " GROUP BY ";
        put_list(o, q->group_keys, ",");
    }
    if (q->having) {
        o << " HAVING ";
        put_node(o, q->having);
    }
    if (q->order_items) {
        o << " ORDER BY ";
        put_list(o, q->order_items, ",");
    }
    if (q->limit >= 0) o << " LIMIT " << q->limit;
    if (q->offset > 0) o << " OFFSET " << q->offset;
}

}  // namespace zv::sql
