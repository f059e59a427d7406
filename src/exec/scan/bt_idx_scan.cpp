// The B-tree index scan. The per-execution work lives in an IdxRun held on
// the thread's resource list (the evaluated bounds, the merged ranges, the
// position table and, for a key-order read, the entries' keys and the rows
// already passed on); the slice points at it. The file runs in the order of
// an execution: bounds and their merge, collecting positions (ranges, probe
// lists, the whole index), then fetching groups of one global store.
#include "exec/scan/bt_idx_scan.h"

#include <unistd.h>

#include <algorithm>
#include <unordered_set>

#include "access/btree/btidx.h"
#include "access/gstore/gstore.h"
#include "access/gstore/gstore_node.h"
#include "access/heap/heap_read.h"
#include "access/heap/heap_scan.h"
#include "access/store/store.h"
#include "access/table/table.h"
#include "exec/eval/expr.h"
#include "exec/eval/regs.h"
#include "exec/exec_unsupported.h"
#include "exec/scan/bt_probe_order.h"
#include "exec/scan/heap_cursor.h"
#include "runtime/error.h"
#include "runtime/small_vec.h"
#include "runtime/zv_assert.h"
#include "txn/trans/trans.h"
#include "types/type_table.h"

namespace zv::exec {

namespace {

const BtIndex* bt_of(const Index* idx) { return static_cast<const BtIndex*>(idx->obj); }

// One merged key range: key_num fields on each side.
struct Range {
    const KeyField* lo;
    const KeyField* hi;
};

enum Phase : int32_t { PH_POSITIONS, PH_ENTRIES, PH_REST };

// Key fields of a run held in the run itself up to this many (a range or
// two of a short key), in arrays of their own past it.
constexpr int INLINE_KEY_FIELDS = 8;

// The most ranges and positions a run kept for the next execution holds.
constexpr size_t SPARE_RANGES = 4;
constexpr size_t SPARE_POSITIONS = 64;

struct IdxRun {
    // The evaluated bounds, their values released here: the first in
    // inline_keys, the rest in keys.
    KeyField inline_keys[INLINE_KEY_FIELDS] = {};
    int inline_used = 0;
    std::vector<std::vector<KeyField>> keys;
    std::vector<Range> ranges;
    std::vector<uint64_t> pos;               // the position table
    Phase phase = PH_POSITIONS;
    // The fetched rows are tested against the ranges (see
    // filters_hold_ranges).
    bool test_ranges = true;
    // Key-order reads: the entry tuples, pos[i]'s at tups[at[i]]; the rows
    // passed on; those whose entry did not hold their key.
    std::vector<uint8_t> tups;
    std::vector<size_t> at;
    std::unordered_set<uint64_t> passed;
    std::vector<uint64_t> unplaced;
    size_t group_last = 0;

    ~IdxRun() {
        for (int i = 0; i < inline_used; ++i) var_release(&inline_keys[i].value);
        for (std::vector<KeyField>& f : keys)
            for (KeyField& k : f) var_release(&k.value);
    }

    // Empties the run for another execution, as a new one; false when it
    // grew past a lookup's size (many positions or key ranges, a key-order
    // read), whose room should not outlive it.
    bool reset() {
        // Only a key-order read (past PH_POSITIONS) fills tups, at, passed
        // and unplaced.
        if (phase != PH_POSITIONS || !keys.empty() || ranges.capacity() > SPARE_RANGES ||
            pos.capacity() > SPARE_POSITIONS)
            return false;
        for (int i = 0; i < inline_used; ++i) {
            var_release(&inline_keys[i].value);
            inline_keys[i] = KeyField{};
        }
        inline_used = 0;
        ranges.clear();
        pos.clear();
        phase = PH_POSITIONS;
        test_ranges = true;
        group_last = 0;
        return true;
    }

