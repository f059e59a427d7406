// LevelTree: begin builds the whole result (reading, hashing, roots,
// expansion); next unpacks the prepared rows.
#include "exec/ex_hier.h"

#include <cstring>

#include "access/row/row_fmt.h"
#include "exec/eval/expr.h"
#include "exec/sort/rows.h"
#include "runtime/hash_func.h"
#include "runtime/node_list.h"

namespace zv::exec {

namespace {

// Turns the child's rows into a level-numbered tree, breadth first. Each input row is packed with
// a slot for its level and chained in a hash bucket by its link field. Rows that pass start (all
// of them when it is null) form level 1, and each further level is found by probing the buckets
// with the prior field of the level above. Finished rows collect in the slice, where begin appends
// them, next walks them by cur and stop frees them, so stop has to run before another begin.
struct TreeRow {
    TreeRow* next;       // the bucket chain
    // Stays 0 when the link field is NULL; such a row sits in bucket 0 but never matches, since
    // the probe tests the field again.
    uint32_t hash;
    bool visited;
    uint8_t* row;     // LEVEL, then the columns
};

// Whether field col of row is non-NULL; its bytes and length then.
bool field_of(const uint8_t* row, uint32_t col, const uint8_t** p, uint32_t* len) {
    if (srow_is_null(row, col)) return false;
    *p = srow_field(row, col, len);
    return true;
}

uint32_t hash_of(const uint8_t* p, uint32_t len) {
    return static_cast<uint32_t>(tag_hash(0, p, static_cast<int32_t>(len)));
}

}  // namespace

struct LevelTree::Slice {
    SliceHead head;
    XVector<uint8_t*> results;
    int32_t cur;
};

LevelTree::LevelTree(Scan* child_, Eval** columns_, int32_t n, int32_t prior, int32_t link, bool connect_)
    : Scan(SCAN_LEVEL_TREE, nullptr, n + 1, nullptr, 0, 0), child(child_), columns(columns_), column_count(n),
      prior_col(prior), link_col(link), connect(connect_), start(nullptr) {
    reserve_slice(sizeof(Slice));
}

LevelTree::Slice* LevelTree::slice(char* state) const { return reinterpret_cast<Slice*>(state + state_off); }

void LevelTree::init(char* state) {
    init_slice(state);
    child->init(state);
}

bool LevelTree::begin(char* state) {
    Slice* s = slice(state);
    s->head.rows = 0;
    const auto ncells = static_cast<uint32_t>(target_count);
    auto* work = static_cast<ZVVar*>(mc_alloc0(curr_mem(), ncells * sizeof(ZVVar)));
    XVector<TreeRow*> input{};
    const auto link = static_cast<uint32_t>(link_col);
    if (child->begin(state)) {
        while (child->next(state)) {
            check_cancel(state);
            var_set<int32_t>(&work[0], 0);
            for (int32_t i = 0; i < column_count; ++i) compute_expr(columns[i], &work[i + 1], state);
            auto* n = static_cast<TreeRow*>(mc_alloc0(curr_mem(), sizeof(TreeRow)));
            uint32_t len;
            n->row = make_srow(work, target_count, &len);
            const uint8_t* p;
            if (link_col > 0 && field_of(n->row, link, &p, &len)) n->hash = hash_of(p, len);
            input.push_back(n);
        }
        child->stop(state);
    }
    for (uint32_t i = 0; i < ncells; ++i) var_release(&work[i]);
    mc_free_owned(work);

    // Later rows head their bucket's chain.
    const uint32_t count = input.size();
    // At least 10 buckets, so the modulo below works even with few rows, and at most 10000: 3 rows
    // get 10, 500 get 500, 25000 get 10000.
    const uint32_t nbuckets = count < 10 ? 10 : count > 10000 ? 10000 : count;
    auto** buckets = static_cast<TreeRow**>(mc_alloc0(curr_mem(), nbuckets * sizeof(TreeRow*)));
    for (uint32_t i = 0; i < count; ++i) {
        TreeRow* n = input[i];
        TreeRow*& head = buckets[n->hash % nbuckets];
        n->next = head;
        head = n;
    }

    ZVVar* cells = s->head.cells;
    // Repacks n with its level in cell 0, using the slice's cells as scratch. Both lists hold the
    // same packed row, but results owns it; list only feeds the next level.
    auto emit = [&](TreeRow* n, int32_t level, XVector<uint8_t*>& list) {
        unpack_srow(n->row, cells, target_count);
        var_set<int32_t>(&cells[0], level);
        uint32_t len;
        uint8_t* row = make_srow(cells, target_count, &len);
        list.push_back(row);
        s->results.push_back(row);
        n->visited = true;
    };
    XVector<uint8_t*> level_rows{};
    // The roots are all picked before expansion starts, so a root is already visited and cannot
    // reappear as a child.
    for (uint32_t i = 0; i < count; ++i) {
        TreeRow* n = input[i];
        if (start) {
            unpack_srow(n->row, cells, target_count);
            ZVVar r{};
            compute_expr(start, &r, state);
            const bool root = !var_is_null(&r) && var_truth(&r) == BOOL_TRUE;
            var_release(&r);
            if (!root) continue;
        }
        emit(n, 1, level_rows);
    }
    const auto prior = static_cast<uint32_t>(prior_col);
    // A row is emitted at most once, so cycles end: if 1 and 2 point at each other and 1 is the
    // root, 2 comes out at level 2 and level 3 stays empty.
    for (int32_t level = 2; connect && prior_col > 0 && level_rows.size() > 0; ++level) {
        XVector<uint8_t*> next_rows{};
        for (uint32_t i = 0; i < level_rows.size(); ++i) {
            check_cancel(state);
            const uint8_t* parent = level_rows[i];
            const uint8_t* pv;
            uint32_t plen;
            if (!field_of(parent, prior, &pv, &plen)) continue;
            for (TreeRow* c = buckets[hash_of(pv, plen) % nbuckets]; c; c = c->next) {
                const uint8_t* cv;
                uint32_t clen;
                if (c->visited || !field_of(c->row, link, &cv, &clen)) continue;
                // Different values can share a bucket, so length and bytes decide the match.
                if (clen == plen && std::memcmp(cv, pv, plen) == 0) emit(c, level, next_rows);
            }
        }
        // Drops the list alone; its rows live on in results.
        level_rows.release();
        level_rows = next_rows;
    }
    level_rows.release();
    set_cells_null(cells, target_count);
    for (uint32_t i = 0; i < count; ++i) {
        mc_free_owned(input[i]->row);
        mc_free_owned(input[i]);
    }
    input.release();
    mc_free_owned(buckets);
    s->cur = -1;
    return true;
}

bool LevelTree::next(char* state) {
    Slice* s = slice(state);
    // The signed cast matters for an empty result: size 0 gives -1, which equals the starting cur,
    // so the first call returns false.
    if (s->cur >= static_cast<int32_t>(s->results.size()) - 1) {
        release_cells(state);
        return false;
    }
    unpack_srow(s->results[static_cast<uint32_t>(++s->cur)], s->head.cells, target_count);
    return true;
}

void LevelTree::stop(char* state) {
    Slice* s = slice(state);
    release_cells(state);
    for (uint32_t i = 0; i < s->results.size(); ++i) mc_free_owned(s->results[i]);
    s->results.release();
    s->cur = -1;
}

void LevelTree::clean(char* state) {
    child->clean(state);
    stop(state);
    free_cells(state);
}

}  // namespace zv::exec
