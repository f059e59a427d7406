// Constraint checks. Organisation: the scratch memory and the NEW-row slot
// that each check keeps to itself; foreign keys from the child side (the
// match rule, the parent opened by id, the self-reference, the locked probe
// of the parent key); value checks and their compiler; the delayed check
// run at commit or at the end of the statement; and the loading of the
// tables at the other end of a table's foreign keys.
#include "sql/stmt/stmt_cons.h"

#include <algorithm>
#include <vector>

#include "access/btree/btidx.h"
#include "access/table/table_up.h"
#include "catalog/cons/cata_cons.h"
#include "catalog/cons/cata_fkey.h"
#include "catalog/cons/cata_ukey.h"
#include "catalog/dict/cata_sys_open.h"
#include "catalog/index/cata_index.h"
#include "catalog/scan/cata_scan.h"
#include "catalog/table/cata_tab_open.h"
#include "catalog/table/cata_table.h"
#include "exec/eval/expr.h"
#include "runtime/error.h"
#include "runtime/mem.h"
#include "runtime/thd.h"
#include "txn/trans/trans.h"
#include "sql/stmt/stmt_cons_expr.h"
#include "sql/stmt/stmt_cons_int.h"
#include "types/type_table.h"

namespace zv::sql {

namespace {

// A memory of its own for one check, gone with it on every way out.
struct Scratch {
    MemCtx* m = as_ctx(create_link_mem(curr_mem(), false));
    Scratch() = default;
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    ~Scratch() { destroy_mem(m); }
};

const CheckFKey* fk_of(const Constraint* c) { return static_cast<const CheckFKey*>(c->obj); }

// The match rule: true when the key has a NULL column and so references
// nothing; ERR_FK for a key half NULL under MATCH FULL.
bool key_has_null(const CheckFKey* fk, const Record* row) {
    int nulls = 0;
    for (int k = 0; k < fk->key_count; ++k) {
        const int col = fk->own_cols[k];
        nulls += col >= row->count || var_is_null(&record_cells(row)[col]);
    }
    if (nulls == 0) return false;
    if ((fk->match_type == 'F' || fk->match_type == 'A') && nulls != fk->key_count) rk_throw(LV_ERROR, ERR_FK);
    return true;
}

// The parent table, locked by id and attached to the key; ERR_FK_PARENT_GONE
// when it is gone or the key finds no unique key of it.
const CataTable* lock_parent(const Table* t, const CheckFKey* fk) {
    if (fk->ref_table_id != static_cast<int32_t>(t->id)) {
        if (fk->ref_table_id <= 0 ||
            !open_table(static_cast<int32_t>(t->db_id), fk->ref_table_id, LOCK_IS))
            rk_throw(LV_ERROR, ERR_FK_PARENT_GONE, fk->name);
    }
    const CataTable* p = __atomic_load_n(&fk->ref_table, __ATOMIC_ACQUIRE);
    if (!p || !fk->ref_index) rk_throw(LV_ERROR, ERR_FK_PARENT_GONE, fk->name);
    return p;
}

// A row of a self-referencing table whose key references its own key.
bool references_itself(const Table* t, const CheckFKey* fk, const Record* row) {
    if (fk->ref_table_id != static_cast<int32_t>(t->id)) return false;
    for (int k = 0; k < fk->key_count; ++k) {
        const int a = fk->own_cols[k], b = fk->ref_cols[k];
        if (a >= row->count || b >= row->count) return false;
        const ZVVar* x = &record_cells(row)[a];
        const ZVVar* y = &record_cells(row)[b];
        if (var_is_null(x) || var_is_null(y)) return false;
        // A type that cannot compare cannot prove the reference.
        const TType* ty = type_by_id(static_cast<TypeID>(t->fields[a].type_id));
        if (!ty || !ty->cmp) return false;
        if (ty->cmp(var_data(x), static_cast<int>(var_len(x)), var_data(y), static_cast<int>(var_len(y)))) return false;
    }
    return true;
}

// The parent row of the key of row (stored form), locked until the
// transaction ends; ERR_FK when there is none. A parent deleted by a
// transaction still at work is waited for by the probe: its rollback brings
// the row back.
void probe_parent(const CataTable* p, const CheckFKey* fk, const Record* row) {
    const int n = fk->key_count;
    std::vector<ConsKey> key(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k) key[k] = ConsKey{fk->ref_cols[k], &record_cells(row)[fk->own_cols[k]]};
    RowImage img;
    for (int tries = 0; tries < 3; ++tries) {
        if (find_key_row(&p->tab, key.data(), n, img)) return;
        if (!btidx_check_fkey(&fk->ref_index->idx, row, fk->own_cols, fk->ref_cols, n)) break;
    }
    rk_throw(LV_ERROR, ERR_FK);
}

// The whole check of a child row in stored form: the match rule, the
// self-reference, the parent probe.
bool check_child_row(const Table* t, const CheckFKey* fk, const Record* row) {
    if (key_has_null(fk, row)) return true;
    const CataTable* p = lock_parent(t, fk);
    if (p->tab.kind != TAB_HEAP && p->tab.kind != TAB_IOT) return false;
    if (references_itself(t, fk, row)) return true;
    probe_parent(p, fk, row);
    return true;
}

// Sets the thread's NEW row for one evaluation.
struct NewRowSlot {
    Thd* thd = curr_thd();
    void* saved = thd->new_row;
    explicit NewRowSlot(const Record* r) { thd->new_row = const_cast<Record*>(r); }
    NewRowSlot(const NewRowSlot&) = delete;
    NewRowSlot& operator=(const NewRowSlot&) = delete;
    ~NewRowSlot() { thd->new_row = saved; }
};

// The delayed unique check: the stored row counts itself.
void check_stored_ukey(const Constraint* c, const Record* row) {
    for (int k = 0; k < c->key_num; ++k)
        if (c->keys[k] >= row->count || var_is_null(&record_cells(row)[c->keys[k]])) return;
    const Index* idx = &static_cast<const CataIndex*>(c->obj)->idx;
    if (btidx_check_unique(idx, row, c->keys, c->keys, c->key_num) > 1) rk_throw(LV_ERROR, ERR_DUP_VAL_ON_INDEX);
}

// The ids of the SYS_CONSTRAINTS foreign-key rows whose column key equals
// id, read from column other.
std::vector<int32_t> fk_ends(int32_t db, const char* key, int32_t id, const char* other) {
    ZVVar k{};
    var_set<int32_t>(&k, id);
    CScanPtr c(new CScan(db, cata_table(get_sys_table(0, "SYS_CONSTRAINTS")), key, &k, false));
    std::vector<int32_t> out;
    if (c->begin())
        while (c->next())
            if (get_field_char(c.get(), "CONS_TYPE") == CONS_T_FOREIGN) out.push_back(get_field_i4(c.get(), other));
    return out;
}

}  // namespace

bool check_fkey(const Constraint* c, const Table* t, Record* rec, Record* old, char op) {
    if (op != 'i' && op != 'u') return true;
    const CheckFKey* fk = fk_of(c);
    if (op == 'u') {
        bool changed = false;
        for (int k = 0; k < fk->key_count && !changed; ++k) changed = cell_changed(t, fk->own_cols[k], rec, old);
        if (!changed) return true;
    }
    Scratch s;
    MemSwitch in(s.m);
    const Record* row = op == 'u' ? stored_record(t, after_update(rec, old), 'u') : stored_record(t, rec, 'i');
    return check_child_row(t, fk, row);
}

bool check_val(const Constraint* c, const Table* t, Record* rec, Record* old, char op) {
    (void)t;
    if (op != 'i' && op != 'u') rk_throw(LV_ERROR, ERR_CHECK_VIOLATED);
    Scratch s;
    MemSwitch in(s.m);
    const Record* row = op == 'u' ? after_update(rec, old) : rec;
    ZVVar v{};
    Truth truth;
    {
        NewRowSlot slot(row);
        compute_expr_st(static_cast<const Eval*>(c->obj), &v);
        truth = truth_of(&v);
        var_release(&v);
    }
    if (truth != Truth::True) rk_throw(LV_ERROR, ERR_CHECK_VIOLATED);
    return true;
}

void delay_chk_cons(void* check) {
    const auto* d = static_cast<const DelayCheck*>(check);
    Scratch s;
    MemSwitch in(s.m);
    RowImage img;
    if (d->table->kind == TAB_IOT) {
        // The version this transaction left, the row's place prefix dropped.
        load_table_vi_row(d->table, RowId{d->pos, d->extra}, img);
        if (img.size() <= BROW_PREFIX) return;
        img.erase(img.begin(), img.begin() + BROW_PREFIX);
    } else if (!current_row(d->table, d->pos, img)) {
        return;
    }
    const Record* row = image_record(d->table, img);
    switch (d->cons->kind) {
    case CONS_FKEY:
        if (!check_child_row(d->table, fk_of(d->cons), row)) rk_throw(LV_ERROR, ERR_CONSTRAINT);
        break;
    case CONS_UNIQUE: check_stored_ukey(d->cons, row); break;
    default: break;
    }
}

Eval* parse_check_val(MemCtx* ctx, const Table* t, const char* text) {
    return compile_check_text(ctx, const_cast<Table*>(t), t->name, t->field_num, text);
}

bool make_check_val(CataTable* t, const char* text, Constraint* out) {
    Eval* cond = parse_check_val(table_mem(t), &t->tab, text);
    if (!cond) return false;
    *out = Constraint{CONS_CHECK, true, false, 0, nullptr, cond};
    return true;
}

void parse_func_idx_elem(MemCtx* mem, CataTable* t, const char* text, IndexItem* item) {
    FuncKeyShape k{};
    compile_func_key(mem, &t->tab, t->tab.name, t->tab.field_num, text, &k);
    *item = IndexItem{};
    item->expr = k.expr;
    item->eval = k.eval;
    item->type_id = k.type ? static_cast<int32_t>(k.type->type_id) : 0;
    item->cmp = k.type ? k.type->cmp : nullptr;
    item->ref_count = k.ref_count;
    std::copy(k.refs, k.refs + k.ref_count, item->refs);
}

void eval_idx_key(const void* expr, const Record* rec, ZVVar* out) {
    compute_on_row(static_cast<const Eval*>(expr), rec, out);
}

namespace {

// The table of open_fk_tables' last call that found or added one, with its
// transaction: a statement run again and again asks for it without
// reaching the list (whose guard and search cost more than the rest of a
// one-row change's frame).
constinit thread_local uint64_t last_fk_tid = 0;
constinit thread_local uint64_t last_fk_table = 0;

// open_fk_tables past that check.
[[gnu::noinline]] void open_fk_tables_listed(const Table* t, uint64_t tid, uint64_t me) {
    const auto db = static_cast<int32_t>(t->db_id);
    const auto id = static_cast<int32_t>(t->id);
    thread_local uint64_t done_tid = 0;
    thread_local std::vector<uint64_t> done;
    if (tid != done_tid) {
        done_tid = tid;
        done.clear();
    }
    if (!tid || std::find(done.begin(), done.end(), me) == done.end()) {
        for (const int32_t p : fk_ends(db, "TABLE_ID", id, "REF_TABLE_ID"))
            if (p > 0 && p != id) open_table(db, p, LOCK_IS);
        for (const int32_t c : fk_ends(db, "REF_TABLE_ID", id, "TABLE_ID"))
            if (c > 0 && c != id) open_table(db, c, LOCK_IX);
        if (!tid) return;
        done.push_back(me);
    }
    last_fk_tid = tid;
    last_fk_table = me;
}

}  // namespace

void open_fk_tables(const Table* t) {
    // Once per table and transaction: the locks taken keep the tables
    // loaded, and their keys attached, until it ends.
    const uint64_t tid = curr_trans()->tid;
    const uint64_t me = uint64_t{t->db_id} << 32 | t->id;
    if (tid && tid == last_fk_tid && me == last_fk_table) return;
    open_fk_tables_listed(t, tid, me);
}

}  // namespace zv::sql