    // Room for n zeroed key fields, released with the run.
    KeyField* new_key(int n) {
        if (inline_used + n <= INLINE_KEY_FIELDS) {
            KeyField* f = inline_keys + inline_used;
            inline_used += n;
            return f;
        }
        // Moving a vector keeps its elements where they are.
        return keys.emplace_back(static_cast<size_t>(n)).data();
    }
};

// Ends an execution's run: kept for the thread's next one while it stayed a
// lookup's size.
void give_run(Held<IdxRun>* h) { h->give(h->obj.reset()); }

int range_cmp(const KeyField* a, const KeyField* b, int n) {
    const Key ka{n, a}, kb{n, b};
    return probe_key_cmp(&ka, &kb);
}

// Adds [lo, hi] to the sorted list of disjoint ranges, merging the ranges
// it meets. Sorted input (probe lists) only ever meets the last one. A
// range whose low end lies above its high end holds no key: kept, it
// would break the order of the high ends that finding a row's range needs.
void merge_range(std::vector<Range>& list, Range r, int n) {
    if (range_cmp(r.lo, r.hi, n) > 0) return;
    if (!list.empty() && range_cmp(r.lo, list.back().lo, n) >= 0) {
        if (range_cmp(r.lo, list.back().hi, n) > 0) list.push_back(r);
        else if (range_cmp(r.hi, list.back().hi, n) > 0) list.back().hi = r.hi;
        return;
    }
    size_t i = 0;
    for (; i < list.size(); ++i) {
        if (range_cmp(r.lo, list[i].lo, n) < 0) {
            list.insert(list.begin() + static_cast<std::ptrdiff_t>(i), r);
            break;
        }
        if (range_cmp(r.lo, list[i].hi, n) <= 0) {
            if (range_cmp(r.hi, list[i].hi, n) > 0) list[i].hi = r.hi;
            break;
        }
    }
    if (i == list.size()) {
        list.push_back(r);
        return;
    }
    while (i + 1 < list.size() && range_cmp(list[i + 1].lo, list[i].hi, n) <= 0) {
        if (range_cmp(list[i + 1].hi, list[i].hi, n) > 0) list[i].hi = list[i + 1].hi;
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(i) + 1);
    }
}

// Every let of every let list of the index, local ones only.
Store* let_store(const BtLetLoc& loc) {
    if (loc.node != gsto_self()) need_cluster();
    Store* s = get_store(loc.store);
    if (!s) rk_throw(LV_ERROR, ERR_STORE_CREATE);
    return s;
}

int32_t let_lists(const BtIndex* bi) { return bi->parti_num * bi->subparti_num; }

// The pieces a scan reads: its partition and subpartition maps (null, or
// a count that differs from the pieces': every one), and whether the
// pieces are the table's (a local index, the table's own chains), whose
// offline partitions are skipped as a full scan skips them.
struct Pieces {
    const Table* table;  // null: an index's own partitions
    const uint8_t* parti_map;
    int32_t parti_map_num;
    const uint8_t* sub_map;
    int32_t sub_map_num;
};

bool map_has(const uint8_t* map, int32_t map_num, int32_t i, int32_t count) {
    return !map || map_num != count || (map[i / 8] >> (i % 8) & 1);
}

// Whether piece (p, s) out of partis × subs is read.
bool piece_read(const Pieces& m, int32_t p, int32_t s, int32_t partis, int32_t subs) {
    if (!map_has(m.parti_map, m.parti_map_num, p, partis)) return false;
    if (!map_has(m.sub_map, m.sub_map_num, s, subs)) return false;
    const Table* t = m.table;
    if (!t) return true;
    return !t->parti_type || !t->parti_online || partis != t->parti_num || (t->parti_online[p / 8] >> (p % 8) & 1);
}
// Whether m reads every piece: no map, and no table partition that may be
// offline.
bool reads_all(const Pieces& m) { return !m.parti_map && !m.sub_map && (!m.table || !m.table->parti_type); }
bool list_read(const Pieces& m, const BtIndex* bi, int32_t list) {
    return piece_read(m, list / bi->subparti_num, list % bi->subparti_num, bi->parti_num, bi->subparti_num);
}

// The global stores of t's offline partitions: an index whose partitions
// are not the table's (a global one) still holds entries of their rows,
// which no read may return.
std::unordered_set<uint32_t> offline_stores(const Table* t) {
    std::unordered_set<uint32_t> out;
    if (!t || !t->parti_type || !t->parti_online || !t->first_gstores) return out;
    const int32_t subs = t->subparti_type && t->subparti_num > 0 ? t->subparti_num : 1;
    for (int32_t p = 0; p < t->parti_num; ++p) {
        if (t->parti_online[p / 8] >> (p % 8) & 1) continue;
        for (int32_t s = 0; s < subs; ++s)
            for (uint32_t g = t->first_gstores[p * subs + s]; g; g = get_next_gstore(g, nullptr)) out.insert(g);
    }
    return out;
}

// The pieces scan s reads of t through index bi (maps: none for the
// probe forms).
Pieces scan_pieces(const BtIdxScan& s, const Table* t, const BtIndex* bi, bool maps) {
    const Table* lists = bi->own_partis ? nullptr : t;
    if (!maps) return Pieces{lists, nullptr, 0, nullptr, 0};
    return Pieces{lists, s.parti_map, s.parti_map_num, s.subparti_map, s.subparti_map_num};
}

void drop_offline(std::vector<uint64_t>& pos, const Table* t) {
    if (pos.empty() || !t || !t->parti_type || !t->parti_online) return;
    const std::unordered_set<uint32_t> off = offline_stores(t);
    if (off.empty()) return;
    pos.erase(std::remove_if(pos.begin(), pos.end(), [&](uint64_t p) { return off.count(rowpos_store(p)) != 0; }),
              pos.end());
}

// The key of a fetched row, released with it (a short key in place).
struct RowKey {
    SmallVec<KeyField, INLINE_KEY_FIELDS> fields;
    KeyField* f;
    int n;
    explicit RowKey(int count) : n(count) {
        fields.resize(count);
        f = fields.data();
    }
    ~RowKey() {
        for (int i = 0; i < n; ++i) var_release(&f[i].value);
    }
    RowKey(const RowKey&) = delete;
    RowKey& operator=(const RowKey&) = delete;
};

void sort_distinct(std::vector<uint64_t>& pos) {
    std::sort(pos.begin(), pos.end());
    pos.erase(std::unique(pos.begin(), pos.end()), pos.end());
}

// One end (side 0 low, 1 high) of a range, kept in the run: a field per
// key column of the index, from the planner's bound words (ik: an open end
// or a bound evaluated now) or from a given key (k: its bound, or its value
// copied so the key may go); a column past either's count is open.
const KeyField* range_end(IdxRun& run, const BtIndex* bi, int side, const IKey* ik, const Key* k, char* state) {
    const int n = bi->key_num;
    const int32_t open = side == 0 ? -1 : 1;
    KeyField* f = run.new_key(n);
    for (int i = 0; i < n; ++i) {
        f[i].type = bi->key_types[i];
        intptr_t w = 0;
        if (ik) w = i < ik->count ? ik->words[i] : open;
        const int32_t bound = ik ? (w == IKEY_NO_LOW || w == IKEY_NO_HIGH ? static_cast<int32_t>(w) : 0)
                                 : (i < k->count ? k->fields[i].bound : open);
        if (bound) {
            f[i].bound = bound;
            continue;
        }
        ZVVar& v = f[i].value;
        if (ik) compute_expr(reinterpret_cast<const Eval*>(w), &v, state);
        else if (!var_is_null(&k->fields[i].value))
            SetStrVar(&v, var_data(&k->fields[i].value), var_len(&k->fields[i].value));
    }
    return f;
}

// The one key of a point lookup (point_bounds holds for ik): every key
// column's value evaluated, kept in the run.
const KeyField* point_key(IdxRun& run, const BtIndex* bi, const IKey& ik, char* state) {
    const int n = bi->key_num;
    KeyField* f = run.new_key(n);
    for (int i = 0; i < n; ++i) {
        f[i].type = bi->key_types[i];
        compute_expr(reinterpret_cast<const Eval*>(ik.words[i]), &f[i].value, state);
    }
    return f;
}

// Whether the planner's bounds lo and hi name one value for every key
// column (an equality on the whole key): one evaluation serves both ends.
bool point_bounds(const IKey& lo, const IKey& hi, int n) {
    if (lo.count < n || hi.count < n) return false;
    for (int i = 0; i < n; ++i)
        if (lo.words[i] != hi.words[i] || lo.words[i] == IKEY_NO_LOW || lo.words[i] == IKEY_NO_HIGH) return false;
    return true;
}

// The positions of the entries in the run's merged ranges, from every let
// list m leaves, sorted and each once, without rows of offline partitions.
// A range of one key is searched as a point (its key prepared once). In
// line: a lookup's whole collection is this one pass.
[[gnu::always_inline]] inline void range_positions(IdxRun& run, const Table* t, const BtIndex* bi, const Pieces& m) {
    const int n = bi->key_num;
    const bool all = reads_all(m);
    for (int32_t list = 0; list < let_lists(bi); ++list) {
        if (!all && !list_read(m, bi, list)) continue;
        for (const Range& range : run.ranges) {
            const Key lo{n, range.lo}, hi_own{n, range.hi};
            const Key* hi = range.lo == range.hi ? &lo : &hi_own;
            for (const BtLetLoc& loc : pick_btlets(const_cast<BtIndex*>(bi), &lo, hi, list))
                btlet_get_rowposs(let_store(loc), &lo, hi, n, run.pos);
        }
    }
    if (run.pos.size() > 1) sort_distinct(run.pos);
    drop_offline(run.pos, t);
}

}  // namespace

