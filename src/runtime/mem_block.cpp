// Bin routines over chunk blocks, shared by BinMem and the emergency pool:
// the size classes, taking a block from the bins, splitting, merging on
// release, and growing or shrinking a block in place.
#include "runtime/mem_block.h"

#include <cstring>
#include <initializer_list>

namespace zv::runtime {

namespace {

void blk_set_next_prev_size(MemBlk* b) {
    if (b->size_flags & BLK_NEXT) blk_next(b)->prev_size = blk_size(b);
}

// Cuts block b to s bytes in use; the rest (at least BLK_MIN bytes) follows
// it with tail_flags (BLK_USED or 0) and is returned.
MemBlk* cut_block(MemBlk* b, uint32_t s, uint32_t tail_flags) {
    uint32_t whole = blk_size(b);
    uint32_t flags = b->size_flags & (BLK_PREV | BLK_NEXT);
    b->size_flags = s | (flags & BLK_PREV) | BLK_NEXT | BLK_USED;
    MemBlk* rest = blk_next(b);
    rest->prev_size = s;
    rest->size_flags = (whole - s) | BLK_PREV | (flags & BLK_NEXT) | tail_flags;
    blk_set_next_prev_size(rest);
    return rest;
}

// The first bin from i on that was filed, or BIN_COUNT when none.
uint32_t next_filed(const BinSet* set, uint32_t i) {
    for (uint32_t w = i / 64; w < 2; ++w) {
        uint64_t bits = set->filed[w];
        if (w == i / 64) bits &= ~uint64_t{0} << (i % 64);
        if (bits) return w * 64 + static_cast<uint32_t>(__builtin_ctzll(bits));
    }
    return BIN_COUNT;
}

// First block of at least s bytes in one bin, unlinked; null when none.
MemBlk* bin_first_fit(MemLink* bin, uint32_t s) {
    for (MemLink* e = bin->next; e != bin; e = e->next) {
        MemBlk* b = blk_of_link(e);
        if (blk_size(b) >= s) {
            mem_list_unlink(e);
            return b;
        }
    }
    return nullptr;
}

}  // namespace

uint32_t bin_index(uint32_t s) {
    if (s < 512) return s / 8;
    uint32_t q = s / 512;
    if (q <= 4) return 56 + s / 64;
    if (q <= 20) return 91 + q;
    if (q <= 84) return 110 + s / 4096;
    if (q <= 340) return 119 + s / 32768;
    if (q <= 1364) return 124 + s / 262144;
    return 126;
}

void bins_init(BinSet* set) {
    for (MemLink& bin : set->list) mem_list_init(&bin);
    set->filed[0] = set->filed[1] = 0;
}

void bins_empty(BinSet* set) {
    for (uint32_t i = next_filed(set, 0); i < BIN_COUNT; i = next_filed(set, i + 1)) mem_list_init(&set->list[i]);
    set->filed[0] = set->filed[1] = 0;
}

void bin_put(BinSet* set, MemBlk* b, bool rem) {
    const uint32_t i = rem ? 0 : bin_index(blk_size(b));
    set->filed[i / 64] |= uint64_t{1} << (i % 64);
    mem_list_push(&set->list[i], blk_link(b));
}

void blk_split(BinSet* set, MemBlk* b, uint32_t s, bool to_rem) {
    uint32_t whole = blk_size(b);
    uint32_t flags = b->size_flags & (BLK_PREV | BLK_NEXT);
    if (whole - s < BLK_MIN) {
        b->size_flags = whole | flags | BLK_USED;
        return;
    }
    bin_put(set, cut_block(b, s, 0), to_rem);
}

MemBlk* bins_take(BinSet* set, uint32_t top, uint32_t s) {
    MemLink* bins = set->list;
    uint32_t start;
    if (s <= BLK_SMALL_MAX) {
        // Exact-size bins: a block of s or of s + 16 is taken whole.
        uint32_t i = s / 8;
        for (uint32_t j : {i, i + 2}) {
            if (mem_list_empty(&bins[j])) continue;
            MemBlk* b = blk_of_link(bins[j].next);
            mem_list_unlink(bins[j].next);
            b->size_flags |= BLK_USED;
            return b;
        }
        start = i + 3;
    } else {
        uint32_t i = bin_index(s);
        if (MemBlk* b = bin_first_fit(&bins[i], s)) {
            blk_split(set, b, s, false);
            return b;
        }
        start = i + 1;
    }
    // The last remainder, when it is large enough; otherwise file it by size.
    if (!mem_list_empty(&bins[0])) {
        MemBlk* b = blk_of_link(bins[0].next);
        mem_list_unlink(bins[0].next);
        if (blk_size(b) >= s) {
            blk_split(set, b, s, true);
            return b;
        }
        bin_put(set, b, false);
    }
    for (uint32_t i = next_filed(set, start); i <= top; i = next_filed(set, i + 1)) {
        if (MemBlk* b = bin_first_fit(&bins[i], s)) {
            blk_split(set, b, s, true);
            return b;
        }
    }
    return nullptr;
}

MemBlk* blk_release(BinSet* set, MemBlk* b, bool* was_rem) {
    *was_rem = false;
    MemLink* rem_bin = &set->list[0];
    MemBlk* rem = mem_list_empty(rem_bin) ? nullptr : blk_of_link(rem_bin->next);
    uint32_t size = blk_size(b);
    uint32_t flags = b->size_flags & (BLK_PREV | BLK_NEXT);
    if (flags & BLK_NEXT) {
        MemBlk* n = blk_next(b);
        if (!blk_used(n)) {
            if (n == rem) *was_rem = true;
            mem_list_unlink(blk_link(n));
            size += blk_size(n);
            flags = (flags & BLK_PREV) | (n->size_flags & BLK_NEXT);
        }
    }
    if (flags & BLK_PREV) {
        MemBlk* p = blk_prev(b);
        if (!blk_used(p)) {
            if (p == rem) *was_rem = true;
            mem_list_unlink(blk_link(p));
            size += blk_size(p);
            flags = (p->size_flags & BLK_PREV) | (flags & BLK_NEXT);
            b = p;
        }
    }
    b->size_flags = size | flags;
    blk_set_next_prev_size(b);
    return b;
}

void blk_shrink(BinSet* set, MemBlk* b, uint32_t s) {
    if (blk_size(b) - s < BLK_MIN) return;
    MemBlk* tail = cut_block(b, s, BLK_USED);
    bool was_rem;
    MemBlk* f = blk_release(set, tail, &was_rem);
    bin_put(set, f, was_rem);
}

bool blk_grow_forward(BinSet* set, MemBlk* b, uint32_t s) {
    if (!(b->size_flags & BLK_NEXT)) return false;
    MemBlk* n = blk_next(b);
    if (blk_used(n) || blk_size(b) + blk_size(n) < s) return false;
    bool was_rem = !mem_list_empty(&set->list[0]) && blk_of_link(set->list[0].next) == n;
    mem_list_unlink(blk_link(n));
    b->size_flags = (blk_size(b) + blk_size(n)) | (b->size_flags & BLK_PREV) | (n->size_flags & BLK_NEXT) | BLK_USED;
    blk_set_next_prev_size(b);
    uint32_t whole = blk_size(b);
    if (whole - s >= BLK_MIN) {
        // The rest keeps the last-remainder role of the block it came from.
        bin_put(set, cut_block(b, s, 0), was_rem);
    }
    return true;
}

MemBlk* blk_grow_backward(BinSet* set, MemBlk* b, uint32_t s) {
    if (!(b->size_flags & BLK_PREV)) return nullptr;
    MemBlk* p = blk_prev(b);
    uint32_t cur = blk_size(b);
    if (blk_used(p) || blk_size(p) + cur < s) return nullptr;
    mem_list_unlink(blk_link(p));
    // b's head lies in the bytes the move overwrites.
    uint32_t next_flag = b->size_flags & BLK_NEXT;
    std::memmove(blk_data(p), blk_data(b), cur - BLK_HEAD);
    p->size_flags = (blk_size(p) + cur) | (p->size_flags & BLK_PREV) | next_flag | BLK_USED;
    blk_set_next_prev_size(p);
    blk_shrink(set, p, s);
    return p;
}

}  // namespace zv::runtime
