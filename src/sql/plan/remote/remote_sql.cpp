// A value goes as a bound value when nothing of it reads a row; an
// expression that reads the remote table is written operator by operator,
// each in parentheses so that the peer parses it as it was analysed.
#include "sql/plan/remote/remote_sql.h"

#include <strings.h>

#include <cstring>

#include "access/table/table.h"
#include "exec/scan/remote_scan.h"
#include "sql/analyze/an_tree.h"
#include "sql/nodes/node_ops.h"
#include "sql/plan/expr/expr.h"

namespace zv::sql {

namespace {

// Whether e is computed here alone: a constant, a bound parameter, a
// variable, or casts and operators over these.
bool local_value(const Node* n) {
    // A missing operand reads no row, so an operator without a left or third operand can still be
    // local.
    if (!n) return true;
    const Expr* e = as_expr(const_cast<Node*>(n));
    switch (tag_of(e)) {
    case tag_num(ExprConst::TAG):
    case tag_num(ExprParam::TAG):
    case tag_num(ExprProcVar::TAG): return true;
    case tag_num(ExprCast::TAG): return local_value(as_a<ExprCast>(e)->arg);
    case tag_num(ExprOp::TAG): {
        const auto* o = as_a<ExprOp>(e);
        return local_value(o->lexpr) && local_value(o->rexpr) && local_value(o->third);
    }
    case tag_num(ExprNvl::TAG): {
        const auto* v = as_a<ExprNvl>(e);
        return local_value(v->expr) && local_value(v->if_null) && local_value(v->if_notnull);
    }
    default: return false;
    }
}

// The operator's name goes into the text as it stands, unquoted, so only names on this fixed list
// may pass. LIKE is matched in any case, the symbols exactly.
bool sendable_op(const char* op) {
    static const char* const ops[] = {"=", "<>", "!=", "<", "<=", ">", ">=", "+", "-", "*", "/", "||"};
    if (!op) return false;
    for (const char* o : ops)
        if (!std::strcmp(o, op)) return true;
    return !strcasecmp(op, "LIKE");
}

// Runs render and leaves r as it was when it fails.
template <class F>
bool attempt(RemoteSql* r, F render) {
    // Text and binds must shrink together, or the '?' marks would no longer match the binds by
    // position. Calls nest: each level of render_remote restores what it had on entry, so a
    // failure deep in an expression undoes the outer parts too as it returns.
    const size_t text = r->text.size(), binds = r->binds.size();
    if (render()) return true;
    r->text.resize(text);
    r->binds.resize(binds);
    return false;
}

}  // namespace

std::string remote_quote(const char* name) {
    std::string q = "\"";
    for (const char* p = name; *p; ++p) {
        if (*p == '"') q += '"';
        q += *p;
    }
    return q + "\"";
}

std::string remote_table_name(const char* dotted) {
    std::string out, part;
    for (const char* p = dotted;; ++p) {
        // The end of the string is handled like a dot, so the last part is written as well: s.t
        // becomes "s"."t". Each dot splits, so a part cannot itself contain one.
        if (*p == '.' || !*p) {
            out += remote_quote(part.c_str());
            if (!*p) return out;
            out += '.';
            part.clear();
        } else {
            part += *p;
        }
    }
}

bool render_value(RemoteSql* r, Expr* e, bool assigned) {
    // Both tests come before anything is appended, so a refusal leaves r unchanged without
    // attempt. An expression without a type is refused here, which lets plan_remote_query read the
    // type of each bind unchecked.
    if (!local_value(as_node(e)) || !e->ttype) return false;
    const int32_t type = static_cast<int32_t>(e->ttype->type_id);
    // Bool is refused even for an assigned value, before the text form is considered.
    if (type == type_num(TypeID::Bool)) return false;
    if (!link_value_native(type) && !(assigned && link_value_as_text(type))) return false;
    r->text += '?';
    r->binds.push_back(e);
    return true;
}

bool render_remote(RemoteSql* r, Expr* e) {
    return attempt(r, [&]() -> bool {
        if (!e) return false;
        if (is_a<ExprAttr>(e)) {
            const auto* a = as_a<ExprAttr>(e);
            // Only a column of the one remote relation can be named to the peer; attno counts from
            // 0 and must lie below field_num, as it indexes the field array.
            if (a->rel != r->rel || a->attno < 0 || a->attno >= r->table->field_num || a->row_kind != 0) return false;
            r->text += remote_quote(r->table->fields[a->attno].name);
            return true;
        }
        // Tested before the operators, so a local expression goes as one mark, computed here. For
        // a column A, A = 1 + 2 becomes ("A" = ?) with a single bind for the sum, not a mark for
        // each number. If its type cannot be bound, the expression is refused rather than taken
        // apart.
        if (local_value(as_node(e))) return render_value(r, e, false);
        switch (tag_of(e)) {
        case tag_num(ExprOp::TAG): {
            auto* o = as_a<ExprOp>(e);
            if (!sendable_op(o->opname)) return false;
            r->text += '(';
            // A prefix operator has no left operand: minus on column A gives (- "A").
            if (o->lexpr) {
                if (!render_remote(r, as_expr(o->lexpr))) return false;
                r->text += ' ';
            }
            r->text += o->opname;
            r->text += ' ';
            if (!render_remote(r, as_expr(o->rexpr))) return false;
            // The third operand is written as the ESCAPE character of the pattern.
            if (o->third) {
                r->text += " ESCAPE ";
                if (!render_remote(r, as_expr(o->third))) return false;
            }
            r->text += ')';
            return true;
        }
        case 225: case 226: case 227: {
            auto* b = as_a<ExprBool>(e);
            r->text += '(';
            // NOT keeps its single operand in rexpr, so lexpr is not looked at; AND and OR write
            // both sides.
            if (tag_of(e) == 227) {
                r->text += "NOT ";
            } else {
                if (!render_remote(r, as_expr(b->lexpr))) return false;
                r->text += tag_of(e) == 225 ? " AND " : " OR ";
            }
            if (!render_remote(r, as_expr(b->rexpr))) return false;
            r->text += ')';
            return true;
        }
        case 237: case 238: {
            r->text += '(';
            if (!render_remote(r, as_expr(as_a<ExprNullTest>(e)->arg))) return false;
            r->text += tag_of(e) == 237 ? " IS NULL)" : " IS NOT NULL)";
            return true;
        }
        case tag_num(ExprIn::TAG): {
            auto* in = as_a<ExprIn>(e);
            r->text += '(';
            if (!render_remote(r, as_expr(in->expr))) return false;
            r->text += in->is_not ? " NOT IN (" : " IN (";
            for (List* l = in->items; l; l = l->next) {
                // List items must be local values: a column of the remote table among them refuses
                // the whole IN, though the tested expression may read columns.
                if (!render_value(r, as_expr(lfirst(l)), false)) return false;
                if (l->next) r->text += ", ";
            }
            r->text += "))";
            return true;
        }
        default: return false;
        }
    });
}

void plan_remote_query(MemCtx* ctx, const RemoteSql& r, int32_t db, const char* link, RemoteQuery* q) {
    q->db = db;
    // Link and text are copied into ctx, since r may be a local of the caller and end before the
    // plan does.
    q->link = mc_strdup(ctx, link);
    q->sql = mc_strdup(ctx, r.text.c_str());
    q->bind_count = static_cast<int32_t>(r.binds.size());
    // Without binds both arrays stay as the caller left them, so q should come in zeroed.
    if (!q->bind_count) return;
    const auto n = static_cast<uint32_t>(q->bind_count);
    q->binds = static_cast<Eval**>(mc_alloc0(ctx, sizeof(Eval*) * n));
    auto* types = static_cast<int32_t*>(mc_alloc0(ctx, sizeof(int32_t) * n));
    for (uint32_t i = 0; i < n; ++i) {
        // Slot i belongs to the i-th '?' of the text, and types runs parallel to it; changing the
        // order of either would bind values to the wrong marks.
        q->binds[i] = plan_expr(ctx, r.binds[i]);
        types[i] = static_cast<int32_t>(r.binds[i]->ttype->type_id);
    }
    q->bind_types = types;
}

}  // namespace zv::sql
