// The join order search of a query block (path_scan, join.h). Its items
// are the paths of the FROM items and the sub-link relations.
//
// Up to EXHAUSTIVE_JOIN_RELS items, exhaustive_order keeps, level by level,
// the cheapest path of every set of items that join conditions connect;
// when no such set holds them all, the largest one is joined with the
// others without a condition. Past that size greedy_order starts from the
// single items and joins two partial paths at each step, the pair that
// gives the fewest rows among those a condition links (a sub-link relation
// over a path that supplies its columns is such a pair too); a cross join
// of the two smallest comes only when no pair is linked. A sub-link
// relation left over filters the whole.
#include <algorithm>
#include <vector>

#include "runtime/error.h"
#include "sql/analyze/an_tree.h"
#include "sql/plan/pl_cost.h"
#include "sql/plan/join/join.h"
#include "sql/plan/pl_node.h"
#include "sql/plan/pl_path.h"
#include "sql/plan/join/pullup.h"

namespace zv::sql {

namespace {

// Adds p to a level of the search: a path of the same relations stays
// only when strictly cheaper than the other.
void insert_level_path(List** level, Path* p) {
    for (List* l = *level; l; l = l->next) {
        Path* old = static_cast<Path*>(lfirst(l));
        if (old->rels != p->rels) continue;
        if (p->total < old->total) l->value = reinterpret_cast<uintptr_t>(p);
        return;
    }
    *level = lappend(*level, p);
}

Path* cheapest(List* level) {
    Path* best = nullptr;
    for (List* l = level; l; l = l->next) {
        Path* p = static_cast<Path*>(lfirst(l));
        if (!best || p->total < best->total) best = p;
    }
    return best;
}

Path* exhaustive_order(MemCtx* ctx, Query* q, List* singles, int n, List* exports) {
    std::vector<List*> levels(static_cast<size_t>(n) + 1, nullptr);
    levels[1] = singles;
    for (int k = 2; k <= n; ++k) {
        for (int i = (k + 1) / 2; i <= k - 1; ++i) {
            const int j = k - i;
            for (List* la = levels[i]; la; la = la->next) {
                Path* a = static_cast<Path*>(lfirst(la));
                for (List* lb = i == j ? la->next : levels[j]; lb; lb = lb->next) {
                    Path* b = static_cast<Path*>(lfirst(lb));
                    if (a->rels & b->rels) continue;
                    List* conds = pick_join_cond_exprs(q, a, b);
                    if (!conds) continue;
                    if (Path* p = path_join(ctx, q, a, b, conds, JOIN_INNER, exports)) insert_level_path(&levels[k], p);
                }
                // Sub-link relations join as the inner side of a sub-link
                // path over a path of one relation fewer.
                if (j != 1) continue;
                for (List* ls = q->subplans; ls; ls = ls->next) {
                    SubLinkRel* s = static_cast<SubLinkRel*>(lfirst(ls));
                    if (a->rels & s->mask) continue;
                    if (Path* p = path_sublk(ctx, q, a, s)) insert_level_path(&levels[k], p);
                }
            }
        }
    }
    if (levels[static_cast<size_t>(n)]) return cheapest(levels[static_cast<size_t>(n)]);
    // Some items have no join condition to the rest: join the largest
    // connected part with whatever does not overlap it, level by level.
    int m = n - 1;
    while (m > 1 && !levels[static_cast<size_t>(m)]) --m;
    Path* r = cheapest(levels[static_cast<size_t>(m)]);
    for (int k = m; k >= 1; --k)
        for (List* l = levels[static_cast<size_t>(k)]; l; l = l->next) {
            Path* x = static_cast<Path*>(lfirst(l));
            if (r->rels & x->rels) continue;
            r = path_join(ctx, q, r, x, pick_join_cond_exprs(q, r, x), JOIN_INNER, exports);
        }
    return r;
}

// The partial paths of the greedy search and the joins they offer:
// conds[i][j] lists the conditions that link parts i and j (null when
// none does), joins[i][j] is the path of the two under them, over[i][s]
// the sub-link path of link s over part i (null while part i lacks a
// column the link reads). A step replaces the two parts it joins by their
// path: the conditions of the new part with another are those of its two
// halves, and only its entries are made anew, so the search makes O(n^2)
// join paths in all.
struct Greedy {
    MemCtx* ctx;
    Query* q;
    List* exports;
    std::vector<Path*> parts;
    std::vector<SubLinkRel*> links;
    std::vector<std::vector<List*>> conds;
    std::vector<std::vector<Path*>> joins;
    std::vector<std::vector<Path*>> over;

    // Each join condition goes to the pair of single items it links.
    void file_conds() {
        conds.assign(parts.size(), std::vector<List*>(parts.size(), nullptr));
        auto part_of = [&](uint64_t mask) {
            for (size_t i = 0; i < parts.size(); ++i)
                if (parts[i]->rels & mask) return i;
            return parts.size();
        };
        for (List* l = q->join_conds; l; l = l->next) {
            const JoinCond* jc = static_cast<const JoinCond*>(lfirst(l));
            const size_t a = part_of(static_cast<uint64_t>(jc->rel_a->plan_mask));
            const size_t b = part_of(static_cast<uint64_t>(jc->rel_b->plan_mask));
            if (a == b || a == parts.size() || b == parts.size()) continue;
            for (List* c = and_to_list(as_expr(jc->cond)); c; c = c->next) conds[a][b] = lappend(conds[a][b], lfirst(c));
            conds[b][a] = conds[a][b];
        }
    }