struct BtIdxScan::Slice {
    SliceHead h;
    const Table* table;
    const Index* index;
    Held<IdxRun>* run;
};

BtIdxScan::BtIdxScan(MemCtx* ctx, const Index* idx, Eval** targets_, int32_t target_count_, const IKey* lows_,
                     const IKey* highs_, int32_t range_count_, Eval* filter_, Eval* post_filter_, bool update_,
                     bool cur_version_, uint16_t step_, uint8_t side_)
    : TabScan(SCAN_BTIDX, targets_, target_count_, filter_, step_, side_),
      db_id(0),
      table_id(0),
      index_id(0),
      table(nullptr),
      index(idx),
      post_filter(post_filter_),
      full_range(0),
      range_count(range_count_),
      lows(lows_),
      highs(highs_),
      key_cols(nullptr),
      cur(targets_, target_count_, filter_, update_, !update_) {
    update = update_;
    cur_version = cur_version_;
    keep_block = !update_;
    cur.cur_version = cur_version_;
    if (const BtIndex* bi = idx && idx->kind == IDX_BTREE ? bt_of(idx) : nullptr) {
        db_id = bi->db_id;
        table_id = bi->table_id;
        index_id = bi->index_id;
        table = bi->table;
        if (table && !idx->exprs) set_func_key_cols(ctx, nullptr);
        point_lookup = range_count == 1 && point_bounds(lows[0], highs[0], bi->key_num);
    }
    if (range_count > 0 && lows[0].count > 0 && highs[0].count > 0)
        full_range = lows[0].words[0] == IKEY_NO_LOW && highs[0].words[0] == IKEY_NO_HIGH;
    reserve_slice(sizeof(Slice));
}

