// The byte stream of a temporary file: its chain of stores, positioning,
// and reading and writing through the swap pool. Position p lies in store
// p / 8 MB of the chain, in swap block (p mod 8 MB) / 256 KB of it.
#include "storage/temp/vfile.h"

#include <algorithm>
#include <cstring>

#include "runtime/error.h"
#include "runtime/mem.h"
#include "runtime/upcall.h"
#include "storage/buffer/buff.h"
#include "storage/buffer/lbuff.h"
#include "storage/page/blk.h"
#include "storage/temp/temp_space.h"

namespace zv::storage {

namespace {

int64_t lblk_of(int64_t pos) { return pos / LBLK_SIZE; }
int64_t store_of(int64_t pos) { return pos / VF_STORE_BYTES; }

void release_item(ResItem* item) { delete_vfile(reinterpret_cast<VFile*>(item)); }

// Appends a store to the chain, charged to the file's session first
// (raising at its limit) and given back when none can be made.
bool add_store(VFile* f) {
    if (f->store_num == f->store_cap) {
        uint32_t cap = f->store_cap ? 2 * f->store_cap : 4;
        f->stores = static_cast<TempStore*>(mc_realloc(&g_mem, f->stores, cap * sizeof(TempStore)));
        f->store_cap = cap;
    }
    const Thd* thd = curr_thd();
    charge_temp_store(f->session, thd && thd->session == f->session ? thd->session : nullptr);
    TempStore made{};
    const uint32_t prev = f->store_num ? f->stores[f->store_num - 1].no : 0;
    bool ok = false;
    try {
        ok = g_storage_up.create_temp_store && g_storage_up.create_temp_store(prev, &made);
    } catch (const RkError&) {
        refund_temp_space(f->session, VF_STORE_BYTES);
        throw;
    }
    if (!ok) {
        refund_temp_space(f->session, VF_STORE_BYTES);
        return false;
    }
    f->stores[f->store_num++] = made;
    f->capacity += VF_STORE_BYTES;
    return true;
}

// Locks the swap block under the position. fresh: it is taken without
// reading (a new block at the end of the data). A block is where a
// cancelled request stops.
Buffer* lock_at(VFile* f, int mode, bool fresh) {
    check_thd_cancel();
    const TempStore& s = f->stores[store_of(f->position)];
    const uint32_t per_unit = static_cast<uint32_t>(VF_STORE_BYTES / blk_size());
    const uint32_t per_lblk = static_cast<uint32_t>(LBLK_SIZE) / blk_size();
    const uint32_t k = static_cast<uint32_t>((f->position % VF_STORE_BYTES) / LBLK_SIZE);
    Buffer* b = lock_space_lbuff(s.space, s.chunk * per_unit + k * per_lblk, mode, fresh);
    // The store was made for this file: a block outside its files means the
    // store directory and the tablespace disagree.
    if (!b) rk_throw(LV_SYSTEM, ERR_INVALID_BLK);
    return b;
}

// A file whose first store could not be made.
void free_unmade(VFile* f) {
    if (f->stores) mc_free(&g_mem, f->stores);
    mc_free(&g_mem, f);
}

void drop_pinned(VFile* f) {
    Buffer* b = f->pinned;
    f->pinned = nullptr;
    unlock_lbuff(b, KEEP_SHORTEST);
}

}  // namespace

VFile* create_vfile(bool keep_pinned) {
    VFile* f = static_cast<VFile*>(mc_alloc0(&g_mem, sizeof(VFile)));
    const Thd* thd = curr_thd();
    f->session = thd ? thd->session : nullptr;
    bool ok = false;
    try {
        ok = add_store(f);
    } catch (const RkError&) {
        free_unmade(f);
        throw;
    }
    if (!ok) {
        free_unmade(f);
        return nullptr;
    }
    f->keep_pinned = keep_pinned;
    f->item.release = release_item;
    thd_add_res_item(curr_thd(), &f->item);
    return f;
}

void delete_vfile(VFile* f) {
    thd_unlink_res_item(&f->item);
    drop_pinned(f);
    refund_temp_space(f->session, int64_t{f->store_num} * VF_STORE_BYTES);
    if (g_storage_up.drop_temp_chain) g_storage_up.drop_temp_chain(f->stores[0].no);
    mc_free(&g_mem, f->stores);
    if (f->row_buf) mc_free(&g_mem, f->row_buf);
    mc_free(&g_mem, f);
}

void vf_release_buff(VFile* f) {
    if (f) drop_pinned(f);
}

int64_t vf_seek(VFile* f, int64_t offset, int whence) {
    int64_t pos = f->position;
    if (whence == 0) pos = offset;
    else if (whence == 1) pos += offset;
    else if (whence == 2) pos = f->size + offset;
    pos = std::clamp<int64_t>(pos, 0, f->size);
    if (lblk_of(pos) != lblk_of(f->position)) drop_pinned(f);
    f->position = pos;
    return pos;
}

int vf_write(VFile* f, const void* bytes, int n) {
    if (n < 0) n = 0;
    while (f->position + n >= f->capacity)
        if (!add_store(f)) rk_throw(LV_ERROR, ERR_STORE_DISK);
    const uint8_t* src = static_cast<const uint8_t*>(bytes);
    for (int left = n; left > 0;) {
        const int64_t in_blk = f->position % LBLK_SIZE;
        if (!f->pinned) f->pinned = lock_at(f, BUF_LOCK_X, in_blk == 0 && f->position >= f->size);
        else if (!f->pinned_x) chg_lbuff_lock(f->pinned, BUF_LOCK_X);
        f->pinned_x = true;
        const int c = static_cast<int>(std::min<int64_t>(left, LBLK_SIZE - in_blk));
        std::memcpy(f->pinned->frame + in_blk, src, static_cast<size_t>(c));
        src += c;
        left -= c;
        f->position += c;
        f->size = std::max(f->size, f->position);
        if (in_blk + c == LBLK_SIZE) drop_pinned(f);
    }
    if (!f->keep_pinned) drop_pinned(f);
    return n;
}

int vf_read(VFile* f, void* buf, int n) {
    n = static_cast<int>(std::clamp<int64_t>(n, 0, f->size - f->position));
    uint8_t* dst = static_cast<uint8_t*>(buf);
    for (int left = n; left > 0;) {
        const int64_t in_blk = f->position % LBLK_SIZE;
        if (!f->pinned) {
            f->pinned = lock_at(f, BUF_LOCK_S, false);
            f->pinned_x = false;
        }
        const int c = static_cast<int>(std::min<int64_t>(left, LBLK_SIZE - in_blk));
        std::memcpy(dst, f->pinned->frame + in_blk, static_cast<size_t>(c));
        dst += c;
        left -= c;
        f->position += c;
        if (in_blk + c == LBLK_SIZE) drop_pinned(f);
    }
    if (!f->keep_pinned) drop_pinned(f);
    return n;
}

}  // namespace zv::storage
