// Splitting a full let into two. The master step (sys_split_btlet) makes
// fresh copies for the lower half under the let's own gstore number and a
// new gstore for the upper half; the worker (split_btlet) streams whole leaf
// blocks of the old copy into them; then the gstore records and the let
// list switch together, and the old copy is marked a mirror (let changes
// reaching it answer BT_NOT_PRIMARY) and queued for its delayed drop.
//
// Crash safety: the old copy is never changed, and nothing names the new
// copies or the new gstore until the one save of the old gstore's record
// that links the new one into the chain. A crash before that save leaves
// the let as it was (the new copies are dropped at start-up as copies that
// no gstore names; the new gstore record stays unlinked). The head's
// last-member hint, saved after, is repaired when the list is next opened.
//
// Readers: the gstore records and the let list change under the list's lock
// X, so a reader that picks lets under it S sees either the old let alone,
// whose copy stays readable until its delayed drop, or both halves.
//
// Routing sends a key equal to a let's lowest key to the let before it, so
// the upper let starts with a fence: a tuple with the lower half's highest
// key and no row position, which no search returns. Every key above the
// fence then routes to the upper let, where its entries are. A run of equal
// keys is cut only when no block boundary after the half ends it; the
// entries of that key then lie in both lets, and a delete looks in each let
// that begins with its key.
#include <deque>

#include "access/btree/bt_int.h"
#include "access/btree/btidx.h"
#include "access/gstore/gstore.h"
#include "access/store/store_lsn.h"
#include "runtime/error.h"

