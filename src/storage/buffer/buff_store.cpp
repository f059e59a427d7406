// Whole-store operations on cached blocks: discarding a dropped store's
// blocks unwritten, reading a store ahead of a sequential scan in pieces of
// one megabyte, and reading the blocks of an index scan's fetch ahead,
// near neighbours together.
#include <algorithm>
#include <cstring>
#include <vector>

#include "runtime/error.h"
#include "runtime/mem.h"
#include "storage/buffer/buff_pool.h"
#include "storage/page/blk.h"
#include "storage/page/blk_sum.h"
#include "storage/space/space.h"

namespace zv::storage {

namespace {

constexpr uint32_t LOAD_PIECE = 1024 * 1024;

// The buffers a load made for the missing blocks of one piece: held X by
// the pool (not on any stack) until they receive their image. Whatever they
// did not receive when the scope ends (a failed or raising read) is dropped,
// and threads waiting for those blocks look them up again.
struct LoadBatch {
    std::vector<Buffer*> fresh;

    LoadBatch() = default;
    ~LoadBatch() {
        for (Buffer* b : fresh)
            if (b) drop_unread(b, WaitEnd::retry);
    }
    LoadBatch(const LoadBatch&) = delete;
    LoadBatch& operator=(const LoadBatch&) = delete;
};

// Step 1 of a piece: cached blocks in an age bucket move to a younger one,
// locked ones stay as they are, missing ones get a buffer held X.
void claim_piece(Tablespace* space, uint32_t from, uint32_t to, LoadBatch& batch) {
    for (uint32_t blk = from; blk < to; ++blk) {
        BuffGroup* g = group_of(&data_pool, blk);
        WordGuard gl(&g->mutex);
        if (Buffer* b = find_hashed(&data_pool, space, blk)) {
            if ((b->flags & BUF_AGED) && buff_pin(b) == 0) {
                unpark_buff(g, b);
                __atomic_store_n(&b->keep_level, uint8_t{1}, __ATOMIC_RELAXED);
                b->bucket = static_cast<uint8_t>((g->age_cursor + 28) % AGE_BUCKETS);
                g->ages[b->bucket].push_head(b);
                b->flags |= BUF_AGED;
                ++g->aged;
            }
            continue;
        }
        Buffer* b = alloc_free_buff(&data_pool, g, gl, space, blk);
        ++g->reads;
        batch.fresh.push_back(b);
    }
}

// Step 1 of a span of a fetch's blocks: missing ones get a buffer held X;
// cached ones are left where they are, as the fetch locks them next.
void claim_missing(Tablespace* space, const uint32_t* blks, size_t n, LoadBatch& batch) {
    for (size_t i = 0; i < n; ++i) {
        BuffGroup* g = group_of(&data_pool, blks[i]);
        WordGuard gl(&g->mutex);
        if (find_hashed(&data_pool, space, blks[i])) continue;
        batch.fresh.push_back(alloc_free_buff(&data_pool, g, gl, space, blks[i]));
        ++g->reads;
    }
}

}  // namespace

void pool_yield(BuffPool* p, Tablespace* space, uint32_t first, uint32_t count) {
    if (!p->groups) return;  // no pool yet: nothing is cached
    for (uint32_t blk = first; blk - first < count; ++blk) {
        BuffGroup* g = group_of(p, blk);
        WordGuard gl(&g->mutex);
        Buffer* b = find_hashed(p, space, blk);
        if (!b) continue;
        if (!claim_buff(b)) {
            // Wait until the holders (a write among them) are gone; threads
            // queued behind learn the block is gone.
            if (lock_or_wait(p, g, gl, b, BUF_LOCK_X) != WaitEnd::granted) continue;
            fail_waiters(b, WaitEnd::failed);
            pin_store(b, PIN_CLAIMED);
        }
        unmake_dirty(p, g, b);
        free_buffer(p, g, b);
    }
}

void yield_store_buffs(Tablespace* space, uint32_t first, uint32_t count) { pool_yield(&data_pool, space, first, count); }

void load_store_buffs(Tablespace* space, uint32_t first, uint32_t count, int32_t hot) {
    if (hot < 0 || count == 0) return;
    const uint32_t bs = blk_size();
    const uint32_t per_piece = LOAD_PIECE / bs;
    const uint32_t end = std::min(count, (static_cast<uint32_t>(hot) / per_piece + 1) * per_piece);
    MemCtx* ctx = curr_mem();
    uint8_t* buf = static_cast<uint8_t*>(mc_alloc(ctx, LOAD_PIECE));
    struct Freed {
        MemCtx* ctx;
        uint8_t* p;
        ~Freed() { mc_free(ctx, p); }
    } freed{ctx, buf};
    for (uint32_t at = 0; at < end; at += per_piece) {
        const uint32_t from = first + at;
        const uint32_t to = first + std::min(end, at + per_piece);
        LoadBatch batch;
        claim_piece(space, from, to, batch);
        if (batch.fresh.empty()) continue;
        const uint32_t start = batch.fresh.front()->blk_no;
        {
            // The piece runs past the append block, into pages never
            // written; a page of zeros where that is damage is left
            // uncached (dropped with the batch), so that a reader asking
            // for it reads it and is refused.
            BlankPagesAllowed blanks;
            if (!read_blk(space, start, buf, (to - start) * bs)) continue;
        }
        std::vector<Buffer*> blank;
        for (Buffer* b : batch.fresh) {
            const uint8_t* img = buf + static_cast<size_t>(b->blk_no - start) * bs;
            if (img[0] == 0 && std::memcmp(img, img + 1, bs - 1) == 0 && !blank_page_ok(space, b->blk_no)) {
                blank.push_back(b);
                continue;
            }
            std::memcpy(b->frame, img, bs);
            if (space_blk_sum(space, b->blk_no) == BlkSum::page && blk_get16(b->frame, BLK_KEY_ID) != 0)
                decrypt_blk(b->frame);
            pool_nochk_unlock(b, KEEP_SHORTEST);
        }
        batch.fresh = std::move(blank);
    }
}

void load_space_blks(Tablespace* space, const uint32_t* blks, size_t n, uint32_t gap) {
    const uint32_t bs = blk_size();
    const uint32_t per_piece = LOAD_PIECE / bs;
    std::vector<uint8_t> buf;
    for (size_t i = 0; i < n;) {
        size_t j = i + 1;
        while (j < n && blks[j] - blks[j - 1] <= gap + 1 && blks[j] - blks[i] < per_piece) ++j;
        LoadBatch batch;
        claim_missing(space, blks + i, j - i, batch);
        i = j;
        // One read per stretch of missing blocks: cached ones between them
        // break a stretch as the blocks of a wider gap do.
        std::vector<Buffer*>& f = batch.fresh;
        for (size_t a = 0; a < f.size();) {
            size_t b = a + 1;
            while (b < f.size() && f[b]->blk_no - f[b - 1]->blk_no <= gap + 1) ++b;
            const uint32_t start = f[a]->blk_no;
            const uint32_t bytes = (f[b - 1]->blk_no - start + 1) * bs;
            // A lone block is read into its frame, a stretch through buf.
            uint8_t* to = b == a + 1 ? f[a]->frame : (buf.resize(bytes), buf.data());
            // Raw: the blocks between the wanted ones are not judged, and a
            // wanted one failing its checksum, or all zeros, is dropped with
            // the batch, for its reader to read and judge (a torn page
            // restored from the log, a blank page refused).
            if (!read_blk(space, start, to, bytes, BlkIo::raw)) break;
            for (; a < b; ++a) {
                Buffer* x = f[a];
                const uint8_t* img = to + static_cast<size_t>(x->blk_no - start) * bs;
                const BlkSum kind = space_blk_sum(space, x->blk_no);
                if ((img[0] == 0 && std::memcmp(img, img + 1, bs - 1) == 0) || !blk_sum_ok(img, bs, kind)) continue;
                if (img != x->frame) std::memcpy(x->frame, img, bs);
                if (kind == BlkSum::page && blk_get16(x->frame, BLK_KEY_ID) != 0) decrypt_blk(x->frame);
                pool_nochk_unlock(x, KEEP_SHORTEST);
                f[a] = nullptr;  // cached: no longer the batch's to drop
            }
        }
    }
}

}  // namespace zv::storage
