// The query helpers of the grammar actions (gram_support.h): the options of
// SELECT, set operations, grouping, hierarchical clauses and FROM items.
#include "sql/grammar/gram_support.h"

namespace zv::sql {

int64_t snap_number(const char* text, Report how, const SrcLoc& loc) {
    const char* p = text;
    const bool negative = *p == '-';
    if (negative) ++p;
    int64_t v = 0;
    // Catches an empty text and a lone "-". Under RECORD the loop then has nothing to read and the
    // result is 0.
    if (!*p) report(how, loc, ERR_DATA_LEN);
    for (; *p; ++p) {
        // The digit test runs first, so the arithmetic sees only digits, and each builtin returns
        // true on overflow. For "42", v goes 0, 4, 42. The magnitude is built before the sign is
        // applied, so it may reach at most 9223372036854775807 on either side of zero.
        if (*p < '0' || *p > '9' || __builtin_mul_overflow(v, 10, &v) || __builtin_add_overflow(v, *p - '0', &v)) {
            report(how, loc, ERR_DATA_LEN);
            return 0;
        }
    }
    return negative ? -v : v;
}

void insertSelectOptions(SelectStmt* s, List* sort, List* for_update, Node* offset, Node* limit, Report how,
                         const SrcLoc& loc) {
    if (sort) {
        // Under RECORD the report returns and the later clause replaces the earlier one; under
        // RAISE the throw leaves before the assignment. The three clauses below work the same way.
        if (s->order_by) report(how, loc, ERR_MULT_ORDER);
        s->order_by = sort;
    }
    if (for_update) {
        if (s->for_update) report(how, loc, ERR_MULT_FOR_UPDATE);
        s->for_update = for_update;
    }
    if (offset) {
        if (s->offset) report(how, loc, ERR_MULT_OFFSET);
        s->offset = offset;
    }
    if (limit) {
        if (s->limit) report(how, loc, ERR_MULT_LIMIT);
        s->limit = limit;
    }
}

Node* select_options(Node* s, List* sort, List* for_update, List* limits, Report how, const SrcLoc& loc,
                     const SrcLoc& at) {
    // The limits list holds the offset first and the limit second; swapping the two indexes would
    // exchange the clauses. Duplicates are reported at the options, whereas the stamp below covers
    // the whole statement.
    insertSelectOptions(as_a<SelectStmt>(s), sort, for_update, static_cast<Node*>(nth(0, limits)),
                        static_cast<Node*>(nth(1, limits)), how, at);
    return stamp(s, loc);
}

// The set operation is itself a SelectStmt, so it can be an operand of another one: in (a UNION b)
// UNION c, larg is the node of the first UNION.
Node* make_setop(uint32_t op, int32_t all, Node* l, Node* r, List* corresponding, const SrcLoc& loc) {
    SelectStmt* s = make_node<SelectStmt>();
    s->set_op = op;
    s->all = static_cast<uint8_t>(all);
    s->larg = as_a<SelectStmt>(l);
    s->rarg = as_a<SelectStmt>(r);
    s->corresponding = corresponding;
    return stamp(as_node(s), loc);
}

Node* make_level(Node* left, Node* right, Node* start_with, uint32_t prior, const SrcLoc& loc) {
    LevelClause* c = make_node<LevelClause>();
    c->left = left;
    c->right = right;
    c->start_with = start_with;
    c->prior = prior;
    return stamp(as_node(c), loc);
}

Node* make_group(uint32_t kind, List* items) {
    GroupItem* g = make_node<GroupItem>();
    g->kind = kind;
    g->items = items;
    return as_node(g);
}

Node* make_subqry(Node* select, Node* alias) {
    SubqryNode* q = make_node<SubqryNode>();
    q->query = as_a<SelectStmt>(select);
    q->alias = as_a<Attr>(alias);
    return as_node(q);
}

Node* make_table(char* relname, char* link, const SrcLoc& loc) {
    TabNode* t = make_node<TabNode>();
    t->relname = relname;
    t->link = link;
    return stamp(as_node(t), loc);
}

// Shares TabNode with make_table, but fills func and leaves relname unset, which is how the two
// kinds of FROM item differ.
Node* make_table_func(Node* expr, Node* alias, const SrcLoc& loc) {
    TabNode* t = make_node<TabNode>();
    t->func = expr;
    t->alias = as_a<Attr>(alias);
    return stamp(as_node(t), loc);
}

Node* make_join(uint32_t kind, bool natural, Node* l, Node* r, Node* qual) {
    JoinNode* j = make_node<JoinNode>();
    j->jtype = kind;
    j->natural = natural;
    j->larg = l;
    j->rarg = r;
    // The node tag separates the two forms: USING (id) arrives as a list and goes to using_cols,
    // while ON a.id = b.id goes to quals. The null test must precede tag_of, and a join without a
    // condition ends with null quals.
    if (qual && tag_of(qual) == TAG_LIST) j->using_cols = reinterpret_cast<List*>(qual);
    else j->quals = qual;
    return as_node(j);
}

Node* make_alias(char* name, List* cols) {
    Attr* a = make_node<Attr>();
    a->name = name;
    a->cols = cols;
    return as_node(a);
}

void move_assignments(SelectStmt* s) {
    for (List* c = s->targets; c; c = c->next) {
        TargetNode* t = as_a<TargetNode>(static_cast<Node*>(lfirst(c)));
        if (!t->assign) continue;
        // The variables go after those already in into_vars: SELECT @a = x, @b = y appends @a,
        // then @b. The targets keep their values.
        s->into_vars = lappend(s->into_vars, t->assign);
        // Clearing the assignment means a second call on the same statement moves nothing twice.
        t->assign = nullptr;
    }
}

}  // namespace zv::sql