void BtIdxScan::init(char* state) {
    // The slice is the one reserved (a size the compiler knows, cleared in
    // line).
    ZV_ASSERT(slice_size == sizeof(Slice));
    std::memset(state + state_off, 0, sizeof(Slice));
    const TransCtl* tr = curr_trans();
    head(state)->word = tr ? tr->cmd_id : 0;
    cur.keep_block = !update;
    cur.init(state);
    // Tables and indexes the catalog opens at each execution come with it.
    if (!table) need_catalog();
    if (!index || index->kind != IDX_BTREE || !index->obj) rk_throw(LV_ERROR, ERR_IDX_DROPPED);
    Slice* s = slice(state);
    s->table = table;
    s->index = index;
}

// --- Collecting positions ----------------------------------------------------

void BtIdxScan::collect_ranges(char* state) {
    IdxRun& run = slice(state)->run->obj;
    const BtIndex* bi = bt_of(slice(state)->index);
    run.test_ranges = !filters_hold_ranges || (!filter && !post_filter);
    const Table* t = slice(state)->table;
    if (point_lookup) {
        // A lookup by the whole key has one range, which holds its key.
        const KeyField* key = point_key(run, bi, lows[0], state);
        run.ranges.push_back(Range{key, key});
    } else {
        for (int32_t r = 0; r < range_count; ++r) {
            const KeyField* lo = range_end(run, bi, 0, &lows[r], nullptr, state);
            const KeyField* hi =
                point_bounds(lows[r], highs[r], bi->key_num) ? lo : range_end(run, bi, 1, &highs[r], nullptr, state);
            merge_range(run.ranges, Range{lo, hi}, bi->key_num);
        }
    }
    range_positions(run, t, bi, scan_pieces(*this, t, bi, true));
}

