// The sort object: creation, intake of rows into the work blocks, the
// comparison and in-memory sort of the slots, reading in memory, and
// clean-up. Spilling, merging and reading back from run files are in
// sort_merge.cpp.
#include "access/sort/sort_int.h"

#include <cstring>

#include "access/row/quick_sort.h"
#include "access/row/row_fmt.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "runtime/zv_assert.h"
#include "storage/temp/vfile.h"

namespace zv::access {

namespace {

SgaBlock* new_own_block(MemCtx* ctx) {
    return static_cast<SgaBlock*>(mc_alloc0(ctx, sizeof(SgaBlock) + SGA_BLOCK_SIZE));
}

// The chain back to the two own blocks, the first one current.
void reset_chain(Sort* s) {
    SgaBlock* second = s->first->chain[0];
    second->chain[0] = nullptr;
    s->last = second;
    s->curr = s->first;
    s->used = 0;
    s->blocks = 2;
}

// Makes slot i addressable: pages of SORT_SLOT_PAGE pointers are added one
// at a time, the directory grows by SORT_DIR_STEP pages.
void cover_slot(Sort* s, uint32_t i) {
    while (i >= s->slot_cap) {
        const uint32_t pages = s->slot_cap / SORT_SLOT_PAGE;
        if (pages == s->dir_cap) {
            const uint32_t cap = s->dir_cap + SORT_DIR_STEP;
            auto* dir = static_cast<const uint8_t***>(mc_alloc(s->ctx, cap * static_cast<uint32_t>(sizeof(void*))));
            if (s->slot_dir) {
                std::memcpy(dir, s->slot_dir, pages * sizeof(void*));
                mc_free(s->ctx, s->slot_dir);
            }
            s->slot_dir = dir;
            s->dir_cap = cap;
        }
        s->slot_dir[pages] = static_cast<const uint8_t**>(mc_alloc(s->ctx, SORT_SLOT_PAGE * sizeof(void*)));
        s->slot_cap += SORT_SLOT_PAGE;
    }
}

// Room for size bytes in the current block: the next block of the chain,
// a block from the pool while the sort has not spilled, else a spill.
void make_room(Sort* s, uint32_t size) {
    if (s->mem_rows >= g_sort_run_rows) {
        local_sort(s);
    } else if (s->used + size > SGA_BLOCK_SIZE) {
        if (s->curr->chain[0]) {
            s->curr = s->curr->chain[0];
            s->used = 0;
        } else if (!sort_spilled(s) && sort_take_pool_block(s)) {
            s->curr = s->last;
            s->used = 0;
        } else {
            local_sort(s);
        }
    }
    if (s->used + size > SGA_BLOCK_SIZE) {
        cleanup_sort(s);
        rk_raise(LV_ERROR, ERR_SORT_VL_TUP);
    }
}

// Copies a row of size bytes (head, then tail) and gives it a slot. Each
// row taken is a point where a cancelled request stops.
void add_row(Sort* s, const void* head, uint32_t head_len, const void* tail, uint32_t size) {
    sort_check_cancel();
    make_room(s, size);
    uint8_t* at = sga_space(s->curr) + s->used;
    std::memcpy(at, head, head_len);
    std::memcpy(at + head_len, tail, size - head_len);
    cover_slot(s, s->mem_rows);
    sort_slot(s, s->mem_rows) = at;
    s->mem_rows += 1;
    s->rows += 1;
    s->used += size;
}

int cmp_sign(int r, const CmpItem* k) { return k->order > 0 ? r : -r; }

}  // namespace

uint32_t g_sort_run_rows = 2000000000u;

bool sort_take_pool_block(Sort* s) {
    SgaBlock* b = alloc_sga_mem();
    if (!b) return false;
    b->chain[1] = s->last;
    b->chain[0] = nullptr;
    s->last->chain[0] = b;
    s->last = b;
    s->blocks += 1;
    return true;
}

int sort_cmp(const Sort* s, const uint8_t* a, const uint8_t* b) {
    const CmpItem* k = s->keys;
    if (sort_kind(s) == SORT_DATA)
        return k->cmp(a + 2, static_cast<int>(sort_len_word(a)), b + 2, static_cast<int>(sort_len_word(b)));
    for (; k; k = k->next) {
        const auto col = static_cast<uint32_t>(k->col);
        const bool an = srow_is_null(a, col), bn = srow_is_null(b, col);
        int r;
        if (an || bn) {
            if (an && bn) continue;
            r = an ? 1 : -1;
        } else {
            uint32_t al, bl;
            const uint8_t* ap = srow_field(a, col, &al);
            const uint8_t* bp = srow_field(b, col, &bl);
            r = k->cmp(ap, static_cast<int>(al), bp, static_cast<int>(bl));
        }
        if (r) return cmp_sign(r, k);
    }
    return 0;
}

void sort_slots(Sort* s, uint32_t from, uint32_t to) {
    if (to - from < 2 || sort_slots_by_prefix(s, from, to)) return;
    int turn = 2;
    quick_sort<const uint8_t*>([s](int64_t i) -> const uint8_t*& { return sort_slot(s, static_cast<uint32_t>(i)); },
                               int64_t{from}, int64_t{to} - 1,
                               [s](const uint8_t* a, const uint8_t* b) { return a == b ? 0 : sort_cmp(s, a, b); },
                               &turn);
}

void sort_check_cancel() { check_thd_cancel(); }

Sort* create_sort(MemCtx* ctx, uint32_t kind) {
    ZV_ASSERT((kind & ~SORT_ONCE) == SORT_DATA || (kind & ~SORT_ONCE) == SORT_SROW);
    auto* s = static_cast<Sort*>(mc_alloc0(ctx, sizeof(Sort)));
    s->ctx = ctx;
    s->flags = kind;
    s->first = new_own_block(ctx);
    SgaBlock* second = new_own_block(ctx);
    s->first->chain[0] = second;
    second->chain[1] = s->first;
    reset_chain(s);
    s->index = -1;
    return s;
}

void sort_add_srow(Sort* s, const uint8_t* srow) {
    ZV_ASSERT(sort_kind(s) == SORT_SROW);
    const uint32_t size = srow_size(srow);
    if (size > SORT_MAX_ROW) rk_raise(LV_ERROR, SORT_OBJ_OVERSIZE);
    add_row(s, srow, 0, srow, size);
}

void insert_data_to_sort(Sort* s, uint16_t len, const void* bytes) {
    ZV_ASSERT(sort_kind(s) == SORT_DATA);
    if (len > SORT_MAX_ROW) rk_raise(LV_ERROR, SORT_OBJ_OVERSIZE);
    const uint8_t word[2] = {static_cast<uint8_t>(len), static_cast<uint8_t>(len >> 8)};
    add_row(s, word, 2, bytes, uint32_t{len} + 2);
}

void do_sort(Sort* s) {
    sort_check_cancel();
    if (sort_spilled(s)) {
        merge_sort_runs(s);
    } else {
        sort_slots(s, 0, s->mem_rows);
        sort_free_keyed(s);
    }
    s->index = -1;
}

// --- Reading -----------------------------------------------------------------

namespace {

const uint8_t* slot_at(Sort* s, int64_t i) {
    return i >= 0 && i < s->rows ? sort_slot(s, static_cast<uint32_t>(i)) : nullptr;
}

// The bytes of a row as a reader gets it: an item without its length word.
const uint8_t* as_data(Sort* s, const uint8_t* row, int* len) {
    if (!row) return nullptr;
    if (sort_spilled(s)) {
        *len = static_cast<int>(s->cur_len);
        return row;
    }
    *len = static_cast<int>(sort_len_word(row));
    return row + 2;
}

}  // namespace

void sort_begin(Sort* s) {
    if (sort_streams(s)) {
        ZV_ASSERT(s->index < 0);
        return;
    }
    if (sort_spilled(s)) spill_rewind(s, false);
    s->index = -1;
}

const uint8_t* sort_next_row(Sort* s) {
    if (sort_streams(s)) return stream_read_next(s);
    if (sort_spilled(s)) return spill_read_next(s);
    s->index += 1;
    if (s->index >= s->rows) {
        s->index = s->rows;
        return nullptr;
    }
    return slot_at(s, s->index);
}

const uint8_t* sort_next_data(Sort* s, int* len) { return as_data(s, sort_next_row(s), len); }

const uint8_t* sort_to_prev_row(Sort* s) {
    ZV_ASSERT(!sort_streams(s));
    if (sort_spilled(s)) return spill_read_prev(s);
    s->index -= 1;
    if (s->index < 0) {
        s->index = -1;
        return nullptr;
    }
    return slot_at(s, s->index);
}

int64_t sort_to_end(Sort* s) {
    ZV_ASSERT(!sort_streams(s));
    if (sort_spilled(s)) spill_rewind(s, true);
    s->index = s->rows;
    return s->rows;
}

const uint8_t* sort_get_curr_row(Sort* s) {
    if (s->index < 0 || s->index >= s->rows) return nullptr;
    return sort_spilled(s) ? s->cur : slot_at(s, s->index);
}

const uint8_t* sort_get_curr_data(Sort* s, int* len) { return as_data(s, sort_get_curr_row(s), len); }

SortPos sort_get_scan_pos(const Sort* s) {
    ZV_ASSERT(!sort_streams(s));
    return SortPos{s->index, s->file_pos};
}

const uint8_t* sort_set_scan_pos(Sort* s, SortPos pos) {
    ZV_ASSERT(!sort_streams(s));
    if (sort_spilled(s)) return spill_read_at(s, pos);
    s->index = pos.index;
    return slot_at(s, pos.index);
}

// --- Clean-up ----------------------------------------------------------------

void sort_free_slots(Sort* s) {
    for (uint32_t p = 0; p < s->slot_cap / SORT_SLOT_PAGE; ++p) mc_free(s->ctx, s->slot_dir[p]);
    if (s->slot_dir) mc_free(s->ctx, s->slot_dir);
    s->slot_dir = nullptr;
    s->slot_cap = s->dir_cap = 0;
    sort_free_keyed(s);
}

void sort_free_keyed(Sort* s) {
    for (void*& k : s->keyed) {
        if (k) mc_free(s->ctx, k);
        k = nullptr;
    }
    s->keyed_cap = 0;
}

void sort_release_memory(Sort* s) {
    sort_free_slots(s);
    SgaBlock* b = s->first->chain[0]->chain[0];
    while (b) {
        SgaBlock* next = b->chain[0];
        free_sga_mem(b);
        b = next;
    }
    reset_chain(s);
}

void sort_drop_files(Sort* s) {
    for (VFile*& f : s->files) {
        if (f) delete_vfile(f);
        f = nullptr;
    }
}

void cleanup_sort(Sort* s) {
    sort_end_merge(s);
    sort_release_memory(s);
    sort_drop_files(s);
    for (SortRun* r = s->runs; r;) {
        SortRun* next = r->next;
        mc_free(s->ctx, r);
        r = next;
    }
    const uint32_t kind = s->flags & (SORT_KIND_MASK | SORT_ONCE);
    const CmpItem* keys = s->keys;
    const ItemPrefix* item_prefix = s->item_prefix;
    MemCtx* ctx = s->ctx;
    SgaBlock* first = s->first;
    std::memset(static_cast<void*>(s), 0, sizeof(Sort));
    s->flags = kind;
    s->keys = keys;
    s->item_prefix = item_prefix;
    s->ctx = ctx;
    s->first = first;
    reset_chain(s);
    s->index = -1;
}

void delete_sort(Sort* s) {
    cleanup_sort(s);
    MemCtx* ctx = s->ctx;
    mc_free(ctx, s->first->chain[0]);
    mc_free(ctx, s->first);
    mc_free(ctx, s);
}

}  // namespace zv::access
