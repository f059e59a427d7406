// Reading global store records: on the active master from its cache or
// its directory, elsewhere from the cache or by asking the master; and the
// reads built on them (chain walks, the primary copy). Remote reads that
// fail at level 18 or below are repeated against the master of the moment,
// which follows a master switch.
#include <cstring>
#include <unistd.h>

#include "access/gstore/gstore_int.h"
#include "access/gstore/gstore_node.h"
#include "runtime/error.h"
#include "runtime/guard.h"
#include "storage/buffer/buff_guard.h"
#include "storage/space/space.h"

namespace zv::access {

uint32_t gsto_retry_ms = 50;

namespace {

constexpr int REREADS = 201;

void zero(GStore* out) {
    if (out) std::memset(static_cast<void*>(out), 0, sizeof *out);
}

// The directory read of sys_get_gstore; the space's mutex held.
bool read_dir(Tablespace* space, uint32_t g, GStore* out) {
    const uint32_t r = gsto_index(g);
    BuffGuard blk(space, gsto_rec_blk(r), BUF_LOCK_S);
    if (!blk.b) return false;
    GStore rec;
    read_grec(blk.b, r, &rec);
    if (r == 0 || rec.gsto_no != g || gsto_store_num(rec) == 0) {
        zero(out);
        return false;
    }
    *out = rec;
    cache_set_gstore(rec);
    return true;
}

bool sys_get(uint32_t g, GStore* out, bool fresh) {
    if (g == 0) return false;
    Tablespace* space = gsto_space(gsto_group(g));
    if (!space) {
        zero(out);
        return false;
    }
    GStore tmp;
    GStore* dst = out ? out : &tmp;
    // A cached record is read as any node reads it, under the cache's own
    // mutex: a change puts its records in the cache after the directory,
    // and a reader that misses one it made waits for it below.
    if (!fresh && cache_get_gstore(g, dst)) return true;
    MutexGuard m(&space->mutex);
    return read_dir(space, g, dst);
}

// Asks the master for g; false when the call failed and must be repeated.
bool ask_master(uint16_t master, uint32_t g, bool fresh, GStore* got) {
    const GStoreRemote& rm = gsto_remote();
    if (!rm.get_gstore) gsto_node_unreachable();
    return ex_run([&] { rm.get_gstore(master, g, fresh, got); }) == 0;
}

bool get(uint32_t g, GStore* out, bool fresh) {
    if (g == 0) return false;
    for (;;) {
        const uint16_t master = gsto_active_master(gsto_group(g));
        if (master == gsto_self()) return sys_get(g, out, fresh);
        if (!fresh && cache_get_gstore(g, out)) return true;
        GStore got{};
        if (!ask_master(master, g, fresh, &got)) continue;
        if (got.gsto_no == 0) {
            zero(out);
            return false;
        }
        if (!cache_set_gstore(got)) cache_get_gstore(g, &got);
        if (out) *out = got;
        return true;
    }
}

uint32_t next_of(uint32_t g, GStore* out, bool fresh) {
    GStore rec;
    if (!get(g, &rec, fresh)) return 0;
    if (out && rec.next_no != 0) get(rec.next_no, out, fresh);
    return rec.next_no;
}

// The primary copy of g, starting from rec, a read of g.
void primary_of(uint32_t g, GStore rec, uint16_t* node, uint32_t* store, uint32_t* split) {
    for (int reread = 0;; ++reread) {
        *node = 0;
        if (gsto_store_num(rec) != 0) {
            for (int i = 0; i < 3; ++i) {
                if (gsto_slot_state(rec, i) != COPY_PRIMARY) continue;
                *node = rec.node_id[i];
                *store = rec.store_no[i];
                if (split) *split = static_cast<uint32_t>(gsto_split_num(rec));
                break;
            }
            if (*node != 0 && gsto_node_alive(*node)) return;
        }
        if (reread == REREADS) rk_throw(LV_ERROR, ERR_STORE_CREATE);
        ::usleep(gsto_retry_ms * 1000);
        rec = GStore{};
        get(g, &rec, true);
    }
}

void major_info(uint32_t g, uint16_t* node, uint32_t* store, uint32_t* split, bool fresh) {
    GStore rec{};
    get(g, &rec, fresh);
    primary_of(g, rec, node, store, split);
}

// The last member and local primary this thread found for a chain, and
// the cache generation it read them in: every insert of a statement asks
// the same chain, and an append, a move of the copy or a drop changes a
// cached record and so the generation. A primary on another node is looked
// up each time, as its node may die; a new view of the cluster may make
// this node another.
struct LastChain {
    uint64_t gen = 0;
    uint32_t first = 0;
    uint32_t last = 0;
    uint16_t node = 0;
    uint32_t store = 0;
};
thread_local LastChain last_chain;

// The local primaries this thread found last, with the cache generation
// each was read in: a statement by key asks for the same few stores (the
// index's let, the table's piece) at each step of each execution. Kept on
// the same terms as LastChain.
struct KnownPrimary {
    uint64_t gen = 0;
    uint32_t g = 0;
    uint16_t node = 0;
    uint32_t store = 0;
    uint32_t split = 0;
};
constexpr int KNOWN_PRIMARIES = 4;
struct KnownPrimaries {
    KnownPrimary at[KNOWN_PRIMARIES];
    int next = 0;
};
thread_local KnownPrimaries known_primaries;

}  // namespace

bool sys_get_gstore(uint32_t g, GStore* out) { return sys_get(g, out, false); }
bool sys_reget_gstore(uint32_t g, GStore* out) { return sys_get(g, out, true); }
bool get_gstore(uint32_t g, GStore* out) { return get(g, out, false); }
bool reget_gstore(uint32_t g, GStore* out) { return get(g, out, true); }
void renew_gstore(uint32_t g) { get(g, nullptr, true); }

void load_gstores(uint32_t first) {
    GStore rec;
    // Bounded: a chain cannot hold more members than there are numbers.
    for (uint64_t n = 0; first != 0 && n <= UINT32_MAX && reget_gstore(first, &rec); ++n) first = rec.next_no;
}

uint32_t get_next_gstore(uint32_t g, GStore* out) { return next_of(g, out, false); }
uint32_t reget_next_gstore(uint32_t g, GStore* out) { return next_of(g, out, true); }

uint32_t get_last_gstore(uint32_t g, GStore* out) {
    GStore rec{};
    for (int reread = 0; !get_gstore(g, &rec); ++reread) {
        if (reread == REREADS) {
            zero(out);
            rk_throw(LV_ERROR, ERR_STORE_CREATE);
        }
        ::usleep(gsto_retry_ms * 1000);
    }
    if (!gsto_is_head(rec) && !get_gstore(rec.head_no, &rec)) {
        zero(out);
        return 0;
    }
    const uint32_t last = rec.head_no;
    // A chain of one: the head read is the last member's.
    if (out && last == rec.gsto_no) *out = rec;
    else if (out) get_gstore(last, out);
    return last;
}

uint32_t get_last_major_info(uint32_t g, uint16_t* node, uint32_t* store) {
    // Read before the records: a change meanwhile moves it again.
    const uint64_t gen = gsto_cache_gen();
    LastChain& mine = last_chain;
    if (mine.gen == gen && mine.first == g && g != 0 && mine.node == gsto_self()) {
        *node = mine.node;
        *store = mine.store;
        return mine.last;
    }
    GStore rec{};
    const uint32_t last = get_last_gstore(g, &rec);
    primary_of(last, rec, node, store, nullptr);
    if (*node == gsto_self()) mine = LastChain{gen, g, last, *node, *store};
    return last;
}

namespace {

// get_major_info past the thread's known primaries: read, and kept when local.
[[gnu::noinline]] void find_major_info(uint32_t g, uint16_t* node, uint32_t* store, uint32_t* split, uint64_t gen,
                                       uint16_t self) {
    uint32_t sp = 0;
    major_info(g, node, store, &sp, false);
    if (split) *split = sp;
    if (*node != self) return;
    KnownPrimaries& known = known_primaries;
    known.at[known.next] = KnownPrimary{gen, g, *node, *store, sp};
    known.next = (known.next + 1) % KNOWN_PRIMARIES;
}

}  // namespace

void get_major_info(uint32_t g, uint16_t* node, uint32_t* store, uint32_t* split) {
    // Read before the record: a change meanwhile moves it again.
    const uint64_t gen = gsto_cache_gen();
    const uint16_t self = gsto_self();
    // The store number first: it tells the entries apart, the rest holds
    // for all of them between changes. No entry keeps gstore 0.
    if (g != 0)
#pragma GCC unroll 4
        for (const KnownPrimary& k : known_primaries.at) {
            if (k.g != g || k.gen != gen || k.node != self) continue;
            *node = k.node;
            *store = k.store;
            if (split) *split = k.split;
            return;
        }
    find_major_info(g, node, store, split, gen, self);
}
void reget_major_info(uint32_t g, uint16_t* node, uint32_t* store, uint32_t* split) {
    major_info(g, node, store, split, true);
}

}  // namespace zv::access
