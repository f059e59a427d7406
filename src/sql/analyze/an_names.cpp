#include "sql/analyze/an_names.h"

#include <cstring>
#include <string>

#include "catalog/cache/cata_name.h"
#include "catalog/type/cata_type.h"
#include "runtime/mem.h"
#include "sql/analyze/an_cata.h"
#include "sql/analyze/an_tree.h"
#include "txn/lock/lock.h"
#include "types/type_table.h"

namespace zv::sql {

const char* get_expr_name(const Expr* e) {
    if (!e) return nullptr;
    switch (tag_of(e)) {
    case tag_num(ExprRownum::TAG): return e->name ? e->name : "ROWNUM";
    case tag_num(ExprLevel::TAG): return e->name ? e->name : "LEVEL";
    default: break;
    }
    while (is_a<ExprAttr>(e)) {
        const ExprAttr* a = as_a<ExprAttr>(e);
        if (a->name && a->name[0]) return a->name;
        if (a->attno == -1) return "ROWID";
        if (a->attno == -2) return "ROWVER";
        const Relation* r = a->rel;
        // The new and old rows of RETURNING have no relation: their column
        // name is at hand.
        if (!r || a->attno >= r->ncols) return a->colname;
        if (r->names && r->names[a->attno]) return r->names[a->attno];
        if (r->base_names && r->base_names[a->attno]) return r->base_names[a->attno];
        const Expr* under = r->columns[a->attno] ? r->columns[a->attno]->expr : nullptr;
        if (!under) return a->colname;
        e = under;
    }
    return e->name;
}

Ident* names2ident(const char* text) {
    char* copy = mc_strdup(curr_mem(), text);
    Ident* first = make_node<Ident>();
    first->name = copy;
    Ident* last = first;
    for (char* p = copy; *p; ++p) {
        if (*p != '.') continue;
        *p = 0;
        Ident* part = make_node<Ident>();
        part->name = p + 1;
        last->next = part;
        last = part;
    }
    return first;
}

char* ident2names(const Ident* chain) {
    if (!chain) return nullptr;
    size_t size = 4;
    for (const Ident* p = chain; p; p = p->next) size += (p->name ? std::strlen(p->name) : 0) + 2;
    char* out = static_cast<char*>(mc_alloc(curr_mem(), static_cast<uint32_t>(size)));
    out[0] = 0;
    if (chain->name) std::strcat(out, chain->name);
    for (const Ident* p = chain->next; p && p->kind != IDENT_CALL && p->name; p = p->next) {
        std::strcat(out, ".");
        std::strcat(out, p->name);
    }
    return out;
}

namespace {

// The domain of that name in db; the answer is its base type under the
// domain's modifier.
DType domain_type(int32_t db, Typenam* tn, Domain& dom, DType d) {
    dom = get_domain(db, tn->name, false);
    if (!dom.id) return d;
    d.type = get_type(dom.type_name);
    d.mod = dom.preci_scale;
    tn->ttype = const_cast<TType*>(d.type);
    if (d.type) tn->kind = type_num(d.type->type_id);
    return d;
}

// "table.column" or "schema.table.column": the type of that column,
// remembered in the Typenam; none when the table or the column is missing.
DType column_type(int32_t db, Typenam* tn) {
    const char* dot = tn->name ? std::strrchr(tn->name, '.') : nullptr;
    if (!dot) return DType{nullptr, 0};
    const std::string table(tn->name, static_cast<size_t>(dot - tn->name));
    AnTable t{};
    if (!an_open_table(db, table.c_str(), LOCK_IS, -1, &t)) return DType{nullptr, 0};
    if (an_type_tables) an_type_tables->push_back(static_cast<int32_t>(t.obj_id));
    for (int32_t n = 0; n < t.ncols; ++n) {
        const AnColumn c = an_table_column(t.tab, n);
        if (c.dropped || !cata_name_eq(c.name, dot + 1)) continue;
        // A column declared without a modifier gives none, as its
        // declaration did.
        tn->ttype = const_cast<TType*>(c.type);
        tn->typmod = c.mod > 0 ? c.mod : -1;
        return DType{c.type, tn->typmod};
    }
    return DType{nullptr, 0};
}

}  // namespace

thread_local std::vector<int32_t>* an_type_tables = nullptr;

bool row_type_columns(int32_t db, const char* table, std::vector<AnColumn>* out, int32_t* table_id) {
    AnTable t{};
    if (!table || !an_open_table(db, table, LOCK_IS, -1, &t)) return false;
    if (an_type_tables) an_type_tables->push_back(static_cast<int32_t>(t.obj_id));
    if (table_id) *table_id = static_cast<int32_t>(t.obj_id);
    for (int32_t n = 0; n < t.ncols; ++n) {
        const AnColumn c = an_table_column(t.tab, n);
        if (!c.dropped && !c.hidden) out->push_back(c);
    }
    return true;
}

DType parse_typenam(int32_t db, Typenam* tn, Domain& dom) {
    DType d{nullptr, 0};
    if (tn->ttype) return DType{tn->ttype, tn->typmod};
    switch (tn->kind) {
    case TYPENAM_REFCUR: {
        // Each unresolved REF CURSOR gets its own descriptor, which lives
        // with the statement.
        TType* t = static_cast<TType*>(mc_alloc0(curr_mem(), sizeof(TType)));
        t->name = "REFCUR";
        t->type_id = TypeID::RefCur;
        t->fix_len = -1;
        tn->ttype = t;
        return DType{t, -1};
    }
    case TYPENAM_NAMED: {
        dom = Domain{};
        if (!tn->name) return d;
        const TType* t = get_type(tn->name);
        if (t) {
            tn->ttype = const_cast<TType*>(t);
            tn->kind = type_num(t->type_id);
            return DType{t, tn->typmod};
        }
        return domain_type(db, tn, dom, d);
    }
    // A table's row type is a record type of the procedural language; out
    // of a procedure there is none.
    case TYPENAM_ROWTYPE: return d;
    case TYPENAM_TYPE_OF: return column_type(db, tn);
    default:
        d.mod = tn->typmod;
        if (!tn->name) return DType{nullptr, 0};
        return domain_type(db, tn, dom, d);
    }
}

}  // namespace zv::sql