void BtIdxScan::collect_keys(char* state, std::vector<const Key*>& keys) {
    IdxRun& run = slice(state)->run->obj;
    const BtIndex* bi = bt_of(slice(state)->index);
    run.test_ranges = !probes_tested;
    sort_probe_keys(keys);
    const int n = bi->key_num;
    for (const Key* k : keys) {
        if (k->count < 1 || k->count > n) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
        if (!run.test_ranges) continue;
        // The probe as a range of the index's fields, its values copied:
        // the rows fetched are tested against it. A probe of every key
        // column is its own high end.
        const KeyField* lo = range_end(run, bi, 0, nullptr, k, state);
        const KeyField* hi = k->count == n ? lo : range_end(run, bi, 1, nullptr, k, state);
        merge_range(run.ranges, Range{lo, hi}, n);
    }
    const Pieces m = scan_pieces(*this, slice(state)->table, bi, false);
    for (int32_t list = 0; list < let_lists(bi); ++list) {
        if (!list_read(m, bi, list)) continue;
        for (const Key* k : keys)
            for (const BtLetLoc& loc : pick_btlets(const_cast<BtIndex*>(bi), k, k, list))
                btlet_get_rowposs(let_store(loc), k, n, run.pos);
    }
    if (run.pos.size() > 1) sort_distinct(run.pos);
    drop_offline(run.pos, slice(state)->table);
}

void BtIdxScan::collect_key_ranges(char* state, const std::vector<const Key*>& lows,
                                   const std::vector<const Key*>& highs) {
    IdxRun& run = slice(state)->run->obj;
    const BtIndex* bi = bt_of(slice(state)->index);
    run.test_ranges = !probes_tested;
    for (size_t r = 0; r < lows.size() && r < highs.size(); ++r) {
        if (lows[r]->count > bi->key_num || highs[r]->count > bi->key_num) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
        const KeyField* lo = range_end(run, bi, 0, nullptr, lows[r], state);
        merge_range(run.ranges, Range{lo, range_end(run, bi, 1, nullptr, highs[r], state)}, bi->key_num);
    }
    range_positions(run, slice(state)->table, bi, scan_pieces(*this, slice(state)->table, bi, false));
}

