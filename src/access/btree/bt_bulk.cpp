// Filling a new B-tree index from its table's rows. The rows are read from
// every store of the table's chains through the index builds' row source
// (every version an open transaction may still reach: one index row per
// distinct key of a row's versions), their index rows made and, for a
// unique index, the current undeleted versions checked for two equal keys
// before anything is written. Then either every row is inserted
// through the insert loop, which splits lets as they fill, or (the bulk
// build, for any rows) the rows are sorted and cut into lets: the
// partition's head let first, reset, then one new gstore appended to the
// chain per further let, each filled to 3/5 of its store and closed
// between two different keys (inside a run only when the run is long). As
// after a split, every let but the first starts with a fence tuple holding
// the highest key of the let before it. Once the rows outgrow the memory
// limit, those gathered so far and every further one go to the spilling
// sort instead of the array (the table is read once either way), and the
// unique check is made as they come out of it, the lets written so far
// dropped on a repeat.
#include <algorithm>
#include <cstring>
#include <deque>

#include "access/btree/bt_int.h"
#include "access/btree/btidx.h"
#include "access/gstore/gstore.h"
#include "access/heap/heap_src.h"
#include "access/row/int_prefix.h"
#include "access/sort/sort.h"
#include "access/table/table.h"
#include "access/table/table_count.h"
#include "access/table/table_int.h"
#include "runtime/error.h"

