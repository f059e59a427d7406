// Referential actions: what a parent row's delete or key change does to the
// child rows that reference it. Organisation: finding the child table (by
// id, under its lock) and the child rows of the old key, each locked; the
// refusal of NO ACTION and RESTRICT; and the changing actions (CASCADE,
// SET NULL, SET DEFAULT), which run as ordinary row operations on the
// child: a cascaded delete is a full one (the child's own actions run), a
// cascaded change runs without the child's triggers and immediate checks.
#include <cstring>
#include <vector>

#include "access/table/table.h"
#include "catalog/cons/cata_fkey.h"
#include "catalog/table/cata_tab_open.h"
#include "catalog/table/cata_table.h"
#include "exec/eval/expr.h"
#include "runtime/error.h"
#include "runtime/mem.h"
#include "sql/analyze/an_cata.h"
#include "sql/stmt/stmt_cons.h"
#include "sql/stmt/stmt_default.h"
#include "sql/stmt/stmt_cons_int.h"
#include "types/type_conver.h"
#include "types/type_table.h"

namespace zv::sql {

namespace {

struct Scratch {
    MemCtx* m = as_ctx(create_link_mem(curr_mem(), false));
    Scratch() = default;
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    ~Scratch() { destroy_mem(m); }
};

// The key as it references the child: its child columns, each with the
// parent's old value.
struct ChildKey {
    const CataTable* child;
    const FkeyCons* fc;
    std::vector<ConsKey> key;
};

// The child table under its lock, with the live record of the key (the
// one given, or the one its reload attached); false when the key is gone.
bool open_child(const Table* parent, const FkeyCons* fc, const Record* old, ChildKey* out) {
    const auto db = static_cast<int32_t>(parent->db_id);
    if (fc->child_id != static_cast<int32_t>(parent->id) && !open_table(db, fc->child_id, LOCK_IX)) return false;
    const CataTable* child = __atomic_load_n(&fc->child, __ATOMIC_ACQUIRE);
    if (!child) {
        fc = find_fkey_cons(cata_table(parent), fc->child_id, fc->name);
        child = fc ? __atomic_load_n(&fc->child, __ATOMIC_ACQUIRE) : nullptr;
        if (!child) return false;
    }
    out->child = child;
    out->fc = fc;
    for (int k = 0; k < fc->key_count; ++k) {
        const int col = fc->own_cols[k];
        // A NULL old key references nothing.
        if (col >= old->count || var_is_null(&record_cells(old)[col])) return false;
        out->key.push_back(ConsKey{fc->child_cols[k], &record_cells(old)[col]});
    }
    return true;
}

// The parent rows whose delete is under way on this thread, each known by
// its referenced key (unique in its table). A child row that is one of them
// (a row referencing itself, or a cycle of cascades coming back to where it
// started) is left to the delete that holds it.
struct Deleting {
    const Table* table;
    const int32_t* cols;
    int32_t n;
    const Record* old;
};
thread_local std::vector<Deleting> t_deleting;

struct DeletingMark {
    explicit DeletingMark(const Deleting& d) { t_deleting.push_back(d); }
    DeletingMark(const DeletingMark&) = delete;
    DeletingMark& operator=(const DeletingMark&) = delete;
    ~DeletingMark() { t_deleting.pop_back(); }
};

bool being_deleted(const Table* t, const RowImage& img) {
    const Record* row = nullptr;
    for (const Deleting& d : t_deleting) {
        // An update's entry (no key) holds no row.
        if (d.table != t || d.n == 0) continue;
        if (!row) row = image_record(t, img);
        bool same = true;
        for (int k = 0; k < d.n && same; ++k) {
            const ZVVar* a = &record_cells(row)[d.cols[k]];
            const ZVVar* b = &record_cells(d.old)[d.cols[k]];
            same = !var_is_null(a) && !var_is_null(b) && var_len(a) == var_len(b) &&
                   std::memcmp(var_data(a), var_data(b), var_len(a)) == 0;
        }
        if (same) return true;
    }
    return false;
}

// Calls each(id, img) for every child row of the old key, locked.
template <class Each>
void each_child(const ChildKey& ck, Each each) {
    const Table* c = &ck.child->tab;
    const int n = static_cast<int>(ck.key.size());
    if (c->kind == TAB_IOT) {
        struct Walk {
            const Table* c;
            Each& each;
        } w{c, each};
        each_iot_key_row(c, ck.key.data(), n, [](RowId id, const RowImage& img, void* arg) {
            auto* w = static_cast<Walk*>(arg);
            return being_deleted(w->c, img) || w->each(id, img);
        }, &w);
        return;
    }
    RowImage img;
    for (const uint64_t pos : key_candidates(c, ck.key.data(), n))
        if (lock_key_row(c, pos, ck.key.data(), n, img) && !being_deleted(c, img)) {
            if (!each(RowId{pos, 0}, img)) return;
        }
}

// The value of parent column col after the update.
const ZVVar* new_value(const Record* rec, const Record* old, int col) {
    if (col < rec->count && (record_cells(rec)[col].cap & CAP_ASSIGNED)) return &record_cells(rec)[col];
    return &record_cells(old)[col];
}

// The default of child column col, as an INSERT would give it (NULL for a
// nullable column without one).
void default_value(const CataTable* child, int col, ZVVar* out) {
    const CataField& f = child->cols[col];
    const OwnDefault def = plan_own_default(curr_mem(), f.def_text, f.type, an_table_column(&child->tab, col).mod);
    Record* r = new_record(curr_mem(), child->tab.field_num);
    get_default_val(&child->tab, r, col, def.expr, def.state);
    var_head_copy(out, &record_cells(r)[col]);
}

enum class Change { Cascade, SetNull, SetDefault };

// Changes the key columns of every child row by the action.
void change_children(const Table* parent, const ChildKey& ck, const Record* rec, const Record* old, Change how) {
    const CataTable* child = ck.child;
    const Table* c = &child->tab;
    Table* child_t = const_cast<Table*>(c);
    const int n = ck.fc->key_count;
    std::vector<ZVVar> values(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k) {
        const int to = ck.fc->child_cols[k];
        ZVVar* v = &values[k];
        *v = ZVVar{};
        if (how == Change::SetDefault) {
            default_value(child, to, v);
        } else if (how == Change::Cascade) {
            const int from = ck.fc->own_cols[k];
            const ZVVar* src = new_value(rec, old, from);
            const auto from_t = static_cast<TypeID>(parent->fields[from].type_id);
            const auto to_t = static_cast<TypeID>(c->fields[to].type_id);
            if (from_t == to_t || var_is_null(src)) var_head_copy(v, src);
            else convert_data(const_cast<ZVVar*>(src), from_t, v, to_t, an_table_column(child_t, to).mod);
        }
    }
    each_child(ck, [&](RowId id, const RowImage& img) {
        Record* was = image_record(c, img);
        Record* r = new_record(curr_mem(), c->field_num);
        for (int k = 0; k < n; ++k) {
            ZVVar* cell = &record_cells(r)[ck.fc->child_cols[k]];
            if (!var_is_null(&values[k])) SetStrVar(cell, var_data(&values[k]), var_len(&values[k]));
            cell->cap |= CAP_ASSIGNED;
        }
        update_table_row(c, id, was, r, false);
        return true;
    });
}

}  // namespace

bool on_fk_chged(const Constraint* c, const Table* t, Record* rec, Record* old, char op) {
    if ((op != 'd' && op != 'u') || !old) return true;
    const auto* fc = static_cast<const FkeyCons*>(c->obj);
    char action = fc->delete_action;
    if (op == 'u') {
        // Only a change of the referenced key acts: an update that leaves
        // it, assigns it its old value or NULL, touches no child.
        bool changed = false;
        for (int k = 0; k < fc->key_count && !changed; ++k) changed = cell_changed(t, fc->own_cols[k], rec, old);
        if (!changed) return true;
        action = fc->update_action;
    }
    if (action != 'n' && action != 'r' && action != 'c' && action != 'u' && action != 'd') return true;
    Scratch s;
    MemSwitch in(s.m);
    // A row referencing itself (or reached again through a cycle) is the
    // parent's own delete's, not a child to act on.
    const DeletingMark mark(Deleting{t, fc->own_cols, op == 'd' ? fc->key_count : 0, old});
    ChildKey ck;
    if (!open_child(t, fc, old, &ck)) return true;
    switch (action) {
    case 'n':
    case 'r': {
        bool found = false;
        each_child(ck, [&](RowId, const RowImage&) { return !(found = true); });
        if (found) rk_throw(LV_ERROR, ERR_FK_REFERENCED);
        break;
    }
    case 'c':
        if (op == 'd') {
            const Table* child = &ck.child->tab;
            // The deleted children's own children are acted on in turn.
            open_fk_tables(child);
            each_child(ck, [&](RowId id, const RowImage& img) {
                delete_table_row(child, id, image_record(child, img));
                return true;
            });
        } else {
            change_children(t, ck, rec, old, Change::Cascade);
        }
        break;
    case 'u': change_children(t, ck, rec, old, Change::SetNull); break;
    case 'd': change_children(t, ck, rec, old, Change::SetDefault); break;
    }
    return true;
}

}  // namespace zv::sql
