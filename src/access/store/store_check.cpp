// The start-up work on the store directory: the node counters recounted,
// the three chains checked against the records and rebuilt when they do
// not match, store 3 made when missing, and the stores left over from the
// last run dropped. Start-up runs alone, so nothing here takes the system
// space's mutex. Rebuilt chains are logged as images of the blocks they
// changed, so that a crash tearing the write of one finds it in the log.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "access/store/store.h"
#include "access/store/store_int.h"
#include "storage/buffer/buff_guard.h"
#include "storage/space/space.h"
#include "txn/log/xlog.h"
#include "txn/log/xlog_image.h"

namespace zv::access {

namespace {

enum class Chain : uint32_t { delayed = STO_DELAY_HEAD, dropped = STO_DROPPED_HEAD, free = STO_FREE_HEAD };

const char* chain_name(Chain c) {
    switch (c) {
        case Chain::delayed:
            return "delay drop";
        case Chain::dropped:
            return "droped";
        case Chain::free:
            return "free";
    }
    return "";
}

// Whether a record belongs to the chain by its own fields.
bool member(Chain c, const Store& s) {
    switch (c) {
        case Chain::delayed:
            return s.blk_num != 0 && store_state(&s) == STA_MIRROR && (s.flags2 & STO_DELAY_DROP);
        case Chain::dropped:
            return store_state(&s) == STA_DROPPED;
        case Chain::free:
            return store_state(&s) == STA_FREE && s.blk_num == 0;
    }
    return false;
}

// Calls fn(no, record) for every record from store 3 on, in ascending
// order, each block held in mode; fn returns whether it changed the record,
// which is then written back.
template <class Fn>
void each_store_rec(int mode, Fn&& fn) {
    const uint32_t per = store_recs_per_blk();
    for (uint32_t b = 0;; ++b) {
        BuffGuard blk(sys_space, b, mode);
        if (!blk.b) return;
        for (uint32_t i = b == 0 ? STO_FIRST : 0; i < per; ++i) {
            const uint32_t no = b * per + i;
            Store s;
            read_dir_rec(blk.b, no, &s);
            if (fn(no, s)) write_dir_rec(blk.b, &s);
        }
    }
}

Store dir_rec(uint32_t no) {
    BuffGuard blk(sys_space, store_rec_blk(no), BUF_LOCK_S);
    Store s{};
    if (blk.b) read_dir_rec(blk.b, no, &s);
    return s;
}

// Whether the chain holds exactly the count records that belong to it
// (a loop shows as more members than that), with the queue's tail right.
bool chain_ok(Chain c, uint32_t count) {
    const Store head = dir_rec(static_cast<uint32_t>(c));
    BuffGuard blk;
    uint32_t held = UINT32_MAX, n = 0, last = 0;
    for (uint32_t no = head.next_no; no != 0; ++n) {
        if (no < STO_FIRST || n == count) return false;
        if (store_rec_blk(no) != held) {
            held = store_rec_blk(no);
            blk.relock(sys_space, held, BUF_LOCK_S);
        }
        if (!blk.b) return false;
        Store s;
        read_dir_rec(blk.b, no, &s);
        if (s.store_no != no || !member(c, s)) return false;
        last = no;
        no = s.next_no;
    }
    return n == count && (c != Chain::delayed || head.prev_no == last);
}

// Sets the links of the members of the chain held in one directory block,
// from members[i] on, each to the next member; returns the index after
// them. The block is taken X, and its image logged, only when a link
// differs: the change has no record of its own.
size_t link_members(Chain c, const std::vector<uint32_t>& members, size_t i) {
    const uint32_t b = store_rec_blk(members[i]);
    size_t end = i;
    while (end < members.size() && store_rec_blk(members[end]) == b) ++end;
    auto linked = [&](Store& s, size_t k) {
        s.store_no = members[k];
        s.next_no = k + 1 < members.size() ? members[k + 1] : 0;
    };
    bool differs = false;
    {
        BuffGuard look(sys_space, b, BUF_LOCK_S);
        for (size_t k = i; k < end && !differs; ++k) {
            Store s, want;
            read_dir_rec(look.b, members[k], &s);
            want = s;
            linked(want, k);
            differs = std::memcmp(&s, &want, sizeof s) != 0;
        }
    }
    XlogRoom room(dir_change_room(1));
    BuffGuard blk(sys_space, b, differs ? BUF_LOCK_X : BUF_LOCK_S);
    for (size_t k = i; k < end; ++k) {
        Store s;
        read_dir_rec(blk.b, members[k], &s);
        linked(s, k);
        if (differs) write_dir_rec(blk.b, &s);
        if (c == Chain::delayed)
            cache_set_store(&s);
        else
            cache_clear_store(members[k]);
    }
    if (differs) reg_buff_image(blk.b);
    return end;
}

// Makes the chain of every record that belongs to it, in ascending order
// (the queue's tail is its last): a chain damaged in one place keeps its
// other links, so that few blocks change and need their images logged.
void rebuild_chain(Chain c) {
    std::vector<uint32_t> members;
    each_store_rec(BUF_LOCK_S, [&](uint32_t no, Store& s) {
        if (member(c, s)) members.push_back(no);
        return false;
    });
    for (size_t i = 0; i < members.size();) i = link_members(c, members, i);
    XlogRoom room(dir_change_room(1));
    BuffGuard b0(sys_space, 0, BUF_LOCK_X);
    Store h{};
    h.store_no = static_cast<uint32_t>(c);
    h.next_no = members.empty() ? 0 : members.front();
    if (c == Chain::delayed) h.prev_no = members.empty() ? 0 : members.back();
    write_dir_rec(b0.b, &h);
    reg_buff_image(b0.b);
}

void check_chain(Chain c, uint32_t count) {
    std::printf("Check %s store queue...", chain_name(c));
    if (chain_ok(c, count)) {
        std::printf("ok.\r\n");
    } else {
        std::printf("error!  ");
        rebuild_chain(c);
        std::printf(" repaired.\r\n");
    }
    std::fflush(stdout);
}

}  // namespace

void check_stores() {
    if (!sys_space) return;
    uint32_t members[3] = {}, stores = 0, majors = 0;
    each_store_rec(BUF_LOCK_S, [&](uint32_t, Store& s) {
        const int state = store_state(&s);
        if (s.gsto_no > 1 && s.blk_num != 0 && (state == STA_PRIMARY || state == STA_MIRROR)) {
            ++stores;
            if (state == STA_PRIMARY) ++majors;
        }
        for (Chain c : {Chain::delayed, Chain::dropped, Chain::free})
            if (member(c, s)) ++members[static_cast<uint32_t>(c)];
        return false;
    });
    set_store_counts(stores, majors);
    for (Chain c : {Chain::delayed, Chain::dropped, Chain::free}) check_chain(c, members[static_cast<uint32_t>(c)]);
    // The node's first overflow store; the free chain is sound by now.
    if (!get_store(STO_FIRST)) create_store(0, 64 * MB, STO_DATA, STA_PRIMARY);
}

void drop_noused_stores(StoreUsedFn used) {
    if (!sys_space) return;
    // Queued before this start: nobody addresses them any more.
    drop_delay_stores();
    std::vector<uint32_t> leftover;
    std::vector<Store> copies;
    each_store_rec(BUF_LOCK_S, [&](uint32_t no, Store& s) {
        const int state = store_state(&s);
        if (s.blk_num == 0 || (state != STA_PRIMARY && state != STA_MIRROR) || (s.flags2 & STO_DELAY_DROP)) return false;
        if (store_type(&s) & 1)
            leftover.push_back(no);
        else if (s.gsto_no != 0 && used)
            copies.push_back(s);
        return false;
    });
    // The masters are asked with no directory block held.
    for (const Store& s : copies)
        if (!used(&s)) leftover.push_back(s.store_no);
    for (uint32_t no : leftover) drop_store(no);
    // Freed before anything is created: a temporary space was formatted
    // anew at this start, so the units of its leftover stores are already
    // free and may not be freed again once new stores hold them.
    if (!leftover.empty()) free_droped_stores(true);
}

void each_store_run(uint32_t space_id, void (*run)(void* ctx, uint32_t unit, uint32_t units), void* ctx) {
    if (!sys_space) return;
    const uint32_t per = store_recs_per_blk();
    for (uint32_t b = 0;; ++b) {
        BuffGuard blk(sys_space, b, BUF_LOCK_S);
        if (!blk.b) return;
        for (uint32_t no = std::max(b * per, uint32_t{STO_FIRST}); no < (b + 1) * per; ++no) {
            Store s;
            std::memcpy(&s, blk.page() + store_rec_off(no), sizeof s);
            if (s.store_no == no && s.blk_num != 0 && s.space_id == space_id)
                run(ctx, s.chunk_no, s.blk_num / blks_per_unit());
        }
    }
}

}  // namespace zv::access
