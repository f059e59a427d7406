// Deferred removals of full-text postings, by the rule of the B-tree's
// entries: a row keeps its position and its older versions stay readable,
// so the posting of a word a row no longer holds is still the way a
// snapshot taken before the change finds the row. A delete packs the row's
// words into its transaction's memory; its commit queues the removal under
// the transaction id, due once every active snapshot sees that commit. Due
// removals run in id order: a few at each commit that queues one, the rest
// in the store-maintenance thread's rounds.
//
// A posting stands for every version of its row that holds its word, so
// a due removal looks at the row first, under the store lock X of the
// word's lets (which every insert of the word waits for): the posting
// stays when the newest version of the row was written by a transaction
// some snapshot does not see yet, or holds the word (an update that kept
// it, or a slot the vacuum freed and a new row took).
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "access/btree/bt_delay_queue.h"
#include "access/fulltext/ftidx.h"
#include "access/fulltext/ftlet.h"
#include "access/gstore/gstore.h"
#include "access/heap/heap_src.h"
#include "access/store/store.h"
#include "access/store/store_lsn.h"
#include "access/table/table.h"
#include "access/table/table_int.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "runtime/trace.h"
#include "txn/trans/trans.h"

namespace zv::access {

namespace {

constexpr uint32_t FT_DEL_TRIES = 3;
constexpr int FT_DEL_AT_COMMIT = 4;
constexpr int FT_DEL_REROUTES = 200;

// What a delete leaves in its transaction's memory: the words follow, each
// a u16 length and its bytes.
struct FtDelayDel {
    Index head;
    const CharSet* cs;  // the deleting thread's, in which the row's text is
    int32_t parti;
    uint32_t bytes;
    RowPos pos;
};

struct FtPending {
    Index head;
    BtIndex* idx;
    const CharSet* cs;
    int32_t parti;
    uint32_t tries;
    RowPos pos;
    std::vector<std::string> words;
};

DelayQueue<FtPending> ft_delays;

// Whether a version of the row at p.pos that a snapshot may see, or will,
// holds the word.
bool row_holds_word(const FtPending& p, const std::string& w, uint64_t horizon) {
    RowImage image;
    const RowVerdict v = fetch_settled_row(p.pos, horizon, image);
    if (v != RowVerdict::read) return v == RowVerdict::keep;
    const Table* t = p.idx->table;
    MemCtx* m = as_ctx(create_link_mem(curr_mem(), false));
    struct Free {
        MemCtx* m;
        ~Free() { destroy_mem(m); }
    } free_m{m};
    std::vector<std::string> now;
    {
        MemSwitch in(m);
        Record* r = new_record(m, static_cast<int16_t>(t->field_num));
        fill_from_image(r, image.data());
        now = ftidx_row_words(&p.head, r, p.cs);
    }
    return std::binary_search(now.begin(), now.end(), w);
}

// Removes the posting of one word from every let that may hold it, unless
// the row still holds the word; routes again while a let's store is no
// longer the usable copy.
void remove_word(const FtPending& p, const std::string& w, uint64_t horizon) {
    for (int reroutes = 0;; ++reroutes) {
        std::vector<Store*> lets;
        for (const BtLetLoc& loc : pick_ftlets(p.idx, p.parti, w)) {
            if (loc.node != store_node_id) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
            Store* s = get_store(loc.store);
            if (!s) rk_throw(LV_ERROR, ERR_STORE_CREATE);
            lets.push_back(s);
        }
        // Held across the look at the row and the removal: an insert that
        // adds the posting again waits for them.
        std::vector<std::unique_ptr<TransLockGuard>> held;
        for (Store* s : lets) held.push_back(std::make_unique<TransLockGuard>(store_lock_id(s->store_no), LOCK_X, -1, true));
        if (row_holds_word(p, w, horizon)) return;
        int r = BT_OK;
        for (Store* s : lets) {
            r = ftlet_delete_item(s, w.data(), static_cast<int32_t>(w.size()), p.pos);
            if (r != BT_OK) break;
        }
        if (r == BT_OK) return;
        if (r != BT_NOT_PRIMARY || reroutes >= FT_DEL_REROUTES) rk_throw(LV_ERROR, ERR_NOT_PRIMARY);
    }
}

void delay_del_ftidx(void* rec) {
    const auto* d = static_cast<const FtDelayDel*>(rec);
    FtPending p{d->head, static_cast<BtIndex*>(d->head.obj), d->cs, d->parti, 0, d->pos, {}};
    const auto* at = reinterpret_cast<const uint8_t*>(d + 1);
    const uint8_t* end = at + d->bytes;
    while (at < end) {
        uint16_t l;
        std::memcpy(&l, at, 2);
        p.words.emplace_back(reinterpret_cast<const char*>(at + 2), l);
        at += 2 + l;
    }
    ft_delays.push(curr_trans()->tid, std::move(p));
    run_ftidx_deletes(FT_DEL_AT_COMMIT);
}

}  // namespace

void queue_ftidx_delete(const Index* idx, int parti, RowPos pos, const std::vector<std::string>& words) {
    uint32_t bytes = 0;
    for (const std::string& w : words) bytes += 2 + static_cast<uint32_t>(w.size());
    TransCtl* t = curr_trans();
    void* mem = mc_alloc(as_ctx(t->mem), static_cast<uint32_t>(sizeof(FtDelayDel)) + bytes);
    const Thd* th = curr_thd();
    auto* d = new (mem) FtDelayDel{*idx, th ? th->charset : nullptr, parti, bytes, pos};
    auto* at = reinterpret_cast<uint8_t*>(d + 1);
    for (const std::string& w : words) {
        const auto l = static_cast<uint16_t>(w.size());
        std::memcpy(at, &l, 2);
        std::memcpy(at + 2, w.data(), l);
        at += 2 + l;
    }
    on_trans_committed(delay_del_ftidx, d);
}

bool ftidx_deletes_due() {
    const uint64_t limit = get_min_snapshot_low();
    return ft_delays.due(limit);
}

int run_ftidx_deletes(int max) {
    const uint64_t limit = get_min_snapshot_low();
    const uint64_t horizon = limit;
    int ran = 0;
    uint64_t tid;
    FtPending p;
    while ((max < 0 || ran < max) && ft_delays.take_due(limit, &tid, &p)) {
        struct Running {
            const BtIndex* idx;
            ~Running() { ft_delays.done(idx); }
        } counted{p.idx};
        try {
            check_log_held();
            for (const std::string& w : p.words) remove_word(p, w, horizon);
        } catch (const RkError&) {
            if (++p.tries < FT_DEL_TRIES) {
                ft_delays.push(tid, std::move(p));
            } else {
                reg_sys_trace("FTIDX_DEL", "postings of index %u of table %u kept after %u failed removals",
                              p.idx->index_id, p.idx->table_id, FT_DEL_TRIES);
            }
            throw;
        }
        ++ran;
    }
    return ran;
}

void forget_ftidx_deletes(const BtIndex* idx) {
    ft_delays.forget(idx);
}

void forget_all_ftidx_deletes() {
    ft_delays.forget_all();
}

}  // namespace zv::access
