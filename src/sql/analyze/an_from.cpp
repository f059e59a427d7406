// FROM analysis. The file runs top-down: the FROM list and its duplicate
// check, then one item (a named table, TABLE(expression) of an_functab.h,
// a sub-select, a join), then the join's column list with USING and
// NATURAL merging and its condition, then the dotted-name matching that
// other clauses use.
// A name that is no table may be a view (an_view.h); a table over a
// database link is described by the peer (catalog/link/link_table.h) and
// read only.
#include "sql/analyze/an_from.h"

#include <cstring>
#include <string>

#include "catalog/auth/auth_check.h"
#include "catalog/cache/cata_name.h"
#include "catalog/db/cata_db.h"
#include "catalog/link/link_table.h"
#include "catalog/mview/cata_mvlog.h"
#include "catalog/registry/op_registry.h"
#include "catalog/schema/cata_schema.h"
#include "catalog/table/cata_tab_open.h"
#include "runtime/error.h"
#include "runtime/mem.h"
#include "sql/analyze/an_attr.h"
#include "sql/analyze/an_cata.h"
#include "sql/analyze/an_expr.h"
#include "sql/analyze/an_functab.h"
#include "sql/analyze/an_ident.h"
#include "sql/analyze/an_names.h"
#include "sql/analyze/an_select.h"
#include "sql/analyze/an_view.h"
#include "sql/analyze/an_tree.h"
#include "sql/nodes/node_ops.h"
#include "sql/nodes/node_text.h"
#include "txn/lock/lock.h"
#include "types/type_table.h"

