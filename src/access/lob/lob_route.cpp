// Routing the store-level steps of large objects to the primary copy of
// their global store.
#include "access/lob/lob_route.h"

#include "access/gstore/gstore.h"
#include "access/gstore/gstore_node.h"
#include "access/lob/lob_let.h"
#include "access/store/store.h"
#include "runtime/error.h"

namespace zv::access {

namespace {

// Finds the node and store that hold the primary copy of a global store and runs one large-object
// step there. The lob_*_at functions each give at_primary two lambdas, one calling the let
// function on a local Store, the other calling the matching entry of remote; at_primary picks one
// by comparing the node found with this one. The table remote is shared by them all and starts out
// empty, so set_lob_remote has to run before a step can reach another node. lob_local_primary does
// the lookup alone, and free_lob_positions splits a mixed list into one step per run.
LobRemote remote{};

// Repeats of a step answered with 1132 before giving up: the primary
// moves only with a failover, which settles long before this.
constexpr int NOT_PRIMARY_TRIES = 50;

// Runs a step at the primary copy of g: local(Store*) here, far(node,
// store) elsewhere. retry: look the primary up again on 1132.
template <class Local, class Far>
int at_primary(uint32_t g, bool retry, Local local, Far far) {
    // With retry set, a step can run 51 times: tries 0 to 50, the last throwing if it too is
    // answered with LET_NOT_PRIMARY.
    for (int tries = 0;; ++tries) {
        uint16_t node = 0;
        uint32_t store = 0;
        if (tries == 0) {
            get_major_info(g, &node, &store);
        } else {
            // The answer of the first lookup has just proved out of date, so later rounds use the
            // call that looks it up afresh.
            reget_major_info(g, &node, &store);
        }
        // Node 0 means there is no primary copy; the step has not run in this round, so its output
        // arguments may be unset.
        if (node == 0) return LOB_NO_PRIMARY;
        int r;
        if (node == gsto_self()) {
            Store* s = get_store(store);
            if (!s) rk_throw(LV_ERROR, ERR_STORE_CREATE);
            // A position naming another kind of store (a bad LobId) would
            // read or stamp that store's blocks as slots.
            if (store_type(s) != STO_LOB && store_type(s) != STO_TEMP_LOB) rk_throw(LV_ERROR, ERR_INVALID_LOB);
            r = local(s);
        } else {
            r = far(node, store);
        }
        // Repeating is harmless for the slot functions: they test the store's state before they
        // change a page. Without retry the caller gets LET_NOT_PRIMARY itself.
        if (r != LET_NOT_PRIMARY || !retry) return r;
        if (tries == NOT_PRIMARY_TRIES) rk_throw(LV_ERROR, ERR_NOT_PRIMARY);
    }
}

// The remote entry, or the error of an unreachable node.
template <class Fn>
Fn far_fn(Fn fn) {
    // Tested when a far step is about to run, so empty entries do not disturb steps whose primary
    // copy is local.
    if (!fn) gsto_node_unreachable();
    return fn;
}

}  // namespace

void set_lob_remote(const LobRemote& r) { remote = r; }

int lob_open_at(uint32_t g, LobId id, LobCtl& out, bool for_write) {
    return at_primary(
        g, true, [&](Store* s) { return loblet_open_lob(s, id, out, for_write); },
        [&](uint16_t node, uint32_t store) { return far_fn(remote.open_lob)(node, store, id, out, for_write); });
}

int lob_save_ctl_at(uint32_t g, LobCtl* ctl) {
    return at_primary(
        g, true, [&](Store* s) { return loblet_save_lob_ctl(s, ctl); },
        [&](uint16_t node, uint32_t store) { return far_fn(remote.save_lob_ctl)(node, store, ctl); });
}

int lob_alloc_at(uint32_t g, uint64_t* out, int wanted, int& got) {
    // Set here because no let function runs when there is no primary copy, and the caller may
    // still read got.
    got = 0;
    return at_primary(
        g, true, [&](Store* s) { return loblet_alloc_blks(s, out, wanted, got); },
        [&](uint16_t node, uint32_t store) { return far_fn(remote.alloc_blks)(node, store, out, wanted, got); });
}

int lob_init_meta_at(uint32_t g, uint64_t position) {
    return at_primary(
        g, true, [&](Store* s) { return loblet_init_meta(s, position); },
        [&](uint16_t node, uint32_t store) { return far_fn(remote.init_meta)(node, store, position); });
}

int lob_meta_idx_at(uint32_t g, uint64_t index_slot, short n, uint64_t& out) {
    return at_primary(
        g, true, [&](Store* s) { return loblet_get_lob_meta_idx(s, index_slot, n, out); },
        [&](uint16_t node, uint32_t store) {
            return far_fn(remote.get_lob_meta_idx)(node, store, index_slot, n, out);
        });
}

int lob_reg_idx_at(uint32_t g, uint64_t index_slot, int first, const uint64_t* positions, int n) {
    return at_primary(
        g, true, [&](Store* s) { return loblet_reg_lob_idx(s, index_slot, first, positions, n); },
        [&](uint16_t node, uint32_t store) {
            return far_fn(remote.reg_lob_idx)(node, store, index_slot, first, positions, n);
        });
}

int lob_get_idx_at(uint32_t g, uint64_t index_slot, int first, uint64_t* out, int n) {
    return at_primary(
        g, true, [&](Store* s) { return loblet_get_lob_idx(s, index_slot, first, out, n); },
        [&](uint16_t node, uint32_t store) {
            return far_fn(remote.get_lob_idx)(node, store, index_slot, first, out, n);
        });
}

int lob_write_at(uint32_t g, const uint64_t* positions, int n, const char* data, int len, bool replace) {
    int done = 0;
    const int r = at_primary(
        g, true,
        [&](Store* s) {
            return replace ? loblet_replace_data(s, positions, n, data, len, done)
                           : loblet_write_data(s, positions, n, data, len, done);
        },
        [&](uint16_t node, uint32_t store) {
            return far_fn(replace ? remote.replace_data : remote.write_data)(node, store, positions, n, data, len,
                                                                             done);
        });
    // The step's own code is dropped in favour of the byte count; LET_NOT_PRIMARY cannot arrive
    // here, since at_primary retries it or throws.
    return r == LOB_NO_PRIMARY ? r : done;
}

int lob_read_at(uint32_t g, const uint64_t* positions, int n, char* buf, int len) {
    // Reading needs no primary check at the let: every answer is bytes.
    return at_primary(
        g, false, [&](Store* s) { return loblet_read_data(s, positions, n, buf, len); },
        [&](uint16_t node, uint32_t store) { return far_fn(remote.read_data)(node, store, positions, n, buf, len); });
}

Store* lob_local_primary(uint32_t g) {
    uint16_t node = 0;
    uint32_t store = 0;
    get_major_info(g, &node, &store);
    if (node == 0 || node != gsto_self()) return nullptr;
    Store* s = get_store(store);
    // The looked-up node can be out of date, so the store's own state decides as well. No lock is
    // kept, so the state may change after the return.
    return s && store_state(s) == STA_PRIMARY ? s : nullptr;
}

void free_lob_positions(const uint64_t* positions, int n) {
    // Only neighbours are grouped: positions in stores 5, 5, 7, 5 followed by 0 make three calls,
    // of 2, 1 and 1 slots. A list sorted by store needs the fewest.
    for (int i = 0; i < n && positions[i] != 0;) {
        const uint32_t g = lob_pos_gstore(positions[i]);
        int j = i;
        while (j < n && positions[j] != 0 && lob_pos_gstore(positions[j]) == g) ++j;
        // The result is ignored, so a run whose primary copy is missing or has moved stays
        // allocated and the next run is still tried. An error thrown here, however, ends the whole
        // list.
        at_primary(
            g, false, [&](Store* s) { return loblet_free_blks(s, positions + i, j - i); },
            [&](uint16_t node, uint32_t store) {
                return far_fn(remote.free_blks)(node, store, positions + i, j - i);
            });
        i = j;
    }
}

}  // namespace zv::access