namespace zv::access {

void (*bt_bulk_let_hook)(int let) = nullptr;
void (*bt_bulk_scan_hook)() = nullptr;

namespace {

// The index rows of a table, in one arena; live marks those the unique
// check looks at (rows of current, undeleted versions).
struct IRows {
    std::vector<uint8_t> bytes;
    std::vector<size_t> at;
    std::vector<bool> live;
    void clear() {
        bytes.clear();
        at.clear();
        live.clear();
    }
    std::vector<const uint8_t*> ptrs(bool live_only) const {
        std::vector<const uint8_t*> out;
        out.reserve(at.size());
        for (size_t i = 0; i < at.size(); ++i)
            if (!live_only || live[i]) out.push_back(bytes.data() + at[i]);
        return out;
    }
};

}  // namespace

bool bt_irow_of_image(const Index* idx, const uint8_t* image, uint64_t pos, std::vector<uint8_t>& out) {
    if (idx->exprs) {
        // Function keys are evaluated on the row's values.
        const Table* t = static_cast<const BtIndex*>(idx->obj)->table;
        MemCtx* m = as_ctx(create_link_mem(curr_mem(), false));
        bool made = false;
        try {
            MemSwitch in(m);
            Record* rec = new_record(m, static_cast<int16_t>(t->field_num));
            fill_from_image(rec, image);
            made = make_bt_irow(idx, rec, pos, out);
        } catch (...) {
            destroy_mem(m);
            throw;
        }
        destroy_mem(m);
        return made;
    }
    const uint8_t* srow = row_srow(image);
    const int n = idx->key_num;
    const uint8_t* f[256];
    uint32_t l[256];
    uint32_t size = BT_LROW_HDR + 2 * static_cast<uint32_t>(n);
    for (int i = 0; i < n; ++i) {
        const uint32_t col = static_cast<uint32_t>(idx->keys[i]);
        f[i] = nullptr;
        l[i] = 0;
        if (col < srow_count(srow) && !srow_is_null(srow, col)) f[i] = srow_field(srow, col, &l[i]);
        if (f[i]) size += l[i];
    }
    if (!f[0]) return false;
    if (size > BT_IROW_MAX) rk_throw(LV_ERROR, ERR_IDX_DATA);
    out.assign(size, 0);
    std::memcpy(out.data(), &pos, 8);
    const uint16_t len = static_cast<uint16_t>(size);
    std::memcpy(out.data() + 8, &len, 2);
    int16_t o = static_cast<int16_t>(BT_LROW_HDR + 2 * n);
    for (int i = 0; i < n; ++i) {
        const int16_t off = f[i] ? o : static_cast<int16_t>(-o);
        std::memcpy(out.data() + BT_LROW_HDR + 2 * i, &off, 2);
        if (!f[i]) continue;
        std::memcpy(out.data() + o, f[i], l[i]);
        o = static_cast<int16_t>(o + l[i]);
    }
    return true;
}

namespace {

// The index row of a stored row into rows; nothing when its first key
// column is NULL, or when an earlier version of the same row (the rows
// from first on) made the same one. ERR_IDX_DATA above 1024 bytes.
void add_irow(IRows& rows, const Index* idx, const uint8_t* image, uint64_t pos, size_t first, bool live,
              std::vector<uint8_t>& irow) {
    if (!bt_irow_of_image(idx, image, pos, irow)) return;
    for (size_t i = first; i < rows.at.size(); ++i) {
        const uint8_t* e = rows.bytes.data() + rows.at[i];
        if (bt_tup_len(e, BT_LROW_HDR) == irow.size() && std::memcmp(e, irow.data(), irow.size()) == 0) {
            rows.live[i] = rows.live[i] || live;
            return;
        }
    }
    // Rows start 8-aligned, as the let operations read them.
    const size_t base = (rows.bytes.size() + 7) & ~size_t{7};
    rows.bytes.resize(base + irow.size());
    std::memcpy(rows.bytes.data() + base, irow.data(), irow.size());
    rows.at.push_back(base);
    rows.live.push_back(live);
}

// The rows' memory: their bytes, offsets and marks, and the pointers the
// sort takes.
size_t held_bytes(const IRows& rows) { return rows.bytes.size() + rows.at.size() * (sizeof(size_t) + sizeof(void*)); }

// Calls take(sc) for every stored row of t's chains, every version, the
// versions of a row one after another; stops early when take returns false.
template <class Take>
bool scan_rows(const Table* t, Take take) {
    if (bt_bulk_scan_hook) bt_bulk_scan_hook();
    const int chains = t->parti_type ? t->parti_num * (t->subparti_type ? t->subparti_num : 1) : 1;
    for (int c = 0; c < chains; ++c)
        if (!scan_chain_versions(t->first_gstores[c], take)) return false;
    return true;
}

// Index rows that do not fit in memory go through the server's sort, which
// writes sorted runs to temporary files and merges them. Its items are a
// live mark byte and the index row.
thread_local const KeyCmp* t_item_cmp;  // the sort's compare functions take no context

int cmp_items(const void* a, int, const void* b, int) {
    return bt_cmp_row(*t_item_cmp, static_cast<const uint8_t*>(a) + 1, static_cast<const uint8_t*>(b) + 1,
                      BT_LROW_HDR);
}

// How many leading keys a prefix holds: integers, in 128 bits.
int prefix_keys(const KeyCmp& kc) {
    uint32_t bits = 0;
    int n = 0;
    for (; n < kc.n; ++n) {
        const uint32_t w = int_prefix_width(kc.fn[n]);
        if (!w || bits + 1 + 8 * w > 128) break;
        bits += 1 + 8 * w;
    }
    return n;
}

// The leading integer keys of an item packed as int_prefix.h packs them
// (index keys ascend, NULL after every value), so that the sort orders
// most items without reaching into them.
bool int_keys_prefix(const uint8_t* item, int, unsigned __int128* out) {
    const KeyCmp& kc = *t_item_cmp;
    const int n = prefix_keys(kc);
    unsigned __int128 x = 0;
    uint32_t bits = 0;
    for (int i = 0; i < n; ++i) {
        const uint32_t w = int_prefix_width(kc.fn[i]);
        uint32_t len = 0;
        const uint8_t* f = bt_field(item + 1, BT_LROW_HDR, kc.n, i, &len);
        if (f && len != w) return false;
        x = x << (1 + 8 * w) | int_prefix_bits(f, w);
        bits += 1 + 8 * w;
    }
    *out = bits ? x << (128 - bits) : x;
    return true;
}

// The spilling sort of a bulk build, made when the rows outgrow memory, in
// a memory context of its own; it goes with the build.
struct BuildSort {
    KeyCmp kc;
    const KeyCmp* saved;
    CmpItem key{nullptr, -1, 1, 0, cmp_items};
    ItemPrefix prefix{int_keys_prefix, false};
    MemCtx* m = nullptr;
    Sort* s = nullptr;
    std::vector<uint8_t> item;

