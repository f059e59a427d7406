// Changing global store records on the active master of their group:
// creation, append to a chain, save, drop and truncation, each made in the
// directory, logged, sent to the partner master, cached and, for appends,
// drops and alterations, announced to the object's listeners; the forms
// any node calls, which run the change on the master; and the partner's
// application of the same changes.
//
// A change checks what it reads from the directory and creates the copies
// it needs before it writes anything, so an error leaves the directory as
// it was. The free list's head is taken from block 0; when the list is
// empty the directory grows first (on the partner, then here).
#include <algorithm>
#include <cstring>
#include <deque>

#include "access/gstore/gstore_int.h"
#include "access/gstore/gstore_node.h"
#include "access/gstore/gstore_xlog.h"
#include "access/space/space_change.h"
#include "runtime/error.h"
#include "runtime/guard.h"
#include "runtime/zv_assert.h"
#include "storage/buffer/buff_guard.h"
#include "storage/page/blk.h"
#include "storage/space/space.h"
#include "txn/log/xlog.h"
#include "txn/log/xlog_image.h"

namespace zv::access {

namespace {

constexpr int KEEP_DIR = 1;

Tablespace* master_space(uint32_t group) {
    Tablespace* s = gsto_space(group);
    if (!s) rk_throw(LV_ERROR, ERR_STORE_CREATE);
    return s;
}

// The partner to tell, 0 when none.
uint16_t partner() { return gsto_mirror_nid(); }

template <class Fn>
Fn need(Fn fn) {
    if (!fn) gsto_node_unreachable();
    return fn;
}

// The first free record of the directory, growing it when the list is
// empty; the space's mutex held. ERR_DISK_SPACE when it cannot grow.
uint32_t first_free(Tablespace* space) {
    ZV_ASSERT(mutex_held(&space->mutex));
    {
        BuffGuard b0(space, 0, BUF_LOCK_S);
        if (!b0.b) rk_throw(LV_ERROR, ERR_STORE_CREATE);
        const uint32_t head = gbuf_get32(b0.b, GDIR_FREE_OFF);
        if (head != 0) return head;
    }
    if (const uint16_t p = partner()) need(gsto_remote().append_sys_space)(p, space->id);
    if (!append_sys_space(space)) rk_throw(LV_ERROR, ERR_DISK_SPACE);
    // The growth made its new records the head of the free list, in block 0
    // through the pool, logged.
    BuffGuard b0(space, 0, BUF_LOCK_S);
    if (!b0.b) rk_throw(LV_ERROR, ERR_STORE_CREATE);
    const uint32_t head = gbuf_get32(b0.b, GDIR_FREE_OFF);
    if (head == 0) rk_throw(LV_ERROR, ERR_DISK_SPACE);
    return head;
}

// The log room (XlogRoom) of a change of the directory: its record, which
// names up to four directory blocks, each with its image; and the stores
// of the copies it makes (or drops again on an error) and drops. Taken
// before the directory blocks are locked: the checkpoint that frees room
// flushes them, so a change that waited for room holding them would hang.
// A record has at most three copies.
uint64_t dir_room(int made, int dropped) {
    const uint64_t m = static_cast<uint64_t>(std::clamp(made, 0, 3));
    return blk_change_room(4, 1024, 1) + m * (create_store_room() + drop_store_room()) +
           static_cast<uint64_t>(dropped) * drop_store_room();
}

// The free record n read from its block (held X in d); ERR_STORE_CREATE
// when the free list is damaged there.
GStore free_rec(GDirBlocks& d, uint32_t n) {
    const uint32_t r = gsto_index(n);
    Buffer* b = r == 0 ? nullptr : d.of_index(r);
    if (!b) rk_throw(LV_ERROR, ERR_STORE_CREATE);
    GStore rec;
    read_grec(b, r, &rec);
    if (rec.gsto_no != n || gsto_store_num(rec) != 0) rk_throw(LV_ERROR, ERR_STORE_CREATE);
    return rec;
}

// The used record g from its block (held X in d); false when absent.
bool used_rec(GDirBlocks& d, uint32_t g, GStore* out) {
    const uint32_t r = gsto_index(g);
    Buffer* b = r == 0 ? nullptr : d.of_index(r);
    if (!b) return false;
    read_grec(b, r, out);
    return out->gsto_no == g && gsto_store_num(*out) != 0;
}

void put(GDirBlocks& d, const GStore& rec) { write_grec(d.of_index(gsto_index(rec.gsto_no)), rec); }

// Writes the new member rec after prev, the chain's last member, with
// free_head as the first free record; raises the counts of the head and of
// prev, logs the append and caches the three records as they now stand
// (returned in h and p). Block 0 and the records' blocks are held in d.
void link_member(GDirBlocks& d, uint32_t head, uint32_t prev, const GStore& rec, uint32_t free_head, GStore* h,
                 GStore* p) {
    Buffer* b0 = d.blk0();
    gbuf_put32(b0, GDIR_FREE_OFF, free_head);
    put(d, rec);
    used_rec(d, head, h);
    ++h->lsn;
    h->head_no = rec.gsto_no;
    put(d, *h);
    // A chain of one member: the head is also the previous last.
    used_rec(d, prev, p);
    ++p->lsn;
    p->next_no = rec.gsto_no;
    put(d, *p);
    used_rec(d, head, h);
    xlog_reg_append_gstore(d.buffers(), bump_gdir_counter(b0), head, prev, rec, free_head);
    cache_set_gstore(*h);
    cache_set_gstore(*p);
    cache_set_gstore(rec);
}

// Runs fn; when it raises, drops the copies the new record got and passes
// the error on.
template <class Fn>
void undo_copies_on_error(GStore& rec, Fn&& fn) {
    try {
        fn();
    } catch (const RkError&) {
        drop_gstore_copys(rec);
        throw;
    }
}

// Places the copies of a new record, as its head or the asked-for shape.
void make_copies(GStore& rec, int copies, int unit_size, int type) {
    if (copies != 0 && unit_size != 0) create_gstore_copys(rec, copies, unit_size, type);
    renew_mirror_info(rec);
}

// Steps 1 to 6 of freeing member g; the next member, 0 when g is not a
// used record of that number (nothing done then).
uint32_t free_member(uint32_t g, GStore* dropped) {
    Tablespace* space = gsto_space(gsto_group(g));
    if (!space) return 0;
    GStoreLock lk(g);
    XlogRoom room(dir_room(0, 3));
    MutexGuard m(&space->mutex);
    GDirBlocks d(space);
    Buffer* b0 = d.blk0();
    if (!b0) return 0;
    GStore rec;
    if (!used_rec(d, g, &rec)) return 0;
    const uint32_t old_free = gbuf_get32(b0, GDIR_FREE_OFF);
    if (const uint16_t p = partner()) need(gsto_remote().sync_drop_gstore)(p, g, old_free);
    if (auto note = gsto_remote().notify_drop) note(rec);
    gbuf_put32(b0, GDIR_FREE_OFF, g);
    xlog_reg_drop_gstore(d.buffers(), bump_gdir_counter(b0), g, old_free);
    cache_remove_gstore(g);
    *dropped = rec;
    drop_gstore_copys(rec);
    GStore freed{};
    freed.gsto_no = g;
    freed.next_no = old_free;
    put(d, freed);
    return rec.next_no == g ? 0 : rec.next_no;
}

// Frees the members from g on; bounded by the records the directory holds,
// so a damaged chain that loops ends.
void free_members(uint32_t g) {
    Tablespace* space = g ? gsto_space(gsto_group(g)) : nullptr;
    if (!space) return;
    GStore rec;
    for (uint64_t left = gsto_space_recs(space); g != 0 && left != 0; --left) g = free_member(g, &rec);
}

// Takes the global store locks of head and of every member of its chain,
// in chain order, before a drop or truncation changes anything: a wait
// that raises (a deadlock, a stopped transaction) then leaves the chain
// whole, where freeing the first members would leave the rest used and
// reached by no chain. While head's lock is held no append or other drop
// or truncation changes the chain. Bounded like free_members.
void lock_chain(uint32_t head, std::deque<GStoreLock>& held) {
    Tablespace* space = head ? gsto_space(gsto_group(head)) : nullptr;
    if (!space) return;
    GStore rec;
    for (uint64_t left = gsto_space_recs(space); head != 0 && left != 0; --left) {
        held.emplace_back(head);
        if (!sys_reget_gstore(head, &rec) || rec.next_no == head) return;
        head = rec.next_no;
    }
}

// Repeats a change on the active master of group until it completes: on
// this node by here(), elsewhere by there(master), whose errors of level
// 18 or below make it start again. Without the remote calls there() needs
// (callable false) another master cannot be reached: that raises at once,
// as an unreachable node, instead of being repeated for ever.
template <class Here, class There>
auto on_master(uint32_t group, bool callable, Here&& here, There&& there) {
    for (;;) {
        const uint16_t master = gsto_active_master(group);
        if (master == gsto_self()) return here();
        if (!callable) gsto_node_unreachable();
        decltype(here()) got{};
        if (ex_run([&] { got = there(master); }) == 0) return got;
    }
}

// Whether a drop or truncation can run on another master: it reads the
// chain from there for the local cache, then asks for the change.
bool drop_callable() { return gsto_remote().get_gstore && gsto_remote().drop_gstores; }

}  // namespace

uint32_t sys_create_gstore(uint16_t node, uint32_t obj_id, uint32_t head, int copies, int unit_size, int type,
                           GStore* out) {
    const uint32_t group = obj_group(obj_id);
    Tablespace* space = master_space(group);
    XlogRoom room(dir_room(copies, 0));
    MutexGuard m(&space->mutex);
    const uint32_t g = first_free(space);
    GDirBlocks d(space);
    Buffer* b0 = d.blk0();
    if (!b0) rk_throw(LV_ERROR, ERR_STORE_CREATE);
    GStore rec = free_rec(d, g);
    const uint32_t new_free = rec.next_no;
    std::memset(static_cast<void*>(&rec), 0, sizeof rec);
    rec.gsto_no = g;
    rec.node_id[0] = node;
    rec.head_no = head == 0 ? g : head;
    if (head == 0) rec.flags |= GSTO_HEAD_FLAG;
    rec.lsn = 1;
    make_copies(rec, copies, unit_size, type);
    rec.obj_id = obj_id;
    undo_copies_on_error(rec, [&] {
        if (const uint16_t p = partner()) need(gsto_remote().sync_new_gstore)(p, g, new_free, rec);
    });
    gbuf_put32(b0, GDIR_FREE_OFF, new_free);
    put(d, rec);
    xlog_reg_cre_gstore(d.buffers(), bump_gdir_counter(b0), rec, new_free);
    if (out) *out = rec;
    cache_set_gstore(rec);
    return g;
}

uint32_t create_gstore(uint32_t obj_id, int copies, int unit_size, int type) {
    return on_master(
        obj_group(obj_id), gsto_remote().create_gstore != nullptr,
        [&] { return sys_create_gstore(gsto_self(), obj_id, 0, copies, unit_size, type, nullptr); },
        [&](uint16_t master) {
            GStore rec{};
            const uint32_t g = gsto_remote().create_gstore(master, obj_id, copies, unit_size, type, &rec);
            cache_set_gstore(rec);
            return g;
        });
}

uint32_t sys_append_gstore(uint32_t head, uint32_t last_expected, GStore* out, bool notify) {
    GStore head_rec, prev_rec, rec;
    uint32_t n = 0;
    {
        GStoreLock lk(head);
        GStore h;
        if (!sys_get_gstore(head, &h)) return 0;
        if (last_expected != 0 && last_expected != h.head_no) {
            GStore cur{};
            sys_get_gstore(h.head_no, &cur);
            if (out) *out = cur;
            return h.head_no;
        }
        const uint32_t group = gsto_group(head);
        Tablespace* space = master_space(group);
        XlogRoom room(dir_room(gsto_store_num(h), 0));
        MutexGuard m(&space->mutex);
        n = first_free(space);
        GDirBlocks d(space, KEEP_DIR);
        Buffer* b0 = d.blk0();
        if (!b0) rk_throw(LV_ERROR, ERR_STORE_CREATE);
        rec = free_rec(d, n);
        const uint32_t new_free = rec.next_no;
        // The chain as the directory holds it: head, then its last member.
        if (!used_rec(d, head, &head_rec)) rk_throw(LV_ERROR, ERR_STORE_CREATE);
        const uint32_t prev = head_rec.head_no;
        if (!used_rec(d, prev, &prev_rec) || prev_rec.next_no != 0) rk_throw(LV_ERROR, ERR_STORE_CREATE);
        std::memset(static_cast<void*>(&rec), 0, sizeof rec);
        rec.gsto_no = n;
        rec.head_no = head;
        rec.lsn = 1;
        rec.node_id[0] = head_rec.node_id[0];
        if (head_rec.copy_blks != 0 && gsto_store_num(head_rec) != 0)
            make_copies(rec, gsto_store_num(head_rec), head_rec.copy_blks * static_cast<int>(blk_size()),
                        gsto_copy_type(head_rec));
        rec.obj_id = head_rec.obj_id;
        undo_copies_on_error(rec, [&] {
            if (const uint16_t p = partner())
                need(gsto_remote().sync_append_gstore)(p, head, prev, n, new_free, rec);
        });
        link_member(d, head, prev, rec, new_free, &head_rec, &prev_rec);
        if (out) *out = rec;
    }
    if (notify)
        if (auto note = gsto_remote().notify_append) note(head_rec, prev_rec, rec);
    return n;
}

uint32_t append_gstore(uint32_t head, uint32_t last_expected, GStore* out) {
    return on_master(
        gsto_group(head), gsto_remote().append_gstore != nullptr,
        [&] { return sys_append_gstore(head, last_expected, out, true); },
        [&](uint16_t master) {
            GStore rec{};
            gsto_remote().append_gstore(master, head, last_expected, &rec);
            if (rec.gsto_no == 0) return 0u;
            cache_set_gstore(rec);
            if (out) *out = rec;
            return rec.gsto_no;
        });
}

void sys_save_gstore(const GStore& rec) {
    if (rec.gsto_no == 0 || gsto_index(rec.gsto_no) == 0) rk_throw(LV_ERROR, ERR_STORE_CREATE);
    Tablespace* space = master_space(gsto_group(rec.gsto_no));
    XlogRoom room(dir_room(0, 0));
    MutexGuard m(&space->mutex);
    GDirBlocks d(space);
    Buffer* b0 = d.blk0();
    if (!b0 || !d.of_index(gsto_index(rec.gsto_no))) rk_throw(LV_ERROR, ERR_STORE_CREATE);
    xlog_reg_save_gstore(d.buffers(), bump_gdir_counter(b0), rec);
    put(d, rec);
    cache_set_gstore(rec);
}

void sys_drop_gstores(uint32_t head) {
    std::deque<GStoreLock> locks;
    lock_chain(head, locks);
    free_members(head);
}

void drop_gstores(uint32_t head) {
    if (head == 0) return;
    on_master(
        gsto_group(head), drop_callable(),
        [&] {
            sys_drop_gstores(head);
            return 0;
        },
        [&](uint16_t master) {
            cache_remove_gstores(head);
            gsto_remote().drop_gstores(master, head, false);
            return 0;
        });
}

void sys_trunc_gstores(uint32_t head) {
    // The head is read under the locks: a change of the chain between the
    // read and the save would be undone by the save.
    std::deque<GStoreLock> locks;
    lock_chain(head, locks);
    GStore h;
    if (!sys_get_gstore(head, &h)) return;
    const uint32_t first = h.next_no;
    ++h.lsn;
    h.next_no = 0;
    h.head_no = head;
    zero_gstore_copys(h);
    if (const uint16_t p = partner()) need(gsto_remote().sync_alter_gstore)(p, h);
    if (auto note = gsto_remote().notify_alter) note(h);
    sys_save_gstore(h);
    if (first != head) free_members(first);
}

void truncate_gstores(uint32_t head) {
    if (head == 0) return;
    on_master(
        gsto_group(head), drop_callable(),
        [&] {
            sys_trunc_gstores(head);
            return 0;
        },
        [&](uint16_t master) {
            cache_remove_gstores(head);
            gsto_remote().drop_gstores(master, head, true);
            return 0;
        });
}

void on_sync_new_gstore(uint32_t g, uint32_t free_head, const GStore& rec) {
    Tablespace* space = master_space(gsto_group(g));
    XlogRoom room(dir_room(0, 0));
    MutexGuard m(&space->mutex);
    GDirBlocks d(space);
    Buffer* b0 = d.blk0();
    if (!b0 || gsto_index(g) == 0 || !d.of_index(gsto_index(g))) rk_throw(LV_ERROR, ERR_STORE_CREATE);
    gbuf_put32(b0, GDIR_FREE_OFF, free_head);
    put(d, rec);
    xlog_reg_cre_gstore(d.buffers(), bump_gdir_counter(b0), rec, free_head);
    cache_set_gstore(rec);
}

void on_sync_append_gstore(uint32_t head, uint32_t prev_last, uint32_t added, uint32_t free_head,
                           const GStore& rec) {
    Tablespace* space = master_space(gsto_group(added));
    XlogRoom room(dir_room(0, 0));
    MutexGuard m(&space->mutex);
    GDirBlocks d(space, KEEP_DIR);
    Buffer* b0 = d.blk0();
    GStore h, p;
    if (!b0 || gsto_index(added) == 0 || !d.of_index(gsto_index(added)) || !used_rec(d, head, &h) ||
        !used_rec(d, prev_last, &p))
        rk_throw(LV_ERROR, ERR_STORE_CREATE);
    link_member(d, head, prev_last, rec, free_head, &h, &p);
}

void on_sync_drop_gstore(uint32_t g, uint32_t old_free_head) {
    Tablespace* space = master_space(gsto_group(g));
    XlogRoom room(dir_room(0, 0));
    MutexGuard m(&space->mutex);
    GDirBlocks d(space);
    Buffer* b0 = d.blk0();
    if (!b0 || gsto_index(g) == 0 || !d.of_index(gsto_index(g))) rk_throw(LV_ERROR, ERR_STORE_CREATE);
    gbuf_put32(b0, GDIR_FREE_OFF, g);
    xlog_reg_drop_gstore(d.buffers(), bump_gdir_counter(b0), g, old_free_head);
    cache_remove_gstore(g);
    GStore freed{};
    freed.gsto_no = g;
    freed.next_no = old_free_head;
    put(d, freed);
}

void on_sync_alter_gstore(const GStore& rec) { sys_save_gstore(rec); }

}  // namespace zv::access
