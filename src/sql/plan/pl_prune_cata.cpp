// The catalog side of partition pruning: the table's key, and the boxes
// turned into key ranges that the catalog tests partition by partition;
// the scan (a sequential scan, or an index scan over a local index) keeps
// the bit map of the partitions to read.
#include <cstring>

#include "catalog/index/cata_index.h"
#include "catalog/part/cata_part.h"
#include "catalog/table/cata_table.h"
#include "exec/bt_idx_scan.h"
#include "exec/seq_scan.h"
#include "runtime/mem.h"
#include "sql/plan/pl_prune.h"

PruneKeys prune_keys(const Table* t) {
    PruneKeys k;
    if (!t || !t->parti_type) return k;
    k.type = t->parti_type;
    k.cols.assign(t->parti_keys, t->parti_keys + t->parti_key_num);
    return k;
}

void prune_scan(MemCtx* ctx, Scan* op, const Table* t, const std::vector<PruneBox>& boxes) {
    if (!op || !t || !t->parti_type || boxes.empty()) return;
    const CataTable* ct = cata_table(t);
    // An index scan reads partitions of its own only when its index is
    // partitioned like the table.
    if (op->tag == SCAN_BTIDX) {
        const CataIndex* ci = find_index(ct, static_cast<int32_t>(static_cast<BtIdxScan*>(op)->index_id));
        if (!ci || !ci->is_local) return;
    } else if (op->tag != SCAN_SEQ) {
        return;
    }
    const int n = t->parti_key_num;
    const int k = static_cast<int>(boxes.size());
    std::vector<KeyField> fields(static_cast<size_t>(2 * k * n));
    std::vector<Key> lows(static_cast<size_t>(k)), highs(static_cast<size_t>(k));
    for (int j = 0; j < k; ++j) {
        KeyField* lo = &fields[static_cast<size_t>(2 * j * n)];
        KeyField* hi = lo + n;
        for (int i = 0; i < n; ++i) {
            const auto type = static_cast<uint32_t>(t->fields[t->parti_keys[i]].type_id);
            const ZVVar* l = boxes[static_cast<size_t>(j)].low[static_cast<size_t>(i)];
            const ZVVar* h = boxes[static_cast<size_t>(j)].high[static_cast<size_t>(i)];
            lo[i] = KeyField{type, l ? 0 : -1, {}};
            hi[i] = KeyField{type, h ? 0 : 1, {}};
            if (l) var_head_copy(&lo[i].value, l);
            if (h) var_head_copy(&hi[i].value, h);
        }
        lows[static_cast<size_t>(j)] = Key{n, lo};
        highs[static_cast<size_t>(j)] = Key{n, hi};
    }
    const int count = t->parti_num;
    auto* map = static_cast<uint8_t*>(mc_alloc0(ctx, static_cast<uint32_t>(count / 8 + 1)));
    for (int p = 0; p < count; ++p)
        if (test_parti_cond(ct, lows.data(), highs.data(), k, p)) map[p / 8] |= static_cast<uint8_t>(1u << (p % 8));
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
