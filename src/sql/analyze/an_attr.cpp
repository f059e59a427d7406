// Column references. parse_attr searches one query: the select list
// (find_parsed_attr), then each FROM relation (get_rela_field_no1, which
// looks into joins through is_rela_field); in WHERE, GROUP BY and HAVING
// the relations first. Scores: 1-3 a match through the
// relation's alias (or unaliased name) by display, visible or base name;
// 4-6 the same through the name of an aliased relation; 8d+2 .. 8d+6 the
// same d joins deep. Only the best score counts; a tie there is ambiguous.
#include "sql/analyze/an_attr.h"

#include <cstring>
#include <string>

#include "catalog/cache/cata_name.h"
#include "runtime/error.h"
#include "runtime/mem.h"
#include "runtime/setup.h"
#include "sql/analyze/an_from.h"
#include "sql/analyze/an_names.h"
#include "sql/analyze/an_tree.h"
#include "sql/nodes/node_ops.h"

namespace zv::sql {

// parse_attr leaves this state behind when it returns null, so a caller can tell a failed lookup
// from none without catching anything.
bool soft_error_pending() { return curr_thd()->err.level >= 2; }

// Levels below 2 stay as they are. Emptying the text along with the level and code keeps a stale
// message from being read as a new one.
void clear_soft_error() {
    Thd* t = curr_thd();
    if (t->err.level >= 2) {
        t->err.level = 0;
        t->err.row = 0;
        t->err.code = 0;
        t->err.text[0] = 0;
    }
}

namespace {

// -1 ROWID, -2 ROWVER, else -101.
int32_t pseudo_field_no(const char* c) {
    // The result must stay below -99 for no match, because parse_attr takes any column number from
    // -99 up as found, and -1 and -2 must pass that test.
    if (cata_name_eq(c, "ROWID")) return -1;
    if (cata_name_eq(c, "ROWVER")) return -2;
    return -101;
}

const char* pseudo_name(int32_t attno) { return attno == -1 ? "ROWID" : attno == -2 ? "ROWVER" : nullptr; }

[[noreturn]] void raise_ambiguous(const char* r, const char* c) {
    const std::string name = r ? std::string(r) + "." + c : std::string(c);
    rk_throw(LV_ERROR, ERR_FIELD_AMBIGUOUS, name.c_str());
}

void record_not_found(const char* c) { SetErr(LV_ERROR, ERR_FIELD_NO_EXIST, c); }

// r fits rel by its alias (or, unaliased, its name), or only by the name of
// an aliased relation.
bool fits_by_alias(const Relation* rel, const char* r) {
    // For FROM t AS x, r = "x" fits here and r = "t" fits only fits_by_name. Without an alias "t"
    // fits here, and with no qualifier every relation does.
    return !r || cata_name_eq(r, rel->alias) || (!rel->alias && cata_name_eq(r, rel->name));
}
bool fits_by_name(const Relation* rel, const char* r) {
    return r && rel->alias && !cata_name_eq(rel->alias, r) && cata_name_eq(r, rel->name);
}

// Pseudo columns have negative numbers, so the range check answers null for them instead of
// indexing names.
const char* visible_name(const Relation* rel, int32_t n) {
    return n >= 0 && n < rel->ncols && rel->names ? rel->names[n] : nullptr;
}
const char* base_name(const Relation* rel, int32_t n) {
    return n >= 0 && n < rel->ncols && rel->base_names ? rel->base_names[n] : nullptr;
}

// Lower is better and 0 means no match. The low three bits keep the kind of match at any depth: 2
// and 18 are both a visible name through the alias, which find_parsed_attr relies on.
int32_t score_attr(const ExprAttr* a, int32_t schema, const char* r, const char* c, int depth) {
    const Relation* rel = a->rel;
    if (!rel) {
        // The new and old rows of RETURNING.
        return cata_name_eq(c, a->colname) && (!r || cata_name_eq(r, a->relname)) ? 1 : 0;
    }
    // Schemas differ only when both are known; 0 on either side matches any schema. A mismatch
    // skips this relation's own names but not the descent into a join below.
    const bool other_schema = schema && rel->schema_id && static_cast<int32_t>(rel->schema_id) != schema;
    if (!other_schema) {
        const bool visible = cata_name_eq(visible_name(rel, a->attno), c);
        const bool base = cata_name_eq(base_name(rel, a->attno), c);
        const bool pseudo = cata_name_eq(pseudo_name(a->attno), c);
        const int32_t d = 8 * depth;
        if (fits_by_alias(rel, r)) {
            if (!depth && cata_name_eq(a->name, c)) return 1;
            if (visible) return d + 2;
            if (base || pseudo) return d + 3;
        }
        if (fits_by_name(rel, r)) {
            if (!depth) {
                if (cata_name_eq(a->name, c)) return 4;
                if (visible || pseudo) return 5;
                if (base) return 6;
            } else {
                if (base) return d + 5;
                if (visible || pseudo) return d + 6;
            }
        }
    }
    // Down into the join member the column stands for.
    if (is_a<RSubJoin>(rel) && a->attno >= 0 && a->attno < rel->ncols) {
        // The first step down passes depth 2 and later ones add 1, so matches there start at 18,
        // then 26, and rank behind the 1 to 6 of the top level. A join column that is not a plain
        // column reference scores 0.
        const Expr* under = rel->columns[a->attno]->expr;
        if (is_a<ExprAttr>(under)) return score_attr(as_a<ExprAttr>(under), schema, r, c, depth ? depth + 1 : 2);
    }
    return 0;
}

// A column reference in q's cache, or a new one prepended to it.
ExprAttr* cached_attr(Query* q, Relation* rel, int32_t attno) {
    for (List* l = q->attr_cache; l; l = l->next) {
        ExprAttr* a = as_a<ExprAttr>(as_node(lfirst(l)));
        // A node with a display name or a RETURNING row kind is passed over, since score_attr
        // would match it by that name. The node returned is shared by every reference to the
        // column in q, so a change to it shows in all of them.
        if (a->rel == rel && a->attno == attno && a->row_kind == 0 && !a->name) return a;
    }
    ExprAttr* a = make_expr_attr(q->owner, rel, attno, nullptr);
    q->attr_cache = lcons(a, q->attr_cache);
    return a;
}

// Adds the column's owner to q's outer_refs when it is one of q's ancestors, once however often it
// is referenced. Columns q owns itself add nothing.
signed char pick_above(Expr* e, void* arg, void*) {
    if (!is_a<ExprAttr>(e)) return 1;
    Query* q = static_cast<Query*>(arg);
    Query* owner = as_a<ExprAttr>(e)->owner;
    for (Query* p = q->parent; p; p = p->parent)
        if (p == owner && !member(owner, q->outer_refs)) q->outer_refs = lappend(q->outer_refs, owner);
    return 1;
}

}  // namespace

// An expression other than a column can match only by its own name and only without a qualifier.
int32_t is_rela_field(const Expr* e, int32_t schema, const char* r, const char* c) {
    if (!e) return 0;
    if (is_a<ExprAttr>(e)) return score_attr(as_a<ExprAttr>(e), schema, r, c, 0);
    return !r && cata_name_eq(e->name, c) ? 1 : 0;
}

FieldMatch get_rela_field_no1(Relation* rel, int32_t schema, const char* r, const char* c) {
    const FieldMatch none{NO_MATCH_SCORE, NO_MATCH_COLUMN};
    const bool other_schema = schema && rel->schema_id && static_cast<int32_t>(rel->schema_id) != schema;
    if (!other_schema && !r) {
        // Visible names are tried in full before base names, so a visible match hides a base one.
        // Two live columns of the same name within one pass are ambiguous at once.
        for (char** names : {rel->names, rel->base_names}) {
            if (!names) continue;
            int32_t found = -1;
            for (int32_t i = 0; i < rel->ncols; ++i) {
                if (rel->columns[i] && rel->columns[i]->dropped) continue;
                if (!cata_name_eq(names[i], c)) continue;
                if (found >= 0) raise_ambiguous(nullptr, c);
                found = i;
            }
            if (found >= 0) return FieldMatch{1, found};
        }
        // Tried after the real columns, so a table's own column named ROWID wins over the pseudo
        // column.
        if (is_a<RTable>(rel) && pseudo_field_no(c) != -101) return FieldMatch{1, pseudo_field_no(c)};
        if (!is_a<RSubJoin>(rel)) return none;
    }
    if (!is_a<RSubJoin>(rel)) return none;
    int32_t best = NO_MATCH_SCORE, chosen = NO_MATCH_COLUMN, count = 0;
    for (int32_t i = 0; i < rel->ncols; ++i) {
        const int32_t s = is_rela_field(rel->columns[i]->expr, schema, r, c);
        if (s <= 0) continue;
        ++count;
        // The added 1 keeps a match through a join's members behind a direct one, which scores 1.
        // A tie clears chosen but keeps best, so a third equal score stays ambiguous while a lower
        // one still wins.
        if (s + 1 < best) {
            best = s + 1;
            chosen = i;
        } else if (s + 1 == best) {
            chosen = NO_MATCH_COLUMN;
        }
    }
    if (chosen == NO_MATCH_COLUMN && count > 0) raise_ambiguous(r, c);
    return chosen == NO_MATCH_COLUMN ? none : FieldMatch{best, chosen};
}

namespace {

bool same_column(const ExprAttr* x, const ExprAttr* y) {
    return x == y || (x->rel == y->rel && x->row_kind == y->row_kind && x->attno == y->attno);
}

}  // namespace

ExprAttr* find_parsed_attr(List* targets, int32_t schema, const char* r, const char* c) {
    // A single target that is not a plain column gives up the whole select-list search, even if
    // another target would match.
    for (List* l = targets; l; l = l->next)
        if (!is_a<ExprAttr>(lfirst(l))) return nullptr;
    ExprAttr* kept = nullptr;
    int32_t best = 0;
    bool scored = false;
    for (List* l = targets; l; l = l->next) {
        ExprAttr* a = as_a<ExprAttr>(as_node(lfirst(l)));
        const int32_t s = is_rela_field(as_expr(a), schema, r, c);
        if (s <= 0) continue;
        scored = true;
        if (!best || s < best) {
            best = s;
            kept = a;
        } else if (s == best && !(kept && same_column(kept, a))) {
            // The same column selected twice (SELECT b, b) names one column.
            kept = nullptr;
        }
    }
    if (scored && !kept) raise_ambiguous(r, c);
    // Scores such as 5 or 21 (21 & 7 = 5) matched only by the name of an aliased relation. They
    // give null rather than an error, and parse_attr goes on to its next step.
    return kept && (best & 7) < 4 ? kept : nullptr;
}

ExprAttr* parse_attr(Query* q, int32_t, int32_t schema, const char* r, const char* c) {
    // Drops the not-found record of an earlier search, such as the one pqry_parse_attr just made
    // in the inner query, so that a success here leaves no error pending.
    clear_soft_error();
    // WHERE, GROUP BY and HAVING read the FROM relations' columns, and a
    // select-list name only where no column has it; ORDER BY reads the
    // select list first.
    const bool columns_first = q->phase == PHASE_WHERE || q->phase == PHASE_GROUP;
    if (q->phase != PHASE_TARGETS && !columns_first)
        if (ExprAttr* a = find_parsed_attr(q->targets, schema, r, c)) return a;
    Relation* best_rel = nullptr;
    int32_t best = NO_MATCH_SCORE, column = NO_MATCH_COLUMN, count = 0;
    for (List* l = q->from_list; l; l = l->next) {
        Relation* rel = static_cast<Relation*>(lfirst(l));
        if (schema && rel->schema_id && static_cast<int32_t>(rel->schema_id) != schema) continue;
        FieldMatch m;
        // Once the qualifier has picked the relation by its alias it is passed on as null, so the
        // column is looked up by name alone. A table it does not fit is out, while other relations
        // get the qualifier to search their members.
        if (!r) m = get_rela_field_no1(rel, 0, nullptr, c);
        else if (fits_by_alias(rel, r)) m = get_rela_field_no1(rel, schema, nullptr, c);
        else if (is_a<RTable>(rel)) m = FieldMatch{NO_MATCH_SCORE, NO_MATCH_COLUMN};
        else m = get_rela_field_no1(rel, schema, r, c);
        if (m.column < -99) continue;
        ++count;
        // With FROM t1, t2 both holding id, each scores 1, so best_rel becomes null and count is
        // 2, which raises the ambiguity below. A later relation with a lower score would still
        // settle it.
        if (m.score < best) {
            best = m.score;
            best_rel = rel;
            column = m.column;
        } else if (m.score == best) {
            best_rel = nullptr;
        }
    }
    if (best_rel) {
        ExprAttr* a = cached_attr(q, best_rel, column);
        if (is_secret_ref(a)) rk_throw(LV_ERROR, ERR_NO_AUTH);
        return a;
    }
    if (count > 0) raise_ambiguous(r, c);
    if (columns_first)
        if (ExprAttr* a = find_parsed_attr(q->targets, schema, r, c)) return a;
    // Recorded, not raised, so that pqry_parse_attr can go on to the parent query. If no query has
    // the column, the outermost one's record remains.
    record_not_found(c);
    return nullptr;
}

// The innermost query that has the name wins, and an ambiguity there raises before any parent is
// tried. On the way back each query passed through notes the owner, so a column found two levels
// up is recorded in both inner queries.
ExprAttr* pqry_parse_attr(Query* q, int32_t db, int32_t schema, const char* r, const char* c) {
    if (!q) return nullptr;
    if (ExprAttr* a = parse_attr(q, db, schema, r, c)) return a;
    ExprAttr* a = pqry_parse_attr(q->parent, db, schema, r, c);
    if (a) pick_above_qry(q, as_expr(a));
    return a;
}

void pick_above_qry(Query* q, Expr* e) { traver_expr(e, pick_above, q, nullptr); }

}  // namespace zv::sql