// The whole index in key order: every entry with its tuple. Entries of
// several let lists are merged by key.
void BtIdxScan::collect_all(char* state) {
    IdxRun& run = slice(state)->run->obj;
    const BtIndex* bi = bt_of(slice(state)->index);
    run.phase = PH_ENTRIES;
    const Key none{0, nullptr};
    const auto keep = [](const uint8_t* t, void* arg) {
        auto* r = static_cast<IdxRun*>(arg);
        uint16_t len;
        std::memcpy(&len, t + 8, 2);
        r->at.push_back(r->tups.size());
        r->tups.insert(r->tups.end(), t, t + len);
    };
    const Pieces m = scan_pieces(*this, slice(state)->table, bi, true);
    for (int32_t list = 0; list < let_lists(bi); ++list) {
        if (!list_read(m, bi, list)) continue;
        for (const BtLetLoc& loc : pick_btlets(const_cast<BtIndex*>(bi), list))
            btlet_walk(let_store(loc), &none, &none, bi->key_num, keep, &run);
    }
    if (let_lists(bi) > 1) {
        std::vector<const uint8_t*> order;
        for (size_t a : run.at) order.push_back(run.tups.data() + a);
        btlet_sort_lrows(order, bi->key_types, bi->key_num);
        for (size_t i = 0; i < order.size(); ++i) run.at[i] = static_cast<size_t>(order[i] - run.tups.data());
    }
    const std::unordered_set<uint32_t> off = offline_stores(slice(state)->table);
    std::vector<size_t> kept;
    for (size_t a : run.at) {
        uint64_t p;
        std::memcpy(&p, run.tups.data() + a, 8);
        if (off.count(rowpos_store(p))) continue;
        kept.push_back(a);
        run.pos.push_back(p);
    }
    run.at = std::move(kept);
}

// --- Fetching ----------------------------------------------------------------

bool BtIdxScan::open_group(char* state, size_t first) {
    IdxRun& run = slice(state)->run->obj;
    return cur.begin_run(state, run.pos, first, &run.group_last);
}

bool BtIdxScan::start_rest(char* state) {
    Slice* s = slice(state);
    IdxRun& run = s->run->obj;
    run.phase = PH_REST;
    std::vector<uint64_t> rest;
    const Table* t = s->table;
    if (s->index->keys[0] < 0 || s->index->keys[0] >= t->field_num) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    const Field& lead = t->fields[s->index->keys[0]];
    if (lead.not_null) {
        rest = std::move(run.unplaced);
    } else {
        // Rows whose leading key column is NULL have no entry: every row
        // of the table not passed on yet is read again.
        // The maps count the index's pieces: they name the table's only
        // when those are the index's.
        const BtIndex* bi = bt_of(s->index);
        const Pieces m = bi->own_partis ? Pieces{t, nullptr, 0, nullptr, 0} : scan_pieces(*this, t, bi, true);
        const int32_t partis = t->parti_type ? t->parti_num : 1;
        const int32_t subs = t->subparti_type && t->subparti_num > 0 ? t->subparti_num : 1;
        for (int32_t c = 0; c < partis * subs; ++c) {
            if (!piece_read(m, c / subs, c % subs, partis, subs)) continue;
            for (uint32_t g = t->first_gstores[c]; g; g = get_next_gstore(g, nullptr)) {
                uint16_t node = 0;
                uint32_t store = 0;
                get_major_info(g, &node, &store);
                if (node != gsto_self()) need_cluster();
                heap_row_positions(get_store(store), rest);
            }
        }
    }
    std::vector<uint64_t>().swap(run.unplaced);
    std::vector<uint8_t>().swap(run.tups);
    std::vector<size_t>().swap(run.at);
    sort_distinct(rest);
    rest.erase(std::remove_if(rest.begin(), rest.end(), [&](uint64_t p) { return run.passed.count(p) != 0; }),
               rest.end());
    run.pos = std::move(rest);
    order_rest(state);
    return open_group(state, 0);
}

