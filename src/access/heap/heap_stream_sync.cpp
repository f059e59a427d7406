// The shipping side of a bulk load: the task that copies an image to one
// copy of a global store, and the copy into a store of this node.
#include <cstring>
#include <vector>

#include "access/gstore/gstore.h"
#include "access/gstore/gstore_node.h"
#include "access/heap/heap_int.h"
#include "access/heap/heap_stream.h"
#include "access/ov/ov.h"
#include "runtime/error.h"
#include "runtime/guard.h"
#include "txn/log/xlog.h"
#include "txn/log/xlog_image.h"

namespace zv::access {

namespace {

// Counts the task in its image when the task ends, whatever ended it, so
// that the loader waiting for the image is never left waiting.
struct CountTask {
    MStore* m;
    const uint32_t* result;
    ~CountTask() {
        MutexGuard l(&m->mutex);
        ++m->finished;
        if (*result == 0) ++m->failed;
    }
};

// Readies the tuples of one block image for the store: rows written by no
// transaction, tails turned into overflow values. False when a tail lies
// outside the image's overflow buffer.
bool ready_blk(MStore* m, uint8_t* page, bool* has_ov) {
    const uint32_t n = blk_slot_count(page);
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t len;
        uint8_t* tup = const_cast<uint8_t*>(blk_tup(page, i, &len));
        if (!tup) continue;
        row_set_undo_pos(tup, ROW_NO_UNDO);
        stamp_row(tup, 0, 0);
        if (!row_has_ov(tup)) continue;
        if (len < ROW_STAMP + 8) return false;
        const uint64_t ref = head_ov_id(tup, len);
        const uint32_t tail = static_cast<uint32_t>(ref >> 32), off = static_cast<uint32_t>(ref);
        if (heap_row_len(tup, 65536) + 8 != len + tail || uint64_t{off} + tail > m->ov_used) return false;
        const uint64_t ov = insert_ov(m->ov_buf + off, tail);
        std::memcpy(tup + len - 8, &ov, 8);
        *has_ov = true;
    }
    return true;
}

}  // namespace

TaskStreamSync* make_stream_sync_task(MStore* m, uint32_t g, uint16_t node, uint32_t store_no) {
    auto* t = static_cast<TaskStreamSync*>(mc_alloc0(as_ctx(task_mem), sizeof(TaskStreamSync)));
    t->head.kind = TASK_STREAM_SYNC;
    t->ms = m;
    t->gsto_no = g;
    t->node = node;
    t->store_no = store_no;
    return t;
}

void do_stream_sync(Task* task) {
    auto* t = reinterpret_cast<TaskStreamSync*>(task);
    uint32_t result = 0;
    CountTask count{t->ms, &result};
    // Errors below the abort levels fail this copy only; the frame gives
    // back what the copy held.
    ex_run([&] {
        TransLockGuard lk(gstore_lock_id(t->gsto_no), LOCK_IX);
        if (t->node == gsto_self()) {
            result = repli_local_memory_store(t->ms, t->gsto_no, t->store_no);
        } else {
            auto ship = gsto_remote().replicate_memory_store;
            if (!ship) gsto_node_unreachable();
            result = ship(t->ms, t->gsto_no, t->node, t->store_no);
        }
    });
}

uint32_t repli_local_memory_store(MStore* m, uint32_t g, uint32_t store_no) {
    Store* s = get_store(store_no);
    if (!s || s->gsto_no != g || (store_state(s) != STA_PRIMARY && store_state(s) != STA_MIRROR)) return 0;
    const int n = m->cur_blk + 1;
    if (n <= 0) return store_no;
    TransLockGuard sl(store_lock_id(store_no), LOCK_IX);
    TransLockGuard ins(ins_lock_id(store_no), LOCK_X);
    if (!store_space(s)) return 0;
    const int start = s->hot_blk_no + 1;
    if (start + n > static_cast<int>(s->blk_num)) return 0;
    const uint32_t bs = blk_size();
    std::vector<uint8_t> page(bs);
    bool has_ov = false;
    for (int b = 0; b < n; ++b) {
        std::memcpy(page.data(), m->blocks + static_cast<size_t>(b) * bs, bs);
        if (!ready_blk(m, page.data(), &has_ov)) return 0;
        set_page_stamp(page.data(), bump_store_lsn(s));
        // Room first: a locked page waiting for the log would keep the
        // checkpoint that frees it from finishing.
        XlogRoom room(blk_change_room(1, 0, 0));
        BuffGuard pg;
        lock_store_page(pg, s, static_cast<uint32_t>(start + b), BUF_LOCK_X, true);
        if (!pg.b) rk_throw(LV_ERROR, ERR_STORE_CREATE);
        std::memcpy(pg.page(), page.data(), bs);
        reg_buff_image(pg.b);
    }
    {
        MutexGuard op(store_op_mutex(store_no));
        s->hot_blk_no = static_cast<int16_t>(start + n - 1);
        s->row_num += m->rows;
        if (has_ov) set_store_flags(s, STO_HAVE_OV);
    }
    bump_store_rows_gen();
    save_store_ctl(s, true);
    // The load counts as done once this copy is: its blocks and record are
    // in the log on disk.
    flush_redo_log(0);
    return store_no;
}

}  // namespace zv::access
