// Internal to the B-tree let code: tuples and pages as bytes, key
// comparison, and the page changes that run time and replay share.
#pragma once

#include <array>
#include <functional>
#include <vector>

#include "access/btree/btree.h"
#include "access/store/store.h"
#include "storage/buffer/buff_guard.h"
#include "storage/page/blk.h"

namespace zv::access {

// Header size of a page's tuples: the leaf's or the non-leaf's.
inline uint32_t bt_hdr(const uint8_t* page) {
    return blk_get16(page, BLK_KIND) == BT_LEAF ? BT_LROW_HDR : BT_NLROW_HDR;
}
inline bool bt_page_kind_ok(uint16_t kind) { return kind >= BT_LEAF && kind <= BT_NL; }
inline uint16_t bt_tup_len(const uint8_t* t, uint32_t hdr) {
    uint16_t v;
    std::memcpy(&v, t + hdr - 2, 2);
    return v;
}
inline uint64_t bt_tup_rowpos(const uint8_t* t) {
    uint64_t v;
    std::memcpy(&v, t, 8);
    return v;
}
inline int16_t bt_nl_child(const uint8_t* t) {
    int16_t v;
    std::memcpy(&v, t, 2);
    return v;
}
// Field i of a tuple with n key fields: bytes (null for NULL) and length.
const uint8_t* bt_field(const uint8_t* t, uint32_t hdr, int n, int i, uint32_t* len);
// Tuple n of a page (n below the slot count).
inline const uint8_t* bt_tup(const uint8_t* page, uint32_t n) {
    return page + (blk_slot(page, n) & SLOT_OFF_MASK);
}

// The compare functions of an index's key fields. A type without one
// raises ERR_NO_SUPPORT.
struct KeyCmp {
    std::array<RawCmpFn, 256> fn;  // the first n set
    std::array<uint8_t, 256> fixed;  // fixed_int of each
    int n;
    KeyCmp(const uint8_t* key_types, int key_count);
};
// 8 or 4 when a raw compare orders native 64- or 32-bit integers (compared
// in line by the descents), else 0.
uint8_t fixed_int(RawCmpFn f);
// NULL (no bytes) sorts above every value; the sign of a against b.
inline int bt_cmp_vals(RawCmpFn f, const uint8_t* a, uint32_t al, const uint8_t* b, uint32_t bl) {
    if (!a) return b ? 1 : 0;
    if (!b) return -1;
    const int r = f(a, static_cast<int>(al), b, static_cast<int>(bl));
    return (r > 0) - (r < 0);
}
// An index row (leaf layout) against a tuple of either layout: a keyless
// tuple is lower.
int bt_cmp_row(const KeyCmp& kc, const uint8_t* row, const uint8_t* t, uint32_t hdr);
// A Key against a tuple of either layout (only the Key's fields, its
// bounds deciding at once); a keyless tuple is lower.
int bt_cmp_key(const Key* k, int n, const uint8_t* t, uint32_t hdr);

// A Key made ready for many comparisons (the searches): each field's
// bound, bytes and compare resolved once.
struct BtKeyPrep {
    struct F {
        int32_t bound;
        bool null;
        uint8_t fixed;  // as KeyCmp::fixed
        const uint8_t* p;
        uint32_t len;
        RawCmpFn fn;  // null when fixed by the key's integer type
    };
    int m;  // fields compared: the Key's, at most the index's
    F* f;
    // Every field a native integer value (no bound, no NULL): the values,
    // compared in line.
    bool ints = false;
    int64_t iv[4] = {};
    BtKeyPrep(const Key* k, int n);
    BtKeyPrep(const BtKeyPrep&) = delete;
    BtKeyPrep& operator=(const BtKeyPrep&) = delete;

private:
    F inl_[16];
    std::vector<F> more_;
};
// bt_cmp_key with a prepared Key; n the index's key count.
int bt_cmp_prep_any(const BtKeyPrep& k, int n, const uint8_t* t, uint32_t hdr);
// The same, a key of native integers compared here: the descents' inner
// loop for the usual key of one or two integer columns.
inline int bt_cmp_prep(const BtKeyPrep& k, int n, const uint8_t* t, uint32_t hdr) {
    if (!k.ints) return bt_cmp_prep_any(k, n, t, hdr);
    for (int i = 0; i < k.m; ++i) {
        int16_t bo;
        std::memcpy(&bo, t + hdr + 2 * i, 2);
        // A keyless tuple (offset 0 first) is lower; NULL above every value.
        if (bo <= 0) return i == 0 && bo == 0 ? 1 : -1;
        int64_t v;
        if (k.f[i].fixed == 8) {
            std::memcpy(&v, t + bo, 8);
        } else {
            int32_t w;
            std::memcpy(&w, t + bo, 4);
            v = w;
        }
        if (k.iv[i] != v) return k.iv[i] < v ? -1 : 1;
    }
    return 0;
}
// A key of one native integer of W bytes (8 or 4) against a tuple: a
// point search's whole compare in a few instructions.
template <int W>
inline int bt_cmp_one(int64_t key, const uint8_t* t, uint32_t hdr) {
    int16_t bo;
    std::memcpy(&bo, t + hdr, 2);
    if (bo <= 0) return bo == 0 ? 1 : -1;
    int64_t v;
    if constexpr (W == 8) {
        std::memcpy(&v, t + bo, 8);
    } else {
        int32_t w;
        std::memcpy(&w, t + bo, 4);
        v = w;
    }
    // Written so that a caller's test of the sign folds to one compare.
    return key > v ? 1 : key < v ? -1 : 0;
}
// The width (8 or 4) and value of a key whose one compared field (against
// an index of n key columns) is a value of the width of its integer type,
// for bt_cmp_one; 0 for any other key.
inline int bt_key_one_int(const Key* k, int n, int64_t* v) {
    if (k->count < 1 || n < 1 || (k->count > 1 && n > 1)) return 0;
    const KeyField& f = k->fields[0];
    if (f.bound || var_is_null(&f.value)) return 0;
    const uint32_t len = var_len(&f.value);
    if (f.type == static_cast<uint32_t>(TypeID::BigInt) && len == 8) {
        std::memcpy(v, var_data(&f.value), 8);
        return 8;
    }
    if (f.type == static_cast<uint32_t>(TypeID::Integer) && len == 4) {
        int32_t w;
        std::memcpy(&w, var_data(&f.value), 4);
        *v = w;
        return 4;
    }
    return 0;
}

// Starts loading the cache line at p. Written out as the instruction:
// GCC takes a function whose only effect is __builtin_prefetch for one
// without effects and drops calls to it once inlined.
inline void bt_prefetch(const void* p) {
#if defined(__x86_64__)
    asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(p)));
