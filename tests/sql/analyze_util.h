// Helpers of the analysis tests: the registries started as the server
// starts them, a statement analysed into one expression, and a dump of an
// analysed expression that shows what the analysis decided (types,
// modifiers, values, conversions).
#pragma once

#include <string>

#include "catalog/registry_start.h"
#include "sql/analyze/an_expr.h"
#include "sql/analyze/an_tree.h"
#include "sql_util.h"

namespace an_test {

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
    if (!convert_data(&src, id, &out, TypeID::Char, -1)) return "?";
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
    default: return dump_node(n);
    }
}

// The analysis fixture: a thread, the types and the registries.
class AnalyzeTest : public SqlTest {
protected:
    AnalyzeTest() { start_registry_once(); }

    // The first select-list value of "SELECT <text>" (or the WHERE condition
    // of "SELECT 1 WHERE <text>" when where is set), raw.
    Node* raw_value(const std::string& text, bool where, std::string* error) {
        List* stmts = parse(where ? "SELECT 1 WHERE " + text : "SELECT " + text, DIALECT_DEFAULT, error);
        if (!stmts) return nullptr;
        const SelectStmt* s = as_a<SelectStmt>(static_cast<Node*>(lfirst(stmts)));
        return where ? s->where : as_a<TargetNode>(static_cast<Node*>(lfirst(s->targets)))->value;
    }

    // Analyses raw for q; null with *error set when it raised.
    Expr* analyse(Query* q, Node* raw, std::string* error) {
        Expr* e = nullptr;
        if (raised_level([&] { e = parse_expr(q, raw); })) {
            *error = error_text();
            return nullptr;
        }
        return e;
    }
};

}  // namespace an_test