// Puts the rows left for the end in key order, by the key of the version
// the snapshot sees (rows without one last).
void BtIdxScan::order_rest(char* state) {
    IdxRun& run = slice(state)->run->obj;
    const BtIndex* bi = bt_of(slice(state)->index);
    if (run.pos.size() < 2) return;
    const int n = bi->key_num;
    std::vector<std::vector<uint8_t>> tups(run.pos.size());
    std::vector<uint64_t> unseen;
    std::vector<const uint8_t*> order;
    RowImage img;
    std::vector<ZVVar> cells(static_cast<size_t>(n));
    std::vector<const ZVVar*> refs;
    for (ZVVar& c : cells) refs.push_back(&c);
    struct Release {
        std::vector<ZVVar>& c;
        ~Release() {
            for (ZVVar& v : c) var_release(&v);
        }
    } release{cells};
    EvalRegs& regs = eval_regs();
    RowId id{};
    Store* st = nullptr;
    uint32_t gstore = 0;
    for (size_t i = 0; i < run.pos.size(); ++i) {
        const uint64_t p = run.pos[i];
        if (!st || rowpos_store(p) != gstore) {
            gstore = rowpos_store(p);
            uint16_t node = 0;
            uint32_t store = 0;
            get_major_info(gstore, &node, &store);
            if (node != gsto_self()) need_cluster();
            st = get_store(store);
            if (!st) rk_throw(LV_ERROR, ERR_STORE_CREATE);
        }
        copy_vi_row(st, rowpos_blk(p), rowpos_slot(p), img);
        if (img.empty()) {
            unseen.push_back(p);
            continue;
        }
        regs.srow = row_srow(img.data());
        regs.stamp = img.data();
        id = RowId{p, 0};
        regs.rowid = &id;
        for (int k = 0; k < n; ++k) compute_expr(key_cols[k], &cells[static_cast<size_t>(k)], state);
        make_bt_lrow(refs.data(), n, p, tups[i]);
        order.push_back(tups[i].data());
    }
    regs.srow = regs.stamp = nullptr;
    regs.rowid = nullptr;
    btlet_sort_lrows(order, bi->key_types, n);
    run.pos.clear();
    for (const uint8_t* t : order) {
        uint64_t p;
        std::memcpy(&p, t, 8);
        run.pos.push_back(p);
    }
    run.pos.insert(run.pos.end(), unseen.begin(), unseen.end());
}

inline bool BtIdxScan::start_fetch(char* state) {
    IdxRun& run = slice(state)->run->obj;
    if (open_group(state, 0)) return true;
    return run.phase == PH_ENTRIES && start_rest(state);
}

void BtIdxScan::fetched_key(char* state, KeyField* f, int n) const {
    const BtIndex* bi = bt_of(slice(state)->index);
    for (int k = 0; k < n; ++k) {
        f[k].type = bi->key_types[k];
        compute_expr(key_cols[k], &f[k].value, state);
    }
}

bool BtIdxScan::row_in_ranges(char* state) {
    const IdxRun& run = slice(state)->run->obj;
    const int n = bt_of(slice(state)->index)->key_num;
    RowKey rk(n);
    fetched_key(state, rk.f, n);
    const Key row{n, rk.f};
    // A lookup's one point holds its key alone.
    if (run.ranges.size() == 1 && run.ranges[0].lo == run.ranges[0].hi) {
        const Key point{n, run.ranges[0].lo};
        return probe_key_cmp(&point, &row) == 0;
    }
    // The ranges are disjoint and sorted: the first whose high end is not
    // below the key is the only one that can hold it.
    const auto it = std::partition_point(run.ranges.begin(), run.ranges.end(), [&](const Range& r) {
        const Key hi{n, r.hi};
        return probe_key_cmp(&hi, &row) < 0;
    });
    if (it == run.ranges.end()) return false;
    const Key lo{n, it->lo};
    return probe_key_cmp(&lo, &row) <= 0;
}

