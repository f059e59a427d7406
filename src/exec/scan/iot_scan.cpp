// The scan of an index-organized table (iot_scan.h).
#include "exec/scan/iot_scan.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "access/btree/btidx.h"
#include "access/gstore/gstore_node.h"
#include "access/iot/iot_index.h"
#include "access/iot/iot_scan.h"
#include "access/iot/iot_table.h"
#include "access/store/store.h"
#include "access/table/table.h"
#include "exec/eval/expr.h"
#include "exec/eval/regs.h"
#include "exec/exec_unsupported.h"
#include "exec/scan/bt_probe_order.h"
#include "exec/scan/heap_cursor.h"
#include "exec/scan/held.h"
#include "runtime/error.h"
#include "txn/trans/trans.h"

namespace zv::exec {

// One execution's ranges, the lets of the current one and the cursor.
struct IotRun {
    std::vector<std::vector<KeyField>> keys;  // evaluated ends, released here
    std::vector<Key> lows, highs;             // merged, sorted, disjoint
    size_t range = 0;                         // the current range + 1; 0 before the first
    std::vector<BtLetLoc> lets;               // of the current range
    size_t let = 0;                           // the next let to open
    // Where the current range goes on after its let split under a locking
    // cursor (count 0: from its start), and the last row that cursor gave.
    Key from{0, nullptr};
    uint64_t given = access::IOT_NO_REC;
    access::IotScan cur{};
    bool open = false;
    // Through a further index: the entries' row keys and record ids, the
    // next to take, and the record ids taken.
    std::vector<uint8_t> entry_keys;
    std::vector<uint64_t> entry_ids;
    size_t entry = 0, entry_at = 0;
    bool entries_read = false;
    std::unordered_set<uint64_t> taken;

