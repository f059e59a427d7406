// The blocks of a store within its tablespace: block b of a store is block
// chunk_no x (8 MB / block size) + b of tablespace space_id.
#pragma once

#include <cstdint>

#include "access/store/store.h"
#include "storage/buffer/buff_guard.h"
#include "storage/page/blk.h"
#include "storage/space/space.h"

namespace zv::access {

// The tablespace of a store (null when it is not open) and the tablespace
// block of its block b.
inline Tablespace* store_space(const Store* s) { return get_tablespace(s->space_id); }
inline uint32_t store_blk(const Store* s, uint32_t b) {
    return s->chunk_no * (static_cast<uint32_t>(UNIT_BYTES) / blk_size()) + b;
}
// Locks block b of the store in mode (BUF_LOCK_S or X) into g, releasing
// what g held; g.b is null when the tablespace is not open or b lies
// beyond the store. fresh: a block being created, taken X unread and
// zeroed. Raises as lock_space_buff. In line: every row and index page
// a statement reads comes through here.
inline void lock_store_page(BuffGuard& g, const Store* s, uint32_t b, int mode, bool fresh = false) {
    g.release();
    Tablespace* sp = store_space(s);
    if (sp && b < s->blk_num) g.b = lock_space_buff(sp, store_blk(s, b), mode, false, fresh);
}
// Block b of the store is taken into use (its first slot or piece taken)
// and may never have been written: read with zeros allowed and, when it
// holds nothing, logged as taken, so that zeros read there after any
// later crash are damage. Called before the bitmap change that takes it is
// logged.
void take_store_page(const Store* s, uint32_t b);

}  // namespace zv::access
