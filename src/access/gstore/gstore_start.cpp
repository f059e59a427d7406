// The start-up steps of the global store directories on a master node:
// checking and repairing each held directory's numbering and free list,
// bringing it in line with the partner master's copy, loading its records
// into the cache and, on the active master, settling the state of every
// copy (electing the freshest copy as primary). They run on the start-up
// thread before any service thread changes global stores, and print their
// progress on the console.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "access/gstore/gstore_int.h"
#include "access/gstore/gstore_node.h"
#include "storage/buffer/buff_guard.h"
#include "storage/page/blk.h"
#include "storage/space/space.h"
#include "txn/log/xlog.h"
#include "txn/log/xlog_image.h"

namespace zv::access {

namespace {

constexpr uint32_t LSN_REPAIRED = 0x80000000u;
constexpr uint32_t LSN_COUNT = 0xFFFFFF;

void say(const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}

uint32_t dir_blks(const Tablespace* space) { return space->unit_num * blks_per_unit(); }

// Whether the records of the directory carry their own numbers, and how
// many of them (index 1 on) are free.
bool scan_numbers(Tablespace* space, uint32_t group, uint32_t* free_count) {
    bool ok = true;
    const uint32_t per = gsto_recs_per_blk();
    for (uint32_t b = 0; b < dir_blks(space); ++b) {
        BuffGuard blk(space, b, BUF_LOCK_S);
        if (!blk.b) break;
        for (uint32_t i = 0; i < per; ++i) {
            const uint32_t r = b * per + i;
            GStore rec;
            read_grec(blk.b, r, &rec);
            if (rec.gsto_no != gsto_number(group, r)) ok = false;
            if (r != 0 && gsto_store_num(rec) == 0) ++*free_count;
        }
    }
    return ok;
}

// Walks the free list from the header; false when it is damaged. A walk
// longer than the directory has records is a loop.
bool walk_free_list(Tablespace* space, uint32_t group, uint32_t* free_count) {
    uint32_t next;
    {
        BuffGuard b0(space, 0, BUF_LOCK_S);
        if (!b0.b) return false;
        next = gbuf_get32(b0.b, GDIR_FREE_OFF);
    }
    bool ok = true;
    for (uint64_t left = gsto_space_recs(space); next != 0; --left) {
        if (left == 0 || gsto_group(next) != group || gsto_index(next) == 0) return false;
        GStore rec;
        if (!read_gdir_rec(space, gsto_index(next), &rec)) return false;
        if (gsto_store_num(rec) != 0)
            ok = false;
        else
            ++*free_count;
        next = rec.next_no;
    }
    return ok;
}

// Numbers every record from its index and links the free records (those
// with STORE_NUM 0, emptied) in index order from the header. Blocks are
// visited from the last, so each free record links to the one found
// before it. The change has no record of its own: the image of each block
// it changed is logged, as the last checkpoint may lie before the repair
// and a crash could tear the block's write (a start that does not finish
// repeats the repair). Each image takes its log room before its block is
// locked: the checkpoint that frees a log file flushes that block. The
// room is kept from block to block: only blocks that change use it.
void repair_dir(Tablespace* space, uint32_t group) {
    const uint32_t per = gsto_recs_per_blk();
    uint32_t next = 0;
    for (uint32_t b = dir_blks(space); b-- > 0;) {
        XlogRoom room(blk_change_room(1, 0, 1), true);
        BuffGuard blk(space, b, BUF_LOCK_X);
        if (!blk.b) continue;
        const std::vector<uint8_t> was(blk.page(), blk.page() + blk_size());
        for (uint32_t i = per; i-- > 0;) {
            const uint32_t r = b * per + i;
            GStore rec;
            read_grec(blk.b, r, &rec);
            rec.gsto_no = gsto_number(group, r);
            if (r == 0) {
                rec = GStore{};
                rec.gsto_no = gsto_number(group, 0);
                rec.next_no = next;
            } else if (gsto_store_num(rec) == 0) {
                rec = GStore{};
                rec.gsto_no = gsto_number(group, r);
                rec.next_no = next;
                next = rec.gsto_no;
            }
            write_grec(blk.b, rec);
        }
        if (!std::equal(was.begin(), was.end(), blk.page())) reg_buff_image(blk.b);
    }
}

template <class Fn>
void for_each_held_space(Fn&& fn) {
    for (uint32_t k = 0; k < gsto_master_num(); ++k)
        if (Tablespace* space = gsto_space(k)) fn(space, k);
}

// Whether the counter c of a copy is not older than the best counter b.
bool not_older_than_best(uint32_t c, uint32_t b) { return c == b || b == 0 || (c != 0 && !copy_lsn_newer(b, c)); }

void mount_one(GStore& cached, void*) {
    GStore rec = cached;
    uint32_t lsn[3] = {0, 0, 0};
    int best = -1;
    for (int i = 0; i < 3; ++i) {
        if (rec.node_id[i] == 0 || !gsto_node_alive(rec.node_id[i])) continue;
        lsn[i] = sys_get_store_lsn(rec.node_id[i], rec.store_no[i]);
        if (best < 0 || (lsn[i] != 0 && lsn[i] != lsn[best] && (lsn[best] == 0 || copy_lsn_newer(lsn[i], lsn[best]))))
            best = i;
    }
    bool changed = false;
    auto set = [&](int i, int state) {
        if (gsto_slot_state(rec, i) == state) return;
        gsto_set_slot_state(rec, i, state);
        changed = true;
    };
    for (int i = 0; i < 3; ++i) {
        if (rec.node_id[i] == 0) continue;
        if (!gsto_node_alive(rec.node_id[i]))
            set(i, COPY_INVALID);
        else if (not_older_than_best(lsn[i], lsn[best]))
            set(i, i == best ? COPY_PRIMARY : COPY_MIRROR);
        else
            set(i, COPY_INVALID);
    }
    if (!changed) return;
    renew_mirror_info(rec);
    if (const uint16_t p = gsto_mirror_nid())
        if (auto sync = gsto_remote().sync_alter_gstore) sync(p, rec);
    sys_save_gstore(rec);
}

}  // namespace

bool copy_lsn_newer(uint32_t x, uint32_t y) {
    const bool xr = x & LSN_REPAIRED, yr = y & LSN_REPAIRED;
    if (xr != yr) return yr;
    const uint32_t a = x & LSN_COUNT, b = y & LSN_COUNT;
    return (a > b && a - b < 0x400000) || (a < b && b - a >= 0x400000);
}

void check_gstores() {
    for_each_held_space([](Tablespace* space, uint32_t k) {
        std::printf("Check master file(%u) ...", k + 1);
        std::fflush(stdout);
        uint32_t scanned = 0, walked = 0;
        const bool numbers_ok = scan_numbers(space, k, &scanned);
        const bool list_ok = walk_free_list(space, k, &walked);
        if (numbers_ok && list_ok && scanned == walked) {
            say("ok.\r\n");
            return;
        }
        say(" have error,");
        repair_dir(space, k);
        say("repaired.\r\n");
    });
}

void check_master_space() {
    const uint8_t role = gsto_self_role();
    const uint16_t p = gsto_mirror_nid();
    if (!(role & ROLE_MASTER) || (role & ROLE_STANDBY) || p == 0) return;
    for_each_held_space([&](Tablespace* space, uint32_t) {
        if (auto check = gsto_remote().check_master) check(p, space->id);
    });
}

void sync_master_space() {
    const uint8_t role = gsto_self_role();
    const uint16_t p = gsto_mirror_nid();
    if (!(role & ROLE_MASTER) || !(role & ROLE_STANDBY) || p == 0) return;
    for_each_held_space([&](Tablespace* space, uint32_t) {
        if (auto sync = gsto_remote().sync_master) sync(p, space->id);
    });
}

void load_all_gstores() {
    if (!(gsto_self_role() & ROLE_MASTER)) return;
    say("Load all gstores...");
    const uint32_t per = gsto_recs_per_blk();
    for_each_held_space([&](Tablespace* space, uint32_t) {
        for (uint32_t b = 0; b < dir_blks(space); ++b) {
            BuffGuard blk(space, b, BUF_LOCK_S);
            if (!blk.b) break;
            for (uint32_t i = 0; i < per; ++i) {
                GStore rec;
                read_grec(blk.b, b * per + i, &rec);
                if (b * per + i != 0 && gsto_store_num(rec) != 0) cache_set_gstore(rec);
            }
        }
    });
    say("ok.\r\n");
}

void mount_all_gstores() {
    const uint8_t role = gsto_self_role();
    if (!(role & ROLE_MASTER) || (role & ROLE_STANDBY)) return;
    say("Mount all gstore...");
    for_each_cached_gstore(mount_one, nullptr);
    say("ok.\r\n");
}

int drop_temp_gstores() {
    const uint8_t role = gsto_self_role();
    if (!(role & ROLE_MASTER) || (role & ROLE_STANDBY)) return 0;
    struct Heads {
        uint16_t self;
        std::vector<uint32_t> list;
    } heads{gsto_self(), {}};
    for_each_cached_gstore(
        [](GStore& rec, void* arg) {
            auto* h = static_cast<Heads*>(arg);
            if (gsto_is_head(rec) && (gsto_copy_type(rec) & 1) && rec.node_id[0] == h->self)
                h->list.push_back(rec.gsto_no);
        },
        &heads);
    for (uint32_t g : heads.list) sys_drop_gstores(g);
    return static_cast<int>(heads.list.size());
}

void start_gstores() {
    const uint8_t role = gsto_self_role();
    if (!(role & ROLE_MASTER)) return;
    check_gstores();
    if (gsto_max_node_num() > 1) {
        if (gsto_cluster_starting())
            check_master_space();
        else
            sync_master_space();
    }
    load_all_gstores();
    mount_all_gstores();
}

}  // namespace zv::access
