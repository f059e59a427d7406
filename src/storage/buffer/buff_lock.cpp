// Locking and unlocking buffers, the paths both pools share: the hit, the
// miss that reads the block while holding it X, the wait for a conflicting
// holder, the release with hand-over, and lock changes. Also the buffer
// entries of the held-resource stack.
#include <cassert>
#include <algorithm>
#include <cstring>

#include "runtime/error.h"
#include "runtime/trace.h"
#include "storage/buffer/buff_pool.h"
#include "storage/buffer/buff_wb.h"
#include "storage/space/space.h"

namespace {

bool compatible(const Buffer* b, int mode) { return mode + (b->flags & (BUF_S | BUF_X)) < 3; }

// A miss whose read is under way: the buffer is held X by the pool, not by
// the reader's stack. Should the read raise, the buffer is dropped and its
// waiters look the block up again, so that each of them meets the error
// itself instead of a block that seems not to exist.
struct ReadClaim {
    Buffer* b;
    bool done = false;

    explicit ReadClaim(Buffer* buffer) : b(buffer) {}
    ~ReadClaim() {
        if (done) return;
        BuffGroup* g = group_of(b->pool, b->blk_no);
        GroupGuard gl(g);
        b->flags &= static_cast<uint8_t>(~BUF_X);
        b->hold_num = 0;
        fail_waiters(b, WaitEnd::retry);
        free_buffer(b->pool, g, b);
    }
    ReadClaim(const ReadClaim&) = delete;
    ReadClaim& operator=(const ReadClaim&) = delete;
};

void release_entry(void* b) { pool_nochk_unlock(static_cast<Buffer*>(b), 1); }

}  // namespace

void buff_res_room(Thd* thd) {
    if (thd->res_count >= THD_RES_MAX) rk_throw(LV_SYSTEM, ERR_NO_SUPPORT);
}

void buff_res_push(Thd* thd, Buffer* b) { thd_push_res(thd, RES_BUFF_LOCK, b); }

bool buff_res_pop(Thd* thd, Buffer* b) {
    for (uint32_t i = thd->res_count; i-- > 0;) {
        if (thd->res[i].kind != RES_BUFF_LOCK || thd->res[i].obj != b) continue;
        std::memmove(&thd->res[i], &thd->res[i + 1], (thd->res_count - i - 1) * sizeof(ResEntry));
        thd->res[--thd->res_count] = ResEntry{};
        return true;
    }
    return false;
}

void reg_buff_res() { g_buff_unlock = release_entry; }

Buffer* pool_lock(BuffPool* p, Tablespace* space, uint32_t blk, int mode, bool raw, bool fresh) {
    Thd* t = buff_thd();
    buff_res_room(t);
    if (fresh) mode = BUF_LOCK_X;
    BuffGroup* g = group_of(p, blk);
    for (;;) {
        GroupGuard gl(g);
        ++g->requests;
        Buffer* b = find_hashed(p, g, space, blk);
        if (b) {
            unpark_buff(g, b);
            if (compatible(b, mode)) {
                grant_buff(p, g, b, mode);
                gl.unlock();
            } else {
                WaitEnd e = wait_buff(g, gl, b, mode);
                if (e == WaitEnd::failed) return nullptr;
                if (e == WaitEnd::retry) continue;
            }
            if (fresh) std::memset(b->frame, 0, static_cast<size_t>(b->size));
            buff_res_push(t, b);
            return b;
        }
        b = alloc_free_buff(p, g, gl, space, blk);
        if (fresh) {
            grant_buff(p, g, b, BUF_LOCK_X);
            gl.unlock();
            std::memset(b->frame, 0, static_cast<size_t>(b->size));
            buff_res_push(t, b);
            return b;
        }
        // Held X while it is read, so that other requests wait for the read.
        b->flags |= BUF_X;
        b->hold_num = 1;
        ++g->reads;
        gl.unlock();
        bool read;
        {
            ReadClaim claim(b);
            read = read_buff(b, raw);
            claim.done = true;
        }
        gl.lock();
        b->flags &= static_cast<uint8_t>(~BUF_X);
        b->hold_num = 0;
        if (!read) {
            fail_waiters(b, WaitEnd::failed);
            free_buffer(p, g, b);
            return nullptr;
        }
        grant_buff(p, g, b, mode);
        if (mode == BUF_LOCK_S) wakeup_buff_waiter(p, g, b);
        gl.unlock();
        buff_res_push(t, b);
        return b;
    }
}

void pool_unlock(Buffer* b, int keep) {
    if (!buff_res_pop(buff_thd(), b)) {
        reg_sys_trace("UNLK_BUF_ERR", "Not owned(space=%d blk=%d)", static_cast<int>(b->space->id),
                      static_cast<int>(b->blk_no));
        return;
    }
    BuffPool* p = b->pool;
    BuffGroup* g = group_of(p, b->blk_no);
    GroupGuard gl(g);
    b->keep_level = static_cast<uint8_t>(std::clamp(keep, KEEP_LONGEST, KEEP_SHORTEST));
    b->access_time = buff_now();
    drop_hold(p, g, b);
}

void pool_nochk_unlock(Buffer* b, int keep) {
    BuffPool* p = b->pool;
    BuffGroup* g = group_of(p, b->blk_no);
    GroupGuard gl(g);
    b->access_time = buff_now();
    assert(b->hold_num > 0);
    if (b->hold_num == 1 && !b->waiters && !p->swap)
        b->keep_level = static_cast<uint8_t>(std::min<int>(b->keep_level, std::clamp(keep, KEEP_LONGEST, KEEP_SHORTEST)));
    drop_hold(p, g, b);
}

int pool_chg_lock(Buffer* b, int mode) {
    BuffPool* p = b->pool;
    BuffGroup* g = group_of(p, b->blk_no);
    GroupGuard gl(g);
    if ((b->flags & BUF_S) && mode == BUF_LOCK_X) {
        if (b->hold_num > 1) {
            // Give up the own S hold and queue for X behind the others.
            --b->hold_num;
            if (wait_buff(g, gl, b, BUF_LOCK_X) == WaitEnd::granted) return 1;
            // Discarded meanwhile (its store was dropped): nothing is held.
            buff_res_pop(buff_thd(), b);
            rk_throw(LV_ERROR, ERR_INVALID_BLK);
        }
        b->flags = static_cast<uint8_t>((b->flags & ~BUF_S) | BUF_X);
        b->hold_num = 1;
        b->cipher_id = 0;
        make_dirty(p, g, b);
    } else if ((b->flags & BUF_X) && mode == BUF_LOCK_S) {
        b->flags = static_cast<uint8_t>((b->flags & ~BUF_X) | BUF_S);
        b->hold_num = 1;
        wakeup_buff_waiter(p, g, b);
    }
    b->access_time = buff_now();
    return 0;
}

Buffer* lock_space_buff(Tablespace* space, uint32_t blk, int mode, bool raw, bool fresh) {
    return pool_lock(&data_pool, space, blk, mode, raw, fresh);
}

void unlock_buff(Buffer* b, int keep) { pool_unlock(b, keep); }
void nochk_unlock_buff(Buffer* b, int keep) { pool_nochk_unlock(b, keep); }
int chg_buff_lock(Buffer* b, int mode) { return pool_chg_lock(b, mode); }
