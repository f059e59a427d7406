// Reading partitioning clauses. Each bound value is analysed on its own:
// it must come out a constant, which is then converted to its key
// column's type (a constant converts at once), so the bounds compare with
// the key type's compare function and sort into partition order. The
// stored text of a bound is the canonical text of its raw values, read
// back by eval_parti_bound when the table is loaded.
#include "sql/ddl/ddl_part.h"

#include <algorithm>
#include <cstring>

#include "catalog/cache/cata_name.h"
#include "catalog/part/cata_part.h"
#include "runtime/error.h"
#include "runtime/mem.h"
#include "sql/analyze/an_const.h"
#include "sql/analyze/an_expr.h"
#include "sql/analyze/an_tree.h"
#include "sql/ddl/ddl_tabdef.h"
#include "sql/grammar/parse_entry.h"
#include "sql/nodes/node_text.h"
#include "sql/nodes/sql_nodes.h"
#include "types/type_table.h"

namespace zv::sql {

static_assert(INTERVAL_YEAR_BIT == PARTI_SPAN_YEARS);

namespace {

constexpr int MAX_PARTI_KEYS = 32;

// One range or list definition while it is sorted.
struct Def {
    std::string name;
    std::string text;
    std::vector<ZVVar> vals;  // empty: MAXVALUES or OTHERVALUES
};

// Bound order: an open bound after every other, a NULL above every value
// (as routing places a NULL key).
int cmp_defs(const Def& a, const Def& b, const std::vector<const TType*>& types) {
    if (a.vals.empty() || b.vals.empty()) return a.vals.empty() == b.vals.empty() ? 0 : (a.vals.empty() ? 1 : -1);
    for (size_t i = 0; i < a.vals.size(); ++i) {
        const ZVVar* x = &a.vals[i];
        const ZVVar* y = &b.vals[i];
        if (var_is_null(x) || var_is_null(y)) {
            if (var_is_null(x) != var_is_null(y)) return var_is_null(x) ? 1 : -1;
            continue;
        }
        const int r = types[i]->cmp(var_data(x), static_cast<int>(var_len(x)), var_data(y), static_cast<int>(var_len(y)));
        if (r) return r < 0 ? -1 : 1;
    }
    return 0;
}

// A value converted to type with mod; ERR_PARTI_NOT_CONST unless raw is a
// literal that analyses to a constant, ERR_PARTI_VAL_TYPE when it does not convert.
ZVVar const_value(Node* raw, const TType* type, int32_t mod) {
    // A literal, or a signed one.
    const auto* sign = is_a<A_Expr>(raw) ? as_a<A_Expr>(raw) : nullptr;
    if (!is_a<ConstNode>(raw) && !(sign && !sign->lexpr && is_a<ConstNode>(sign->rexpr)))
        rk_throw(LV_ERROR, ERR_PARTI_NOT_CONST);
    Query* q = make_query(QUERY_SELECT, nullptr, ANALYSE_STATEMENT, nullptr, 0, 0);
    Expr* e = parse_expr(q, raw);
    if (!e || !is_a<ExprConst>(e)) rk_throw(LV_ERROR, ERR_PARTI_NOT_CONST);
    if (var_is_null(&as_a<ExprConst>(e)->value)) return ZVVar{};
    Expr* c = nullptr;
    ex_run([&] { c = cast_expr(e, type, mod); });
    if (!c || !is_a<ExprConst>(c)) rk_throw(LV_ERROR, ERR_PARTI_VAL_TYPE);
    return as_a<ExprConst>(c)->value;
}

}  // namespace

PartiBound read_parti_bound(List* values, const std::vector<const TType*>& types, const std::vector<int32_t>& mods,
                            bool added) {
    if (length(values) != static_cast<int>(types.size())) {
        if (added) rk_throw(LV_ERROR, ERR_PARTI_VAL_NUM);
        rk_throw(LV_ERROR, ERR_PARTI_KEY_NUM);
    }
    PartiBound b;
    std::vector<std::string> texts;
    size_t i = 0;
    for (List* v = values; v; v = lnext(v), ++i) {
        Node* raw = static_cast<Node*>(lfirst(v));
        b.vals.push_back(const_value(raw, types[i], mods[i]));
        texts.emplace_back(strof(raw));
    }
    // Built by appending to a fresh string: a literal assigned or put in
    // front makes GCC 12 at -O3 warn of an overlapping copy.
    std::string text;
    text.push_back('(');
    for (size_t k = 0; k < texts.size(); ++k) {
        if (k) text.push_back(',');
        text += texts[k];
    }
    text.push_back(')');
    b.text = std::move(text);
    return b;
}

namespace {

// One level of partitioning read from its clause: the names are PART (SUBPART
// for subpartitions) followed by a counter of the unnamed ones, and each
// level has its own errors for a repeated name and repeated bounds.
struct Level {
    bool sub;
    std::vector<std::string>* keys;
    std::vector<std::string>* names;
    std::vector<std::string>* vals;
};

[[noreturn]] void raise_name_used(bool sub, const char* name) {
    if (sub) rk_throw(LV_ERROR, ERR_SUBPARTI_NAME_USED, name);
    rk_throw(LV_ERROR, ERR_PARTI_NAME_USED, name);
}

std::vector<const TType*> read_level(const PartiProp* p, const std::vector<DdlColumn>& cols, const Level& l) {
    // Keys: columns of the statement whose types compare.
    std::vector<const TType*> types;
    std::vector<int32_t> mods;
    for (List* k = p->key_columns; k; k = lnext(k)) {
        const char* name = static_cast<const char*>(lfirst(k));
        const DdlColumn* col = nullptr;
        for (const DdlColumn& c : cols)
            if (cata_name_eq(c.name.c_str(), name)) col = &c;
        const TType* t = col ? type_by_id(static_cast<TypeID>(col->type_id)) : nullptr;
        if (!t || !t->cmp || t->is_lob || types.size() >= MAX_PARTI_KEYS) rk_throw(LV_ERROR, ERR_PARTI_KEY_WRONG, name);
        types.push_back(t);
        mods.push_back(col->mod);
        l.keys->emplace_back(col->name);
    }
    if (types.empty()) rk_throw(LV_ERROR, ERR_PARTI_KEY_WRONG, "");
    auto name_used = [&](const std::string& n) {
        return std::any_of(l.names->begin(), l.names->end(),
                           [&](const std::string& o) { return cata_name_eq(o.c_str(), n.c_str()); });
    };
    if (p->kind == PARTI_HASH) {
        const int count = p->hash_names ? length(p->hash_names) : p->count;
        if (count < 1) rk_throw(LV_ERROR, ERR_PARTI_VAL_NUM);
        List* n = p->hash_names;
        for (int i = 0; i < count; ++i) {
            const std::string name = n ? static_cast<const char*>(lfirst(n)) : (l.sub ? "SUBPART" : "PART") + std::to_string(i + 1);
            if (n) n = lnext(n);
            if (name_used(name)) raise_name_used(l.sub, name.c_str());
            l.names->push_back(name);
            l.vals->push_back(std::to_string(i));
        }
        return types;
    }
    std::vector<Def> defs;
    int unnamed = 0;
    for (List* it = p->items; it; it = lnext(it)) {
        const auto* item = static_cast<const PartiItem*>(lfirst(it));
        Def def;
        def.name = item->name ? item->name : (l.sub ? "SUBPART" : "PART") + std::to_string(++unnamed);
        for (const Def& o : defs)
            if (cata_name_eq(o.name.c_str(), def.name.c_str())) raise_name_used(l.sub, def.name.c_str());
        if (item->values) {
            PartiBound b = read_parti_bound(item->values, types, mods, false);
            def.vals = std::move(b.vals);
            def.text = std::move(b.text);
        } else {
            def.text = p->kind == PARTI_RANGE ? "MAXVALUES" : "OTHERVALUES";
        }
        defs.push_back(std::move(def));
    }
    std::stable_sort(defs.begin(), defs.end(), [&](const Def& a, const Def& b) { return cmp_defs(a, b, types) < 0; });
    for (size_t i = 1; i < defs.size(); ++i)
        if (cmp_defs(defs[i - 1], defs[i], types) == 0) {
            if (l.sub) rk_throw(LV_ERROR, ERR_SUBPARTI_VAL_REPEAT);
            rk_throw(LV_ERROR, ERR_PARTI_VAL_REPEAT);
        }
    for (Def& def : defs) {
        l.names->push_back(def.name);
        l.vals->push_back(def.text);
    }
    return types;
}

}  // namespace

void process_partitioning(const PartiProp* p, const PartiProp* sub, DdlTable* d) {
    const std::vector<const TType*> types = read_level(
        p, d->cols, Level{false, &d->parti_keys, &d->parti_names, &d->parti_vals});
    if (p->interval) {
        if (types.size() != 1 || (types[0]->type_id != TypeID::Date && types[0]->type_id != TypeID::DateTime))
            rk_throw(LV_ERROR, ERR_PARTI_INTERVAL);
    }
    d->parti_type = p->kind;
    d->parti_interval = p->interval;
    if (!sub) return;
    if (p->kind == PARTI_HASH) rk_throw(LV_ERROR, ERR_HASH_SUBPARTI);
    read_level(sub, d->cols,
               Level{true, &d->subparti_keys, &d->subparti_names,
                     &d->subparti_vals});
    d->subparti_type = sub->kind;
    // Each partition keeps its subpartitions' chains in one row.
    if (d->subparti_names.size() > MAX_SUBPARTIS) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
}

namespace {

// A copy of an index's clause with every partition named: an unnamed item
// is prefix followed by a counter of the unnamed ones, a hash clause
// without names gets prefix1 to prefix<count>.
PartiProp name_index_level(const PartiProp* p, const char* prefix) {
    PartiProp named = *p;
    if (p->kind == PARTI_HASH && !p->hash_names)
        for (int i = 1; i <= p->count; ++i)
            named.hash_names = lappend(named.hash_names, mc_strdup(curr_mem(), (prefix + std::to_string(i)).c_str()));
    named.items = nullptr;
    int unnamed = 0;
    for (List* it = p->items; it; it = lnext(it)) {
        auto* item = make_node<PartiItem>();
        *item = *static_cast<const PartiItem*>(lfirst(it));
        if (!item->name) item->name = mc_strdup(curr_mem(), (prefix + std::to_string(++unnamed)).c_str());
        named.items = lappend(named.items, item);
    }
    return named;
}

// The partition names of a clause named by name_index_level.
std::vector<const char*> named_parti_names(const PartiProp& p) {
    std::vector<const char*> out;
    for (List* n = p.hash_names; p.kind == PARTI_HASH && n; n = lnext(n))
        out.push_back(static_cast<const char*>(lfirst(n)));
    for (List* it = p.kind == PARTI_HASH ? nullptr : p.items; it; it = lnext(it))
        out.push_back(static_cast<const PartiItem*>(lfirst(it))->name);
    return out;
}

}  // namespace

PartiDef check_index_partitioning(const PartiProp* p, const PartiProp* sub, const std::vector<DdlColumn>& cols,
                                  const std::vector<std::string>& keys, bool unique) {
    if (unique) {
        std::vector<const char*> names;
        for (const PartiProp* c : {p, sub})
            for (List* k = c ? c->key_columns : nullptr; k; k = lnext(k))
                names.push_back(static_cast<const char*>(lfirst(k)));
        if (names.size() > keys.size()) rk_throw(LV_ERROR, ERR_PARTI_KEY_NOT_IDX);
        for (size_t i = 0; i < names.size(); ++i)
            if (!cata_name_eq(names[i], keys[i].c_str())) rk_throw(LV_ERROR, ERR_PARTI_KEY_NOT_IDX);
    }
    if (sub && p->kind == PARTI_HASH) rk_throw(LV_ERROR, ERR_HASH_SUBPARTI);
    // An index's unnamed partitions are IDX_PART1, IDX_PART2, ... counting
    // only the unnamed ones; its interval is checked but not kept.
    PartiProp named = name_index_level(p, "IDX_PART");
    named.interval = 0;
    DdlTable d;
    d.cols = cols;
    process_partitioning(&named, nullptr, &d);
    if (p->interval) {
        const DdlColumn* col = nullptr;
        for (const DdlColumn& c : cols)
            if (d.parti_keys.size() == 1 && cata_name_eq(c.name.c_str(), d.parti_keys[0].c_str())) col = &c;
        if (!col || (col->type_id != type_num(TypeID::Date) && col->type_id != type_num(TypeID::DateTime)))
            rk_throw(LV_ERROR, ERR_PARTI_INTERVAL);
    }
    PartiDef out;
    if (sub) {
        // Unnamed subpartitions are IDX_SUBPART1, IDX_SUBPART2, ...; a name
        // used twice is the subpartitions' own error, repeated bounds are
        // the partitions'.
        const PartiProp named_sub = name_index_level(sub, "IDX_SUBPART");
        std::vector<std::string> seen;
        for (const char* name : named_parti_names(named_sub)) {
            for (const std::string& o : seen)
                if (cata_name_eq(o.c_str(), name)) rk_throw(LV_ERROR, ERR_SUBPARTI_NAME_USED, name);
            seen.emplace_back(name);
        }
        DdlTable ds;
        ds.cols = cols;
        process_partitioning(&named_sub, nullptr, &ds);
        // Each partition keeps its subpartitions' chains in one row.
        if (ds.parti_names.size() > MAX_SUBPARTIS) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
        out.sub_type = ds.parti_type;
        out.sub_keys = std::move(ds.parti_keys);
        out.sub_names = std::move(ds.parti_names);
        out.sub_vals = std::move(ds.parti_vals);
    }
    out.type = d.parti_type;
    out.keys = std::move(d.parti_keys);
    out.names = std::move(d.parti_names);
    out.vals = std::move(d.parti_vals);
    return out;
}

void eval_parti_bound(const char* text, int n, const TType* const* types, const int32_t* mods, ZVVar* out) {
    List* stmts = parse_str(std::string("SELECT ") + text + ";", false, DIALECT_DEFAULT);
    if (!stmts || stmts->next || !is_a<SelectStmt>(lfirst(stmts))) rk_throw(LV_ERROR, ERR_PARTI_NOT_CONST);
    auto* s = as_a<SelectStmt>(lfirst(stmts));
    int i = 0;
    for (List* t = s->targets; t && i < n; t = lnext(t), ++i) {
        auto* target = static_cast<TargetNode*>(lfirst(t));
        ZVVar v = const_value(target->value, types[i], mods[i]);
        out[i] = v;
    }
}

}  // namespace zv::sql
