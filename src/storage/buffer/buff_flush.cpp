// Flushes of the shared pool: every dirty buffer (recovery, closing the
// tablespaces, the last act of the dirty-buffer maintainer), the buffers
// dirty since a checkpoint's clock, and the dirty blocks of one store.
#include "runtime/error.h"
#include "storage/buffer/buff_pool.h"
#include "storage/buffer/buff_wb.h"
#include "storage/buffer/buff_wb_int.h"
#include "storage/space/space.h"

namespace zv::storage {

namespace {

// After the queued writes: the data files reach the disk only when every
// write did.
void finish_flush() {
    if (!wait_wb_finish() || wb_failed()) rk_throw(LV_SYSTEM, ERR_WB_FAILED);
    flush_all_spaces();
}

}  // namespace

void queue_all_dirty(BuffGroup* g) {
    GroupGuard gl(g);
    while (Buffer* b = g->dirty_list.head) queue_write(&data_pool, g, gl, b, BUF_WB_KEEP, true);
}

void queue_dirty(BuffGroup* g, GroupGuard& gl, Buffer* b) {
    if (queue_write(&data_pool, g, gl, b, BUF_WB_KEEP)) return;
    if (!wait_for_write(&data_pool, g, gl, b)) return;
    write_buff(b, gl);
}

bool queue_dirty_upto(BuffGroup* g, int64_t upto) {
    bool queued = false;
    GroupGuard gl(g);
    // Every step takes the head off the list or waits for its holder.
    while (Buffer* b = g->fdirty_list.head) {
        if (b->dirty_time > upto) break;
        queue_dirty(g, gl, b);
        queued = true;
    }
    return queued;
}

void flush_all_buffs() {
    if (wb_failed()) rk_throw(LV_SYSTEM, ERR_WB_FAILED);
    for (uint32_t i = 0; i < data_pool.group_num; ++i) queue_all_dirty(&data_pool.groups[i]);
    finish_flush();
}

void flush_buffs(int64_t clock) {
    if (wb_failed()) rk_throw(LV_SYSTEM, ERR_WB_FAILED);
    for (uint32_t i = 0; i < data_pool.group_num; ++i) queue_dirty_upto(&data_pool.groups[i], clock);
    finish_flush();
}

void flush_store_buffs(Tablespace* space, uint32_t first, uint32_t count) {
    for (uint32_t blk = first; blk - first < count; ++blk) {
        BuffGroup* g = group_of(&data_pool, blk);
        GroupGuard gl(g);
        Buffer* b = find_hashed(&data_pool, space, blk);
        if (b && (b->flags & BUF_DIRTY)) queue_dirty(g, gl, b);
    }
}

}  // namespace zv::storage
