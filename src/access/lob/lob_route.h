// Where the store-level steps of large objects run: at the primary copy of
// the global store concerned, through the local let functions on this node
// and through the calls of LobRemote on another. The cluster layer fills
// LobRemote; an empty entry fails as an unreachable node does
// (ERR_CLU_NODE_FAIL). A step answered with 1132 (no longer the primary
// copy) is repeated after the primary is looked up again.
#pragma once

#include <cstdint>

#include "access/lob/lob.h"
#include "runtime/error.h"

namespace zv::access {

// The let calls on another node, on its store store; results as the local
// let functions give them.
struct LobRemote {
    int (*open_lob)(uint16_t node, uint32_t store, LobId id, LobCtl& out, bool for_write);
    int (*save_lob_ctl)(uint16_t node, uint32_t store, LobCtl* ctl);
    int (*alloc_blks)(uint16_t node, uint32_t store, uint64_t* out, int wanted, int& got);
    int (*init_meta)(uint16_t node, uint32_t store, uint64_t position);
    int (*get_lob_meta_idx)(uint16_t node, uint32_t store, uint64_t index_slot, short n, uint64_t& out);
    int (*reg_lob_idx)(uint16_t node, uint32_t store, uint64_t index_slot, int first, const uint64_t* positions,
                       int n);
    int (*get_lob_idx)(uint16_t node, uint32_t store, uint64_t index_slot, int first, uint64_t* out, int n);
    int (*free_blks)(uint16_t node, uint32_t store, const uint64_t* positions, int n);
    int (*write_data)(uint16_t node, uint32_t store, const uint64_t* positions, int n, const char* data, int len,
                      int& done);
    int (*replace_data)(uint16_t node, uint32_t store, const uint64_t* positions, int n, const char* data, int len,
                        int& done);
    int (*read_data)(uint16_t node, uint32_t store, const uint64_t* positions, int n, char* buf, int len);
};
void set_lob_remote(const LobRemote& remote);

// A global store without a live primary copy.
constexpr int LOB_NO_PRIMARY = -1;

// Raises row when a step answered LOB_NO_PRIMARY: it cannot go on.
inline void lob_need_primary(int r, ErrRowOf<> row) {
    if (r == LOB_NO_PRIMARY) rk_throw(LV_ERROR, row);
}

// The steps at the primary copy of global store g: the let's result, or
// LOB_NO_PRIMARY.
int lob_open_at(uint32_t g, LobId id, LobCtl& out, bool for_write);
int lob_save_ctl_at(uint32_t g, LobCtl* ctl);
int lob_alloc_at(uint32_t g, uint64_t* out, int wanted, int& got);
int lob_init_meta_at(uint32_t g, uint64_t position);
int lob_meta_idx_at(uint32_t g, uint64_t index_slot, short n, uint64_t& out);
int lob_reg_idx_at(uint32_t g, uint64_t index_slot, int first, const uint64_t* positions, int n);
int lob_get_idx_at(uint32_t g, uint64_t index_slot, int first, uint64_t* out, int n);
// Transfers at the primary copy of g; bytes done, LOB_NO_PRIMARY.
int lob_write_at(uint32_t g, const uint64_t* positions, int n, const char* data, int len, bool replace);
int lob_read_at(uint32_t g, const uint64_t* positions, int n, char* buf, int len);

// The store of this node that holds the primary copy of g; null when the
// primary copy is on another node or there is none.
struct Store;
Store* lob_local_primary(uint32_t g);

// Frees a list of slot positions, run by run of one global store at its
// primary copy; a zero position ends the list; a store without a primary
// copy is passed by, and 1132 is not retried.
void free_lob_positions(const uint64_t* positions, int n);

}  // namespace zv::access
