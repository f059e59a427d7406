// Flushes of the shared pool: every dirty buffer (recovery, closing the
// tablespaces, the last act of the dirty-buffer maintainer), the buffers
// dirty since a checkpoint's clock, and the dirty blocks of one store.
#include "runtime/error.h"
#include "storage/buffer/buff_pool.h"
#include "storage/buffer/buff_wb.h"
#include "storage/buffer/buff_wb_int.h"
#include "storage/space/space.h"

namespace {

// After the queued writes: the data files reach the disk only when every
// write did.
void finish_flush() {
    if (!wait_wb_finish() || wb_failed()) rk_throw(LV_SYSTEM, ERR_WB_FAILED);
    flush_all_spaces();
}

}  // namespace

void queue_all_dirty(BuffGroup* g) {
    for (;;) {
        GroupGuard gl(g);
        Buffer* b = g->dirty_list.head;
        if (!b) return;
        prepare_write(&data_pool, g, b, BUF_WB_KEEP);
        gl.unlock();
        write_buff(b);
    }
}

void flush_held_x(BuffGroup* g, GroupGuard& gl, Buffer* b) {
    if (!wait_for_write(&data_pool, g, gl, b)) return;
    gl.unlock();
    write_buff(b);
    gl.lock();
}

void flush_all_buffs() {
    if (wb_failed()) rk_throw(LV_SYSTEM, ERR_WB_FAILED);
    for (uint32_t i = 0; i < data_pool.group_num; ++i) queue_all_dirty(&data_pool.groups[i]);
    finish_flush();
}

void flush_buffs(int64_t clock) {
    if (wb_failed()) rk_throw(LV_SYSTEM, ERR_WB_FAILED);
    for (uint32_t i = 0; i < data_pool.group_num; ++i) {
        BuffGroup* g = &data_pool.groups[i];
        GroupGuard gl(g);
        // The list is in the order buffers became dirty, so its head is the
        // oldest; every step takes the head off it or waits for its holder.
        while (Buffer* b = g->fdirty_list.head) {
            if (b->dirty_time > clock) break;
            if (buff_pin(b) & PIN_X) {
                flush_held_x(g, gl, b);
                continue;
            }
            prepare_write(&data_pool, g, b, BUF_WB_KEEP);
            gl.unlock();
            write_buff(b);
            gl.lock();
        }
    }
    finish_flush();
}

void flush_store_buffs(Tablespace* space, uint32_t first, uint32_t count) {
    for (uint32_t blk = first; blk - first < count; ++blk) {
        BuffGroup* g = group_of(&data_pool, blk);
        GroupGuard gl(g);
        Buffer* b = find_hashed(&data_pool, g, space, blk);
        if (!b || !(b->flags & BUF_DIRTY)) continue;
        if (buff_pin(b) & PIN_X) {
            flush_held_x(g, gl, b);
            continue;
        }
        prepare_write(&data_pool, g, b, BUF_WB_KEEP);
        gl.unlock();
        write_buff(b);
    }
}
