// The column handlers of ALTER TABLE: ADD, DROP and ALTER. None rewrites a
// stored row. An added column is appended after the table's columns (its
// number never reused); rows stored before it read as its default, kept in
// the column's history when the table holds rows. A dropped column keeps
// its number, hidden. A type change appends the old type to the column's
// history, stamped with the change, and every reader converts the rows
// stored before it. It keeps every index, key and check on the column:
// the indexes are built again for the new type and the checks tested
// again; where a key would compare stored rows written in the old type
// (a unique key over rows, a foreign key) the change is refused.
//
// New constraints, SET NOT NULL and a NOT NULL new definition are checked
// against the stored rows before they are accepted. The file runs: row
// tests over the stored rows, the keys and checks a statement adds, the
// reading of ALTER's items, then the three handlers.
#include <algorithm>
#include <cstring>

#include "catalog/cache/cata_close.h"
#include "catalog/cache/cata_name.h"
#include "catalog/cons/cata_cons.h"
#include "catalog/ids/cata_ids.h"
#include "catalog/cons/cata_cons_maint.h"
#include "catalog/dep/cata_dep.h"
#include "catalog/dict/cata_sys_open.h"
#include "catalog/index/cata_idx_def.h"
#include "catalog/index/cata_index.h"
#include "catalog/part/cata_idx_gpart.h"
#include "catalog/part/cata_part.h"
#include "catalog/scan/cata_scan.h"
#include "catalog/seq/cata_seq.h"
#include "catalog/table/cata_col_alter.h"
#include "catalog/table/cata_store_free.h"
#include "catalog/table/cata_tab_def.h"
#include "catalog/table/cata_tab_open.h"
#include "catalog/table/cata_table.h"
#include "catalog/type/cata_udt.h"
#include "exec/eval/expr.h"
#include "runtime/error.h"
#include "runtime/mem.h"
#include "runtime/thd.h"
#include "sql/ddl/ddl_alter_int.h"
#include "sql/ddl/ddl_serial.h"
#include "sql/ddl/ddl_tab_elems.h"
#include "sql/nodes/sql_nodes.h"
#include "sql/stmt/stmt_cons.h"
#include "sql/stmt/stmt_default.h"
#include "types/type_conver.h"
#include "types/type_table.h"

