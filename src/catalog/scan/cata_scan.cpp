// The catalog cursor's life: construction (keys, value nodes, filter, the
// choice of an index), begin (the scan and its state), next, the changes
// of the current row, and destruction. The seek through an index collects
// the positions its lets hold for the key values and fetches the rows by
// position with the filter applied again (an entry may outlive its row's
// key until the transaction that changed it commits). Getters and setters
// are in cata_scan_field.cpp.
#include "catalog/scan/cata_scan.h"

#include <cstring>
#include <vector>

#include "access/btree/btidx.h"
#include "access/btree/btree.h"
#include "access/store/store.h"
#include "catalog/index/cata_index.h"
#include "catalog/scan/cata_eq.h"
#include "catalog/table/cata_damage.h"
#include "exec/eval/node.h"
#include "exec/eval/regs.h"
#include "exec/exec_scan.h"
#include "exec/scan/seq_scan.h"
#include "exec/scan/tid_scan.h"
#include "exec/scan/uidx_scan.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "runtime/zv_assert.h"
#include "txn/trans/snapshot.h"
#include "txn/trans/trans.h"

namespace zv::catalog {

namespace {

// The thread's plan-building slots, emptied while the cursor builds and
// given back afterwards, also when building raises: a cursor may be made
// while the thread plans a statement. The running state size starts from
// from (the cursor's own size so far).
struct PlanSlots {
    Thd* thd = curr_thd();
    uint32_t size = thd->plan_state_size;
    uint8_t flags = thd->plan_flags;
    void* ctx = thd->plan_ctx;
    void* plan = thd->plan;
    explicit PlanSlots(uint32_t from) {
        thd->plan_state_size = from;
        thd->plan_flags = 0;
        thd->plan_ctx = nullptr;
        thd->plan = nullptr;
    }
    ~PlanSlots() {
        thd->plan_state_size = size;
        thd->plan_flags = flags;
        thd->plan_ctx = ctx;
        thd->plan = plan;
    }
    uint32_t built() const { return thd->plan_state_size; }
};

// The evaluation registers of whatever runs around the cursor (a cursor
// may be used while a statement evaluates an expression), kept across the
// cursor's own scan calls.
struct RegsKeep {
    EvalRegs saved = eval_regs();
    ~RegsKeep() { eval_regs() = saved; }
};

// Runs a step of the scan; a store of the system table that cannot be
// found is catalog damage, not an ordinary error.
template <class F>
bool as_damage(const CataTable* t, F step) {
    try {
        return step();
    } catch (const RkError&) {
        if (curr_thd()->err.row == ERR_STORE_CREATE) raise_cata_damage(t->tab.name, "a store of the table is missing");
        throw;
    }
}

// A deep copy of a value cell into the current context.
void copy_cell(ZVVar* dst, const ZVVar* src) {
    *dst = ZVVar{};
    if (!src || var_is_null(src)) return;
    SetStrVar(dst, var_data(src), var_len(src));
}

}  // namespace

void* CScan::operator new(size_t size) { return mc_alloc0(curr_mem(), static_cast<uint32_t>(size)); }
void CScan::operator delete(void* p) { mc_free_owned(p); }

CScan::CScan(int32_t db, const CataTable* t, const char* column, const ZVVar* value, bool update)
    : table_(t), update_(update) {
    link_ = create_link_mem(curr_mem(), false);
    mem_ = as_ctx(link_);
    try {
        PlanSlots slots(0);
        MemSwitch in(mem_);
        const Table& tab = t->tab;
        if (db >= 1) {
            if (tab.field_num < 1 || !cata_name_eq(tab.fields[0].name, "DB_ID"))
                rk_throw(LV_ERROR, ERR_SYS_FIELD_NO_EXIST, tab.name ? tab.name : "", "DB_ID");
            keys_[0].col = 0;
            var_set<int32_t>(&keys_[0].value, db);
            key_num_ = 1;
        }
        if (column) {
            const int col = get_field_no(t, column);
            if (col < 0) rk_throw(LV_ERROR, ERR_SYS_FIELD_NO_EXIST, tab.name ? tab.name : "", column);
            keys_[key_num_].col = col;
            copy_cell(&keys_[key_num_].value, value);
            ++key_num_;
        }
        value_num_ = static_cast<uint32_t>(tab.field_num) + 2;
        values_ = static_cast<Eval**>(mc_alloc0(mem_, value_num_ * static_cast<uint32_t>(sizeof(Eval*))));
        for (int i = 0; i < tab.field_num; ++i) values_[i] = make_field_val(mem_, &tab, i, 0, 0);
        values_[tab.field_num] = make_field_val(mem_, &tab, COL_ROWID, 0, 0);
        values_[tab.field_num + 1] = make_field_val(mem_, &tab, COL_ROWVER, 0, 0);
        for (int k = 0; k < key_num_; ++k) add_filter(keys_[k].col, &keys_[k].value);
        choose_index();
        state_size_ = slots.built();
    } catch (...) {
        destroy_mem(mem_);
        throw;
    }
}

CScan::~CScan() {
    if (scan_) {
        RegsKeep keep;
        scan_->stop(state_);
        scan_->clean(state_);
    }
    destroy_mem(mem_);
}

void CScan::add_filter(int col, const ZVVar* value) {
    const Field& f = table_->tab.fields[col];
    ConstNode* k = make_const_node(mem_, value);
    k->result_type = static_cast<uint32_t>(f.type_id);
    Eval* eq = make_oper_node(mem_, cata_eq_oper(static_cast<TypeID>(f.type_id), table_->tab.id), values_[col], k,
                              nullptr);
    eq->result_type = static_cast<uint32_t>(type_num(TypeID::Bool));
    filter_ = filter_ ? make_bool_and(mem_, filter_, eq) : eq;
}

void CScan::add_key(const char* column, const ZVVar* value) {
    const int col = get_field_no(table_, column);
    if (col < 0) rk_throw(LV_ERROR, ERR_SYS_FIELD_NO_EXIST, table_->tab.name ? table_->tab.name : "", column);
    PlanSlots slots(state_size_);
    MemSwitch in(mem_);
    add_filter(col, value);
    state_size_ = slots.built();
}

// The B-tree index whose leading key columns are the most leading keys;
// the earlier one on a tie. The first key must lead it.
void CScan::choose_index() {
    if (key_num_ < 1) return;
    for (int i = 0; i < table_->index_count; ++i) {
        const CataIndex* ci = table_->indexes[i];
        if (ci->idx.kind != IDX_BTREE || !ci->usable || ci->field_num < 1) continue;
        if (ci->items[0].expr || ci->items[0].col != keys_[0].col) continue;
        uint32_t count = 1;
        while (count < static_cast<uint32_t>(key_num_) && count < static_cast<uint32_t>(ci->field_num) &&
               !ci->items[count].expr && ci->items[count].col == keys_[count].col)
            ++count;
        if (count > idx_key_num_) {
            index_ = ci;
            idx_key_num_ = count;
        }
    }
}

Scan* CScan::make_index_scan() {
    const CataIndex* ci = index_;
    BtIndex* bt = const_cast<BtIndex*>(&ci->bt);
    // The key values as the index holds them: names folded as the setters
    // store them.
    std::vector<KeyField> fields(idx_key_num_);
    for (uint32_t k = 0; k < idx_key_num_; ++k) {
        fields[k].type = static_cast<uint32_t>(ci->item_types[k]);
        copy_cell(&fields[k].value, &keys_[k].value);
        if (ci->items[k].type_id == type_num(TypeID::Char) && cata_folds_names(table_->tab.id) &&
            !var_is_null(&fields[k].value))
            cata_fold_upper(const_cast<char*>(var_data(&fields[k].value)), var_len(&fields[k].value));
    }
    const Key key{static_cast<int32_t>(idx_key_num_), fields.data()};
    std::vector<uint64_t> pos;
    for (int p = 0; p < bt->parti_num * bt->subparti_num; ++p) {
        if (!bt->partis[p].first_gstore) raise_cata_damage(table_->tab.name, "a catalog index has no store");
        for (const BtLetLoc& loc : pick_btlets(bt, &key, &key, p)) {
            if (loc.node != store_node_id) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
            Store* s = get_store(loc.store);
            if (!s) raise_cata_damage(table_->tab.name, "a store of a catalog index is missing");
            btlet_get_rowposs(s, &key, bt->key_num, pos);
        }
    }
    std::vector<RowId> ids(pos.size());
    for (size_t i = 0; i < pos.size(); ++i) ids[i] = RowId{pos[i], 0};
    return new_scan<TidScan>(mem_, mem_, &table_->tab, values_, static_cast<int32_t>(value_num_), ids.data(),
                             static_cast<int32_t>(ids.size()), filter_, nullptr, false);
}

void CScan::at_position(uint64_t pos) {
    ZV_ASSERT(!scan_);
    at_pos_ = true;
    positions_.assign(1, pos);
}

// The row at the position told; the filter checks that it is the row
// sought (the keys), the fetch cursor that the transaction sees it.
Scan* CScan::make_position_scan() {
    auto* s = new_scan<UIdxScan>(mem_, values_, static_cast<int32_t>(value_num_), filter_, update_, !update_);
    s->cur_version = false;
    return s;
}

// The position told; else sequential for a locking cursor (see the
// header), else through the chosen index when there is one.
Scan* CScan::make_scan() {
    const Table& tab = table_->tab;
    const int32_t chains = (tab.parti_type ? tab.parti_num : 1) *
                           (tab.subparti_type && tab.subparti_num > 0 ? tab.subparti_num : 1);
    for (int32_t c = 0; c < chains; ++c)
        if (!tab.first_gstores || !tab.first_gstores[c]) raise_cata_damage(tab.name, "the table has no store");
    if (at_pos_) {
        kind_ = CScanKind::Position;
        return make_position_scan();
    }
    if (index_ && !update_) {
        kind_ = CScanKind::Index;
        return make_index_scan();
    }
    kind_ = CScanKind::Seq;
    return new_scan<SeqScan>(mem_, &tab, values_, static_cast<int32_t>(value_num_), filter_, nullptr, update_, false);
}

bool CScan::begin() {
    ZV_ASSERT(!scan_);
    RegsKeep keep;
    {
        PlanSlots slots(state_size_);
        MemSwitch in(mem_);
        scan_ = make_scan();
        state_size_ = slots.built();
    }
    state_ = static_cast<char*>(mc_alloc0(mem_, state_size_ ? state_size_ : 8));
    // The view: inside a transaction the command id moves on, so that what
    // the transaction wrote before is seen and what the cursor writes is
    // not; outside one a fresh snapshot. (The command is not marked read
    // only: a rollback of a writing command must still undo its rows.)
    TransCtl* tr = curr_trans();
    if (tr && tr->active) tr->cmd_id += 2;
    else if (tr) renew_trans_visibility();
    scan_->init(state_);
    if (kind_ == CScanKind::Position) {
        size_t last = 0;
        return as_damage(table_, [&] {
            return static_cast<UIdxScan*>(scan_)->begin_run(state_, positions_, 0, &last);
        });
    }
    return as_damage(table_, [&] { return scan_->begin(state_); });
}

bool CScan::next() {
    ZV_ASSERT(scan_);
    RegsKeep keep;
    positioned_ = false;
    positioned_ = as_damage(table_, [&] { return scan_->next(state_); });
    return positioned_;
}

const ZVVar* CScan::cell(int n) const {
    if (!positioned_ || n < 0 || static_cast<uint32_t>(n) >= value_num_) return nullptr;
    const ZVVar* cells = scan_->head(state_)->cells;
    return cells ? &cells[n] : nullptr;
}

int CScan::column_or_raise(const char* column) const {
    const int n = get_field_no(table_, column);
    if (n >= 0) return n;
    if (n == -1 || n == -2) return table_->tab.field_num - n - 1;
    const char* name = table_->tab.name ? table_->tab.name : "";
    rk_throw(LV_ERROR, ERR_SYS_FIELD_NO_EXIST, name, column ? column : "");
}

RowId CScan::current_rowid() const {
    RowId id{};
    const ZVVar* c = cell(table_->tab.field_num);
    if (c && !var_is_null(c) && var_len(c) == sizeof(RowId)) std::memcpy(&id, var_data(c), sizeof(RowId));
    return id;
}

Record* CScan::copy_current_row() {
    MemSwitch in(mem_);
    Record* old = new_record(mem_, table_->tab.field_num);
    for (int i = 0; i < table_->tab.field_num; ++i) copy_cell(&record_cells(old)[i], cell(i));
    return old;
}

namespace {

void free_row(MemCtx* mem, Record* r) {
    for (int i = 0; i < r->count; ++i) var_release(&record_cells(r)[i]);
    mc_free(mem, r);
}

}  // namespace

void CScan::update(Record* row) {
    ZV_ASSERT(update_);
    if (!positioned_) rk_throw(LV_ERROR, ERR_EMP_TUP);
    const RowId id = current_rowid();
    Record* old = copy_current_row();
    scan_->pause(state_);
    ZVVar* cells = record_cells(row);
    const ZVVar* olds = record_cells(old);
    const int n = row->count < old->count ? row->count : old->count;
    std::vector<bool> kept(static_cast<size_t>(n > 0 ? n : 0));
    for (int i = 0; i < n; ++i)
        if (var_is_null(&cells[i]) && !(cells[i].cap & CAP_ASSIGNED)) {
            var_head_copy(&cells[i], &olds[i]);
            kept[static_cast<size_t>(i)] = true;
        }
    // The kept cells refer to the old row's copies: they go back to NULL
    // before those are freed.
    auto done = [&] {
        for (int i = 0; i < n; ++i)
            if (kept[static_cast<size_t>(i)]) cells[i].len = 0, cells[i].v.u64 = 0;
        free_row(mem_, old);
    };
    try {
        update_table_row(&table_->tab, id, old, row, false);
    } catch (...) {
        done();
        throw;
    }
    done();
}

void CScan::remove() {
    ZV_ASSERT(update_);
    if (!positioned_) return;
    const RowId id = current_rowid();
    if (id.pos == 0) return;
    Record* old = copy_current_row();
    scan_->pause(state_);
    try {
        delete_table_row(&table_->tab, id, old);
    } catch (...) {
        free_row(mem_, old);
        throw;
    }
    free_row(mem_, old);
}

}  // namespace zv::catalog