namespace zv::access {

void (*bt_split_step_hook)(int step) = nullptr;

namespace {

void step(int n) {
    if (bt_split_step_hook) bt_split_step_hook(n);
}

// Opens a builder for every usable copy of g.
void open_copies(std::deque<BtLetBuild>& out, const GStore& g) {
    for (int i = 0; i < gsto_store_num(g); ++i) {
        if (g.node_id[i] == 0 || gsto_slot_state(g, i) == COPY_INVALID || g.store_no[i] == 0) continue;
        out.emplace_back();
        open_btlet_build(out.back(), g.node_id[i], g.store_no[i]);
    }
}

void send(std::deque<BtLetBuild>& to, const uint8_t* t, uint32_t len) {
    for (BtLetBuild& b : to) add_btlet_build(b, t, len);
}

void close_all(std::deque<BtLetBuild>& bs, int key_count) {
    for (BtLetBuild& b : bs) close_btlet_build(b, key_count);
}

// Drops the copies made for the lower half (the slots not yet filled hold
// store 0).
void drop_new_copies(const GStore& g) {
    for (int i = 0; i < 3; ++i)
        if (g.node_id[i] == store_node_id && g.store_no[i] != 0) ex_run([&] { drop_store(g.store_no[i]); });
}

// A tuple no search returns: a keyed entry removed from its page.
bool dead(const uint8_t* t) { return !bt_keyless(t, BT_LROW_HDR) && bt_tup_rowpos(t) == BT_NO_ROWPOS; }

// The first leaf past half the let's tuples whose first key differs from
// the last key of the leaf before it; BLK_NO_LINK when there is none (the
// rest is one run: it is cut at the first leaf past the half).
uint32_t run_end_after(Store* s, const KeyCmp& kc, uint32_t half) {
    BuffGuard g;
    std::vector<uint8_t> last;
    uint32_t blk = 0, seen = 0;
    bt_lock_page(g, s, blk, BUF_LOCK_S);
    for (;;) {
        const uint8_t* page = g.page();
        const uint32_t n = blk_slot_count(page);
        if (n == 0) bt_damaged(s, blk);
        if (seen >= half && !last.empty() && bt_cmp_row(kc, last.data(), bt_tup(page, 0), BT_LROW_HDR) != 0)
            return blk;
        const uint8_t* t = bt_tup(page, n - 1);
        if (!bt_keyless(t, BT_LROW_HDR)) last.assign(t, t + bt_tup_len(t, BT_LROW_HDR));
        seen += n;
        const uint16_t next = blk_get16(page, BLK_LINK);
        if (next == BLK_NO_LINK) return BLK_NO_LINK;
        blk = next;
        bt_lock_page(g, s, blk, BUF_LOCK_S);
    }
}

}  // namespace

void split_btlet(Store* old, const GStore& lower, const GStore& upper, const uint8_t* key_types, int key_count,
                 std::vector<uint8_t>& upper_let) {
    const KeyCmp kc(key_types, key_count);
    if (old->root_blk_no < 0) rk_throw(LV_ERROR, ERR_DISK_SPACE);
    const uint32_t half = btlet_get_irow_num(old) / 2;
    std::deque<BtLetBuild> lo, up;
    open_copies(lo, lower);
    BuffGuard g;
    uint32_t blk = 0, sent = 0;
    std::vector<uint8_t> last;  // the highest keyed tuple sent down
    bt_lock_page(g, old, blk, BUF_LOCK_S);
    // Whole blocks go down until half the tuples have, and further while
    // the next block begins with the key the lower half ends with, when a
    // later block begins with another key; never the last block.
    const uint32_t cut = run_end_after(old, kc, half);
    for (;;) {
        const uint8_t* page = g.page();
        const uint32_t n = blk_slot_count(page);
        if (n == 0) bt_damaged(old, blk);
        const uint16_t next = blk_get16(page, BLK_LINK);
        // The last leaf always goes up; a let of one leaf cannot be cut.
        if (next == BLK_NO_LINK && blk == 0) rk_throw(LV_ERROR, ERR_DISK_SPACE);
        if (!last.empty() && (next == BLK_NO_LINK || (sent >= half && (blk == cut || cut == BLK_NO_LINK)))) break;
        for (uint32_t i = 0; i < n; ++i) {
            const uint8_t* t = bt_tup(page, i);
            const uint16_t len = bt_tup_len(t, BT_LROW_HDR);
            // The let's first tuple always goes: the let's key stays.
            if (dead(t) && (blk != 0 || i != 0)) continue;
            send(lo, t, len);
            if (!bt_keyless(t, BT_LROW_HDR)) last.assign(t, t + len);
        }
        sent += n;
        blk = next;
        bt_lock_page(g, old, blk, BUF_LOCK_S);
    }
    close_all(lo, key_count);

    open_copies(up, upper);
    std::memset(last.data(), 0xFF, 8);  // the fence: no row position
    send(up, last.data(), static_cast<uint32_t>(last.size()));
    make_btlet(last.data(), upper.gsto_no, key_count, upper_let);
    for (;;) {
        const uint8_t* page = g.page();
        for (uint32_t i = 0; i < blk_slot_count(page); ++i) {
            const uint8_t* t = bt_tup(page, i);
            if (!dead(t)) send(up, t, bt_tup_len(t, BT_LROW_HDR));
        }
        const uint16_t next = blk_get16(page, BLK_LINK);
        if (next == BLK_NO_LINK) break;
        bt_lock_page(g, old, next, BUF_LOCK_S);
    }
    g.release();
    close_all(up, key_count);
}

void sys_split_btlet(BtIndex* idx, int parti, uint32_t gstore, uint32_t split_num) {
    if (parti < 0 || parti >= idx->parti_num * idx->subparti_num) rk_throw(LV_ERROR, ERR_NO_PARTI);
    BtParti* p = &idx->partis[parti];
    TransLockGuard gl(gstore_lock_id(gstore), LOCK_X, -1, true);
    GStore g;
    // Split meanwhile by another caller, or gone: the caller routes again.
    if (!sys_get_gstore(gstore, &g) || gsto_store_num(g) == 0 || static_cast<uint32_t>(gsto_split_num(g)) != split_num)
        return;
    uint16_t node;
    uint32_t store;
    get_major_info(gstore, &node, &store);
    // The worker runs where the usable copy lives; on another node through
    // the cluster's remote split call, which does not exist yet.
    if (node != store_node_id) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    Store* old = get_store(store);
    if (!old) rk_throw(LV_ERROR, ERR_STORE_CREATE);
    // Held until the old copy is marked: no insert or delete reaches it
    // between the copying and the switch.
    TransLockGuard sl(store_lock_id(store), LOCK_X, -1, true);
    if (store_state(old) != STA_PRIMARY) return;
    step(1);

    const uint32_t head = gsto_is_head(g) ? g.gsto_no : g.head_no;
    GStore lower = g, upper{};
    gsto_set_split_num(lower, (gsto_split_num(g) + 1) & 15);
    std::memset(lower.store_no, 0, sizeof lower.store_no);
    lower.node_id[1] = lower.node_id[2] = 0;
    std::vector<uint8_t> let;
    try {
        create_gstore_copys(lower, gsto_store_num(g), idx->chunk_size, gsto_copy_type(g));
        step(2);
        sys_create_gstore(g.node_id[0], g.obj_id, head, gsto_store_num(g), idx->chunk_size, gsto_copy_type(g), &upper);
        step(3);
        split_btlet(old, lower, upper, idx->key_types, idx->key_num, let);
        step(4);
    } catch (const RkError&) {
        // Nothing names what was made: drop it, the let stays as it was.
        // Single-node errors (no room, a damaged page) do not pass by
        // waiting, so the split is not tried again here.
        drop_new_copies(lower);
        if (upper.gsto_no) sys_drop_gstores(upper.gsto_no);
        throw;
    }

    {
        TransLockGuard ll(bt_list_lock_id(p), LOCK_X, -1, true);
        const bool was_last = g.next_no == 0;
        upper.next_no = g.next_no;
        ++upper.lsn;
        sys_save_gstore(upper);
        step(5);
        lower.next_no = upper.gsto_no;
        lower.lsn = g.lsn + 1;
        if (gsto_is_head(lower) && was_last) lower.head_no = upper.gsto_no;
        sys_save_gstore(lower);
        step(6);
        if (!gsto_is_head(g) && was_last) fix_btlet_chain_hint(head, upper.gsto_no);
        // Other nodes that have the table open learn of the new let through
        // the cluster's split notice, which this build does not have yet.
        add_new_split_btlet(idx, parti, gstore, let);
        step(7);
    }
    set_store_state(store, STA_MIRROR);
    delay_drop_gstore_copys(g);
    step(8);
}

void fix_btlet_chain_hint(uint32_t head, uint32_t last) {
    GStore h;
    if (!sys_get_gstore(head, &h) || h.head_no == last) return;
    h.head_no = last;
    ++h.lsn;
    sys_save_gstore(h);
}

}  // namespace zv::access
