// The bitmap index scan: the key tree evaluated into a position table,
// then the fetch by groups of one global store, as the B-tree scan does.
#include "exec/scan/bmp_idx_scan.h"

#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <vector>

#include "access/bitmap/bmpidx.h"
#include "access/gstore/gstore.h"
#include "access/table/table.h"
#include "exec/eval/expr.h"
#include "exec/exec_unsupported.h"
#include "exec/scan/heap_cursor.h"
#include "exec/scan/pos_fetch.h"
#include "runtime/error.h"
#include "runtime/zv_assert.h"
#include "txn/trans/trans.h"

namespace zv::exec {

namespace {

using Positions = std::vector<uint64_t>;

// One side of a leaf's range as a Key of the index's fields, the bounds
// evaluated now (their values released with it).
struct LeafKey {
    // One field per key column of the index. key() points into this vector, so a Key must not
    // outlive its LeafKey.
    std::vector<KeyField> f;
    LeafKey(const Index* idx, const IKey& ik, int32_t open, char* state) : f(static_cast<size_t>(idx->key_num)) {
        const auto* types = static_cast<const BtIndex*>(idx->obj)->key_types;
        for (int i = 0; i < idx->key_num; ++i) {
            KeyField& k = f[static_cast<size_t>(i)];
            k.type = types[i];
            // A word is either an open marker or an expression pointer. Columns past the bound's
            // count take open: on a three-column index a low bound of count 1 evaluates column 0
            // and leaves columns 1 and 2 at -1.
            const intptr_t w = i < ik.count ? ik.words[i] : open;
            if (w == IKEY_NO_LOW || w == IKEY_NO_HIGH) {
                k.bound = static_cast<int32_t>(w);
                continue;
            }
            compute_expr(reinterpret_cast<const Eval*>(w), &k.value, state);
        }
    }
    ~LeafKey() {
        for (KeyField& k : f) var_release(&k.value);
    }
    // The destructor releases the values, so a copy would release them a second time.
    LeafKey(const LeafKey&) = delete;
    LeafKey& operator=(const LeafKey&) = delete;
    Key key() const { return Key{static_cast<int32_t>(f.size()), f.data()}; }
};

bool bitmap_ok(const Index* idx) { return idx && idx->kind == IDX_BITMAP && idx->obj; }

// The sorted, duplicate-free positions of a node.
Positions collect(const BmpKeyNode* n, char* state) {
    if (n->tag == BMP_KEY_LEAF) {
        // LeafKey reads the key types through the index's obj, so this test has to come first.
        if (!bitmap_ok(n->index)) rk_throw(LV_ERROR, ERR_IDX_DROPPED);
        const LeafKey lo(n->index, n->low, -1, state), hi(n->index, n->high, 1, state);
        const Key l = lo.key(), h = hi.key();
        Positions out;
        bmpidx_get_rowposs(n->index, &l, &h, out);
        // The set operations above a leaf need sorted input, and a duplicate left here would
        // survive a union.
        std::sort(out.begin(), out.end());
        out.erase(std::unique(out.begin(), out.end()), out.end());
        return out;
    }
    ZV_ASSERT(n->tag == BMP_KEY_SET);
    if (n->kids) {
        // kids[0] is read without a test of kid_count, so a set with kids needs at least one.
        // Three kids giving {1,4}, {4,9} and {2} accumulate to {1,4,9} and then {1,2,4,9}, sorted
        // and distinct after each step.
        Positions acc = collect(n->kids[0], state);
        for (int32_t i = 1; i < n->kid_count; ++i) {
            const Positions more = collect(n->kids[i], state);
            Positions u;
            u.reserve(acc.size() + more.size());
            std::set_union(acc.begin(), acc.end(), more.begin(), more.end(), std::back_inserter(u));
            acc.swap(u);
        }
        return acc;
    }
    const Positions a = collect(n->left, state);
    const Positions b = collect(n->right, state);
    Positions out;
    ZV_ASSERT(n->op == '|' || n->op == '&');
    // Both inputs are sorted and distinct, and so is the result: {1,4,9} and {4,9,12} give
    // {1,4,9,12} for '|' and {4,9} for '&'.
    if (n->op == '|') std::set_union(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
    else std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
    return out;
}

// Walks the tree as collect does, kids taking precedence over left and right, so a dropped index
// is found at init before any bound is evaluated.
bool tree_ok(const BmpKeyNode* n) {
    if (n->tag == BMP_KEY_LEAF) return bitmap_ok(n->index);
    for (int32_t i = 0; n->kids && i < n->kid_count; ++i)
        if (!tree_ok(n->kids[i])) return false;
    return n->kids || (tree_ok(n->left) && tree_ok(n->right));
}

}  // namespace

struct BmpIdxScan::Slice {
    SliceHead h;
    Held<PosRun>* run;
};

BmpIdxScan::BmpIdxScan(const Table* t, Eval** targets_, int32_t target_count_, const BmpKeyNode* keys_,
                       Eval* filter_, Eval* post_filter_, bool update_, uint16_t step_, uint8_t side_)
    : TabScan(SCAN_BMPIDX, targets_, target_count_, filter_, step_, side_),
      table_id(t ? t->id : 0),
      table(t),
      keys(keys_),
      post_filter(post_filter_),
      cur(targets_, target_count_, filter_, update_, !update_) {
    update = update_;
    keep_block = !update_;
    reserve_slice(sizeof(Slice));
}

void BmpIdxScan::init(char* state) {
    std::memset(state + state_off, 0, sizeof(Slice));
    const TransCtl* tr = curr_trans();
    head(state)->word = tr ? tr->cmd_id : 0;
    cur.keep_block = !update;
    cur.init(state);
    if (!table) need_catalog();
    if (!keys || !tree_ok(keys)) rk_throw(LV_ERROR, ERR_IDX_DROPPED);
}

bool BmpIdxScan::begin(char* state) {
    if (begin_blocked(state)) return false;
    Slice* s = slice(state);
    head(state)->eod = 0;
    PosRun& run = restart_pos_run(cur, state, s->run);
    // The tree is evaluated at every begin, so bounds take the values their expressions have at
    // that moment. The whole position table exists before the first row is fetched.
    run.pos = collect(keys, state);
    return open_pos_fetch(cur, state, run, head(state));
}

bool BmpIdxScan::next(char* state) {
    if (next_ended(state)) return false;
    return next_pos_row(cur, state, slice(state)->run, head(state), post_filter);
}

void BmpIdxScan::pause(char* state) { cur.pause(state); }

void BmpIdxScan::stop(char* state) { stop_pos_fetch(cur, state, slice(state)->run); }

// stop comes first, while the run and the cursor are still in place. cells is cleared last, so the
// slice keeps no pointer to cells once the cursor is cleaned.
void BmpIdxScan::clean(char* state) {
    stop(state);
    cur.clean(state);
    head(state)->cells = nullptr;
}

}  // namespace zv::exec
