// The sequential scan: first the store-level cursor (one heap store), then
// SeqScan, which walks partitions, sub-partitions and store chains.
#include "exec/scan/seq_scan.h"

#include <unistd.h>

#include "access/gstore/gstore.h"
#include "access/gstore/gstore_node.h"
#include "access/heap/heap_scan.h"
#include "access/store/store.h"
#include "access/table/table.h"
#include "exec/eval/expr.h"
#include "exec/eval/regs.h"
#include "exec/exec_unsupported.h"
#include "exec/scan/heap_cursor.h"
#include "runtime/error.h"
#include "txn/trans/trans.h"

namespace zv::exec {

namespace {

// A store copy that is migrating is asked again this often, this long apart.
constexpr int MOVED_RETRIES = 1000;
// One wait is 100,000 microseconds, a tenth of a second, so 1000 retries keep a scan waiting for
// about 100 seconds before it gives up.
constexpr useconds_t MOVED_WAIT_US = 100 * 1000;

}  // namespace

// --- USeqScan ----------------------------------------------------------------

struct USeqScan::Slice {
    SliceHead h;
    uint16_t node;
    uint32_t store;
    RowTest test;
    Held<HeapScan>* scan;
};

USeqScan::USeqScan(Eval** targets_, int32_t target_count_, Eval* filter_, bool update_, bool cur_version_)
    : Scan(SCAN_USEQ, targets_, target_count_, filter_, 0, 0) {
    update = update_;
    cur_version = cur_version_;
    keep_block = !update_;
    reserve_slice(sizeof(Slice));
}

USeqScan::Slice* USeqScan::slice(char* state) const { return reinterpret_cast<Slice*>(state + state_off); }

void USeqScan::locate(char* state, uint16_t node, uint32_t store) const {
    Slice* s = slice(state);
    s->node = node;
    s->store = store;
}

void USeqScan::init(char* state) {
    init_slice(state);
    const TransCtl* tr = curr_trans();
    head(state)->word = tr ? tr->cmd_id : 0;
}

bool USeqScan::begin(char* state) {
    Slice* s = slice(state);
    SliceHead* h = head(state);
    h->rows = 0;
    h->eod = 0;
    // Drops an error left from earlier, so that after a false answer start_store finds in err.row
    // what this attempt left there.
    clear_pending_error();
    return begin_heap_cursor(s->scan, s->test, s->node, s->store, filter, state, update != 0, cur_version != 0, h);
}

bool USeqScan::next(char* state) {
    Slice* s = slice(state);
    SliceHead* h = head(state);
    ++h->rows;
    if (h->eod || !s->scan) return false;
    HeapScan& hs = s->scan->obj;
    if (!heap_scan_next(hs)) {
        h->eod = 1;
        return false;
    }
    set_row_regs(hs.row.data(), hs.pos, s->test.rowid);
    eval_targets(state);
    return true;
}

void USeqScan::stop(char* state) {
    Slice* s = slice(state);
    if (!s->scan) return;
    // The registers may still point at the row inside the held scan, so they are cleared before
    // drop lets go of it. The null pointer then makes a second stop, such as the one from clean,
    // do nothing.
    forget_row_regs(s->scan->obj.row, s->test.rowid);
    s->scan->drop();
    s->scan = nullptr;
}

void USeqScan::clean(char* state) {
    stop(state);
    free_cells(state);
}

// --- SeqScan -----------------------------------------------------------------

struct SeqScan::Slice {
    SliceHead h;
    const Table* table;
    int32_t parti;
    int32_t subparti;
    uint32_t gstore;
};

SeqScan::SeqScan(const Table* t, Eval** targets_, int32_t target_count_, Eval* filter_, Eval* post_filter_,
                 bool update_, bool cur_version_, uint16_t step_, uint8_t side_)
    : TabScan(SCAN_SEQ, targets_, target_count_, filter_, step_, side_),
      db_id(t ? static_cast<int32_t>(t->db_id) : 0),
      table_id(t ? static_cast<int32_t>(t->id) : 0),
      table(t),
      post_filter(post_filter_),
      cur(targets_, target_count_, filter_, update_, cur_version_) {
    update = update_;
    cur_version = cur_version_;
    keep_block = !update_;
    reserve_slice(sizeof(Slice));
}

SeqScan::Slice* SeqScan::slice(char* state) const { return reinterpret_cast<Slice*>(state + state_off); }

void SeqScan::init(char* state) {
    std::memset(state + state_off, 0, slice_size);
    const TransCtl* tr = curr_trans();
    head(state)->word = tr ? tr->cmd_id : 0;
    // The flag may have changed since the constructor derived it from update, so the cursor takes
    // it over as it stands now, before its own init.
    cur.keep_block = keep_block;
    cur.init(state);
    // Tables the catalog opens at each execution (temporary and system
    // tables) come with it.
    if (!table) need_catalog();
    slice(state)->table = table;
}

namespace {

// A table without a bitmap has all its partitions online. Otherwise partition p has bit p % 8 of
// byte p / 8: partition 10 is bit 2 of byte 1.
bool parti_online(const Table* t, int32_t p) {
    return !t->parti_online || (t->parti_online[p / 8] >> (p % 8) & 1);
}

}  // namespace

// The position is the pair parti and subparti in the slice. The subpartitions of the current
// partition are used up first, then parti moves on. With two online partitions of two
// subpartitions each and no maps, the calls after begin's reset give (0,0), (0,1), (1,0), (1,1),
// then false.
bool SeqScan::switch_parti(char* state) {
    Slice* s = slice(state);
    const Table* t = s->table;
    const int32_t subs = subparti_count(t);
    // The next subpartition of this partition that the map lets through.
    auto next_sub = [&] {
        while (s->subparti < subs - 1) {
            ++s->subparti;
            if (!subparti_map || subparti_map_num != subs || (subparti_map[s->subparti / 8] >> (s->subparti % 8) & 1))
                return true;
        }
        return false;
    };
    if (s->parti >= 0 && next_sub()) return true;
    for (;;) {
        if (s->parti >= parti_count(t) - 1) return false;
        ++s->parti;
        if (!parti_online(t, s->parti)) continue;
        // With four partitions and a first map byte of 5, partitions 0 and 2 are read and 1 and 3
        // are passed over.
        if (parti_map && parti_map_num == t->parti_num && !(parti_map[s->parti / 8] >> (s->parti % 8) & 1)) continue;
        s->subparti = -1;
        // A partition whose subpartitions are all pruned gives nothing here, and the loop goes on
        // to the next one.
        if (next_sub()) return true;
    }
}

void SeqScan::start_store(char* state) {
    Slice* s = slice(state);
    uint16_t node = 0;
    uint32_t store = 0;
    get_major_info(s->gstore, &node, &store);
    for (int tries = 0;; ++tries) {
        // Done again for each attempt, because reget_major_info below may name another node or
        // store.
        cur.locate(state, node, store);
        if (cur.begin(state)) return;
        if (curr_thd()->err.row != ERR_STORE_MOVED) {
            // A scan that cannot start raises; it never reads as no rows.
            if (curr_thd()->err.row != NO_ERR) rk_raise(LV_RERAISE, NO_ERR);
            rk_throw(LV_ERROR, ERR_STORE_CREATE);
        }
        // tries starts at 0, so this raises after the 1001st failed begin, with 1000 waits behind
        // it.
        if (tries == MOVED_RETRIES) rk_throw(LV_ERROR, ERR_STORE_MOVED);
        clear_pending_error();
        ::usleep(MOVED_WAIT_US);
        reget_major_info(s->gstore, &node, &store);
    }
}

bool SeqScan::begin(char* state) {
    if (begin_blocked(state)) return false;
    Slice* s = slice(state);
    s->gstore = ~0u;
    s->parti = -1;
    s->subparti = s->table->subparti_type ? -1 : 0;
    head(state)->eod = 0;
    if (!switch_parti(state)) return false;
    s->gstore = chain_head(s->table, s->parti, s->subparti);
    // A chain head of 0 means there is no store to read here. begin still answers true, and next
    // moves on to the following partition.
    if (s->gstore) start_store(state);
    return true;
}

bool SeqScan::next(char* state) {
    if (next_ended(state)) return false;
    Slice* s = slice(state);
    SliceHead* h = head(state);
    for (;;) {
        if (s->gstore && cur.next(state)) {
            // The cursor computed the targets into its own cells; this scan only borrows the
            // pointer.
            h->cells = cur.head(state)->cells;
            if (!post_filter || filter_passes(post_filter, state)) return true;
            continue;
        }
        if (s->gstore) {
            // The finished store's heap scan is closed before start_store opens the next one. A
            // next store of 0 ends the chain and falls through to switch_parti.
            cur.stop(state);
            s->gstore = get_next_gstore(s->gstore, nullptr);
            if (s->gstore) {
                start_store(state);
                continue;
            }
        }
        if (!switch_parti(state)) {
            h->eod = 1;
            return false;
        }
        s->gstore = chain_head(s->table, s->parti, s->subparti);
        if (s->gstore) start_store(state);
    }
}

void SeqScan::pause(char* state) { cur.pause(state); }
void SeqScan::stop(char* state) { cur.stop(state); }

void SeqScan::clean(char* state) {
    cur.clean(state);
    // The cells were borrowed from the cursor, which has just been cleaned, so the pointer is only
    // forgotten here. The table goes too, so init has to run again before begin.
    head(state)->cells = nullptr;
    slice(state)->table = nullptr;
}

}  // namespace zv::exec