#else
    __builtin_prefetch(p);
#endif
}

// The last slot whose tuple satisfies lower (slot 0 when none does): the
// binary search of every descent. lower(t) must hold for a prefix of the
// slots. The answer lies in the n slots from lo; each step halves n
// whichever way the probe goes, so the step's outcome only picks lo (a
// conditional move) and no branch on it is mispredicted half the time.
// With no branch to run ahead on, the steps would wait on their tuples'
// cache misses one after another: the two tuples the next step may probe
// start loading before this one is compared.
// The slot array is addressed once, from its end (slot i is the (i + 1)th
// word before the block's end), so that a probe costs a load and a mask.
template <class F>
uint32_t bt_last_where(const uint8_t* page, F lower) {
    const uint8_t* slot_end = page + blk_size() - 4;
    const auto tup = [&](uint32_t i) {
        uint32_t v;
        std::memcpy(&v, slot_end + -4 * static_cast<ptrdiff_t>(i), 4);
        return page + (v & SLOT_OFF_MASK);
    };
    uint32_t lo = 0, n = blk_slot_count(page);
    while (n > 1) {
        const uint32_t half = n / 2;
        const uint32_t next = (n - half) / 2;
        if (next) {
            bt_prefetch(tup(lo + next));
            bt_prefetch(tup(lo + half + next));
        }
        lo = lower(tup(lo + half)) ? lo + half : lo;
        n -= half;
    }
    return lo;
}

