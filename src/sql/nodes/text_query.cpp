// SQL text of query expressions: SELECT blocks and set operations with their
// options, and the FROM items. The operands of a set operation are put in
// parentheses; options that the flat form cannot carry together (FOR
// SNAPSHOT after ORDER BY or FOR UPDATE) put the query in parentheses too.
// In TSQL a row limit without ORDER BY is written as TOP, variables
// assigned in the select list as @v = value, and INTO names a table.
#include "runtime/error.h"
#include "sql/nodes/node_text.h"

namespace zv::sql {

namespace {

void put_join(SqlOut& o, const JoinNode* j);

void put_alias(SqlOut& o, const Attr* a) {
    if (!a) return;
    o << " AS ";
    put_name(o, a->name);
    if (a->cols) {
        o << "(";
        put_names(o, a->cols, ", ");
        o << ")";
    }
}

void put_targets(SqlOut& o, const SelectStmt* s) {
    // TSQL keeps the assigned variables apart, one for each target.
    const List* var = o.tsql() ? s->into_vars : nullptr;
    for (const List* c = s->targets; c; c = c->next) {
        if (c != s->targets) o << ", ";
        if (var) {
            put_node(o, static_cast<const Node*>(lfirst(var)));
            o << " = ";
            var = var->next;
        }
        put_node(o, static_cast<const Node*>(lfirst(c)));
    }
}

void put_level(SqlOut& o, const LevelClause* l) {
    o << " CONNECT BY ";
    if (l->prior == PRIOR_LEFT) o << "PRIOR ";
    put_node(o, l->left);
    o << " = ";
    if (l->prior == PRIOR_RIGHT) o << "PRIOR ";
    put_node(o, l->right);
    if (l->start_with) {
        o << " START WITH ";
        put_node(o, l->start_with);
    }
}

// TSQL writes a row limit without ORDER BY as TOP, and TOP n WITH TIES.
bool limit_as_top(const SqlOut& o, const SelectStmt* s) {
    return o.tsql() && s->limit && (!s->order_by || s->with_ties);
}

// A FROM item; a join without an alias is written without parentheses.
void put_from_item(SqlOut& o, const Node* n) {
    if (is_a<JoinNode>(n) && !as_a<JoinNode>(n)->alias) put_join(o, as_a<JoinNode>(n));
    else put_node(o, n);
}

void put_from_list(SqlOut& o, const List* items) {
    for (const List* c = items; c; c = c->next) {
        if (c != items) o << ", ";
        put_from_item(o, static_cast<const Node*>(lfirst(c)));
    }
}

// TSQL writes a lone ROLLUP or CUBE as WITH ROLLUP or WITH CUBE after the
// grouping, which it may also leave out.
void put_group_by(SqlOut& o, const List* group_by) {
    const Node* only = group_by && !group_by->next ? static_cast<const Node*>(lfirst(group_by)) : nullptr;
    const GroupItem* g = is_a<GroupItem>(only) ? as_a<GroupItem>(only) : nullptr;
    if (o.tsql() && g && (g->kind == GROUP_ROLLUP || g->kind == GROUP_CUBE)) {
        if (g->items) {
            o << " GROUP BY ";
            put_list(o, g->items, ", ");
        }
        o << (g->kind == GROUP_ROLLUP ? " WITH ROLLUP" : " WITH CUBE");
    } else if (group_by) {
        o << " GROUP BY ";
        put_list(o, group_by, ", ");
    }
}

// The FROM item a join's text starts with: joins are written from their left
// operand, without parentheses unless they have an alias.
const Node* leftmost_item(const Node* n) {
    while (is_a<JoinNode>(n) && !as_a<JoinNode>(n)->alias) n = as_a<JoinNode>(n)->larg;
    return n;
}

// TSQL reads every parenthesis in front of a derived table's SELECT as the
// derived table's own, so a joined right operand that starts with one goes
// without parentheses: its qualification ends it before the outer one.
void put_right_operand(SqlOut& o, const JoinNode* j) {
    const Node* r = j->rarg;
    if (o.tsql() && (j->quals || j->using_cols) && is_a<JoinNode>(r) && !as_a<JoinNode>(r)->alias &&
        is_a<SubqryNode>(leftmost_item(r)))
        put_join(o, as_a<JoinNode>(r));
    else
        put_node(o, r);
}

void put_join(SqlOut& o, const JoinNode* j) {
    static const char* const kinds[] = {"", "LEFT ", "FULL ", "RIGHT "};
    put_from_item(o, j->larg);
    if (j->jtype == JOIN_UNION) {
        o << " UNION JOIN ";
    } else if (j->jtype > JOIN_RIGHT) {
        rk_throw(LV_ERROR, ERR_NODE_TEXT);
    } else if (j->natural) {
        o << " NATURAL " << kinds[j->jtype] << "JOIN ";
    } else if (!j->quals && !j->using_cols) {
        o << " CROSS JOIN ";
    } else {
        o << " " << kinds[j->jtype] << "JOIN ";
    }
    put_right_operand(o, j);
    if (j->using_cols) {
        o << " USING (";
        put_names(o, j->using_cols, ", ");
        o << ")";
    } else if (j->quals) {
        o << " ON ";
        put_node(o, j->quals);
    }
}

void put_block(SqlOut& o, const SelectStmt* s) {
    o << "SELECT ";
    if (limit_as_top(o, s)) o << "TOP " << int_value(reinterpret_cast<const Value*>(s->limit)) << " ";
    if (s->with_ties) o << "WITH TIES ";
    if (s->distinct) o << "DISTINCT ";
    put_targets(o, s);
    if (!o.tsql()) {
        if (s->bulk) o << " BULK COLLECT";
        if (s->into_vars) {
            o << " INTO ";
            put_list(o, s->into_vars, ", ");
        }
    } else if (s->into_table) {
        o << " INTO ";
        put_name(o, s->into_table);
    }
    if (s->from) {
        o << " FROM ";
        put_from_list(o, s->from);
    }
    if (s->where) {
        o << " WHERE ";
        put_node(o, s->where);
    }
    if (s->level) put_level(o, s->level);
    put_group_by(o, s->group_by);
    if (s->having) {
        o << " HAVING ";
        put_node(o, s->having);
    }
}

void put_operand(SqlOut& o, const SelectStmt* s) {
    o << "(";
    put_node(o, reinterpret_cast<const Node*>(s));
    o << ")";
}

// INTERSECT binds tighter than UNION and EXCEPT.
int setop_rank(uint32_t op) { return op == SETOP_INTERSECT ? 2 : 1; }

// A left operand without trailing options that binds at least as tightly as
// its operation reads back the same without parentheses. Writing it bare
// keeps a TSQL statement from starting with "(" where a RETURN or EXEC in
// front of it would take the parenthesis as its value.
bool bare_left(const SelectStmt* l, uint32_t op) {
    if (l->order_by || l->for_update || l->limit || l->offset || l->snapshot) return false;
    return l->set_op == SETOP_NONE || setop_rank(l->set_op) >= setop_rank(op);
}

void put_core(SqlOut& o, const SelectStmt* s) {
    if (s->set_op == SETOP_NONE) return put_block(o, s);
    if (bare_left(s->larg, s->set_op)) put_core(o, s->larg);
    else put_operand(o, s->larg);
    static const char* const words[] = {"", " UNION ", " INTERSECT ", " EXCEPT "};
    if (s->set_op < 1 || s->set_op > 3) rk_throw(LV_ERROR, ERR_NODE_TEXT);
    o << words[s->set_op];
    if (s->all) o << "ALL ";
    if (s->corresponding) {
        o << "CORRESPONDING ";
        if (lfirst(s->corresponding)) {
            o << "BY ";
            put_names(o, s->corresponding, ", ");
            o << " ";
        }
    }
    put_operand(o, s->rarg);
}

void put_order_and_lock(SqlOut& o, const SelectStmt* s) {
    if (s->order_by) {
        o << " ORDER BY ";
        put_list(o, s->order_by, ", ");
    }
    if (s->for_update) {
        o << " FOR UPDATE";
        if (lfirst(s->for_update)) {
            o << " OF ";
            put_names(o, s->for_update, ", ");
        }
    }
}

void put_limit(SqlOut& o, const SelectStmt* s) {
    const bool limit = s->limit && !limit_as_top(o, s);
    if (limit) {
        o << " LIMIT ";
        put_node(o, s->limit);
    }
    if (s->offset) {
        if (!limit && !o.tsql()) o << " LIMIT ALL";
        o << " OFFSET ";
        put_node(o, s->offset);
    }
}

// CREATE TABLE ... AS marks the leftmost block of its query with the table.
void put_create_as(SqlOut& o, const SelectStmt* s) {
    const SelectStmt* b = s;
    while (b->set_op != SETOP_NONE) b = b->larg;
    if (o.tsql() || !b->into_table || o.created == b) return;
    o.created = b;
    o << "CREATE ";
    if (b->into_temp == TEMP_LOCAL) o << "TEMPORARY ";
    else if (b->into_temp == TEMP_GLOBAL) o << "GLOBAL TEMPORARY ";
    o << "TABLE ";
    put_name(o, b->into_table);
    o << " AS ";
}

}  // namespace

void print_select(const Node* n, SqlOut& o) {
    const SelectStmt* s = as_a<SelectStmt>(n);
    put_create_as(o, s);
    if (!s->snapshot) {
        put_core(o, s);
        put_order_and_lock(o, s);
        put_limit(o, s);
        return;
    }
    if (s->order_by || s->for_update) {
        o << "(";
        put_core(o, s);
        put_order_and_lock(o, s);
        o << ")";
    } else {
        put_core(o, s);
    }
    o << " FOR SNAPSHOT ";
    if (s->snap_target) {
        o << "AFTER " << static_cast<int>(s->snap_after) << " START AT " << static_cast<int>(s->snap_start) << " TO ";
        put_string(o, s->snap_target);
    } else {
        o << "OF " << s->snap_id << " AFTER " << static_cast<int>(s->snap_after) << " START AT "
          << static_cast<int>(s->snap_start);
    }
    put_limit(o, s);
}

void print_tab(const Node* n, SqlOut& o) {
    const TabNode* t = as_a<TabNode>(n);
    if (t->func) {
        o << "TABLE(";
        put_node(o, t->func);
        o << ")";
    } else {
        put_name(o, t->relname);
        if (t->link) {
            o << "@";
            put_name(o, t->link);
        }
    }
    put_alias(o, t->alias);
}

// A join in parentheses, with its alias. In a FROM list and as the left
// operand of another join it needs none (joins group to the left), which
// matters in TSQL (put_right_operand).
void print_join(const Node* n, SqlOut& o) {
    const JoinNode* j = as_a<JoinNode>(n);
    o << "(";
    put_join(o, j);
    o << ")";
    put_alias(o, j->alias);
}

void print_subqry(const Node* n, SqlOut& o) {
    const SubqryNode* q = as_a<SubqryNode>(n);
    o << "(";
    put_node(o, reinterpret_cast<const Node*>(q->query));
    o << ")";
    put_alias(o, q->alias);
}

void print_sort(const Node* n, SqlOut& o) {
    const SortItem* s = as_a<SortItem>(n);
    put_node(o, s->expr);
    if (!s->opname || (s->opname[0] == '<' && !s->opname[1])) return;
    if (s->opname[0] == '>' && !s->opname[1]) o << " DESC";
    else o << " USING " << s->opname;
}

void print_group(const Node* n, SqlOut& o) {
    const GroupItem* g = as_a<GroupItem>(n);
    static const char* const words[] = {"", "ROLLUP(", "CUBE(", "GROUPING SETS(", "("};
    if (g->kind < GROUP_ROLLUP || g->kind > GROUP_SET) rk_throw(LV_ERROR, ERR_NODE_TEXT);
    o << words[g->kind];
    put_list(o, g->items, ", ");
    o << ")";
}

// An alias, a star or a qualified column of TSQL.
void print_attr(const Node* n, SqlOut& o) {
    const Attr* a = as_a<Attr>(n);
    if (a->param_no > 0) {
        o << ":" << a->param_no;
        if (a->param_type) o << " :: " << a->param_type;
        return;
    }
    if (a->name[0] == '*' && !a->name[1] && !a->cols) {
        o << "*";
        return;
    }
    put_name(o, a->name);
    for (const List* c = a->cols; c; c = c->next) {
        const char* col = static_cast<const char*>(lfirst(c));
        o << ".";
        if (col[0] == '*' && !col[1]) o << "*";
        else put_name(o, col);
    }
}

}  // namespace zv::sql
