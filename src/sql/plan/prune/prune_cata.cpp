// The catalog side of partition pruning: the key of the scanned pieces,
// and the boxes turned into key ranges that the catalog tests piece by
// piece; the scan (a sequential scan, an index scan over a local index or
// over an index with partitions of its own) keeps the bit map of the
// partitions to read, and one of the subpartitions when the pieces it
// reads have them.
#include <cstring>

#include "catalog/index/cata_index.h"
#include "catalog/part/cata_idx_gpart.h"
#include "catalog/part/cata_part.h"
#include "catalog/table/cata_table.h"
#include "exec/scan/bt_idx_scan.h"
#include "exec/scan/seq_scan.h"
#include "runtime/mem.h"
#include "sql/plan/prune/prune.h"

namespace zv::sql {

namespace {

// The index with partitions of its own that index scan op reads, or null.
const CataIndex* own_parted_index(const Scan* op, const Table* t) {
    if (!op || op->tag != SCAN_BTIDX) return nullptr;
    const CataIndex* ci =
        find_index(cata_table(t), static_cast<int32_t>(static_cast<const BtIdxScan*>(op)->index_id));
    return ci && ci->parti_type && !ci->is_local ? ci : nullptr;
}

// The boxes as key ranges over the n key columns cols of t: lows and highs,
// their fields in fields.
struct Ranges {
    std::vector<KeyField> fields;
    std::vector<Key> lows, highs;
    std::vector<RangeStrict> strict;
};
void make_ranges(const Table* t, const int32_t* cols, int n, const std::vector<PruneBox>& boxes, Ranges& r) {
    const int k = static_cast<int>(boxes.size());
    r.fields.resize(static_cast<size_t>(2 * k * n));
    r.lows.resize(static_cast<size_t>(k));
    r.highs.resize(static_cast<size_t>(k));
    r.strict.resize(static_cast<size_t>(k));
    for (int j = 0; j < k; ++j) {
        KeyField* lo = &r.fields[static_cast<size_t>(2 * j * n)];
        KeyField* hi = lo + n;
        for (int i = 0; i < n; ++i) {
            const auto type = static_cast<uint32_t>(t->fields[cols[i]].type_id);
            const ZVVar* l = boxes[static_cast<size_t>(j)].low[static_cast<size_t>(i)];
            const ZVVar* h = boxes[static_cast<size_t>(j)].high[static_cast<size_t>(i)];
            lo[i] = KeyField{type, l ? 0 : -1, {}};
            hi[i] = KeyField{type, h ? 0 : 1, {}};
            if (l) var_head_copy(&lo[i].value, l);
            if (h) var_head_copy(&hi[i].value, h);
        }
        r.lows[static_cast<size_t>(j)] = Key{n, lo};
        r.highs[static_cast<size_t>(j)] = Key{n, hi};
        r.strict[static_cast<size_t>(j)] = RangeStrict{boxes[static_cast<size_t>(j)].low_strict,
                                                       boxes[static_cast<size_t>(j)].high_strict};
    }
}

// Whether op reads t's own pieces: a sequential scan, or an index scan of
// a local index.
bool reads_table_pieces(const Scan* op, const Table* t) {
    if (op->tag == SCAN_SEQ) return true;
    if (op->tag != SCAN_BTIDX) return false;
    const CataIndex* ci = find_index(cata_table(t), static_cast<int32_t>(static_cast<const BtIdxScan*>(op)->index_id));
    return ci && ci->is_local;
}

}  // namespace

PruneKeys prune_sub_keys(const Scan* op, const Table* t) {
    PruneKeys k;
    if (!op || !t) return k;
    if (const CataIndex* ci = own_parted_index(op, t)) {
        k.type = ci->subparti_type;
        if (k.type) k.cols.assign(ci->subparti_keys, ci->subparti_keys + ci->subparti_key_num);
        return k;
    }
    if (!t->parti_type || !t->subparti_type || !reads_table_pieces(op, t)) return k;
    k.type = t->subparti_type;
    k.cols.assign(t->subparti_keys, t->subparti_keys + t->subparti_key_num);
    return k;
}

void prune_sub_scan(MemCtx* ctx, Scan* op, const Table* t, const std::vector<PruneBox>& boxes) {
    if (boxes.empty() || prune_sub_keys(op, t).type == 0) return;
    // The subpartitions are the index's own, or the table's.
    const CataTable* ct = cata_table(t);
    const CataIndex* own = own_parted_index(op, t);
    Ranges r;
    if (own) make_ranges(t, own->subparti_keys, own->subparti_key_num, boxes, r);
    else make_ranges(t, t->subparti_keys, t->subparti_key_num, boxes, r);
    const int k = static_cast<int>(boxes.size());
    const int count = own ? own->subparti_num : t->subparti_num;
    auto* map = static_cast<uint8_t*>(mc_alloc0(ctx, static_cast<uint32_t>(count / 8 + 1)));
    for (int p = 0; p < count; ++p) {
        const bool hit = own ? test_subparti_cond(own, r.lows.data(), r.highs.data(), k, p, r.strict.data())
                             : test_subparti_cond(ct, r.lows.data(), r.highs.data(), k, p, r.strict.data());
        if (hit) map[p / 8] |= static_cast<uint8_t>(1u << (p % 8));
    }
    if (op->tag == SCAN_BTIDX) {
        auto* s = static_cast<BtIdxScan*>(op);
        s->subparti_map = map;
        s->subparti_map_num = count;
        return;
    }
    auto* s = static_cast<SeqScan*>(op);
    s->subparti_map = map;
    s->subparti_map_num = count;
}

PruneKeys prune_keys(const Scan* op, const Table* t) {
    PruneKeys k;
    if (!t) return k;
    if (const CataIndex* ci = own_parted_index(op, t)) {
        k.type = ci->parti_type;
        k.cols.assign(ci->parti_keys, ci->parti_keys + ci->parti_key_num);
        return k;
    }
    if (!t->parti_type) return k;
    k.type = t->parti_type;
    k.cols.assign(t->parti_keys, t->parti_keys + t->parti_key_num);
    return k;
}

void prune_scan(MemCtx* ctx, Scan* op, const Table* t, const std::vector<PruneBox>& boxes) {
    if (!op || !t || boxes.empty()) return;
    const CataTable* ct = cata_table(t);
    // The pieces are the index's own partitions, or the table's for a
    // sequential scan and a scan of a local index.
    const CataIndex* own = own_parted_index(op, t);
    if (!own && (!t->parti_type || !reads_table_pieces(op, t))) return;
    const int n = own ? own->parti_key_num : t->parti_key_num;
    const int32_t* cols = own ? own->parti_keys : t->parti_keys;
    const int k = static_cast<int>(boxes.size());
    Ranges r;
    make_ranges(t, cols, n, boxes, r);
    std::vector<Key>& lows = r.lows;
    std::vector<Key>& highs = r.highs;
    const int count = own ? own->parti_num : t->parti_num;
    auto* map = static_cast<uint8_t*>(mc_alloc0(ctx, static_cast<uint32_t>(count / 8 + 1)));
    for (int p = 0; p < count; ++p) {
        const bool hit = own ? test_parti_cond(own, lows.data(), highs.data(), k, p, r.strict.data())
                             : test_parti_cond(ct, lows.data(), highs.data(), k, p, r.strict.data());
        if (hit) map[p / 8] |= static_cast<uint8_t>(1u << (p % 8));
    }
    if (op->tag == SCAN_BTIDX) {
        auto* s = static_cast<BtIdxScan*>(op);
        s->parti_map = map;
        s->parti_map_num = count;
        return;
    }
    auto* s = static_cast<SeqScan*>(op);
    s->parti_map = map;
    s->parti_map_num = count;
}

}  // namespace zv::sql