// Page changes, shared by run time and replay (the caller holds the page
// X and stamps it).
void bt_format_page(uint8_t* page, uint16_t kind, uint16_t next);
void bt_put_sentinel(uint8_t* page);
// Keeps tuples 0 to kept - 1, the page's next page becoming next.
void bt_keep_first(uint8_t* page, uint32_t kept, uint16_t next);
// Inserts at slot (later slots move up); false, nothing changed, when the
// tuple does not fit.
bool bt_insert_at(uint8_t* page, uint32_t slot, const void* tup, uint32_t len);
// Removes the tuple at slot; a leaf's slot 0 keeps its tuple, its row
// position set to all ones.
void bt_remove_at(uint8_t* page, uint32_t slot);

// A deferred entry removal of the index level, in the transaction's memory
// until its commit: the index row follows.
struct BtIndex;
struct Index;
struct BtDelayDel {
    BtIndex* idx;
    int32_t parti;
    uint32_t len;
};
// Queues the removal of one entry equal to row, due once every active
// snapshot sees the commit of transaction tid (bt_idx_delay.cpp).
void queue_btidx_delete(BtIndex* idx, int32_t parti, const uint8_t* row, uint32_t len, uint64_t tid);
// Whether a removal of an entry equal to row (its row position, and its
// key by the key types' compares) is queued or under way for idx.
bool btidx_delete_pending(const BtIndex* idx, const uint8_t* row);
// The index row of a stored row image (stamp and packed row) at pos into
// out; false when its first key column is NULL. ERR_IDX_DATA above 1024
// bytes (bt_bulk.cpp).
bool bt_irow_of_image(const Index* idx, const uint8_t* image, uint64_t pos, std::vector<uint8_t>& out);

// The lock id of the claim on a key of a unique index, as its checks take
// it (bt_claim.cpp): keys equal by their types' compares name one id.
uint64_t bt_key_claim_id(const BtIndex* bi, const Key* key);

// The next block of the store (its append block moves on, saved with its
// log record); ERR_DISK_SPACE past the store's end. Locks a block X as a
// fresh (zeroed) page.
uint16_t bt_take_block(Store* s);
void bt_lock_fresh(BuffGuard& g, Store* s, uint16_t blk);
// Writes a page built apart into block blk, taken fresh, and logs it
// whole. Its log room is taken before the block is locked: a block held X
// waits for nothing that only a checkpoint frees, since the checkpoint
// flushes it.
void bt_write_fresh(Store* s, uint16_t blk, const uint8_t* page);

// Fills an empty let from tuples given in key order, packing each leaf
// until less than a fifth of its block is free and logging every page as a
// whole image, then builds the levels above (bt_build.cpp). A leaf is
// filled apart and written to its block once full (bt_write_fresh), so no
// block is held between the calls. The caller keeps everyone else away
// from the store (a fresh copy, or the let of an index being built). Copies on other nodes are built through the cluster's
// let build stream, which this build does not have: open_btlet_build
// raises ERR_NO_SUPPORT for them.
struct BtLetBuild {
    Store* s = nullptr;
    std::vector<uint8_t> leaf;  // the leaf being filled, for block blk
    uint16_t blk = 0;
};
void open_btlet_build(BtLetBuild& b, uint16_t node, uint32_t store);
void add_btlet_build(BtLetBuild& b, const uint8_t* tup, uint32_t len);
void close_btlet_build(BtLetBuild& b, int key_count);

// The split worker: streams the tuples of the old copy, whose store lock X
// the caller holds, into the copies of lower (whole leaf blocks, at least
// half of the tuples) and upper (the rest, behind a fence tuple), and makes
// the upper let's descriptor (bt_split.cpp).
struct GStore;
void split_btlet(Store* old, const GStore& lower, const GStore& upper, const uint8_t* key_types, int key_count,
                 std::vector<uint8_t>& upper_let);
