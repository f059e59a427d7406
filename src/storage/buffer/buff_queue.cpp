// Handing buffers of either pool to the write-back queue: a dirty buffer
// queued with the group mutex released around the queueing, and eviction,
// which frees a buffer nobody used since it was filed, queueing it first
// when it is dirty.
#include "storage/buffer/buff_pool.h"
#include "storage/buffer/buff_wb.h"

namespace zv::storage {

bool queue_write(const BuffPool* p, BuffGroup* g, GroupGuard& gl, Buffer* b, uint8_t how, bool even_x) {
    if (!prepare_write(p, g, b, how, even_x)) return false;
    write_buff(b, gl);
    return true;
}

bool evict_buff(BuffPool* p, BuffGroup* g, GroupGuard& gl, Buffer* b) {
    const bool used = __atomic_exchange_n(&b->referenced, uint8_t{0}, __ATOMIC_RELAXED);
    if (b->flags & (BUF_WB_FREE | BUF_WB_KEEP)) {
        if (used) {
            park_buff(p, g, b);
            return false;
        }
        b->flags = static_cast<uint8_t>((b->flags & ~BUF_WB_KEEP) | BUF_WB_FREE);
        return true;
    }
    uint32_t v = buff_pin(b);
    if (used || v != 0) {
        park_buff(p, g, b);
        return false;
    }
    if (b->flags & BUF_DIRTY) {
        // The write's S hold, taken only while nobody holds the buffer.
        if (!pin_cas(b, v, 1)) {
            park_buff(p, g, b);
            return false;
        }
        unmake_dirty(p, g, b);
        b->flags |= BUF_WB_FREE;
        ++g->writes;
        write_buff(b, gl);
        return true;
    }
    if (!pin_cas(b, v, PIN_CLAIMED)) {
        park_buff(p, g, b);
        return false;
    }
    free_buffer(p, g, b);
    return true;
}

}  // namespace zv::storage
