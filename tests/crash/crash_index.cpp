// The crash test's B-tree indexes: their set-up, the row changes that keep
// them, and their check against the rows a restart found.
#include "crash_index.h"

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "access/btree/btidx.h"
#include "access/btree/btree.h"
#include "access/gstore/gstore.h"
#include "access/store/store.h"
#include "access/store/store_lsn.h"
#include "access/table/table.h"
#include "runtime/error.h"
#include "txn/trans/trans.h"
#include "types/charset/cs_sets.h"
#include "types/type_table.h"

using namespace zv::access;

namespace {

// Keeps two B-tree indexes in step with the crash test's rows and checks them against the model of
// live rows. Their descriptors live in g_ix for the whole process: crash_index_env registers what
// the index level needs, crash_index_open fills the descriptors and makes missing global stores,
// and only then can rows be changed or verified. Row changes build a Rec from key and length and
// pass its record to the index level, tightening the lets before each insert.
constexpr int64_t MB = 1024 * 1024;

struct CrashIndex {
    uint8_t type;
    int32_t col;
    uint32_t gstore;
    // After crash_index_open these point at one another and at type and col, so a CrashIndex must
    // not be copied or moved.
    BtParti parti{};
    BtIndex bi{};
    Index idx{};
};
CrashIndex g_ix[2] = {{static_cast<uint8_t>(TypeID::BigInt), 0, 3}, {static_cast<uint8_t>(TypeID::Integer), 1, 4}};

// A two-cell record of a row: its key and its value length modulo 16.
struct Rec {
    Record r{};
    ZVVar cells[2] = {};
    Rec(uint64_t key, uint32_t len) {
        r.count = 2;
        var_set<int64_t>(&cells[0], static_cast<int64_t>(key));
        var_set<int32_t>(&cells[1], static_cast<int32_t>(len % 16));
    }
};
// The index calls get only the Record's address, so the cells must follow it without a gap.
static_assert(offsetof(Rec, cells) == sizeof(Record));

std::vector<uint64_t> find(CrashIndex& x, const ZVVar& v) {
    KeyField f{x.type, 0, v};
    const Key k{1, &f};
    std::vector<uint64_t> out;
    // The same key serves as lower and upper bound, which makes the range an exact match.
    for (const BtLetLoc& loc : pick_btlets(&x.bi, &k, &k, 0)) btlet_get_rowposs(get_store(loc.store), &k, &k, 1, out);
    return out;
}

// Lets that look full once they take LET_BLKS more blocks: the indexes
// split again and again within a run, and crashes cut their splits short.
constexpr int LET_BLKS = 3;

void small_lets(CrashIndex& x) {
    for (const BtLetLoc& loc : pick_btlets(&x.bi, 0)) {
        Store* s = get_store(loc.store);
        if (!s) continue;
        TransLockGuard sl(store_lock_id(s->store_no), LOCK_X, -1, true);
        // A let of 1024 blocks gets 1024 - 10 - 3 = 1011. The mark is only ever raised, so a let
        // already filled beyond that keeps its own.
        const int hot = s->blk_num - 10 - LET_BLKS;
        if (s->hot_blk_no < hot) s->hot_blk_no = static_cast<int16_t>(hot);
    }
}

}  // namespace

void crash_index_env() {
    init_charsets();
    init_dtype_tab();
    init_btree_xlog();
}

void crash_index_open() {
    for (CrashIndex& x : g_ix) {
        GStore rec{};
        // A crash before the creation was logged leaves none: made again.
        if (!get_gstore(x.gstore, &rec) && create_gstore(61, 1, 64 * MB, STO_DATA) != x.gstore)
            rk_throw(LV_SYSTEM, ERR_STORE_CREATE);
        x.bi.mem = &g_mem;
        x.bi.key_num = 1;
        x.bi.key_types = &x.type;
        x.bi.is_unique = x.col == 0;
        x.bi.parti_num = x.bi.subparti_num = 1;
        x.bi.partis = &x.parti;
        x.bi.copy_num = 1;
        // The lets that splits make.
        x.bi.chunk_size = 8 * MB;
        x.idx = Index{IDX_BTREE, 1, &x.col, &x.bi};
        open_btidx_parti(&x.bi, 0, x.gstore);
    }
}

void crash_index_insert(uint64_t key, const KeyState& k) {
    Rec r(key, k.len);
    for (CrashIndex& x : g_ix) {
        // Repeated before each insert because a split may have made new lets since the last one.
        small_lets(x);
        insert_btidx(&x.idx, &r.r, k.pos);
    }
}

void crash_index_update(uint64_t key, const KeyState& before, const KeyState& after) {
    // Going from length 5 to 21 at the same position changes nothing, as both are 5 modulo 16.
    if (before.len % 16 == after.len % 16 && before.pos == after.pos) return;
    Rec old(key, before.len), now(key, after.len);
    CrashIndex& x = g_ix[1];
    delete_btidx(&x.idx, &old.r, before.pos);
    small_lets(x);
    insert_btidx(&x.idx, &now.r, after.pos);
}

void crash_index_delete(uint64_t key, const KeyState& k) {
    Rec r(key, k.len);
    for (CrashIndex& x : g_ix) delete_btidx(&x.idx, &r.r, k.pos);
}

bool crash_index_verify(const KeyMap& live) {
    begin_command(true);
    bool ok = true;
    for (CrashIndex& x : g_ix) {
        for (const BtLetLoc& loc : pick_btlets(&x.bi, 0)) {
            const std::string fault = btlet_check(get_store(loc.store), &x.type, 1);
            if (!fault.empty()) {
                std::fprintf(stderr, "crash: index %d, let %u: %s\n", x.col, loc.gstore, fault.c_str());
                ok = false;
            }
        }
    }
    for (const auto& [key, k] : live) {
        Rec r(key, k.len);
        for (CrashIndex& x : g_ix) {
            size_t n = 0;
            // Many rows share a length modulo 16, so the lookup also returns other rows'
            // positions; only this row's own count.
            for (uint64_t p : find(x, r.cells[x.col])) n += p == k.pos;
            if (n == 0) {
                std::fprintf(stderr, "crash: key %llu at %llx not found through index %d\n",
                             static_cast<unsigned long long>(key), static_cast<unsigned long long>(k.pos), x.col);
                ok = false;
            }
        }
    }
    commit_trans();
    free_trans_locks(0);
    return ok;
}
