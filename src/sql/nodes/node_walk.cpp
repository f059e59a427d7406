// The walkers of analysed expressions over the descriptor table. A record's
// children are, in definition order, its node fields, the items of its node
// lists and the members that a field's walk= names in the record it points
// at (an aggregate's argument, a sub-query's targets and conditions, the
// expressions of ORDER BY items). Fields marked nowalk and records of other
// families are leaves.
#include <cstring>

#include "sql/nodes/node_info.h"
#include "sql/nodes/node_ops.h"
#include "runtime/stack_check.h"

namespace zv::sql {

namespace {

// Where a child lives: a node field or a list cell.
struct Slot {
    Node** field;
    List* cell;
    bool shallow;  // the checking walk hands it to the callback only

    Node* get() const { return field ? *field : static_cast<Node*>(lfirst(cell)); }
    void set(Node* n) const {
        if (field) *field = n;
        else cell->value = reinterpret_cast<uintptr_t>(n);
    }
};

template <class Fn>
bool each_slot_of_field(char* rec, const FieldInfo& f, bool shallow, Fn& fn) {
    if (f.kind == FK_NODE) return fn(Slot{reinterpret_cast<Node**>(rec + f.offset), nullptr, shallow});
    if (f.kind == FK_NODES) {
        for (List* c = *reinterpret_cast<List**>(rec + f.offset); c; c = c->next)
            if (!fn(Slot{nullptr, c, shallow})) return false;
    }
    return true;
}

// The members named by a walk= list ("a,~b": b shallow) of the record at n.
template <class Fn>
bool each_member(Node* n, const char* walk, Fn& fn) {
    if (!n) return true;
    const NodeInfo* info = node_info(tag_of(n));
    if (!info) return true;
    for (const char* p = walk; *p;) {
        const bool shallow = *p == '~';
        if (shallow) ++p;
        const char* end = std::strchr(p, ',');
        const size_t len = end ? static_cast<size_t>(end - p) : std::strlen(p);
        for (int i = 0; i < info->field_count; ++i) {
            const FieldInfo& f = info->fields[i];
            if (std::strlen(f.name) == len && std::memcmp(f.name, p, len) == 0 &&
                !each_slot_of_field(reinterpret_cast<char*>(n), f, shallow, fn))
                return false;
        }
        p = end ? end + 1 : p + len;
    }
    return true;
}

// Calls fn on each child slot of e in order; fn returns false to stop, and
// so does each_child.
template <class Fn>
bool each_child(Expr* e, Fn& fn) {
    const NodeInfo* info = node_info(tag_of(e));
    if (!info || info->family != FAM_EXPR) return true;
    char* rec = reinterpret_cast<char*>(e);
    for (int i = 0; i < info->field_count; ++i) {
        const FieldInfo& f = info->fields[i];
        if (f.flags & FF_NOWALK) continue;
        const bool shallow = f.flags & FF_SHALLOW;
        if (!f.walk) {
            if (!each_slot_of_field(rec, f, shallow, fn)) return false;
        } else if (f.kind == FK_NODES) {
            for (List* c = *reinterpret_cast<List**>(rec + f.offset); c; c = c->next)
                if (!each_member(static_cast<Node*>(lfirst(c)), f.walk, fn)) return false;
        } else if (!each_member(*reinterpret_cast<Node**>(rec + f.offset), f.walk, fn)) {
            return false;
        }
    }
    return true;
}

inline Expr* as_expr(Node* n) { return reinterpret_cast<Expr*>(n); }

void walk(Expr* e, ExprVisitFn cb, void* a, void* b, int depth) {
    if (!e || cb(e, a, b) == 0) return;
    check_stack_room(depth);
    auto fn = [&](const Slot& s) {
        walk(as_expr(s.get()), cb, a, b, depth + 1);
        return true;
    };
    each_child(e, fn);
}

// Casts and WHEN arms are walked through without being shown to the callback.
bool transparent_to_check(const Expr* e) { return tag_of(e) == 214 || tag_of(e) == 235; }

signed char check(Expr* e, ExprVisitFn cb, void* a, void* b, int depth) {
    if (!e) return -1;
    if (!transparent_to_check(e)) {
        const signed char r = cb(e, a, b);
        if (r >= 0) return r;
    }
    check_stack_room(depth);
    signed char found = -1;
    auto fn = [&](const Slot& s) {
        Expr* child = as_expr(s.get());
        if (s.shallow) found = child ? cb(child, a, b) : -1;
        else found = check(child, cb, a, b, depth + 1);
        return found < 0;
    };
    each_child(e, fn);
    return found < 0 ? -1 : found;
}

Expr* modify(Expr* e, ExprModifyFn cb, void* a, void* b, int depth) {
    if (!e) return nullptr;
    Expr* r = cb(e, a, b);
    if (r != e) return r;
    check_stack_room(depth);
    auto fn = [&](const Slot& s) {
        s.set(reinterpret_cast<Node*>(modify(as_expr(s.get()), cb, a, b, depth + 1)));
        return true;
    };
    each_child(e, fn);
    return e;
}

// The owners of the column references of a tree, each once.
signed char collect_owner(Expr* e, void* list, void*) {
    if (is_a<ExprAttr>(e)) {
        List** owners = static_cast<List**>(list);
        Query* owner = reinterpret_cast<ExprAttr*>(e)->owner;
        if (!member(owner, *owners)) *owners = lappend(*owners, owner);
    }
    return 1;
}

void walk_query(Query* q, ExprVisitFn cb, void* a, void* b, int depth);

void walk_relation(Relation* r, ExprVisitFn cb, void* a, void* b, int depth) {
    if (!r) return;
    check_stack_room(depth);
    walk(as_expr(r->join_cond), cb, a, b, depth);
    if (is_a<RSubJoin>(r)) {
        walk_relation(as_a<RSubJoin>(r)->left, cb, a, b, depth + 1);
        walk_relation(as_a<RSubJoin>(r)->right, cb, a, b, depth + 1);
    } else if (is_a<RSetOp>(r)) {
        walk_relation(as_a<RSetOp>(r)->left, cb, a, b, depth + 1);
        walk_relation(as_a<RSetOp>(r)->right, cb, a, b, depth + 1);
    } else if (is_a<RSubQry>(r)) {
        walk_query(as_a<RSubQry>(r)->query, cb, a, b, depth + 1);
    }
}

void walk_query(Query* q, ExprVisitFn cb, void* a, void* b, int depth) {
    if (!q) return;
    check_stack_room(depth);
    auto each = [&](List* l) {
        for (; l; l = l->next) walk(as_expr(static_cast<Node*>(lfirst(l))), cb, a, b, depth);
    };
    each(q->targets);
    walk(as_expr(q->where), cb, a, b, depth);
    each(q->group_keys);
    walk(as_expr(q->having), cb, a, b, depth);
    for (List* l = q->order_items; l; l = l->next)
        walk(as_expr(static_cast<OrderItem*>(lfirst(l))->expr), cb, a, b, depth);
    each(q->windows);
    if (const ConnectByClause* c = q->connect_by) {
        walk(c->left, cb, a, b, depth);
        walk(c->right, cb, a, b, depth);
        walk(c->start_with, cb, a, b, depth);
        walk(c->level_filter, cb, a, b, depth);
    }
    for (List* l = q->from_list; l; l = l->next)
        walk_relation(static_cast<Relation*>(lfirst(l)), cb, a, b, depth + 1);
    walk_relation(reinterpret_cast<Relation*>(q->setop), cb, a, b, depth + 1);
    // The walk of an expression enters a sub-link's select list and
    // conditions only; its other parts are here.
    for (List* l = q->sublinks; l; l = l->next)
        walk_query(static_cast<ExprSubLink*>(lfirst(l))->query, cb, a, b, depth + 1);
}

int relevancy(Query* q, Expr* e, int depth) {
    if (!e) return 0;
    if (is_a<ExprAttr>(e)) return reinterpret_cast<ExprAttr*>(e)->owner == q ? 1 : 2;
    // Only the tested operand of IN counts; its items are constants.
    if (is_a<ExprIn>(e)) return relevancy(q, reinterpret_cast<Expr*>(reinterpret_cast<ExprIn*>(e)->expr), depth + 1);
    if (is_a<ExprSubLink>(e)) {
        List* owners = nullptr;
        traver_expr(e, collect_owner, &owners, nullptr);
        walk_query(reinterpret_cast<ExprSubLink*>(e)->query, collect_owner, &owners, nullptr, depth + 1);
        int bits = 0;
        for (List* c = owners; c; c = c->next) {
            const Query* owner = static_cast<const Query*>(lfirst(c));
            if (owner == q) bits |= 1;
            for (const Query* up = q->parent; up; up = up->parent)
                if (up == owner) bits |= 2;
        }
        return bits;
    }
    check_stack_room(depth);
    int bits = 0;
    auto fn = [&](const Slot& s) {
        bits |= relevancy(q, as_expr(s.get()), depth + 1);
        return true;
    };
    each_child(e, fn);
    return bits;
}

}  // namespace

void traver_expr(Expr* e, ExprVisitFn cb, void* a, void* b) { walk(e, cb, a, b, 1); }

signed char traver_check_expr(Expr* e, ExprVisitFn cb, void* a, void* b) { return check(e, cb, a, b, 1); }

Expr* traver_modify_expr(Expr* e, ExprModifyFn cb, void* a, void* b) { return modify(e, cb, a, b, 1); }

void traver_query_exprs(Query* q, ExprVisitFn cb, void* a, void* b) { walk_query(q, cb, a, b, 1); }

int qry_expr_relevancy(Query* q, Expr* e) { return relevancy(q, e, 1); }

}  // namespace zv::sql