bool BtIdxScan::entry_holds_row(char* state) {
    IdxRun& run = slice(state)->run->obj;
    const BtIndex* bi = bt_of(slice(state)->index);
    const size_t i = static_cast<size_t>(cur.current(state));
    const uint64_t p = run.pos[i];
    if (run.passed.count(p)) return false;
    const int n = bi->key_num;
    RowKey rk(n);
    fetched_key(state, rk.f, n);
    const Key key{n, rk.f};
    if (btlet_cmp_key(&key, n, run.tups.data() + run.at[i]) != 0) {
        run.unplaced.push_back(p);
        return false;
    }
    run.passed.insert(p);
    return true;
}

void BtIdxScan::set_func_key_cols(MemCtx* ctx, Eval* const* func) {
    if (!table) return;
    key_cols = static_cast<Eval**>(mc_alloc0(ctx, static_cast<uint32_t>(index->key_num) * sizeof(Eval*)));
    for (int32_t i = 0; i < index->key_num; ++i) {
        const bool is_func = index->exprs && index->exprs[i];
        ZV_ASSERT(!is_func || (func && func[i]));
        key_cols[i] = is_func ? func[i] : make_field_val(ctx, table, index->keys[i], 0, 0);
    }
}

bool BtIdxScan::begin(char* state) {
    if (begin_blocked(state)) return false;
    Slice* s = slice(state);
    head(state)->eod = 0;
    cur.stop(state);
    if (s->run) give_run(s->run);
    s->run = Held<IdxRun>::take();
    if (full_range) collect_all(state);
    else collect_ranges(state);
    if (!start_fetch(state)) {
        head(state)->eod = 1;
        return false;
    }
    return true;
}

bool BtIdxScan::begin(char* state, std::vector<const Key*>& keys) {
    if (begin_blocked(state)) return false;
    Slice* s = slice(state);
    head(state)->eod = 0;
    cur.stop(state);
    if (s->run) give_run(s->run);
    s->run = Held<IdxRun>::take();
    collect_keys(state, keys);
    if (!start_fetch(state)) {
        head(state)->eod = 1;
        return false;
    }
    return true;
}

bool BtIdxScan::begin(char* state, const std::vector<const Key*>& lows, const std::vector<const Key*>& highs) {
    if (begin_blocked(state)) return false;
    Slice* s = slice(state);
    head(state)->eod = 0;
    cur.stop(state);
    if (s->run) give_run(s->run);
    s->run = Held<IdxRun>::take();
    collect_key_ranges(state, lows, highs);
    if (!start_fetch(state)) {
        head(state)->eod = 1;
        return false;
    }
    return true;
}

bool BtIdxScan::next(char* state) {
    if (next_ended(state)) return false;
    Slice* s = slice(state);
    SliceHead* h = head(state);
    if (!s->run) return false;
    IdxRun& run = s->run->obj;
    for (;;) {
        if (cur.next(state)) {
            if (key_cols && run.phase == PH_ENTRIES && !entry_holds_row(state)) continue;
            // An entry outlives its row's key (until no snapshot can see
            // the old version, or for good after a rollback or a crash):
            // the version fetched must hold a key in the ranges.
            if (key_cols && run.phase == PH_POSITIONS && run.test_ranges && !row_in_ranges(state)) continue;
            h->cells = cur.head(state)->cells;
            if (!post_filter || filter_passes(post_filter, state)) return true;
            continue;
        }
        cur.stop(state);
        // A lookup's one group was its last: no call to find none after it.
        if (run.group_last + 1 < run.pos.size() && open_group(state, run.group_last + 1)) continue;
        if (run.phase == PH_ENTRIES && start_rest(state)) continue;
        h->eod = 1;
        return false;
    }
}

void BtIdxScan::pause(char* state) { cur.pause(state); }

void BtIdxScan::stop(char* state) {
    cur.stop(state);
    Slice* s = slice(state);
    if (s->run) give_run(s->run);
    s->run = nullptr;
}

void BtIdxScan::clean(char* state) {
    stop(state);
    cur.clean(state);
    head(state)->cells = nullptr;
    Slice* s = slice(state);
    s->table = nullptr;
    s->index = nullptr;
}

}  // namespace zv::exec
