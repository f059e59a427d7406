// The writer threads: the synchronous writer, several of which write one
// buffer at a time each, and the writer on POSIX list I/O, which runs alone
// and writes up to max_aio_queue_length buffers as one list. Both honour the
// write-ahead rule before any write, and write a data block from a private
// copy of its frame, where the page key and checksum are applied, so that
// threads reading the block meanwhile never see either.
#include <cstdio>
#include <cstring>
#include <vector>

#include "runtime/error.h"
#include "runtime/setup.h"
#include "storage/buffer/buff_pool.h"
#include "storage/buffer/buff_wb.h"
#include "storage/buffer/buff_wb_int.h"
#include "storage/buffer/lbuff.h"
#include "storage/file/file_io.h"
#include "storage/page/blk.h"
#include "storage/space/space.h"

namespace zv::storage {

namespace {

// Counts the thread among the running writers for its life.
struct WriterCount {
    WriterCount() { wbd_num.fetch_add(1); }
    ~WriterCount() { wbd_num.fetch_sub(1); }
    WriterCount(const WriterCount&) = delete;
    WriterCount& operator=(const WriterCount&) = delete;
};

// The bytes to write for b: a swap frame as it is (its checksum noted
// beside the pool), a data block copied to copy with its page key applied
// (its checksum is set by the write).
const uint8_t* image_of(Buffer* b, uint8_t* copy) {
    if (b->pool->swap) {
        note_lblk_sum(b);
        return b->frame;
    }
    std::memcpy(copy, b->frame, static_cast<size_t>(b->size));
    if (b->cipher_id != 0) encrypt_blk(b->cipher_id, copy);
    return copy;
}

BlkIo io_of(const Buffer* b) { return b->pool->swap ? BlkIo::raw : BlkIo::checked; }

// Writes one buffer and completes it; any error (the log behind, the write
// itself) fails it, which stops the server.
void write_one(Buffer* b, uint8_t* copy) {
    ExFrame fr;
    try {
        if (wb_failed()) {
            fail_write(b);
            return;
        }
        write_ahead(&b, 1);
        const uint8_t* img = image_of(b, copy);
        write_blk(b->space, b->blk_no, const_cast<uint8_t*>(img), static_cast<uint32_t>(b->size), io_of(b));
    } catch (const RkError& e) {
        fr.caught(e);
        fail_write(b);
        return;
    }
    complete_write(b);
}

void sync_wb_daem(Thd*) {
    WriterCount counted;
    std::vector<uint8_t> copy(static_cast<size_t>(blk_size()));
    for (;;) {
        bool wrote = false;
        Buffer* b;
        while (take_writes(&b, 1, true) == 1) {
            write_one(b, copy.data());
            wrote = true;
        }
        // Left waiting, buffers wait for reads to end (the budget): looked
        // at again after 10 ms. Otherwise the next buffer queued wakes a
        // writer.
        if (!wrote && sleep_writers(writes_waiting() ? 10 : -1)) return;
    }
}

// Where the image of b goes: one write of the list. False when the block
// does not lie whole in one file; such a buffer is written on its own.
bool place(Buffer* b, const uint8_t* img, FileWrite* w) {
    const uint32_t bs = blk_size();
    const uint32_t last = b->blk_no + static_cast<uint32_t>(b->size) / bs - 1;
    int64_t off = 0, last_off = 0;
    int fd = get_file_off_of_blk(b->space, b->blk_no, &off);
    if (fd < 0 || get_file_off_of_blk(b->space, last, &last_off) != fd || last_off != off + b->size - bs) return false;
    if (!b->pool->swap) blk_sum_set(const_cast<uint8_t*>(img), bs, space_blk_sum(b->space, b->blk_no));
    *w = FileWrite{fd, img, static_cast<size_t>(b->size), static_cast<off_t>(off)};
    return true;
}

// Writes a batch as one list; every buffer is completed or failed.
void write_batch(Buffer** batch, int n, uint8_t* copies) {
    const size_t bs = blk_size();
    std::vector<FileWrite> writes;
    std::vector<Buffer*> listed;
    {
        ExFrame fr;
        try {
            if (wb_failed()) rk_throw(LV_SYSTEM, ERR_WB_FAILED);
            write_ahead(batch, n);
        } catch (const RkError& e) {
            fr.caught(e);
            for (int i = 0; i < n; ++i) fail_write(batch[i]);
            return;
        }
    }
    for (int i = 0; i < n; ++i) {
        Buffer* b = batch[i];
        const uint8_t* img = image_of(b, copies + static_cast<size_t>(i) * bs);
        FileWrite w;
        if (place(b, img, &w)) {
            writes.push_back(w);
            listed.push_back(b);
        } else {
            write_one(b, copies + static_cast<size_t>(i) * bs);
        }
    }
    std::vector<int> errs(writes.size());
    file_write_list(writes.data(), static_cast<int>(writes.size()), errs.data());
    for (size_t i = 0; i < listed.size(); ++i) {
        Buffer* b = listed[i];
        if (errs[i] == 0) {
            complete_write(b);
            continue;
        }
        char where[32];
        std::snprintf(where, sizeof where, "tablespace %u", b->space->id);
        ExFrame fr;
        try {
            rk_throw(LV_SYSTEM, ERR_WRITE_BLK, b->blk_no, where, std::strerror(errs[i]));
        } catch (const RkError& e) {
            fr.caught(e);
        }
        fail_write(b);
    }
}

void async_wb_daem(Thd*) {
    WriterCount counted;
    const int max = g_max_aio_queue_length > 0 ? g_max_aio_queue_length : 1;
    std::vector<Buffer*> batch(static_cast<size_t>(max));
    std::vector<uint8_t> copies(static_cast<size_t>(max) * blk_size());
    for (;;) {
        int n = take_writes(batch.data(), max, false);
        if (n == 0) {
            if (sleep_writers(-1)) return;
            continue;
        }
        write_batch(batch.data(), n, copies.data());
    }
}

}  // namespace

void wb_daem(Thd* thd) {
    if (g_datafile_use_aio) async_wb_daem(thd);
    else sync_wb_daem(thd);
}

}  // namespace zv::storage