namespace zv::sql {

namespace {

// The id of the database of that name, 0 when there is none.
int32_t db_id_named(const char* name) {
    DBInfo info{};
    return get_db_info(name, &info) ? info.db_id : 0;
}

// The name a dropped column keeps in a relation, so that column numbers
// still match the table.
char deleted_col_name[] = "\x01~DELETED_COL~\x01";

int32_t current_db() { return static_cast<int32_t>(curr_thd()->db_id); }

// The thread's error position set to a raw record's location while it
// lives.
struct PosAt {
    // The guard keeps the previous position, so nested guards unwind in order and the enclosing
    // item's location comes back once the inner item is analysed.
    uint32_t saved[4];
    explicit PosAt(const Node* raw) {
        Thd* thd = curr_thd();
        std::memcpy(saved, thd->pos, sizeof saved);
        // The source location is read from the bytes directly behind the node tag, so a raw record
        // handed to this guard must have its SrcLoc as the first member after the tag.
        const SrcLoc* loc = reinterpret_cast<const SrcLoc*>(reinterpret_cast<const char*>(raw) + sizeof(NodeTag));
        thd->pos[0] = loc->start_off;
        thd->pos[1] = loc->end_off;
        thd->pos[2] = loc->start_pos;
        thd->pos[3] = loc->end_pos;
    }
    ~PosAt() { std::memcpy(curr_thd()->pos, saved, sizeof saved); }
    PosAt(const PosAt&) = delete;
    PosAt& operator=(const PosAt&) = delete;
};

// Ends a failed lookup. A soft error left pending by the lookup is raised again as it stands,
// since it tells more than row; row with text is raised when nothing is pending.
[[noreturn]] void reraise_or(ErrRowOf<const char*> row, const char* text) {
    if (soft_error_pending()) rk_throw(LV_RERAISE, NO_ERR);
    rk_throw(LV_ERROR, row, text);
}

// The audit event of a relation opened in mode.
void audit_relation(const Relation* r, int mode) {
    // Indexed directly by mode, so mode must be 0 to 3, and a new access mode needs its entry here
    // in the same position.
    static const int32_t events[] = {21, 18, 19, 20};
    an_audit(events[mode], r->db_id, r->schema_id, r->obj_id, r->name, 5, mode);
}

// Builds the relation for a table, whichever lookup in parse_tab filled the AnTable. Column i of
// the relation is column i of the table, dropped ones included, so an attribute number can be used
// on both sides without mapping.
Relation* make_rtable(const AnTable& t, int mode) {
    RTable* rt = make_node<RTable>();
    rt->table = t.tab;
    Relation* r = reinterpret_cast<Relation*>(rt);
    r->db_id = t.db_id;
    r->schema_id = t.schema_id;
    r->obj_id = t.obj_id;
    r->name = mc_strdup(curr_mem(), t.name);
    alloc_rel_columns(r, t.ncols);
    for (int32_t i = 0; i < t.ncols; ++i) {
        const AnColumn c = an_table_column(t.tab, i);
        RelColumn* rc = make_rel_column(c.type, c.mod, nullptr);
        rc->dropped = c.dropped ? 1 : 0;
        r->columns[i] = rc;
        r->base_names[i] = c.dropped ? deleted_col_name : const_cast<char*>(c.name);
        // Both arrays start with the same pointers. apply_alias later replaces entries of names
        // alone, so base_names still gives the table's own column names after a renaming alias.
        r->names[i] = r->base_names[i];
    }
    audit_relation(r, mode);
    return r;
}

// The alias of a FROM item and its column list, which renames the columns
// from the first on (a longer list is cut at the column count).
void apply_alias(Relation* r, const Attr* alias) {
    if (!alias) return;
    r->alias = alias->name;
    int32_t i = 0;
    // A shorter list leaves the remaining columns under their earlier names: T(A, B, C) with alias
    // X(P, Q) shows P, Q, C. The columns must be filled in before this runs.
    for (List* l = alias->cols; l && i < r->ncols; l = l->next, ++i) r->names[i] = static_cast<char*>(lfirst(l));
}

// "db.schema.name" of the current database as "schema.name"; another
// database's tables are not reachable from here.
const char* local_name(const char* dotted) {
    const char* first = std::strchr(dotted, '.');
    // Counting the dots first separates the forms: "t" and "s.t" are returned unchanged, "d.s.t"
    // gives "s.t" once d proves to be the current database, and a name with three or more dots is
    // an error that quotes the part before the first dot.
    int dots = 0;
    for (const char* p = dotted; *p; ++p) dots += *p == '.';
    if (dots > 2) rk_throw(LV_ERROR, OBJ_NAME_ERR, std::string(dotted, static_cast<size_t>(first - dotted)).c_str());
    if (!first || !std::strchr(first + 1, '.')) return dotted;
    const std::string db(dotted, static_cast<size_t>(first - dotted));
    if (db_id_named(db.c_str()) != current_db()) rk_throw(LV_ERROR, ERR_TAB_NO_EXIST, dotted);
    // The result points into the argument, so it lives no longer than dotted does.
    return first + 1;
}

// Tries the meanings of a FROM name in a fixed order: table function, then without a link a table,
// a view and a materialized-view log, or with a link the remote table. The first that opens wins
// and gets the alias; if none does, the function ends in an error.
Relation* parse_tab(Query* q, const TabNode* t, int mode) {
    // Starts from a clean state, so that a soft error found pending further down comes from this
    // lookup and not from an earlier one.
    clear_soft_error();
    if (t->func) {
        Relation* r = parse_table_func(q, t->func);
        apply_alias(r, t->alias);
        return r;
    }
    // Statements other than a SELECT take the intent-exclusive lock on the tables they name.
    // parse_join copies the query kind into its temporary query so that join members get the same
    // choice.
    const uint32_t lock = q->kind == QUERY_SELECT ? LOCK_IS : LOCK_IX;
    if (!t->link) {
        AnTable ct{};
        const char* name = local_name(t->relname);
        if (an_open_table(current_db(), name, lock, lock_wait_ms(q->lock_wait), &ct)) {
            if (an_name_sink) an_name_sink->table(an_name_sink, t, ct.obj_id);
            Relation* r = make_rtable(ct, mode);
            apply_alias(r, t->alias);
            return r;
        }
        // A pending soft error means the open failed for a reason of its own, so the name is not
        // tried as a view or log; control falls through to reraise_or, which reports that error.
        if (!soft_error_pending()) {
            if (Relation* r = parse_view(q, name, mode)) {
                apply_alias(r, t->alias);
                return r;
            }
            // A materialized-view log reads as a table of its own name.
            if (CataTable* lt = open_mvlog_table(current_db(), name, lock)) {
                AnTable ct{&lt->tab, lt->tab.db_id, static_cast<uint32_t>(lt->obj.schema_id), lt->tab.id,
                           lt->tab.name, lt->tab.field_num};
                Relation* r = make_rtable(ct, mode);
                apply_alias(r, t->alias);
                return r;
            }
        }
    }
    if (t->link) {
        if (RemoteTable* rt = open_remote_table(current_db(), t->link, t->relname)) {
            // A remote table carries the current database's id with schema and object id 0. In
            // check_duplicate two remote tables without aliases therefore compare by name alone,
            // whichever links they come through.
            AnTable ct{&rt->ct.tab, static_cast<uint32_t>(current_db()), 0, 0, rt->ct.tab.name, rt->ct.tab.field_num};
            Relation* r = make_rtable(ct, mode);
            apply_alias(r, t->alias);
            return r;
        }
    }
    reraise_or(ERR_TAB_NO_EXIST, t->relname);
}

// The columns a sub-select exposes: one per target, named by the target.
Relation* parse_subqry(Query* q, const SubqryNode* s) {
    // The sub-select is analysed as a query of its own under q. References from it to columns
    // outside are counted in outer_refs, and a nonzero count is refused because a FROM item here
    // cannot depend on the surrounding query.
    Query* sub = parse_query_stmt(q, s->query, q->mode, q->req_params);
    if (sub->outer_refs) rk_throw(LV_ERROR, ERR_SUB_USE_UP_EXPR);
    RSubQry* sq = make_node<RSubQry>();
    sq->query = sub;
    Relation* r = reinterpret_cast<Relation*>(sq);
    alloc_rel_columns(r, length(sub->targets));
    int32_t i = 0;
    for (List* l = sub->targets; l; l = l->next, ++i) {
        Expr* e = as_expr(lfirst(l));
        // The relation column keeps the target expression itself. When that is a plain column
        // reference, base_column can follow it down to the table; a target without an expression
        // gets the NULL type and modifier 0.
        r->columns[i] = make_rel_column(e ? e->ttype : SysTypeNull, e ? e->typmod : 0, e);
        r->base_names[i] = const_cast<char*>(get_expr_name(e));
        r->names[i] = r->base_names[i];
    }
    // A sub-select's columns are known only by their visible names.
    r->base_names = nullptr;
    apply_alias(r, s->alias);
    return r;
}

// The join under construction: its members' column references go to the
// temporary query that holds exactly the two members.
struct JoinBuild {
    Query* tmp;
    RSubJoin* join;
    Relation* rel;
    // Counts the columns filled so far; it is the next free slot during the build and becomes the
    // join's final column count.
    int32_t n = 0;
};

// Makes a reference to one member column and enters it in the temporary query's attribute cache.
// The owner is the enclosing query's, which parse_join copied into tmp.
ExprAttr* member_attr(JoinBuild& b, Relation* member, int32_t col) {
    ExprAttr* a = make_expr_attr(b.tmp->owner, member, col, nullptr);
    b.tmp->attr_cache = lcons(a, b.tmp->attr_cache);
    return a;
}

void add_column(JoinBuild& b, Expr* e, const TType* t, int32_t mod, const char* name, bool merged) {
    RelColumn* c = make_rel_column(t, mod, e);
    c->merged = merged ? 1 : 0;
    // There is always a free slot: parse_join allocates the sum of both members' columns, and a
    // merged pair uses one slot for two of them.
    b.rel->columns[b.n] = c;
    b.rel->names[b.n++] = const_cast<char*>(name);
}

void add_member_column(JoinBuild& b, Relation* member, int32_t col) {
    ExprAttr* a = member_attr(b, member, col);
    add_column(b, as_expr(a), a->ttype, a->typmod, member->names[col], false);
}

// The one column of a USING or NATURAL pair: the left column for inner and
// left joins, the right one for a right join, else the first of them that
// is not null.
void add_merged_column(JoinBuild& b, ExprAttr* l, const char* lname, ExprAttr* r, const char* rname) {
    switch (b.join->jtype) {
    case JOIN_INNER:
    case JOIN_LEFT: add_column(b, as_expr(l), l->ttype, l->typmod, lname, true); return;
    case JOIN_RIGHT: add_column(b, as_expr(r), r->ttype, r->typmod, rname, true); return;
    default: break;
    }
    // The remaining join kind can leave either side null, so the column becomes CASE WHEN l IS NOT
    // NULL THEN l ELSE r END. With l null and r 7 it yields 7; with l 5 it yields 5 whatever r
    // holds.
    ExprWhen* arm = make_node<ExprWhen>();
    arm->cond = as_node(make_null_test(true, as_expr(l)));
    arm->result = as_node(l);
    arm->ttype = l->ttype;
    ExprCase* c = make_node<ExprCase>();
    c->arms = lappend(nullptr, arm);
    c->defresult = as_node(r);
    c->ttype = l->ttype;
    c->typmod = -1;
    // The value is computed rather than taken from one member, so it has no single type modifier
    // (-1) and is not flagged as merged.
    add_column(b, as_expr(c), l->ttype, -1, lname, false);
}

// The single position of name among names, or -1; a second one raises
// twice_row.
int32_t find_using_name(char** names, int32_t n, const char* name, ErrRowOf<const char*> twice_row) {
    int32_t found = -1;
    for (int32_t i = 0; i < n; ++i) {
        // Cleared entries are passed over, so a column already paired is no longer found. In USING
        // (A, A) the second A gives -1 and parse_join reports it as missing on the left.
        if (!names[i] || !cata_name_eq(names[i], name)) continue;
        if (found >= 0) rk_throw(LV_ERROR, twice_row, name);
        found = i;
    }
    return found;
}

// Analyses both members in a temporary query, builds the visible columns and then the condition.
// Without USING or NATURAL the columns are all of the left, then all of the right; otherwise the
// merged pairs come first.
Relation* parse_join(Query* q, const JoinNode* j) {
    // The join needs a scope of its own: names in its condition must resolve against its two
    // members and not against other items of q's FROM list. Owner and kind are copied so that
    // references and locks match the enclosing query.
    Query* tmp = make_query(QUERY_SELECT, q, q->mode, q->req_params, q->lock_wait, 0);
    tmp->owner = q->owner;
    tmp->kind = q->kind;
    RSubJoin* join = make_node<RSubJoin>();
    join->jtype = j->jtype;
    join->natural = j->natural;
    Relation* left = parse_relation(tmp, j->larg, REL_READ);
    Relation* right = parse_relation(tmp, j->rarg, REL_READ);
    // parse_relation gives null for a node that is no FROM item.
    if (!left || !right) rk_throw(LV_ERROR, ERR_EXPR_UNKNOWN);
    join->left = left;
    join->right = right;
    // Filled after both members are analysed, so neither sees the other as a FROM relation, and
    // before the condition is parsed, which needs both.
    tmp->from_list = lappend(lappend(nullptr, left), right);
    Relation* rel = reinterpret_cast<Relation*>(join);
    alloc_rel_columns(rel, left->ncols + right->ncols);
    rel->base_names = nullptr;
    JoinBuild b{tmp, join, rel};
    if (!j->natural && !j->using_cols) {
        for (int32_t i = 0; i < left->ncols; ++i) add_member_column(b, left, i);
        for (int32_t i = 0; i < right->ncols; ++i) add_member_column(b, right, i);
        Expr* cond = parse_expr(tmp, j->quals);
        // The condition may come back null, as parse_expr leaves nothing behind for an outer-join
        // comparison; the type check is skipped then and join_cond stays null.
        if (cond && cond->ttype != SysTypeBool) rk_throw(LV_ERROR, ERR_MUST_BOOL);
        rel->join_cond = as_node(cond);
    } else {
        // Work copies of both name lists: a paired column's entry is
        // cleared so that it is not added again.
        char** lnames = static_cast<char**>(mc_alloc0(curr_mem(), sizeof(char*) * (left->ncols + 1)));
        char** rnames = static_cast<char**>(mc_alloc0(curr_mem(), sizeof(char*) * (right->ncols + 1)));
        std::memcpy(lnames, left->names, sizeof(char*) * left->ncols);
        std::memcpy(rnames, right->names, sizeof(char*) * right->ncols);
        List* lattrs = nullptr;
        List* rattrs = nullptr;
        // Joins left column li with right column ri: the references go to the two parallel lists
        // for the equality condition, one merged column is added, and both work entries are
        // cleared. The members' own name arrays stay untouched.
        auto pair = [&](int32_t li, int32_t ri) {
            ExprAttr* la = member_attr(b, left, li);
            ExprAttr* ra = member_attr(b, right, ri);
            lattrs = lappend(lattrs, la);
            rattrs = lappend(rattrs, ra);
            add_merged_column(b, la, left->names[li], ra, right->names[ri]);
            lnames[li] = nullptr;
            rnames[ri] = nullptr;
        };
        if (j->using_cols) {
            for (List* l = j->using_cols; l; l = l->next) {
                const char* name = static_cast<const char*>(lfirst(l));
                // Searching the whole list also finds a second column of that name, which makes
                // the USING name ambiguous on that side and is an error.
                const int32_t li = find_using_name(lnames, left->ncols, name, ERR_MORE_COL_APPEAR_L);
                if (li < 0) rk_throw(LV_ERROR, ERR_USING_COL_NOT_IN_L);
                const int32_t ri = find_using_name(rnames, right->ncols, name, ERR_MORE_COL_APPEAR_R);
                if (ri < 0) rk_throw(LV_ERROR, ERR_USING_COL_NOT_IN_R);
                pair(li, ri);
            }
        } else {
            for (int32_t li = 0; li < left->ncols; ++li) {
                // Dropped columns must be skipped here because they all carry the same placeholder
                // name and would otherwise pair with each other across the two tables.
                if (!lnames[li] || (left->columns[li] && left->columns[li]->dropped)) continue;
                for (int32_t ri = 0; ri < right->ncols; ++ri) {
                    if (!rnames[ri] || (right->columns[ri] && right->columns[ri]->dropped)) continue;
                    if (!cata_name_eq(lnames[li], rnames[ri])) continue;
                    pair(li, ri);
                    // A left column takes the first match on the right. Its entry is null from
                    // then on, so going on would compare a cleared name.
                    break;
                }
            }
        }
        // What was not paired follows in member order. L(A, B) NATURAL JOIN R(B, C) gives B from
        // the pair, then A from the left, then C from the right.
        for (int32_t i = 0; i < left->ncols; ++i)
            if (lnames[i]) add_member_column(b, left, i);
        for (int32_t i = 0; i < right->ncols; ++i)
            if (rnames[i]) add_member_column(b, right, i);
        rel->join_cond = as_node(parse_join_using_clause(tmp, lattrs, rattrs));
    }
    // Cuts the allocated count down to the columns really added: members of 3 and 4 columns with
    // one pair reserve 7 slots and use 6. It must precede apply_alias, which stops at ncols.
    rel->ncols = b.n;
    apply_alias(rel, j->alias);
    // Handed over to the join because the flag was collected in the temporary query while its
    // members and condition were analysed.
    join->uses_rownum = tmp->uses_rownum;
    return rel;
}

bool same_place(const Relation* a, const Relation* b) { return a->db_id == b->db_id && a->schema_id == b->schema_id; }

bool has_text(const char* s) { return s && s[0]; }

// A name or alias that an earlier FROM relation already gave.
void check_duplicate(const Query* q, const Relation* r) {
    for (List* l = q->from_list; l; l = l->next) {
        const Relation* o = static_cast<const Relation*>(lfirst(l));
        // An alias replaces the name for this check. T X with U X clashes on the alias; T with T X
        // does not, nor does T X followed by a plain T. Two unaliased tables clash when database,
        // schema and name all agree, so S1.T and S2.T may stand together.
        bool clash;
        if (has_text(r->alias))
            clash = has_text(o->alias) ? cata_name_eq(o->alias, r->alias)
                                       : same_place(o, r) && cata_name_eq(o->name, r->alias);
        else
            clash = !has_text(o->alias) && same_place(o, r) && has_text(o->name) && has_text(r->name) &&
                    cata_name_eq(o->name, r->name);
        if (clash) rk_throw(LV_ERROR, ERR_NAME_CONFLICT, has_text(r->alias) ? r->alias : r->name);
    }
}

}  // namespace

void parse_from_clause(Query* q, List* items, int mode) {
    for (List* l = items; l; l = l->next) {
        Node* item = static_cast<Node*>(lfirst(l));
        Relation* r;
        {
            // The inner block ends the guard before the checks below, so an item's own errors
            // carry its location, while a name conflict is raised under the position that held
            // before.
            PosAt at(item);
            r = parse_relation(q, item, mode);
        }
        if (!r) rk_throw(LV_ERROR, ERR_EXPR_UNKNOWN);
        check_duplicate(q, r);
        // Appended after the check, so that a relation is compared with the earlier items and not
        // with itself.
        q->from_list = lappend(q->from_list, r);
    }
}

// Only a named table uses mode. Sub-selects and joins analyse their content independently of it,
// and an unknown tag gives null, which the callers turn into an error.
Relation* parse_relation(Query* q, Node* item, int mode) {
    switch (tag_of(item)) {
    case tag_num(TabNode::TAG): return parse_tab(q, as_a<TabNode>(item), mode);
    case tag_num(SubqryNode::TAG): return parse_subqry(q, as_a<SubqryNode>(item));
    case tag_num(JoinNode::TAG): return parse_join(q, as_a<JoinNode>(item));
    default: return nullptr;
    }
}

// Builds the equalities of the pairs joined by AND: USING (A, B) gives (l.A = r.A) AND (l.B =
// r.B). With empty lists, as for a NATURAL join without common names, the result is null.
Expr* parse_join_using_clause(Query*, List* left, List* right) {
    Expr* cond = nullptr;
    for (List *l = left, *r = right; l && r; l = l->next, r = r->next) {
        Expr* a = as_expr(lfirst(l));
        Expr* b = as_expr(lfirst(r));
        // The conversions replace the local pointers a and b, so the list entries go on pointing
        // to the unconverted references.
        if (a->ttype != b->ttype) unify_operand_dtype(&a, &b);
        // Looked up before the node is made so that a pair without an equality operator is
        // reported as a join error instead of the general one from make_expr_op.
        if (!get_operator("=", a->ttype, b->ttype)) rk_throw(LV_ERROR, ERR_LINK_NOT_SUPPORT_EQU);
        Expr* eq = as_expr(make_expr_op("=", a, b, nullptr));
        cond = cond ? as_expr(make_expr_bool(225, cond, eq)) : eq;
    }
    return cond;
}

// Splits up to three parts from the right: "T" gives a name, "S.T" adds the schema id, "D.S.T" the
// database name too. A part not given leaves null or schema 0, and null input acts as an empty
// name. The strings point into one copy made in the current memory context.
DottedName split_dotted(const char* dotted) {
    char* copy = mc_strdup(curr_mem(), dotted ? dotted : "");
    char* parts[3] = {copy, nullptr, nullptr};
    int n = 1;
    for (char* p = copy; *p; ++p) {
        if (*p != '.') continue;
        // The text is cut from the original, since the dots already passed in the copy have been
        // overwritten with terminators.
        if (n == 3) rk_throw(LV_ERROR, OBJ_NAME_ERR, std::string(dotted, static_cast<size_t>(std::strchr(dotted, '.') - dotted)).c_str());
        *p = 0;
        parts[n++] = p + 1;
    }
    DottedName d{nullptr, 0, parts[n - 1]};
    if (n >= 2) {
        d.schema = get_schema_id(current_db(), parts[n - 2]);
        // Ids below 1 mean the schema was not found. This keeps 0 free to mean that no schema was
        // written.
        if (d.schema < 1) rk_throw(LV_ERROR, SCHEMA_NOT_EXIST, parts[n - 2]);
    }
    if (n == 3) d.db_name = parts[0];
    return d;
}

// Parts left out of the name are not compared, so "T" matches in any schema. The last part may
// equal the name or the alias, unlike in get_member_relation, where an alias hides the name.
bool cmp_rela_name(const Relation* rel, const char* dotted) {
    const DottedName d = split_dotted(dotted);
    if (d.db_name) {
        if (static_cast<int32_t>(rel->db_id) != db_id_named(d.db_name)) return false;
    }
    if (d.schema && static_cast<int32_t>(rel->schema_id) != d.schema) return false;
    return cata_name_eq(rel->name, d.name) || cata_name_eq(rel->alias, d.name);
}

// Both direct members are compared before any nested join is entered, so a match nearer the top
// wins. The left nested join is searched by recursion, the right one by going round the loop.
Relation* get_join_member(const RSubJoin* join, const char* dotted) {
    while (join) {
        if (cmp_rela_name(join->left, dotted)) return join->left;
        if (cmp_rela_name(join->right, dotted)) return join->right;
        if (is_a<RSubJoin>(join->left))
            if (Relation* r = get_join_member(as_a<RSubJoin>(join->left), dotted)) return r;
        join = is_a<RSubJoin>(join->right) ? as_a<RSubJoin>(join->right) : nullptr;
    }
    return nullptr;
}

Relation* find_parsed_relation(Query* q, const TabNode* ref, int mode) {
    const DottedName d = split_dotted(ref->relname);
    // An unqualified name means the session's current schema here, not any schema as in
    // cmp_rela_name.
    const int32_t schema = d.schema ? d.schema : static_cast<int32_t>(curr_thd()->schema_id);
    for (List* l = q->from_list; l; l = l->next)
        if (Relation* r = get_member_relation(static_cast<Relation*>(lfirst(l)), schema, d.name, mode)) return r;
    return nullptr;
}

// Searches rel itself, then its members depth first, left before right, and returns the first
// match. A relation with an alias answers to the alias alone: T X is found as X and not as T.
Relation* get_member_relation(Relation* rel, int32_t schema, const char* name, int mode) {
    if (static_cast<int32_t>(rel->schema_id) == schema &&
        (rel->alias ? cata_name_eq(rel->alias, name) : cata_name_eq(rel->name, name))) {
        if (mode == REL_UPDATE || mode == REL_DELETE) {
            // Marked at the moment of the match, so a lookup with an update or delete mode changes
            // the relation it returns; lookups in other modes leave it as it was.
            rel->is_target = 1;
            // The table's IS lock becomes IX.
            if (is_a<RTable>(rel))
                chg_lock(table_lock_id(static_cast<int32_t>(rel->db_id), static_cast<int32_t>(rel->obj_id)), LOCK_IS,
                         LOCK_IX, -1);
        }
        return rel;
    }
    if (is_a<RSubJoin>(rel)) {
        RSubJoin* j = as_a<RSubJoin>(rel);
        if (Relation* r = get_member_relation(j->left, schema, name, mode)) return r;
        return get_member_relation(j->right, schema, name, mode);
    }
    // Entering the sub-select's own FROM list lets an update or delete reach the table underneath,
    // and the target mark then falls on that inner relation.
    if (is_a<RSubQry>(rel))
        for (List* l = as_a<RSubQry>(rel)->query->from_list; l; l = l->next)
            if (Relation* r = get_member_relation(static_cast<Relation*>(lfirst(l)), schema, name, mode)) return r;
    return nullptr;
}

// Follows a column through joins and sub-selects while it is a plain reference. If column 2 of a
// sub-select is column 0 of T, attno changes from 2 to 0 and T is returned. A computed column,
// such as the CASE of a merged pair, gives null, and attno may have moved by then.
const RTable* base_column(const Relation* rel, int32_t* attno) {
    while (rel && *attno >= 0 && *attno < rel->ncols) {
        if (is_a<RTable>(rel)) return as_a<RTable>(rel);
        const Expr* under = rel->columns[*attno] ? rel->columns[*attno]->expr : nullptr;
        if (!is_a<ExprAttr>(under)) return nullptr;
        *attno = as_a<ExprAttr>(under)->attno;
        rel = as_a<ExprAttr>(under)->rel;
    }
    return nullptr;
}

// The tests apply to the table column at the bottom, so a hidden or secret column stays unlisted
// when seen through a join or sub-select. A computed column has no base table and counts as
// listed. attno is a by-value copy, so the caller's number is kept.
bool is_unlisted_column(const Relation* rel, int32_t attno) {
    const RTable* t = base_column(rel, &attno);
    if (!t) return false;
    const Relation* r = reinterpret_cast<const Relation*>(t);
    if (r->columns[attno]->dropped) return true;
    if (t->table && an_table_column(t->table, attno).hidden) return true;
    return is_secret_column(static_cast<int32_t>(r->obj_id), attno);
}

bool is_secret_ref(const ExprAttr* a) {
    // A copy, because base_column rewrites the number while it descends and the reference itself
    // must keep its own.
    int32_t attno = a->attno;
    const RTable* t = base_column(a->rel, &attno);
    return t && is_secret_column(static_cast<int32_t>(reinterpret_cast<const Relation*>(t)->obj_id), attno);
}

}  // namespace zv::sql
