// process_table_elements runs in three passes: the columns and constraints
// as written (each column's own constraints in its place), the keys (their
// columns, length and NOT NULL), then the checks over the whole list
// (duplicate constraints, foreign-key columns, the row size). Constraints
// are kept in statement order in one list of references, as the duplicate
// rule compares each with every earlier one.
#include "sql/ddl/ddl_tab_elems.h"

#include <cstring>

#include "catalog/cache/cata_name.h"
#include "catalog/domain/cata_domain.h"
#include "catalog/table/cata_tab_def.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/analyze/an_const.h"
#include "sql/analyze/an_expr.h"
#include "sql/analyze/an_names.h"
#include "sql/analyze/an_tree.h"
#include "sql/analyze/an_udt.h"
#include "sql/ddl/ddl_seq.h"
#include "sql/ddl/ddl_tabdef.h"
#include "sql/nodes/node_text.h"
#include "sql/nodes/sql_nodes.h"
#include "types/charset/cs_sets.h"

namespace zv::sql {

namespace {

constexpr int32_t KEY_BYTES_MAX = 1024;
constexpr int32_t ROW_BYTES_MAX = 0x10000;

// One constraint of the statement, in order: its kind letter and its
// place in the definition's list of that kind.
struct ConsRef {
    char kind;  // CONS_T_CHECK, CONS_T_PRIMARY, CONS_T_UNIQUE, CONS_T_FOREIGN
    size_t at;
};

struct Elems {
    int32_t db;
    DdlTable* d;
    std::vector<ConsRef> order;
};

std::vector<std::string> ident_names(const List* l) {
    std::vector<std::string> out;
    for (const List* c = l; c; c = lnext(c)) {
        const Node* n = static_cast<const Node*>(lfirst(c));
        if (is_a<Ident>(n)) out.emplace_back(as_a<Ident>(n)->name ? as_a<Ident>(n)->name : "");
        else if (is_a<IndexElem>(n)) out.emplace_back(as_a<IndexElem>(n)->name ? as_a<IndexElem>(n)->name : "");
        else rk_throw(LV_ERROR, ERR_UNKNOW_NODE, static_cast<int>(tag_of(n)));
    }
    return out;
}

// Each occurrence of the quoted word VALUE becomes the column's quoted name.
std::string check_on_column(std::string text, const char* column) {
    const std::string from = "\"VALUE\"", to = quote_name(column);
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

void add_key(Elems& e, const ConstraintDef* c, std::vector<std::string> cols) {
    DdlKey k;
    k.type = c->kind == CONSTR_PRIMARY ? CONS_T_PRIMARY : CONS_T_UNIQUE;
    k.name = c->name ? c->name : gen_cons_name(k.type == CONS_T_PRIMARY ? "PK" : "UK");
    k.cols = std::move(cols);
    e.order.push_back({k.type, e.d->keys.size()});
    e.d->keys.push_back(std::move(k));
}

void add_check(Elems& e, const ConstraintDef* c, const char* column) {
    DdlCheck k;
    k.name = c->name ? c->name : gen_cons_name("CHK");
    k.text = strof(c->expr);
    if (column) k.text = check_on_column(k.text, column);
    e.order.push_back({CONS_T_CHECK, e.d->checks.size()});
    e.d->checks.push_back(std::move(k));
}

void add_fk(Elems& e, const FkConstraint* f, const char* column) {
    FkDef k;
    if (f->name) k.name = f->name;
    k.ref_table = f->ref_table ? f->ref_table : "";
    k.cols = column ? std::vector<std::string>{column} : ident_names(f->columns);
    k.ref_cols = ident_names(f->ref_columns);
    if (f->match) k.match = f->match;
    k.actions = static_cast<int32_t>(f->actions);
    k.deferrable = f->deferrable;
    k.init_deferred = f->initially_deferred;
    e.order.push_back({CONS_T_FOREIGN, e.d->fks.size()});
    e.d->fks.push_back(std::move(k));
}

// The deferrability clauses of a column's list apply to the foreign key
// right before them.
void apply_constraint_attrs(List* cons) {
    FkConstraint* prev = nullptr;
    bool defer_seen = false, init_seen = false, not_defer = false;
    for (List* l = cons; l; l = lnext(l)) {
        Node* n = static_cast<Node*>(lfirst(l));
        const int kind = is_a<ConstraintDef>(n) ? as_a<ConstraintDef>(n)->kind : 0;
        switch (kind) {
        case CONSTR_DEFERRABLE:
            if (!prev) rk_throw(LV_ERROR, ERR_MIS_DEFER);
            if (defer_seen) rk_throw(LV_ERROR, ERR_MULT_DEFER);
            defer_seen = true;
            prev->deferrable = 1;
            break;
        case CONSTR_NOT_DEFERRABLE:
            if (!prev) rk_throw(LV_ERROR, ERR_MIS_NO_DEFER);
            if (defer_seen) rk_throw(LV_ERROR, ERR_MULT_DEFER);
            defer_seen = not_defer = true;
            prev->deferrable = 0;
            if (init_seen && prev->initially_deferred) rk_throw(LV_ERROR, ERR_INI_DEFER);
            break;
        case CONSTR_INITIALLY_DEFERRED:
            if (!prev) rk_throw(LV_ERROR, ERR_MIS_INI_DEFER);
            if (init_seen) rk_throw(LV_ERROR, ERR_MULT_INI_DEFER);
            init_seen = true;
            prev->initially_deferred = 1;
            if (not_defer) rk_throw(LV_ERROR, ERR_INI_DEFER);
            if (!defer_seen) prev->deferrable = 1;
            break;
        case CONSTR_INITIALLY_IMMEDIATE:
            if (!prev) rk_throw(LV_ERROR, ERR_MIS_INI_DEFER);
            if (init_seen) rk_throw(LV_ERROR, ERR_MULT_INI_DEFER);
            init_seen = true;
            prev->initially_deferred = 0;
            break;
        default:
            prev = is_a<FkConstraint>(n) ? as_a<FkConstraint>(n) : nullptr;
            defer_seen = init_seen = not_defer = false;
        }
    }
}

}  // namespace

std::string check_default(Node* expr, const DType& col) {
    Query* q = make_query(QUERY_SELECT, nullptr, ANALYSE_STATEMENT, nullptr, 0, 0);
    const std::string text = strof(expr);
    if (is_a<CastNode>(expr)) {
        Typenam* tn = as_a<CastNode>(expr)->type_name;
        Domain dom{};
        if (tn && !parse_typenam(static_cast<int32_t>(curr_thd()->db_id), tn, dom).type)
            rk_throw(LV_ERROR, ERR_DEF_TYPE, tn->name ? tn->name : "");
    }
    Expr* e = parse_expr(q, expr);
    if (!e) rk_throw(LV_ERROR, ERR_DEF_VALUE, text.c_str());
    if (e->ttype && col.type && !can_convert(e->ttype, col.type)) rk_throw(LV_ERROR, ERR_DEF_VALUE, text.c_str());
    if (is_a<ExprConst>(e) && var_is_null(&as_a<ExprConst>(e)->value)) rk_throw(LV_ERROR, ERR_DEF_VALUE, text.c_str());
    return text;
}

namespace {

// The estimated bytes of a column in a row.
int32_t column_bytes(const DType& t, DdlColumn& c) {
    if (t.type->type_id == TypeID::Char) {
        const CharSet* cs = curr_thd()->charset;
        const int32_t per_char = cs && cs->mbmaxlen ? static_cast<int32_t>(cs->mbmaxlen) : 1;
        if (c.mod < 1) {
            if (!c.varying) c.mod = 1;
            return per_char;
        }
        return c.mod * per_char;
    }
    return t.type->fix_len > 0 ? t.type->fix_len : 32;
}

// IDENTITY's seed and step: 1 when not written, the step also when 0.
void read_serial(const SerialDef* s, DdlColumn* c) {
    c->serial = true;
    c->not_null = true;
    c->seed = s && s->seed ? seq_option_value(s->seed) : 1;
    c->step = s && s->increment ? seq_option_value(s->increment) : 1;
    if (c->step == 0) c->step = 1;
}

void read_column(Elems& e, ColumnDef* cd, int32_t* row_bytes) {
    DdlColumn c;
    c.name = cd->name ? cd->name : "";
    if (cd->comment) c.comment = cd->comment;
    Domain dom{};
    DType t = cd->type_name ? parse_typenam(e.db, cd->type_name, dom) : DType{nullptr, -1};
    // A stored object or varray type is kept by its "SCHEMA.NAME".
    if (!t.type) t = DType{column_udt_type(e.db, cd->type_name), -1};
    if (!t.type) rk_throw(LV_ERROR, ERR_TYPE_NO_EXIST, cd->type_name && cd->type_name->name ? cd->type_name->name : "");
    c.type = t.type->name;
    c.type_id = static_cast<int32_t>(t.type->type_id);
    c.mod = t.mod;
    c.varying = cd->type_name->varying || (dom.id && dom.varying);
    if (dom.id) {
        c.domain_id = static_cast<int32_t>(dom.id);
        c.domain_owner = static_cast<int32_t>(dom.owner);
        c.domain_not_null = dom.not_null;
    }
    const bool serial = cd->identity || cd->serial;
    if (serial && t.type->type_id != TypeID::Integer && t.type->type_id != TypeID::BigInt)
        rk_throw(LV_ERROR, ERR_SERIAL_TYPE, c.name.c_str());
    if (serial) read_serial(cd->serial, &c);

    apply_constraint_attrs(cd->constraints);
    bool null_given = false;
    Node* dflt = nullptr;
    for (List* l = cd->constraints; l; l = lnext(l)) {
        Node* n = static_cast<Node*>(lfirst(l));
        if (is_a<FkConstraint>(n)) {
            add_fk(e, as_a<FkConstraint>(n), c.name.c_str());
            continue;
        }
        if (!is_a<ConstraintDef>(n)) rk_throw(LV_ERROR, ERR_UNKNOW_NODE, static_cast<int>(tag_of(n)));
        const ConstraintDef* k = as_a<ConstraintDef>(n);
        switch (k->kind) {
        case CONSTR_NULL:
            if (null_given && c.not_null) rk_throw(LV_ERROR, ERR_NULL_CONFLICT);
            null_given = true;
            // A serial column always takes a value.
            c.not_null = serial;
            break;
        case CONSTR_NOT_NULL:
            if (null_given && !c.not_null) rk_throw(LV_ERROR, ERR_NULL_CONFLICT);
            null_given = true;
            c.not_null = true;
            break;
        case CONSTR_DEFAULT:
            if (serial) rk_throw(LV_ERROR, ERR_SERIAL_DEFAULT, c.name.c_str());
            if (dflt) rk_throw(LV_ERROR, ERR_MULT_DEF_VAL);
            // A bare DEFAULT NULL is no default at all.
            dflt = k->expr ? k->expr : n;
            if (k->expr) c.def = check_default(k->expr, t);
            break;
        case CONSTR_CHECK: add_check(e, k, c.name.c_str()); break;
        case CONSTR_PRIMARY:
        case CONSTR_UNIQUE:
            add_key(e, k, k->columns ? ident_names(k->columns) : std::vector<std::string>{c.name});
            break;
        default: break;  // deferrability, applied above
        }
    }
    *row_bytes += column_bytes(t, c);
    e.d->cols.push_back(std::move(c));
}

// A column of the statement, else (ALTER TABLE ... ADD) a live column the
// table already has.
const DdlColumn* find_column(const DdlTable& d, const std::string& name) {
    for (const DdlColumn& c : d.cols)
        if (cata_name_eq(c.name.c_str(), name.c_str())) return &c;
    for (const DdlColumn& c : d.existing)
        if (cata_name_eq(c.name.c_str(), name.c_str())) return &c;
    return nullptr;
}

bool names_equal(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!cata_name_eq(a[i].c_str(), b[i].c_str())) return false;
    return true;
}

// Every name of a among b's.
bool names_within(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    for (const std::string& x : a) {
        bool found = false;
        for (const std::string& y : b) found = found || cata_name_eq(x.c_str(), y.c_str());
        if (!found) return false;
    }
    return true;
}

// The keys: their columns exist, a primary key's become NOT NULL, the
// declared bytes stay within the bound, one primary key at most.
void check_keys(DdlTable& d) {
    bool have_pk = false;
    for (const DdlKey& k : d.keys) {
        if (k.type == CONS_T_PRIMARY) {
            if (have_pk) rk_throw(LV_ERROR, ERR_MULT_PRIM_KEY);
            have_pk = true;
        }
        int32_t bytes = 0;
        for (const std::string& name : k.cols) {
            DdlColumn* c = const_cast<DdlColumn*>(find_column(d, name));
            if (!c) rk_throw(LV_ERROR, ERR_FIELD_NO_EXIST, name.c_str());
            bytes += c->type_id == static_cast<int32_t>(TypeID::Char) ? std::max(c->mod, 1) : 8;
            if (k.type == CONS_T_PRIMARY) c->not_null = true;
        }
        if (bytes > KEY_BYTES_MAX) rk_throw(LV_ERROR, ERR_KEY_TOO_LONG);
    }
}

// A constraint that repeats an earlier one: the same name, a key whose
// columns hold all of an earlier key's of its kind, or a foreign key from
// the same columns to the same table.
void check_duplicates(const Elems& e) {
    const DdlTable& d = *e.d;
    for (size_t j = 0; j < e.order.size(); ++j)
        for (size_t i = 0; i < j; ++i) {
            const ConsRef a = e.order[i], b = e.order[j];
            if (a.kind != b.kind) continue;
            if (a.kind == CONS_T_CHECK) {
                if (cata_name_eq(d.checks[a.at].name.c_str(), d.checks[b.at].name.c_str()))
                    rk_throw(LV_ERROR, ERR_CONS_TWICE, d.checks[b.at].name.c_str());
            } else if (a.kind == CONS_T_FOREIGN) {
                const FkDef &x = d.fks[a.at], &y = d.fks[b.at];
                const bool named = !x.name.empty() && cata_name_eq(x.name.c_str(), y.name.c_str());
                if (named || (cata_name_eq(x.ref_table.c_str(), y.ref_table.c_str()) && names_equal(x.cols, y.cols)))
                    rk_throw(LV_ERROR, ERR_CONS_TWICE, y.name.c_str());
            } else {
                const DdlKey &x = d.keys[a.at], &y = d.keys[b.at];
                if (cata_name_eq(x.name.c_str(), y.name.c_str()) || names_within(x.cols, y.cols))
                    rk_throw(LV_ERROR, ERR_CONS_TWICE, y.name.c_str());
            }
        }
}

// The implicit unique indexes as the catalog will make them: the primary
// key's, then each UNIQUE whose columns differ from every earlier one's.
std::vector<std::vector<std::string>> key_index_cols(const DdlTable& d) {
    std::vector<std::vector<std::string>> out;
    for (const DdlKey& k : d.keys) {
        if (k.type == CONS_T_PRIMARY) {
            std::erase_if(out, [&](const auto& o) { return names_equal(o, k.cols); });
            out.insert(out.begin(), k.cols);
            continue;
        }
        bool dup = false;
        for (const auto& o : out) dup = dup || names_equal(o, k.cols);
        if (!dup) out.push_back(k.cols);
    }
    return out;
}

// Each serial column is unique: a key of its own unless one written on
// exactly that column (before or after it) already makes it so.
void add_serial_keys(DdlTable& d) {
    for (const DdlColumn& c : d.cols) {
        if (!c.serial) continue;
        bool keyed = false;
        for (const DdlKey& k : d.keys) keyed = keyed || names_equal(k.cols, {c.name});
        if (!keyed) d.keys.push_back(DdlKey{gen_cons_name("UK"), CONS_T_UNIQUE, {c.name}});
    }
}

// Foreign keys: their own columns exist; one that references the table
// being created rests on its primary key or on one of its unique keys.
// Keys on other tables are checked when the catalog registers them.
void check_foreign_keys(DdlTable& d) {
    const auto index_cols = key_index_cols(d);
    for (FkDef& fk : d.fks) {
        for (const std::string& c : fk.cols)
            if (!find_column(d, c)) rk_throw(LV_ERROR, ERR_FK_NOT_FOUND);
        std::string ref = fk.ref_table;
        const size_t dot = ref.rfind('.');
        if (dot != std::string::npos) ref = ref.substr(dot + 1);
        if (!cata_name_eq(ref.c_str(), d.name.c_str())) continue;
        if (fk.ref_cols.empty()) {
            const DdlKey* pk = nullptr;
            for (const DdlKey& k : d.keys)
                if (k.type == CONS_T_PRIMARY) pk = &k;
            if (!pk) rk_throw(LV_ERROR, ERR_PK_NOT_FOUND, d.name.c_str());
            if (pk->cols.size() != fk.cols.size()) rk_throw(LV_ERROR, ERR_FK_KEY_COUNT);
            fk.ref_cols = pk->cols;
        } else {
            if (fk.ref_cols.size() != fk.cols.size()) rk_throw(LV_ERROR, ERR_FK_KEY_COUNT);
            bool found = false;
            for (const auto& o : index_cols) found = found || names_equal(o, fk.ref_cols);
            if (!found) rk_throw(LV_ERROR, ERR_UNIQUE_MISMATCH);
        }
        for (size_t i = 0; i < fk.cols.size(); ++i) {
            const DdlColumn *a = find_column(d, fk.cols[i]), *b = find_column(d, fk.ref_cols[i]);
            if (!b) rk_throw(LV_ERROR, ERR_UNIQUE_MISMATCH);
            if (a->type_id != b->type_id) rk_throw(LV_ERROR, ERR_FIELD_NOT_COMP);
        }
    }
}

}  // namespace

catalog::ColumnDef to_column_def(const DdlColumn& c) {
    catalog::ColumnDef cd;
    cd.name = c.name;
    cd.type = c.type;
    cd.mod = c.mod;
    cd.varying = c.varying;
    cd.not_null = c.not_null;
    cd.def = c.def;
    cd.comment = c.comment;
    cd.domain_id = c.domain_id;
    cd.domain_owner = c.domain_owner;
    return cd;
}

void process_table_elements(int32_t db, CreateTabStmt* s, DdlTable* d) { process_elements(db, s->elements, d); }

void process_elements(int32_t db, List* elements, DdlTable* d) {
    Elems e{db, d, {}};
    for (List* l = elements; l; l = lnext(l)) {
        const Node* n = static_cast<const Node*>(lfirst(l));
        if (!is_a<ColumnDef>(n)) continue;
        for (List* m = elements; m != l; m = lnext(m)) {
            const Node* o = static_cast<const Node*>(lfirst(m));
            if (is_a<ColumnDef>(o) && cata_name_eq(as_a<ColumnDef>(o)->name, as_a<ColumnDef>(n)->name))
                rk_throw(LV_ERROR, ERR_SAME_NAME_FIELD, as_a<ColumnDef>(n)->name);
        }
    }
    int32_t data_bytes = 0;
    for (List* l = elements; l; l = lnext(l)) {
        Node* n = static_cast<Node*>(lfirst(l));
        if (is_a<ColumnDef>(n)) {
            read_column(e, as_a<ColumnDef>(n), &data_bytes);
        } else if (is_a<FkConstraint>(n)) {
            add_fk(e, as_a<FkConstraint>(n), nullptr);
        } else if (is_a<ConstraintDef>(n)) {
            const ConstraintDef* k = as_a<ConstraintDef>(n);
            if (k->kind == CONSTR_PRIMARY || k->kind == CONSTR_UNIQUE) add_key(e, k, ident_names(k->columns));
            else if (k->kind == CONSTR_CHECK) add_check(e, k, nullptr);
        } else {
            rk_throw(LV_ERROR, ERR_UNKNOW_NODE, static_cast<int>(tag_of(n)));
        }
    }
    // Rows hold a header of 20 bytes and a null bit per column, and one
    // offset byte per column (two once the data may pass 255 bytes).
    const auto n = static_cast<int32_t>(d->cols.size());
    const int32_t offsets = data_bytes < 256 ? n : 2 * n;
    if (data_bytes + offsets + 20 + (n + 7) / 8 >= ROW_BYTES_MAX)
        rk_throw(LV_ERROR, ERR_ROW_TOO_LONG, data_bytes + offsets);
    check_keys(*d);
    check_duplicates(e);
    add_serial_keys(*d);
    check_foreign_keys(*d);
}

}  // namespace zv::sql
