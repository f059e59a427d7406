// The unique-key record and its check through the index's key count.
#include "catalog/cons/cata_ukey.h"

#include <algorithm>
#include <vector>

#include "access/btree/btidx.h"
#include "catalog/index/cata_index.h"
#include "runtime/error.h"
#include "runtime/mem.h"
#include "types/type_table.h"

namespace zv::catalog {

namespace {

// Whether the update gives some key column a new, non-NULL value.
bool key_changed(const Constraint* c, const Table* t, const Record* rec, const Record* old) {
    for (int k = 0; k < c->key_num; ++k) {
        const int col = c->keys[k];
        if (col >= rec->count) continue;
        const ZVVar* v = &record_cells(rec)[col];
        if (!(v->cap & CAP_ASSIGNED) || var_is_null(v)) continue;
        const TType* ty = type_by_id(static_cast<TypeID>(t->fields[col].type_id));
        if (!ty || !ty->cmp) continue;
        if (!old || col >= old->count) return true;
        const ZVVar* o = &record_cells(old)[col];
        if (var_is_null(o)) return true;
        if (ty->cmp(var_data(v), static_cast<int>(var_len(v)), var_data(o), static_cast<int>(var_len(o)))) return true;
    }
    return false;
}

// The new row as it will be stored (CHAR values trimmed or padded, NUMERIC
// values at their scale): the index holds stored values, and the row
// reaches the checks before the table layer normalises it.
Record* stored_form(const Table* t, const Record* rec, char op) {
    MemCtx* m = curr_mem();
    Record* copy = new_record(m, rec->count);
    for (int i = 0; i < rec->count; ++i) {
        const ZVVar* v = &record_cells(rec)[i];
        ZVVar* c = &record_cells(copy)[i];
        if (!var_is_null(v)) SetStrVar(c, var_data(v), var_len(v));
        c->cap |= v->cap & CAP_ASSIGNED;
    }
    if (op == 'i') check_insert_record(t, copy);
    else check_update_record(t, copy);
    return copy;
}

// The check of an index with function keys: the keys are evaluated on the
// new row; an update that leaves them as they were passes (the row holds
// its own key).
int count_func_keys(const CataIndex* ci, const Table* t, Record* rec, Record* old, char op) {
    const Index* idx = &ci->idx;
    Record* row = stored_form(t, op == 'u' ? after_update(rec, old) : rec, op);
    if (op == 'u' && old) {
        std::vector<uint8_t> before, after;
        const bool had = make_bt_irow(idx, old, 0, before);
        if (make_bt_irow(idx, row, 0, after) && had && before == after) return 0;
    }
    return btidx_check_unique(idx, row);
}

}  // namespace

Record* after_update(const Record* rec, const Record* old) {
    if (!old) return const_cast<Record*>(rec);
    const int16_t n = std::max(rec->count, old->count);
    Record* r = new_record(curr_mem(), n);
    for (int i = 0; i < n; ++i) {
        const ZVVar* v = i < rec->count ? &record_cells(rec)[i] : nullptr;
        ZVVar* c = &record_cells(r)[i];
        if (v && (v->cap & CAP_ASSIGNED)) {
            var_head_copy(c, v);
            c->cap |= CAP_ASSIGNED;
        } else if (i < old->count) {
            var_head_copy(c, &record_cells(old)[i]);
        }
    }
    return r;
}

Constraint make_check_ukey(const CataIndex* idx) {
    Constraint c{};
    c.kind = CONS_UNIQUE;
    c.enabled = true;
    c.deferred = false;
    c.key_num = idx->idx.key_num;
    c.keys = idx->idx.keys;
    c.obj = const_cast<CataIndex*>(idx);
    return c;
}

bool check_ukey(const Constraint* c, const Table* t, Record* rec, Record* old, char op) {
    const auto* ci = static_cast<const CataIndex*>(c->obj);
    const bool funcs = has_func_items(ci);
    if (op == 'u') {
        if (!funcs && !key_changed(c, t, rec, old)) return true;
    } else if (op != 'i') {
        return true;
    }
    if (t->kind != TAB_HEAP && t->kind != TAB_IOT) return true;
    if (!funcs)
        for (int k = 0; k < c->key_num; ++k)
            if (c->keys[k] >= rec->count || var_is_null(&record_cells(rec)[c->keys[k]])) return true;
    // The copy lives in a memory of its own, gone with the check.
    MemCtx* m = as_ctx(create_link_mem(curr_mem(), false));
    int found = 0;
    try {
        MemSwitch in(m);
        found = funcs ? count_func_keys(ci, t, rec, old, op)
                      : btidx_check_unique(&ci->idx, stored_form(t, rec, op), c->keys, c->keys, c->key_num);
    } catch (...) {
        destroy_mem(m);
        throw;
    }
    destroy_mem(m);
    if (found > 0) rk_throw(LV_ERROR, ERR_DUP_VAL_ON_INDEX);
    return true;
}

}  // namespace zv::catalog