namespace zv::sql {

namespace {

CataTable* reopen(const AlterTarget& a) {
    CataTable* t = open_table(a.db, a.id, LOCK_X);
    if (!t) rk_throw(LV_ERROR, ERR_TAB_NO_EXIST, a.name.c_str());
    return t;
}

// --- Row tests --------------------------------------------------------------

// Whether some stored row of t, its cells in the columns' current types,
// meets test.
template <typename Test>
bool any_row(const CataTable* t, Test test) {
    CScanPtr c(new CScan(0, t, nullptr, nullptr, false));
    if (!c->begin()) return false;
    while (c->next())
        if (test(c.get())) return true;
    return false;
}

bool has_rows(const CataTable* t) {
    return any_row(t, [](CScan*) { return true; });
}

bool has_value(const CataTable* t, int32_t col) {
    return any_row(t, [col](CScan* c) { return !var_is_null(c->cell(col)); });
}

bool has_null(const CataTable* t, int32_t col) {
    return any_row(t, [col](CScan* c) { return var_is_null(c->cell(col)); });
}

}  // namespace

void check_rows_meet(CataTable* t, const std::string& text) {
    MemCtx* m = as_ctx(create_link_mem(curr_mem(), false));
    struct Free {
        MemCtx* m;
        ~Free() { destroy_mem(m); }
    } free_it{m};
    const Eval* cond = parse_check_val(m, &t->tab, text.c_str());
    if (!cond) rk_throw(LV_ERROR, ERR_CHECK_EXPR, text.c_str());
    const int16_t n = t->tab.field_num;
    Record* rec = new_record(m, n);
    const bool broken = any_row(t, [&](CScan* c) {
        for (int16_t i = 0; i < n; ++i) var_head_copy(&record_cells(rec)[i], c->cell(i));
        Thd* thd = curr_thd();
        void* saved = thd->new_row;
        thd->new_row = rec;
        ZVVar v{};
        Truth truth;
        try {
            compute_expr_st(cond, &v);
            truth = truth_of(&v);
        } catch (...) {
            thd->new_row = saved;
            throw;
        }
        thd->new_row = saved;
        var_release(&v);
        return truth != Truth::True;
    });
    if (broken) rk_throw(LV_ERROR, ERR_CHECK_VIOLATED);
}

void check_rows_keys(CataTable* t) {
    bool any = false;
    for (const Constraint& c : table_cons(&t->tab)) any = any || (c.kind == CONS_FKEY && c.enabled);
    if (!any) return;
    MemCtx* m = as_ctx(create_link_mem(curr_mem(), false));
    struct Free {
        MemCtx* m;
        ~Free() { destroy_mem(m); }
    } free_it{m};
    const int16_t n = t->tab.field_num;
    Record* rec = new_record(m, n);
    // A stored row without its parent makes check_fkey raise.
    any_row(t, [&](CScan* c) {
        for (int16_t i = 0; i < n; ++i) var_head_copy(&record_cells(rec)[i], c->cell(i));
        for (const Constraint& k : table_cons(&t->tab))
            if (k.kind == CONS_FKEY && k.enabled) check_fkey(&k, &t->tab, rec, nullptr, 'i');
        return false;
    });
}

bool in_unique_key(const CataTable* t, int32_t col) {
    for (int32_t i = 0; i < t->index_count; ++i) {
        const CataIndex* x = t->indexes[i];
        if (!x->is_primary && !x->is_unique) continue;
        for (int32_t k = 0; k < x->idx.key_num; ++k)
            if (x->idx.keys[k] == col) return true;
    }
    return false;
}

namespace {

// --- Keys and checks a statement adds -----------------------------------------

// A primary or unique index on exactly column col.
bool has_unique_index_on(const CataTable* t, int32_t col) {
    for (int32_t i = 0; i < t->index_count; ++i) {
        const CataIndex* x = t->indexes[i];
        if ((x->is_primary || x->is_unique) && x->idx.key_num == 1 && x->idx.keys[0] == col) return true;
    }
    return false;
}


bool has_primary(const CataTable* t) {
    for (int32_t i = 0; i < t->index_count; ++i)
        if (t->indexes[i]->is_primary) return true;
    return false;
}

bool in_primary_key(const CataTable* t, int32_t col) {
    for (int32_t i = 0; i < t->index_count; ++i) {
        const CataIndex* x = t->indexes[i];
        for (int32_t k = 0; x->is_primary && k < x->idx.key_num; ++k)
            if (x->idx.keys[k] == col) return true;
    }
    return false;
}

// The keys, foreign keys and checks of d on the table as it now stands:
// each key's index is built over the stored rows (a duplicate fails the
// statement), a primary key's columns must hold no NULL and become NOT
// NULL, and every stored row must meet each check.
void add_constraints(const AlterTarget& a, const DdlTable& d) {
    CataTable* t = reopen(a);
    for (const DdlKey& k : d.keys) {
        // The key checks compare a stored row's bytes, which rows stored
        // before a column's change do not hold in its current form.
        for (const std::string& c : k.cols) {
            const int32_t no = get_field_no(t, c.c_str());
            if (no >= 0 && t->tab.fields[no].history) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
        }
        if (k.type == CONS_T_PRIMARY) {
            if (has_primary(t)) rk_throw(LV_ERROR, ERR_HAS_PRIM_KEY, a.name.c_str());
            for (const std::string& c : k.cols) {
                const int32_t no = get_field_no(t, c.c_str());
                if (no < 0) rk_throw(LV_ERROR, ERR_FIELD_NO_EXIST, c.c_str());
                if (has_null(t, no)) rk_throw(LV_ERROR, ERR_NULL_VAL, c.c_str());
                set_field_not_null(a.db, a.id, no, true);
            }
        }
        IndexDef x;
        x.name = gen_cons_name(k.type == CONS_T_PRIMARY ? "PK_IDX" : "UK_IDX");
        x.cols = k.cols;
        x.primary = k.type == CONS_T_PRIMARY;
        x.unique = true;
        undo_reg_open_obj(a.db, a.id);
        create_index(a.db, t, x);
        reg_constraint(a.db, a.id, k.name.c_str(), k.type, key_text(k.cols).c_str());
        t = reopen(a);
    }
    for (const FkDef& fk : d.fks) reg_fkconstraint(a.db, a.owner, a.schema, a.id, fk);
    if (!d.fks.empty()) {
        undo_reg_open_obj(a.db, a.id);
        close_table(t, true);
        t = reopen(a);
        open_fk_tables(&t->tab);
        check_rows_keys(t);
    }
    for (const DdlCheck& c : d.checks) {
        check_rows_meet(t, c.text);
        reg_constraint(a.db, a.id, c.name.c_str(), CONS_T_CHECK, c.text.c_str());
    }
    undo_reg_open_obj(a.db, a.id);
    close_table(t, true);
}

// One item of ALTER [COLUMN]: a column action or a new definition.
enum class ColChange { SetDefault, DropDefault, SetNotNull, SetNull, Redefine };
struct AlterColumn {
    ColChange kind;
    std::string column;
    std::string def_text;  // SET DEFAULT: the analysed text
    DdlTable def;          // Redefine: the one column and its constraints
};

// The items of ALTER [COLUMN], each checked and analysed before any is
// carried out.
std::vector<AlterColumn> read_changes(const AlterTarget& a, List* changes) {
    std::vector<AlterColumn> out;
    for (List* l = changes; l; l = lnext(l)) {
        Node* n = static_cast<Node*>(lfirst(l));
        AlterColumn c;
        if (is_a<AlterColItem>(n)) {
            const AlterColItem* item = as_a<AlterColItem>(n);
            c.column = item->column ? item->column : "";
            switch (item->action) {
            case AC_SET_DEFAULT: {
                if (!item->dflt) {
                    // SET DEFAULT NULL is no default at all.
                    c.kind = ColChange::DropDefault;
                    break;
                }
                const int32_t no = a.find(c.column);
                if (no < 0) rk_throw(LV_ERROR, ERR_FIELD_NO_EXIST, c.column.c_str());
                const DdlColumn& col = a.cols[static_cast<size_t>(no)];
                c.kind = ColChange::SetDefault;
                c.def_text = check_default(item->dflt, DType{type_by_id(static_cast<TypeID>(col.type_id)), col.mod});
                break;
            }
            case AC_DROP_DEFAULT: c.kind = ColChange::DropDefault; break;
            case AC_SET_NOT_NULL: c.kind = ColChange::SetNotNull; break;
            default: c.kind = ColChange::SetNull; break;
            }
        } else if (is_a<ColumnDef>(n)) {
            c.kind = ColChange::Redefine;
            c.column = as_a<ColumnDef>(n)->name ? as_a<ColumnDef>(n)->name : "";
            c.def.schema = a.schema;
            c.def.name = a.name;
            for (const DdlColumn& e : a.live())
                if (e.name != c.column) c.def.existing.push_back(e);
            List* one = lappend(nullptr, n);
            process_elements(a.db, one, &c.def);
        } else {
            rk_throw(LV_ERROR, ERR_UNKNOW_NODE, static_cast<int>(tag_of(n)));
        }
        out.push_back(std::move(c));
    }
    return out;
}

// The value of a default text in the column's type, in the caller's
// memory context.
ZVVar default_value(const DdlColumn& c) {
    ZVVar v{};
    const TType* type = type_by_id(static_cast<TypeID>(c.type_id));
    const OwnDefault d = plan_own_default(curr_mem(), c.def.c_str(), type, c.mod);
    if (d.expr) compute_expr(d.expr, &v, d.state);
    return v;
}

// Drops the index of the table that has a key column (or a partition key
// column of its own) among cols, and the foreign keys of the table or on it
// that use one of them.
void drop_column_dependants(const AlterTarget& a, CataTable* t, const std::vector<int32_t>& cols) {
    auto listed = [&](int32_t c) {
        for (int32_t x : cols)
            if (x == c) return true;
        return false;
    };
    std::vector<OwnedStore> stores;
    for (int32_t i = 0; i < t->index_count; ++i) {
        const CataIndex* x = t->indexes[i];
        bool uses = false;
        for (int32_t k = 0; k < x->idx.key_num; ++k) uses = uses || listed(x->idx.keys[k]);
        for (int32_t c : cols) uses = uses || is_own_parti_key(x, c);
        if (uses) disk_drop_index(a.db, x->index_id, &stores);
    }
    free_stores_at_commit(a.db, stores);
    for (int32_t i = 0; i < t->cons_row_num; ++i) {
        const ConsRow& r = t->cons_rows[i];
        if (r.type != CONS_T_FOREIGN || !r.define) continue;
        int at = 0;
        for (const std::string& n : key_names(r.define, &at))
            if (listed(get_field_no(t, n.c_str()))) {
                del_fk_constraint(a.db, a.id, r.ref_table_id);
                break;
            }
    }
    for (int32_t c : cols) {
        const std::string key = key_text({a.cols[static_cast<size_t>(c)].name});
        if (have_fk_depend(a.db, a.id, key.c_str())) drop_fk_constraints(a.db, a.id, key.c_str());
        check_invalid_cons(a.db, a.id, a.cols[static_cast<size_t>(c)].name.c_str());
    }
}

void mark_dropped(const AlterTarget& a, int32_t col) {
    const CataTable* t = cata_table(get_sys_table(0, "SYS_COLUMNS"));
    ZVVar key{};
    var_set<int32_t>(&key, a.id);
    CScanPtr c(new CScan(a.db, t, "TABLE_ID", &key, true));
    ZVVar no{};
    var_set<int32_t>(&no, col);
    c->add_key("COL_NO", &no);
    if (!c->begin() || !c->next()) return;
    Record* r = new_cata_row(t);
    set_field_bool(r, t, "DELETED", 1);
    c->update(r);
    // The column's domain or stored type goes with it.
    remove_depend(a.db, column_key(a.id, col));
}

// --- A column's type change -----------------------------------------------------

// Whether a value stored under column definition from is stored otherwise
// under to: another type, a CHAR or BINARY of another length or of the
// other kind (fixed ones are padded), a NUMERIC of another scale (values
// are kept at theirs). Stored rows keep the old form; unique and foreign
// keys compare them as written.
bool stored_form_changes(const DdlColumn& from, const DdlColumn& to) {
    if (from.type_id != to.type_id) return true;
    const auto type = static_cast<TypeID>(to.type_id);
    if (type == TypeID::Char || type == TypeID::Binary)
        return from.varying != to.varying || (!to.varying && from.mod != to.mod);
    const auto scale = [](int32_t mod) { return mod > 0 ? mod & 0xFFFF : 0; };
    return type == TypeID::Numeric && scale(from.mod) != scale(to.mod);
}

// Whether index x reads column col: as a key column, in a function key or
// as a key of its own partitions.
bool index_uses(const CataIndex* x, int32_t col) {
    for (int32_t k = 0; k < x->idx.key_num; ++k)
        if (x->idx.keys[k] == col) return true;
    return idx_reads_column(x, col) || is_own_parti_key(x, col);
}

// Whether a foreign key of the table, or of another table on it, names
// column col.
bool in_foreign_key(const AlterTarget& a, const CataTable* t, int32_t col) {
    for (int32_t i = 0; i < t->cons_row_num; ++i) {
        const ConsRow& r = t->cons_rows[i];
        if (r.type != CONS_T_FOREIGN || !r.define) continue;
        int at = 0;
        for (const std::string& n : key_names(r.define, &at))
            if (get_field_no(t, n.c_str()) == col) return true;
    }
    return have_fk_depend(a.db, a.id, key_text({a.cols[static_cast<size_t>(col)].name}).c_str());
}

// The indexes of t that a change of the stored form of column col builds
// again for the new definition. Refused (ERR_FIELD_NO_MODI) where stored values would still be
// compared as written in the old type: by a foreign key at either end, or
// by a unique key while the table holds rows; and where an index's own
// partition bounds are values of the old type (ERR_PARTI_KEY_WRONG).
std::vector<int32_t> indexes_to_rebuild(const AlterTarget& a, const CataTable* t, int32_t col) {
    const char* name = a.cols[static_cast<size_t>(col)].name.c_str();
    if (in_foreign_key(a, t, col)) rk_throw(LV_ERROR, ERR_FIELD_NO_MODI, name);
    std::vector<int32_t> ids;
    bool keyed = false;
    for (int32_t i = 0; i < t->index_count; ++i) {
        const CataIndex* x = t->indexes[i];
        if (!index_uses(x, col)) continue;
        if (is_own_parti_key(x, col)) rk_throw(LV_ERROR, ERR_PARTI_KEY_WRONG, name);
        keyed = keyed || x->is_primary || x->is_unique;
        ids.push_back(x->index_id);
    }
    if (keyed && has_rows(t)) rk_throw(LV_ERROR, ERR_FIELD_NO_MODI, name);
    return ids;
}

// After type changes: the indexes named built again from the rows for the
// columns' new types, and every check naming a changed column compiled
// and met by every stored row (ERR_CHECK_EXPR, ERR_CHECK_VIOLATED).
void rebuild_for_types(const AlterTarget& a, const std::vector<int32_t>& indexes,
                       const std::vector<std::string>& columns) {
    if (indexes.empty() && columns.empty()) return;
    CataTable* t = reopen(a);
    for (int32_t id : indexes)
        if (const CataIndex* x = find_index(t, id)) rebuild_index(a.db, t, x);
    for (int32_t i = 0; i < t->cons_row_num; ++i) {
        const ConsRow& r = t->cons_rows[i];
        if (r.type != CONS_T_CHECK || !r.define) continue;
        for (const std::string& c : columns)
            if (check_refers(r.define, c.c_str())) {
                check_rows_meet(t, r.define);
                break;
            }
    }
    undo_reg_open_obj(a.db, a.id);
    close_table(t, true);
}

// Large-object columns need stores of their own, which a change of the
// table's columns does not make yet.
void refuse_lob(const DdlColumn& c) {
    const TType* type = type_by_id(static_cast<TypeID>(c.type_id));
    if (type && type->is_lob) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
}

// Type changes refused on a column that holds values even where the
// conversion exists: they may lose part of a value.
bool loses_data(const DdlColumn& from, const DdlColumn& to) {
    const auto f = static_cast<TypeID>(from.type_id), t = static_cast<TypeID>(to.type_id);
    if (f == TypeID::DateTime && t == TypeID::Date) return true;
    if ((f == TypeID::Char || f == TypeID::Numeric) && t == TypeID::Guid) return true;
    if (t == TypeID::Numeric && to.mod > 0) {
        // An integer needs as many digits before the point as it can have.
        const int32_t digits = (to.mod >> 16) - (to.mod & 0xFFFF);
        const int32_t need = f == TypeID::TinyInt    ? 3
                             : f == TypeID::SmallInt ? 5
                             : f == TypeID::Integer  ? 10
                             : f == TypeID::BigInt   ? 19
                                                     : 0;
        if (need && digits < need) return true;
    }
    return false;
}

}  // namespace

void alter_add(AlterTarget& a, const DdlTable& d) {
    CataTable* t = reopen(a);
    for (const DdlColumn& c : d.cols) {
        if (a.find(c.name) >= 0) rk_throw(LV_ERROR, ERR_FIELD_EXIST1, a.name.c_str(), c.name.c_str());
        refuse_lob(c);
    }
    const auto first = static_cast<int32_t>(a.cols.size());
    // Dependencies and column rights name a column by column_key: a number
    // past its ten bits would name another table's column.
    if (first + static_cast<int32_t>(d.cols.size()) > KEYED_COLUMNS) rk_throw(LV_ERROR, ERR_TOO_MANY_COLS);
    const bool rows = has_rows(t);
    undo_reg_open_obj(a.db, a.id);
    int32_t no = first;
    for (const DdlColumn& c : d.cols) {
        // The stored rows would break the column's NOT NULL at once.
        if ((c.not_null || c.domain_not_null) && c.def.empty() && rows) rk_throw(LV_ERROR, ERR_NULL_VAL, c.name.c_str());
        catalog::ColumnDef cd = to_column_def(c);
        cd.serial_id = make_serial_sequence(a.db, c, c.seed);
        reg_attr(a.db, a.id, no, cd);
        if (c.domain_id) reg_depend(a.db, c.domain_owner, c.domain_id, a.owner, column_key(a.id, no));
        reg_column_udt(a.db, c.type.c_str(), a.owner, column_key(a.id, no));
        if (rows && !c.def.empty()) {
            // The rows stored so far take the default they had when the
            // column came: evaluated once, kept in the column's history.
            ZVVar v = default_value(c);
            append_col_his(a.db, a.id, no, a.stamp, &v);
        }
        a.cols.push_back(c);
        a.dropped.push_back(false);
        ++no;
    }
    set_table_field_num(a.db, a.id, no);
    close_table(t, true);
    add_constraints(a, d);
}

void alter_drop_columns(AlterTarget& a, const std::vector<std::string>& names, bool cascade) {
    CataTable* t = reopen(a);
    if (!cascade && check_depend(a.db, a.id)) rk_throw(LV_ERROR, ERR_TAB_DEPEND, a.name.c_str());
    std::vector<int32_t> cols;
    for (const std::string& n : names) {
        const int32_t no = a.find(n);
        if (no < 0) rk_throw(LV_ERROR, ERR_FIELD_NO_EXIST, n.c_str());
        // The partitions are defined over the key's values.
        if (is_parti_key(&t->tab, no)) rk_throw(LV_ERROR, ERR_PARTI_KEY_WRONG, n.c_str());
        cols.push_back(no);
    }
    if (names.size() >= a.live().size()) rk_throw(LV_ERROR, ERR_LAST_COL);
    undo_reg_open_obj(a.db, a.id);
    drop_column_dependants(a, t, cols);
    for (int32_t c : cols)
        if (!a.dropped[static_cast<size_t>(c)]) {
            mark_dropped(a, c);
            a.dropped[static_cast<size_t>(c)] = true;
        }
    rebuild_tab_depends(a.db, a.id);
    close_table(t, true);
}

void alter_columns(AlterTarget& a, List* changes, bool cascade) {
    const std::vector<AlterColumn> items = read_changes(a, changes);
    CataTable* t = reopen(a);
    undo_reg_open_obj(a.db, a.id);
    DdlTable added;
    std::vector<int32_t> rebuilt;
    std::vector<std::string> retyped;
    for (const AlterColumn& item : items) {
        const int32_t no = a.find(item.column);
        if (no < 0) rk_throw(LV_ERROR, ERR_FIELD_NO_EXIST, item.column.c_str());
        DdlColumn& old = a.cols[static_cast<size_t>(no)];
        switch (item.kind) {
        case ColChange::SetDefault: set_field_def_val(a.db, a.id, no, item.def_text.c_str()); break;
        case ColChange::DropDefault: set_field_def_val(a.db, a.id, no, nullptr); break;
        case ColChange::SetNotNull:
            if (has_null(t, no)) rk_throw(LV_ERROR, ERR_NULL_VAL, old.name.c_str());
            set_field_not_null(a.db, a.id, no, true);
            break;
        case ColChange::SetNull:
            if (in_unique_key(t, no)) rk_throw(LV_ERROR, ERR_KEY_COL_NULL);
            set_field_not_null(a.db, a.id, no, false);
            break;
        case ColChange::Redefine: {
            if (!cascade && check_depend(a.db, a.id)) rk_throw(LV_ERROR, ERR_TAB_DEPEND, a.name.c_str());
            DdlColumn c = item.def.cols.at(0);
            c.name = old.name;
            refuse_lob(c);
            if (is_parti_key(&t->tab, no)) rk_throw(LV_ERROR, ERR_PARTI_KEY_WRONG, old.name.c_str());
            const int32_t old_seq = t->cols[no].serial_id;
            const bool same_serial = c.serial == old.serial && (!c.serial || serial_same(a.db, old_seq, c));
            if (c.type_id == old.type_id && c.mod == old.mod && !c.domain_id && same_serial)
                rk_throw(LV_ERROR, ERR_SAME_COL_DEF, old.name.c_str());
            const int verdict = can_convert_alt(static_cast<TypeID>(old.type_id), old.mod,
                                                static_cast<TypeID>(c.type_id), c.mod);
            if ((verdict != 1 || loses_data(old, c)) && has_value(t, no)) {
                if (verdict == 0) rk_throw(LV_ERROR, ERR_COL_TYPE_INCOMP, old.name.c_str());
                rk_throw(LV_ERROR, ERR_COL_NARROWER, old.name.c_str());
            }
            // A primary-key column stays NOT NULL.
            c.not_null = c.not_null || in_primary_key(t, no);
            if ((c.not_null || c.domain_not_null) && has_null(t, no)) rk_throw(LV_ERROR, ERR_NULL_VAL, old.name.c_str());
            if (stored_form_changes(old, c)) {
                for (int32_t id : indexes_to_rebuild(a, t, no))
                    if (std::find(rebuilt.begin(), rebuilt.end(), id) == rebuilt.end()) rebuilt.push_back(id);
                retyped.push_back(old.name);
            }
            if (c.type_id != old.type_id && has_rows(t)) append_col_his(a.db, a.id, no, a.stamp, nullptr);
            catalog::ColumnDef cd = to_column_def(c);
            // A column that stays serial goes on past the values its old
            // sequence handed out.
            const int64_t next = old.serial ? seq_pending_val(a.db, old_seq) : 0;
            cd.serial_id = make_serial_sequence(a.db, c, serial_restart(c, next));
            cata_alt_attr(a.db, a.id, no, cd);
            // What the column's old type used goes; the new one's comes.
            remove_depend(a.db, column_key(a.id, no));
            if (c.domain_id) reg_depend(a.db, c.domain_owner, c.domain_id, a.owner, column_key(a.id, no));
            reg_column_udt(a.db, c.type.c_str(), a.owner, column_key(a.id, no));
            // A serial column keeps a unique index it already has (its
            // primary key, its old key) instead of a second one.
            const bool keyed = c.serial && has_unique_index_on(t, no);
            for (const DdlKey& k : item.def.keys)
                if (!keyed || k.type != CONS_T_UNIQUE || k.cols.size() != 1) added.keys.push_back(k);
            for (const DdlCheck& k : item.def.checks) added.checks.push_back(k);
            for (const FkDef& k : item.def.fks) added.fks.push_back(k);
            old = c;
            break;
        }
        }
    }
    rebuild_tab_depends(a.db, a.id);
    close_table(t, true);
    rebuild_for_types(a, rebuilt, retyped);
    add_constraints(a, added);
}

}  // namespace zv::sql
