// The loading side of a bulk load: rows placed in the block images of a
// memory store as the heap insert places them in a store, the shipping of
// a full image to its copies, and the hand-over to the other image.
#include <algorithm>
#include <cstring>
#include <unistd.h>

#include "access/gstore/gstore.h"
#include "access/heap/heap_int.h"
#include "access/heap/heap_stream.h"
#include "runtime/error.h"
#include "runtime/guard.h"
#include "runtime/zv_assert.h"
#include "txn/trans/trans.h"

namespace zv::access {

namespace {

constexpr uint32_t OV_STEP = 1024 * 1024;
constexpr useconds_t POLL_US = 10 * 1000;

uint8_t* image_blk(MStore* m, int b) { return m->blocks + static_cast<size_t>(b) * blk_size(); }

void start_blk(MStore* m, int b) {
    m->cur_blk = static_cast<int16_t>(b);
    format_heap_page(image_blk(m, b), HEAP_LINK_NONE, m->counter);
}

// Room for n more bytes in the overflow buffer, grown in 1 MB steps.
void reserve_ov(MStore* m, uint32_t n) {
    if (m->ov_used + n < m->ov_size) return;
    const uint32_t size = (m->ov_used + n) / OV_STEP * OV_STEP + OV_STEP;
    m->ov_buf = static_cast<uint8_t*>(m->ov_buf ? mc_realloc(m->mem, m->ov_buf, size) : mc_alloc(m->mem, size));
    std::memset(m->ov_buf + m->ov_size, 0, size - m->ov_size);
    m->ov_size = size;
}

bool tasks_done(MStore* m) {
    MutexGuard l(&m->mutex);
    return m->finished == m->copies;
}

uint32_t failed_tasks(MStore* m) {
    MutexGuard l(&m->mutex);
    return m->failed;
}

// Queues one task per valid copy of the last global store of m's chain,
// then, with append, gives the chain a new last member for the next image.
// An image with no valid copy to go to counts as failed.
void ship(const StreamTable& t, MStore* m, bool append) {
    const uint32_t first = t.first_gstores[m->chain_slot];
    GStore rec;
    const uint32_t g = get_last_gstore(first, &rec);
    auto valid = [&](int i) {
        const int st = gsto_slot_state(rec, i);
        return st == COPY_PRIMARY || st == COPY_MIRROR;
    };
    uint32_t n = 0;
    for (int i = 0; i < 3; ++i) n += valid(i) ? 1 : 0;
    {
        MutexGuard l(&m->mutex);
        m->copies = n;
        m->finished = 0;
        m->failed = n == 0 ? 1 : 0;
    }
    for (int i = 0; i < 3; ++i)
        if (valid(i)) add_task(&make_stream_sync_task(m, g, rec.node_id[i], rec.store_no[i])->head);
    if (append) append_gstore(first, g, nullptr);
}

// The other image once its tasks are done (polled every 10 ms), made
// current; ERR_DISK_SPACE when one of its copies failed.
MStore* take_free_image(StreamBuffer* sb) {
    for (;;) {
        for (uint32_t k = 1; k <= 2; ++k) {
            const uint32_t c = (sb->cur + k) % 2;
            if (!tasks_done(&sb->ms[c])) continue;
            sb->cur = c;
            if (failed_tasks(&sb->ms[c]) > 0) rk_throw(LV_ERROR, ERR_DISK_SPACE);
            return &sb->ms[c];
        }
        ::usleep(POLL_US);
    }
}

void reset_image(MStore* m) {
    m->rows = 0;
    m->cur_blk = -1;
    m->counter = 0;
    m->flags &= static_cast<uint8_t>(~MSTORE_HAS_OV);
    m->ov_used = 0;
    {
        MutexGuard l(&m->mutex);
        m->failed = m->copies = m->finished = 0;
    }
    std::memset(m->blocks, 0, static_cast<size_t>(m->capacity) * blk_size());
    if (m->ov_buf) std::memset(m->ov_buf, 0, m->ov_size);
}

}  // namespace

void init_stream_buffer(StreamBuffer* sb, MemCtx* ctx, uint32_t chain_slot, uint16_t capacity) {
    ZV_ASSERT(capacity > 0);
    sb->cur = 0;
    for (MStore& m : sb->ms) {
        std::memset(static_cast<void*>(&m), 0, sizeof m);
        m.chain_slot = chain_slot;
        m.capacity = capacity;
        m.cur_blk = -1;
        m.mem = ctx;
        m.blocks = static_cast<uint8_t*>(mc_alloc0(ctx, static_cast<uint32_t>(capacity) * blk_size()));
        pthread_mutex_init(&m.mutex, nullptr);
    }
}

int insert_heap_row_memory(MStore* m, uint8_t* row, int pctfree, RowId* id) {
    const uint32_t bs = blk_size();
    Padded tup(row, stamp_new_row(row, curr_trans()));
    const uint32_t len = tup.len;
    const uint32_t need = std::min(std::max(len, row_bitmap_bytes(row) + 32), bs / 4);
    const uint32_t reserve = static_cast<uint32_t>(std::clamp(pctfree, 0, 100)) * bs / 100;
    id->extra = 0;
    uint32_t avail;
    if (m->cur_blk < 0) {
        ++m->counter;
        start_blk(m, 0);
        avail = page_room(image_blk(m, 0), 0);
    } else {
        avail = page_room(image_blk(m, m->cur_blk), reserve);
        if (need > avail) {
            if (m->cur_blk >= m->capacity - 1) {
                id->pos = ~uint64_t{0};
                return HEAP_FULL;
            }
            start_blk(m, m->cur_blk + 1);
            avail = page_room(image_blk(m, m->cur_blk), 0);
        }
        ++m->counter;
    }
    uint8_t* page = image_blk(m, m->cur_blk);
    int slot;
    if (len <= avail) {
        slot = blk_insert_tup(page, tup.p, static_cast<int>(len));
    } else {
        // A head in the block; the tail from head byte h - 8 on goes to the
        // overflow buffer, named by the head's last 8 bytes.
        const uint32_t h = split_head_len(len, avail, need);
        const uint32_t tail = len - h + 8;
        reserve_ov(m, tail);
        std::memcpy(m->ov_buf + m->ov_used, row + h - 8, tail);
        const uint64_t ref = uint64_t{tail} << 32 | m->ov_used;
        uint8_t saved[8];
        std::memcpy(saved, row + h - 8, 8);
        std::memcpy(row + h - 8, &ref, 8);
        set_row_flag(row, ROW_OVERFLOW, true);
        slot = blk_insert_tup(page, row, static_cast<int>(h));
        std::memcpy(row + h - 8, saved, 8);
        set_row_flag(row, ROW_OVERFLOW, false);
        m->ov_used += tail;
        m->flags |= MSTORE_HAS_OV;
    }
    ++m->rows;
    set_page_stamp(page, m->counter);
    id->pos = static_cast<uint64_t>(m->cur_blk) << 16 | static_cast<uint32_t>(slot);
    return HEAP_OK;
}

RowId insert_heap_table_stream(const StreamTable& t, const Record* rec, StreamBuffer* sb) {
    uint8_t* row = make_heap_row(t.fields, rec);
    MStore* m = &sb->ms[sb->cur];
    RowId id{};
    if (insert_heap_row_memory(m, row, t.pctfree, &id) == HEAP_FULL) {
        ship(t, m, true);
        m = take_free_image(sb);
        reset_image(m);
        // An empty image takes any row of at most 64 KB.
        const int r = insert_heap_row_memory(m, row, t.pctfree, &id);
        ZV_ASSERT(r == HEAP_OK);
    }
    mc_free_owned(row);
    return id;
}

void flush_stream_data(const StreamTable& t, MStore* m) { ship(t, m, false); }

void finish_stream_load(const StreamTable& t, StreamBuffer* sb) {
    MStore* m = &sb->ms[sb->cur];
    bool queued;
    {
        MutexGuard l(&m->mutex);
        queued = m->copies != 0 || m->failed != 0;
    }
    if (m->rows > 0 && !queued) flush_stream_data(t, m);
    bool failed = false;
    for (MStore& each : sb->ms) {
        while (!tasks_done(&each)) ::usleep(POLL_US);
        failed = failed || failed_tasks(&each) > 0;
    }
    if (failed) rk_throw(LV_ERROR, ERR_DISK_SPACE);
}

}  // namespace zv::access