    void offers_of(size_t i) {
        for (size_t j = 0; j < parts.size(); ++j)
            if (j != i)
                joins[i][j] = joins[j][i] =
                    conds[i][j] ? path_join(ctx, q, parts[i], parts[j], conds[i][j], JOIN_INNER, exports) : nullptr;
        for (size_t s = 0; s < links.size(); ++s) over[i][s] = path_sublk(ctx, q, parts[i], links[s]);
    }

    // Part i becomes p, the join of parts i and j; part j goes, the last
    // part taking its place.
    void merge(size_t i, size_t j, Path* p) {
        parts[i] = p;
        for (size_t k = 0; k < parts.size(); ++k) {
            if (k == i || k == j) continue;
            List* both = nullptr;
            for (List* l : {conds[i][k], conds[j][k]})
                for (; l; l = l->next) both = lappend(both, lfirst(l));
            conds[i][k] = conds[k][i] = both;
        }
        const size_t last = parts.size() - 1;
        parts[j] = parts[last];
        conds[j] = conds[last];
        joins[j] = joins[last];
        over[j] = over[last];
        for (size_t k = 0; k < last; ++k) {
            conds[k][j] = conds[k][last];
            joins[k][j] = joins[k][last];
            conds[k].pop_back();
            joins[k].pop_back();
        }
        parts.pop_back();
        conds.pop_back();
        joins.pop_back();
        over.pop_back();
        offers_of(i);
    }

    // Part i becomes p, its sub-link path over link s; link s goes, the
    // last link taking its place.
    void attach(size_t i, size_t s, Path* p) {
        parts[i] = p;
        const size_t last = links.size() - 1;
        links[s] = links[last];
        links.pop_back();
        for (std::vector<Path*>& row : over) {
            row[s] = row[last];
            row.pop_back();
        }
        offers_of(i);
    }
};

bool fewer_rows(const Path* x, const Path* y) {
    return !y || x->rows < y->rows || (x->rows == y->rows && x->total < y->total);
}

Path* greedy_order(MemCtx* ctx, Query* q, List* singles, List* exports) {
    Greedy g{ctx, q, exports, {}, {}, {}, {}, {}};
    for (List* l = singles; l; l = l->next) g.parts.push_back(static_cast<Path*>(lfirst(l)));
    for (List* l = q->subplans; l; l = l->next) g.links.push_back(static_cast<SubLinkRel*>(lfirst(l)));
    g.file_conds();
    g.joins.assign(g.parts.size(), std::vector<Path*>(g.parts.size(), nullptr));
    g.over.assign(g.parts.size(), std::vector<Path*>(g.links.size(), nullptr));
    for (size_t i = 0; i < g.parts.size(); ++i) g.offers_of(i);
    for (;;) {
        Path* best = nullptr;
        size_t bi = 0, bj = 0;
        bool by_link = false;
        for (size_t i = 0; i < g.parts.size(); ++i) {
            for (size_t j = i + 1; j < g.parts.size(); ++j)
                if (g.joins[i][j] && fewer_rows(g.joins[i][j], best)) {
                    best = g.joins[i][j];
                    bi = i;
                    bj = j;
                    by_link = false;
                }
            for (size_t s = 0; s < g.links.size(); ++s)
                if (g.over[i][s] && fewer_rows(g.over[i][s], best)) {
                    best = g.over[i][s];
                    bi = i;
                    bj = s;
                    by_link = true;
                }
        }
        if (!best) {
            if (g.parts.size() < 2) break;
            // Nothing links the parts: cross the two smallest.
            std::vector<size_t> order(g.parts.size());
            for (size_t i = 0; i < order.size(); ++i) order[i] = i;
            std::partial_sort(order.begin(), order.begin() + 2, order.end(),
                              [&](size_t x, size_t y) { return g.parts[x]->rows < g.parts[y]->rows; });
            bi = std::min(order[0], order[1]);
            bj = std::max(order[0], order[1]);
            best = path_join(ctx, q, g.parts[bi], g.parts[bj], nullptr, JOIN_INNER, exports);
        }
        if (by_link) g.attach(bi, bj, best);
        else g.merge(bi, bj, best);
    }
    return g.parts[0];
}

}  // namespace

Path* path_scan(MemCtx* ctx, Query* q, List* exports) {
    init_sublink_rels(ctx, q);
    const int n = length(q->from_list) + length(q->subplans);
    List* singles = nullptr;
    for (List* l = q->from_list; l; l = l->next)
        singles = lappend(singles, path_one_rel(ctx, q, static_cast<Relation*>(lfirst(l)), exports));
    Path* r = n <= EXHAUSTIVE_JOIN_RELS ? exhaustive_order(ctx, q, singles, n, exports)
                                        : greedy_order(ctx, q, singles, exports);
    // A link left out above filters the whole: every column it reads is
    // there now.
    for (List* ls = q->subplans; ls; ls = ls->next) {
        SubLinkRel* s = static_cast<SubLinkRel*>(lfirst(ls));
        if (r->rels & s->mask) continue;
        Path* p = path_sublk(ctx, q, r, s);
        if (!p) rk_throw(LV_ERROR, ERR_EXPR);
        r = p;
    }
    return r;
}

}  // namespace zv::sql
