// The analysis fixture without a test framework (the tests and the
// analysis fuzzer share it): a SELECT over a FROM list of two tables made
// as the FROM analysis makes them, a dump of an analysed expression that
// shows what the analysis decided (types, modifiers, values, conversions),
// and the comparison of a tree with its text analysed again.
#pragma once

#include <cstdio>
#include <initializer_list>
#include <string>

#include "catalog/registry_start.h"
#include "sql/analyze/an_expr.h"
#include "sql/analyze/an_tree.h"
#include "sql/nodes/node_ops.h"
#include "catalog/registry/ag_registry.h"
#include "types/type_conver.h"
#include "types/type_text.h"
#include "types/type_table.h"

using namespace zv::sql;

namespace an_test {

// The dump of a sub-link's query, set by a test that dumps whole queries;
// without it a sub-link shows its node text.
inline std::string (*g_dump_subquery)(const Query*) = nullptr;

// Type and modifier: NUMERIC(p,s), other types T(m), no modifier T.
inline std::string type_text(const TType* t, int32_t mod) {
    std::string s = t ? t->name : "?";
    if (t && t->type_id == TypeID::Numeric && mod > 0)
        return s + "(" + std::to_string(mod >> 16) + "," + std::to_string(mod & 0xFFFF) + ")";
    if (mod) s += "(" + std::to_string(mod) + ")";
    return s;
}

// A constant's value: BOOLEAN as TRUE, FALSE or UNKNOWN, CHAR quoted, others
// through their conversion to CHAR.
inline std::string value_text(const ExprConst* c) {
    if (var_is_null(&c->value)) return "NULL";
    const TypeID id = c->ttype->type_id;
    if (id == TypeID::Bool) {
        const int t = const_truth(c);
        return t < 0 ? "UNKNOWN" : t ? "TRUE" : "FALSE";
    }
    if (id == TypeID::Char) return "'" + std::string(var_data(&c->value), var_len(&c->value)) + "'";
    if (id == TypeID::Binary) {
        std::string hex;
        for (uint32_t i = 0; i < var_len(&c->value); ++i) {
            char pair[3];
            std::snprintf(pair, sizeof pair, "%02X", static_cast<unsigned char>(var_data(&c->value)[i]));
            hex += pair;
        }
        return "X'" + hex + "'";
    }
    ZVVar src{}, out{};
    var_head_copy(&src, &c->value);
    if (!convert_data(&src, id, &out, TypeID::Char, -1) && !write_own_text(&src, id, &out)) return "?";
    return std::string(var_data(&out), var_len(&out));
}

inline std::string dump_expr(const Node* n) {
    if (!n) return "-";
    switch (tag_of(n)) {
    case tag_num(ExprConst::TAG): {
        const ExprConst* c = as_a<ExprConst>(n);
        return type_text(c->ttype, c->typmod) + " " + value_text(c);
    }
    case tag_num(ExprCast::TAG): {
        const ExprCast* c = as_a<ExprCast>(n);
        return "cast<" + type_text(c->ttype, c->typmod) + ">(" + dump_expr(c->arg) + ")";
    }
    case tag_num(ExprOp::TAG): {
        const ExprOp* o = as_a<ExprOp>(n);
        std::string s = "(" + (o->lexpr ? dump_expr(o->lexpr) + " " : "") + o->opname + " " + dump_expr(o->rexpr);
        if (o->third) s += " ESCAPE " + dump_expr(o->third);
        return s + "):" + type_text(o->ttype, o->typmod);
    }
    case 225:
    case 226:
    case 227: {
        const ExprBool* b = static_cast<const ExprBool*>(static_cast<const void*>(n));
        return std::string(b->opname) + "(" + (b->lexpr ? dump_expr(b->lexpr) + ", " : "") + dump_expr(b->rexpr) + ")";
    }
    case 237:
    case 238:
        return std::string(tag_of(n) == 237 ? "isnull(" : "notnull(") +
               dump_expr(as_a<ExprNullTest>(n)->arg) + ")";
    case tag_num(ExprAttr::TAG): {
        const ExprAttr* a = as_a<ExprAttr>(n);
        return std::string(a->relname ? a->relname : "?") + "." + (a->colname ? a->colname : "?") + ":" +
               type_text(a->ttype, a->typmod);
    }
    case tag_num(ExprCase::TAG): {
        const ExprCase* c = as_a<ExprCase>(n);
        std::string s = "case(";
        for (List* l = c->arms; l; l = l->next) {
            const ExprWhen* w = as_a<ExprWhen>(static_cast<const Node*>(lfirst(l)));
            s += "when " + dump_expr(w->cond) + " then " + dump_expr(w->result) + " ";
        }
        if (c->defresult) s += "else " + dump_expr(c->defresult);
        return s + "):" + type_text(c->ttype, c->typmod);
    }
    case tag_num(ExprNvl::TAG): {
        const ExprNvl* v = as_a<ExprNvl>(n);
        return std::string(v->if_notnull ? "nvl2(" : "nvl(") + dump_expr(v->expr) + ", " + dump_expr(v->if_null) +
               (v->if_notnull ? ", " + dump_expr(v->if_notnull) : "") + "):" + type_text(v->ttype, v->typmod);
    }
    case 230:
    case 231: {
        const ExprLeast* g = static_cast<const ExprLeast*>(static_cast<const void*>(n));
        std::string s = tag_of(n) == 230 ? "least(" : "greatest(";
        for (List* l = g->args; l; l = l->next) s += dump_expr(static_cast<const Node*>(lfirst(l))) + (l->next ? ", " : "");
        return s + "):" + type_text(g->ttype, g->typmod);
    }
    case tag_num(ExprIn::TAG): {
        const ExprIn* in = as_a<ExprIn>(n);
        std::string s = dump_expr(in->expr) + (in->is_not ? " not in(" : " in(");
        for (List* l = in->items; l; l = l->next) s += dump_expr(static_cast<const Node*>(lfirst(l))) + (l->next ? ", " : "");
        return s + ")";
    }
    case tag_num(ExprCall::TAG): {
        const ExprCall* c = as_a<ExprCall>(n);
        std::string s = std::string("call ") + c->routine_name + "(";
        for (List* l = c->args; l; l = l->next) s += dump_expr(static_cast<const Node*>(lfirst(l))) + (l->next ? ", " : "");
        return s + "):" + type_text(c->ttype, c->typmod);
    }
    case tag_num(ExprAggrRef::TAG): {
        const AggrItem* a = as_a<ExprAggrRef>(n)->aggr;
        return std::string("aggr ") + a->aggre->name + "(" + (a->distinct ? "DISTINCT " : "") + (a->star ? "*" : dump_expr(a->arg)) +
               "):" + type_text(as_a<ExprAggrRef>(n)->ttype, as_a<ExprAggrRef>(n)->typmod);
    }
    case tag_num(ExprSubLink::TAG): {
        const ExprSubLink* l = as_a<ExprSubLink>(n);
        if (!g_dump_subquery) return dump_node(n);
        static const char* const kinds[] = {"exists", "?", "not exists", "all", "any", "?", "row", "scalar", "unique", "match"};
        std::string s = std::string("sublink ") + (l->kind <= 9 ? kinds[l->kind] : "?");
        if (l->cmp) s += " cmp" + std::to_string(l->cmp);
        if (l->match_type) s += " match" + std::to_string(l->match_type);
        if (l->lefts) {
            s += " (";
            for (List* c = l->lefts; c; c = c->next) s += dump_expr(static_cast<const Node*>(lfirst(c))) + (c->next ? ", " : "");
            s += ")";
        }
        return s + " [" + g_dump_subquery(l->query) + "]:" + type_text(l->ttype, l->typmod);
    }
    case tag_num(ExprParam::TAG): {
        const ExprParam* p = as_a<ExprParam>(n);
        return std::string("param ") + (p->name ? std::string(p->name) + " " : "") + "#" + std::to_string(p->ordinal) +
               ":" + type_text(p->ttype, p->typmod);
    }
    default: return dump_node(n);
    }
}

// A table relation of the fixture: columns named and typed as given.
struct FixtureColumn {
    const char* name;
    const TType* type;
    int32_t mod;
};
inline Relation* fixture_table(const char* name, const char* alias, std::initializer_list<FixtureColumn> cols) {
    RTable* t = make_node<RTable>();
    t->name = const_cast<char*>(name);
    t->alias = const_cast<char*>(alias);
    Relation* r = reinterpret_cast<Relation*>(t);
    alloc_rel_columns(r, static_cast<int32_t>(cols.size()));
    int i = 0;
    for (const FixtureColumn& c : cols) {
        r->columns[i] = make_rel_column(c.type, c.mod, nullptr);
        r->base_names[i] = const_cast<char*>(c.name);
        r->names[i++] = const_cast<char*>(c.name);
    }
    return r;
}

// A SELECT over the fixture's FROM list, as the FROM analysis will give it:
// T(A INTEGER, B SMALLINT, C NUMERIC(10,2), D CHAR(10), E BOOLEAN) and
// U AS X(A INTEGER, F DOUBLE, G CHAR(20)).
inline Query* fixture_query() {
    Query* q = make_query(QUERY_SELECT, nullptr, ANALYSE_STATEMENT, nullptr, 0, 0);
    q->from_list = lappend(q->from_list, fixture_table("T", nullptr,
                                                       {{"A", SysTypeI4, 0},
                                                        {"B", SysTypeI2, 0},
                                                        {"C", SysTypeNum, make_num_mod(10, 2)},
                                                        {"D", SysTypeChar, 10},
                                                        {"E", SysTypeBool, 0}}));
    q->from_list = lappend(q->from_list,
                           fixture_table("U", "X", {{"A", SysTypeI4, 0}, {"F", SysTypeR8, 0}, {"G", SysTypeChar, 20}}));
    return q;
}

// A round trip compares modifiers where SQL text can spell them: every
// modifier below 1 means none alike; a folded constant's (-1) has no
// spelling, a CHAR operator's follows its operands', and an implicit
// conversion without modifier has none either (CAST to a bare NUMERIC or
// DATETIME takes the type's default precision). The case dumps check them
// all.
inline signed char clear_text_mods(Expr* e, void*, void*) {
    const TypeID id = e->ttype ? e->ttype->type_id : TypeID::None;
    if (e->typmod < 1 || is_a<ExprConst>(e) || is_a<ExprCast>(e) || (is_a<ExprOp>(e) && id == TypeID::Char))
        e->typmod = 0;
    return 1;
}

// A query for the second analysis of a round trip: over the same relations
// as first, its references made for first, and with first's aggregates, so
// that both trees point to the same records (an aggregate written back must
// be recognised as the one computed).
inline Query* round_trip_query(Query* first) {
    Query* q = make_query(QUERY_SELECT, nullptr, ANALYSE_STATEMENT, nullptr, 0, 0);
    q->from_list = first->from_list;
    q->owner = first;
    q->aggrs = first->aggrs;
    q->attr_cache = first->attr_cache;
    return q;
}

// Whether two analyses of one expression agree, modifiers of text-bound
// nodes aside (both trees lose them).
inline bool same_analysis(Expr* a, Expr* b) {
    traver_expr(a, clear_text_mods, nullptr, nullptr);
    traver_expr(b, clear_text_mods, nullptr, nullptr);
    return equal(as_node(a), as_node(b));
}

}  // namespace an_test