// Sets the chain head's last-member hint to last when it differs (on the
// gstore's master).
void fix_btlet_chain_hint(uint32_t head, uint32_t last);
// The lock of a partition's let list.
struct BtParti;
uint64_t bt_list_lock_id(const BtParti* p);
// Builds the let list of partition p of idx from the gstore chain at
// first_gstore under the list's lock X, describe giving each member's
// descriptor from its local store; mends the head's last-member hint that
// a split cut short by a crash may have left behind (bt_let.cpp).
void open_let_list(BtIndex* idx, BtParti* p, uint32_t first_gstore,
                   const std::function<std::vector<uint8_t>(Store*)>& describe);

// Raises ERR_IDX_DAMAGE naming the store and block.
[[noreturn]] void bt_damaged(const Store* s, uint32_t blk);
// Locks block blk of the let in mode into g, checking it is a B-tree page,
// and starts loading its slot array, which a search reads next.
void bt_lock_page(BuffGuard& g, const Store* s, uint32_t blk, int mode);

// What differs between the lets whose splits climb the descent path the
// B-tree's way (B-tree, index-organized, bitmap and full-text lets).
struct SplitWork;
struct SepClimb {
    // Locks a page of the let, checking its kind.
    void (*lock_page)(BuffGuard& g, const Store* s, uint32_t blk, int mode);
    // Fills the new root R (block r) above the old root child, which was a
    // leaf when leaf, with sep as its second row; returns its log record,
    // stamped c.
    std::vector<uint8_t> (*make_root)(uint8_t* R, uint32_t store, uint16_t r, uint16_t child, bool leaf,
                                      const std::vector<uint8_t>& sep, uint32_t c);
    // Whether a new root and a parent's insert take a store LSN of their
    // own rather than the split's.
    bool own_lsn;
};
// Fills R (block r) as a root of kind whose first row, keyless, leads to
// child and whose second is sep; returns its log record, stamped c.
std::vector<uint8_t> bt_fill_root(uint8_t* R, uint32_t store, uint16_t r, uint16_t kind, uint16_t child,
                                  const std::vector<uint8_t>& sep, uint32_t c);
// Returned by bt_push_sep when the parent must split in turn.
inline constexpr int BT_SEP_CLIMBS = -2;
// Puts sep, the separator of the split of block p (a leaf when leaf) whose
// records carry c, into the parent path names: -1 once the parent took it,
// the new root's block when p was the root. When the parent lacks room,
// BT_SEP_CLIMBS, with P, p and slot naming the parent (held X by w) and
// where sep goes in it.
int bt_push_sep(Store* s, SplitWork& w, VStack& path, const SepClimb& how, bool leaf, uint32_t c,
                const std::vector<uint8_t>& sep, uint8_t*& P, uint16_t& p, uint32_t& slot);

// Record builders (bt_xlog.cpp).
std::vector<uint8_t> make_btlet_init_x(uint32_t c, uint32_t store, uint16_t page);
std::vector<uint8_t> make_btlet_root_x(uint32_t c, uint32_t store, uint16_t page, uint16_t kind, const void* t0,
                                       uint32_t l0, const void* t1, uint32_t l1);
std::vector<uint8_t> make_btlet_insert_x(uint32_t c, uint32_t store, uint16_t page, uint16_t slot, const void* t,
                                         uint32_t len);
std::vector<uint8_t> make_btlet_split_x(uint32_t c, uint32_t store, uint16_t page, uint16_t new_page, uint32_t kept);
std::vector<uint8_t> make_btlet_split1_x(uint32_t c, uint32_t store, uint16_t new_page, const uint8_t* page);
std::vector<uint8_t> make_btlet_del_x(uint32_t c, uint32_t store, uint16_t page, uint16_t slot);

}  // namespace zv::access