    explicit BuildSort(const BtIndex* bi) : kc(bi->key_types, bi->key_num), saved(t_item_cmp) { t_item_cmp = &kc; }
    ~BuildSort() {
        if (s) delete_sort(s);
        if (m) destroy_mem(m);
        t_item_cmp = saved;
    }
    BuildSort(const BuildSort&) = delete;
    BuildSort& operator=(const BuildSort&) = delete;

    void start() {
        m = as_ctx(create_link_mem(curr_mem(), false));
        s = create_sort(m, SORT_DATA | SORT_ONCE);
        s->keys = &key;
        const int covered = prefix_keys(kc);
        prefix.complete = covered == kc.n;
        if (covered) s->item_prefix = &prefix;
    }
    // The rows [from, to) of rows into the sort, each after its live mark.
    void take(const IRows& rows, size_t from, size_t to) {
        for (size_t i = from; i < to; ++i) {
            const uint8_t* r = rows.bytes.data() + rows.at[i];
            item.assign(1, rows.live[i] ? 1 : 0);
            item.insert(item.end(), r, r + bt_tup_len(r, BT_LROW_HDR));
            insert_data_to_sort(s, static_cast<uint16_t>(item.size()), item.data());
        }
    }
};

// Only the rows from first on: the versions of the row being read.
void keep_current(IRows& rows, size_t first) {
    IRows current;
    for (size_t i = first; i < rows.at.size(); ++i) {
        const uint8_t* r = rows.bytes.data() + rows.at[i];
        const size_t base = current.bytes.size();
        current.bytes.insert(current.bytes.end(), r, r + ((bt_tup_len(r, BT_LROW_HDR) + 7) & ~size_t{7}));
        current.at.push_back(base);
        current.live.push_back(rows.live[i]);
    }
    rows = std::move(current);
}

// Reads the index rows of t into rows, the versions of one row made once.
// Once rows would hold more than max_bytes (0: no limit), the sort starts:
// it takes the rows gathered so far but the versions of the row being
// read, then each row's versions as the next row begins, rows holding only
// those of the row being read. When the table's row count is known, a
// first row that many times over the limit starts the sort at once.
void read_rows(const Index* idx, const Table* t, IRows& rows, uint64_t max_bytes, BuildSort& spill) {
    uint64_t last = ~uint64_t{0};
    size_t first = 0;
    std::vector<uint8_t> irow;
    int64_t count = 0;
    const bool counted = max_bytes && exact_table_rows(t, &count);
    scan_rows(t, [&](const HeapSrcScan& sc) {
        if (sc.pos != last && spill.s) {
            spill.take(rows, 0, rows.at.size());
            rows.clear();
        }
        if (sc.pos != last) first = rows.at.size();
        last = sc.pos;
        add_irow(rows, idx, sc.row.data(), sc.pos, first, sc.current && !sc.deleted, irow);
        const uint64_t held = held_bytes(rows);
        const bool over = held > max_bytes || (counted && rows.at.size() == 1 && held * count > max_bytes);
        if (!spill.s && max_bytes && over) {
            spill.start();
            spill.take(rows, 0, first);
            keep_current(rows, first);
            first = 0;
        }
        return true;
    });
    if (spill.s) spill.take(rows, 0, rows.at.size());
}

// Whether two sorted rows have equal keys with no NULL field (NULLs are
// never equal under a unique key).
bool same_key(const KeyCmp& kc, const uint8_t* a, const uint8_t* b, int n) {
    for (int i = 0; i < n; ++i) {
        uint32_t len;
        if (!bt_field(a, BT_LROW_HDR, n, i, &len)) return false;
    }
    return bt_cmp_row(kc, a, b, BT_LROW_HDR) == 0;
}

// The usable copy of gstore g as a let build target list.
void open_let(std::deque<BtLetBuild>& bs, uint32_t g) {
    GStore rec;
    if (!get_gstore(g, &rec)) rk_throw(LV_ERROR, ERR_STORE_CREATE);
    bs.clear();
    for (int i = 0; i < gsto_store_num(rec); ++i) {
        if (rec.node_id[i] == 0 || gsto_slot_state(rec, i) == COPY_INVALID || rec.store_no[i] == 0) continue;
        bs.emplace_back();
        open_btlet_build(bs.back(), rec.node_id[i], rec.store_no[i]);
    }
    if (bs.empty()) rk_throw(LV_ERROR, ERR_STORE_CREATE);
}

// next() gives the sorted rows, then null; a row stays valid through the
// call after the one that gave it.
template <class Next>
void bulk_fill(BtIndex* bi, Next next) {
    const uint32_t head = bi->partis[0].first_gstore;
    const KeyCmp kc(bi->key_types, bi->key_num);
    // A let is measured by the store space its leaves take, not by the
    // bytes of its rows: slots and the room left free in each leaf make
    // short rows take half again their size.
    const uint64_t let_bytes = static_cast<uint64_t>(bi->chunk_size) * 3 / 5;
    const uint64_t run_bytes = static_cast<uint64_t>(bi->chunk_size) * 7 / 10;
    std::deque<BtLetBuild> bs;
    const auto send = [&](const uint8_t* t, uint32_t len) {
        for (BtLetBuild& b : bs) add_btlet_build(b, t, len);
    };
    open_let(bs, head);
    uint8_t sentinel[16] = {};
    std::memset(sentinel, 0xFF, 8);
    sentinel[8] = 16;
    send(sentinel, sizeof sentinel);
    uint32_t last_g = head;
    const uint8_t* prev = nullptr;
    int lets = 0;
    while (const uint8_t* r = next()) {
        // A let closes between two keys, or inside a run of one key that
        // would not fit: deletes look in every let that begins with a key.
        // The levels above the leaves and the room to grow stay below the
        // store's end either way.
        const uint64_t used = (uint64_t{bs[0].blk} + 1) * blk_size() - blk_free_bytes(bs[0].leaf.data());
        if (prev && used >= let_bytes && (bt_cmp_row(kc, prev, r, BT_LROW_HDR) != 0 || used >= run_bytes)) {
            for (BtLetBuild& b : bs) close_btlet_build(b, bi->key_num);
            if (bt_bulk_let_hook) bt_bulk_let_hook(++lets);
            GStore rec;
            const uint32_t g = append_gstore(head, last_g, &rec);
            if (g == 0 || g == last_g) rk_throw(LV_ERROR, ERR_STORE_CREATE);
            last_g = g;
            open_let(bs, g);
            std::vector<uint8_t> fence(prev, prev + bt_tup_len(prev, BT_LROW_HDR));
            std::memset(fence.data(), 0xFF, 8);
            send(fence.data(), static_cast<uint32_t>(fence.size()));
        }
        send(r, bt_tup_len(r, BT_LROW_HDR));
        prev = r;
    }
    for (BtLetBuild& b : bs) close_btlet_build(b, bi->key_num);
    if (bt_bulk_let_hook) bt_bulk_let_hook(++lets);
}

// The rows of a spilled sort, each copied 8-aligned as the let operations
// read them, into one of two buffers in turn (the fill compares a row with
// the one before). A unique index's live rows are checked against the last
// live row as they pass.
class SpilledRows {
public:
    SpilledRows(Sort* s, const KeyCmp& kc, const BtIndex* bi) : s_(s), kc_(kc), bi_(bi) {}
    const uint8_t* operator()() {
        int len = 0;
        const uint8_t* item = sort_next_data(s_, &len);
        if (!item) return nullptr;
        std::vector<uint64_t>& buf = bufs_[turn_ ^= 1];
        buf.resize((static_cast<size_t>(len) + 6) / 8);
        auto* row = reinterpret_cast<uint8_t*>(buf.data());
        std::memcpy(row, item + 1, static_cast<size_t>(len) - 1);
        if (bi_->is_unique && item[0]) {
            if (!last_live_.empty() && same_key(kc_, reinterpret_cast<const uint8_t*>(last_live_.data()), row,
                                                 bi_->key_num))
                rk_throw(LV_ERROR, ERR_DUP_VAL_ON_INDEX);
            last_live_ = buf;
        }
        return row;
    }

private:
    Sort* s_;
    const KeyCmp& kc_;
    const BtIndex* bi_;
    std::vector<uint64_t> bufs_[2];
    std::vector<uint64_t> last_live_;
    int turn_ = 0;
};

// Fills the head let again from nothing through next; a failure leaves
// the index empty, as it was made.
template <class Next>
void fill_from_head(BtIndex* bi, Next next) {
    const uint32_t head = bi->partis[0].first_gstore;
    if (get_next_gstore(head, nullptr) != 0) truncate_gstores(head);
    try {
        bulk_fill(bi, next);
    } catch (const RkError&) {
        ex_run([&] {
            truncate_gstores(head);
            open_btidx_parti(bi, 0, head);
        });
        throw;
    }
    // Other nodes that have the table open learn of the new lets through
    // the cluster's let notices, which this build does not have yet.
    open_btidx_parti(bi, 0, head);
}

}  // namespace

void build_btree_index(const Index* idx, const Table* t, BtBuildWay way, uint64_t max_bytes) {
    BtIndex* bi = static_cast<BtIndex*>(idx->obj);
    // Index partitions come with partitioned tables.
    if (bi->parti_num * bi->subparti_num != 1) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    if (bi->partis[0].first_gstore == 0) return;
    IRows rows;
    BuildSort spill(bi);
    read_rows(idx, t, rows, way == BtBuildWay::RowByRow ? 0 : max_bytes, spill);
    if (spill.s) {
        // Past the memory limit: the rows come sorted out of the sort's
        // last merge into the lets, the unique check made as they pass.
        rows = IRows{};
        do_sort(spill.s);
        sort_begin(spill.s);
        fill_from_head(bi, SpilledRows(spill.s, spill.kc, bi));
        return;
    }
    std::vector<const uint8_t*> sorted = rows.ptrs(false);
    btlet_sort_lrows(sorted, bi->key_types, bi->key_num);
    if (bi->is_unique) {
        // Older versions and deleted rows may repeat a key a live row holds.
        std::vector<const uint8_t*> live;
        if (std::find(rows.live.begin(), rows.live.end(), false) != rows.live.end()) {
            live = rows.ptrs(true);
            btlet_sort_lrows(live, bi->key_types, bi->key_num);
        }
        const std::vector<const uint8_t*>& check = live.empty() ? sorted : live;
        const KeyCmp kc(bi->key_types, bi->key_num);
        for (size_t i = 1; i < check.size(); ++i)
            if (same_key(kc, check[i - 1], check[i], bi->key_num)) rk_throw(LV_ERROR, ERR_DUP_VAL_ON_INDEX);
    }
    if (way == BtBuildWay::Auto) way = sorted.empty() ? BtBuildWay::RowByRow : BtBuildWay::Bulk;
    if (way == BtBuildWay::RowByRow) {
        for (size_t a : rows.at) insert_btlet_row(bi, 0, rows.bytes.data() + a);
        return;
    }
    size_t i = 0;
    fill_from_head(bi, [&]() -> const uint8_t* { return i < sorted.size() ? sorted[i++] : nullptr; });
}

}  // namespace zv::access