    ~IotRun() { release_keys(); }
    // Empties the run for another execution (a lookup run again and again
    // takes the thread's spare run and allocates little).
    void reset() {
        release_keys();
        keys.clear();
        lows.clear();
        highs.clear();
        range = 0;
        lets.clear();
        let = 0;
        from = Key{0, nullptr};
        given = access::IOT_NO_REC;
        open = false;
        entry_keys.clear();
        entry_ids.clear();
        entry = entry_at = 0;
        entries_read = false;
        taken.clear();
    }

private:
    void release_keys() {
        for (std::vector<KeyField>& f : keys)
            for (KeyField& k : f) var_release(&k.value);
    }
};

// The filter test the let cursor calls on each row, with the row in the
// registers (its place is not known yet: a ROWID in the filter reads as
// the empty one).
struct IotTest {
    const Eval* filter;
    char* state;
    RowId rowid;
};

namespace {

bool iot_test_row(const uint8_t* row, uint32_t, void* arg) {
    auto* t = static_cast<IotTest*>(arg);
    set_row_regs(row, 0, t->rowid);
    return filter_passes(t->filter, t->state);
}

// One end of a range as keys: per key column the bound's value, or an open
// end (-1 below, +1 above every value).
const KeyField* iot_range_end(IotRun& run, const BtIndex* bi, int side, const IKey& ik, char* state) {
    const int n = bi->key_num;
    std::vector<KeyField>& f = run.keys.emplace_back(static_cast<size_t>(n));
    const int32_t open = side == 0 ? -1 : 1;
    for (int i = 0; i < n; ++i) {
        f[i].type = bi->key_types[i];
        const intptr_t w = i < ik.count ? ik.words[i] : open;
        if (w == IKEY_NO_LOW || w == IKEY_NO_HIGH) {
            f[i].bound = static_cast<int32_t>(w);
            continue;
        }
        compute_expr(reinterpret_cast<const Eval*>(w), &f[i].value, state);
    }
    return f.data();
}

int iot_key_cmp(const KeyField* a, const KeyField* b, int n) {
    const Key ka{n, a}, kb{n, b};
    return probe_key_cmp(&ka, &kb);
}

// Sorts the ranges and merges those that meet; a range whose low end lies
// above its high end holds no key and goes.
void iot_merge_ranges(IotRun& run, std::vector<std::pair<const KeyField*, const KeyField*>> rs, int n) {
    std::sort(rs.begin(), rs.end(), [&](const auto& a, const auto& b) { return iot_key_cmp(a.first, b.first, n) < 0; });
    std::vector<std::pair<const KeyField*, const KeyField*>> out;
    for (const auto& r : rs) {
        if (iot_key_cmp(r.first, r.second, n) > 0) continue;
        if (!out.empty() && iot_key_cmp(r.first, out.back().second, n) <= 0) {
            if (iot_key_cmp(r.second, out.back().second, n) > 0) out.back().second = r.second;
            continue;
        }
        out.push_back(r);
    }
    for (const auto& r : out) {
        run.lows.push_back(Key{n, r.first});
        run.highs.push_back(Key{n, r.second});
    }
}

}  // namespace

struct IotScan::Slice {
    SliceHead h;
    const Table* table;
    Held<IotRun>* run;
    IotTest test;
};

IotScan::IotScan(const Table* t, Eval** targets_, int32_t target_count_, const IKey* lows_, const IKey* highs_,
                 int32_t range_count_, Eval* filter_, Eval* post_filter_, bool update_, const Index* through_)
    : TabScan(SCAN_IOT, targets_, target_count_, filter_, 0, 0),
      table(t),
      index(t ? t->org_index : nullptr),
      through(through_),
      post_filter(post_filter_),
      range_count(range_count_),
      lows(lows_),
      highs(highs_) {
    update = update_;
    reserve_slice(sizeof(Slice));
}

void IotScan::init(char* state) {
    init_slice(state);
    const TransCtl* tr = curr_trans();
    head(state)->word = tr ? tr->cmd_id : 0;
    if (!table) need_catalog();
    if (!index || !index->obj || (through && !through->obj)) rk_throw(LV_ERROR, ERR_IDX_DROPPED);
    slice(state)->table = table;
}

bool IotScan::next_let(char* state) {
    Slice* s = slice(state);
    IotRun& run = s->run->obj;
    BtIndex* bi = static_cast<BtIndex*>(index->obj);
    for (;;) {
        if (run.let < run.lets.size()) {
            const BtLetLoc loc = run.lets[run.let++];
            if (loc.node != gsto_self()) need_cluster();
            Store* st = get_store(loc.store);
            if (!st) rk_throw(LV_ERROR, ERR_STORE_CREATE);
            const Key* lo = run.from.count ? &run.from : range_count ? &run.lows[run.range - 1] : nullptr;
            const Key* hi = range_count ? &run.highs[run.range - 1] : nullptr;
            if (access::iot_scan_begin(run.cur, st, access::iot_key_def(index), lo, hi, update != 0,
                                       filter ? iot_test_row : nullptr, &s->test) == HEAP_SCAN_MOVED) {
                // Split since the range's lets were picked: its lets from
                // this one's lower half on.
                static const Key none{0, nullptr};
                const BtLetLocs now = iot_lets_from(bi, lo ? lo : &none, hi ? hi : &none, loc.gstore);
                run.lets.assign(now.begin(), now.end());
                run.let = 0;
                continue;
            }
            run.cur.skip_rec = run.given;
            run.open = true;
            return true;
        }
        run.open = false;
        run.from = Key{0, nullptr};
        // Every row: the one list's lets, once; else the lets of each range.
        if (range_count == 0 ? run.range > 0 : run.range >= run.lows.size()) return false;
        ++run.range;
        if (range_count == 0) {
            run.lets = pick_btlets(bi, 0);
        } else {
            const BtLetLocs picked = pick_btlets(bi, &run.lows[run.range - 1], &run.highs[run.range - 1], 0);
            run.lets.assign(picked.begin(), picked.end());
        }
        run.let = 0;
    }
}

bool IotScan::begin(char* state) {
    if (begin_blocked(state)) return false;
    Slice* s = slice(state);
    head(state)->eod = 0;
    if (!s->run) s->run = Held<IotRun>::take();
    IotRun& run = s->run->obj;
    run.reset();
    s->test = IotTest{filter, state, RowId{}};
    const BtIndex* bi = static_cast<const BtIndex*>((through ? through : index)->obj);
    // Partitioned index-organized tables are not built.
    if (bi->parti_num * bi->subparti_num != 1) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    if (range_count > 0) {
        std::vector<std::pair<const KeyField*, const KeyField*>> rs;
        for (int32_t r = 0; r < range_count; ++r) {
            const KeyField* lo = iot_range_end(run, bi, 0, lows[r], state);
            // A point (both ends the same values on every key column) is
            // evaluated once and searched with one prepared key.
            const bool point = lows[r].count == bi->key_num && highs[r].count == bi->key_num &&
                               std::equal(lows[r].words, lows[r].words + bi->key_num, highs[r].words);
            rs.emplace_back(lo, point ? lo : iot_range_end(run, bi, 1, highs[r], state));
        }
        iot_merge_ranges(run, std::move(rs), bi->key_num);
    }
    return true;
}

bool IotScan::next(char* state) {
    if (next_ended(state)) return false;
    Slice* s = slice(state);
    SliceHead* h = head(state);
    if (!s->run) return false;
    IotRun& run = s->run->obj;
    while (through) {
        if (!next_entry_row(state)) {
            h->eod = 1;
            return false;
        }
        eval_targets(state);
        if (!post_filter || filter_passes(post_filter, state)) return true;
    }
    for (;;) {
        if (!run.open) {
            if (!next_let(state)) {
                h->eod = 1;
                return false;
            }
        }
        if (!access::iot_scan_next(run.cur)) {
            run.open = false;
            if (run.cur.moved) read_on(state);
            continue;
        }
        run.given = run.cur.rec_id;
        set_row_regs(run.cur.row.data(), run.cur.pos, s->test.rowid);
        s->test.rowid.extra = run.cur.rec_id;
        eval_targets(state);
        if (!post_filter || filter_passes(post_filter, state)) return true;
    }
}

void IotScan::read_on(char* state) {
    IotRun& run = slice(state)->run->obj;
    const access::IotKeyDef kd = access::iot_key_def(index);
    std::vector<KeyField>& f = run.keys.emplace_back();
    access::iot_key_fields(kd, run.cur.resume.data(), f);
    run.from = Key{kd.count, f.data()};
    static const Key none{0, nullptr};
    const Key* hi = range_count ? &run.highs[run.range - 1] : &none;
    const BtLetLocs now = pick_btlets(static_cast<BtIndex*>(index->obj), &run.from, hi, 0);
    run.lets.assign(now.begin(), now.end());
    run.let = 0;
}

namespace {

// What the locking read of one entry's row found: the row with the
// entry's record id, locked.
struct IotLocked {
    uint64_t rec_id;
    RowImage& row;
    RowId id;
    bool found;
};

bool iot_take_locked(RowId id, const RowImage& row, void* arg) {
    auto* l = static_cast<IotLocked*>(arg);
    if (id.extra != l->rec_id) return true;
    l->row = row;
    l->id = id;
    l->found = true;
    return false;
}

}  // namespace

bool IotScan::next_entry_row(char* state) {
    Slice* s = slice(state);
    IotRun& run = s->run->obj;
    if (!run.entries_read) {
        run.entries_read = true;
        if (range_count == 0) access::iot_entries(through, nullptr, nullptr, run.entry_keys, run.entry_ids);
        for (size_t r = 0; r < run.lows.size(); ++r)
            access::iot_entries(through, &run.lows[r], &run.highs[r], run.entry_keys, run.entry_ids);
    }
    const access::IotKeyDef kd = access::iot_key_def(index);
    while (run.entry < run.entry_ids.size()) {
        const uint64_t rec_id = run.entry_ids[run.entry++];
        const uint8_t* key = access::iot_next_entry_key(run.entry_keys, &run.entry_at);
        if (!run.taken.insert(rec_id).second) continue;
        RowId id{};
        if (update) {
            // Locked as a scan by the row's own key locks it, wherever
            // splits have moved it, waiting for its writer.
            std::vector<KeyField> f;
            access::iot_key_fields(kd, key, f);
            struct Release {
                std::vector<KeyField>& f;
                ~Release() {
                    for (KeyField& x : f) var_release(&x.value);
                }
            } release{f};
            const Key k{kd.count, f.data()};
            IotLocked got{rec_id, run.cur.row, RowId{}, false};
            access::iot_lock_rows(table, &k, &k, filter ? iot_test_row : nullptr, &s->test, iot_take_locked, &got);
            if (!got.found) continue;
            id = got.id;
        } else {
            RowImage img;
            if (!access::iot_key_row(table, key, rec_id, true, img, &id)) continue;
            run.cur.row.assign(img.begin() + BROW_PREFIX, img.end());
            if (filter && !iot_test_row(run.cur.row.data(), static_cast<uint32_t>(run.cur.row.size()), &s->test))
                continue;
        }
        set_row_regs(run.cur.row.data(), id.pos, s->test.rowid);
        s->test.rowid.extra = rec_id;
        return true;
    }
    return false;
}

void IotScan::stop(char* state) {
    Slice* s = slice(state);
    if (!s->run) return;
    forget_row_regs(s->run->obj.cur.row, s->test.rowid);
    s->run->obj.reset();
    s->run->give(true);
    s->run = nullptr;
}

void IotScan::clean(char* state) {
    stop(state);
    free_cells(state);
    slice(state)->table = nullptr;
}

}  // namespace zv::exec
