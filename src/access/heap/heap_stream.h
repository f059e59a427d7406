// Bulk load of a heap table through memory stores. The loader does not
// insert row by row: it places rows into an in-memory image of the blocks
// of one global store (MStore), without locks, logging or undo. When the
// image is full, every valid copy of the chain's last global store receives
// the whole image from a task of the task pool (kind 14), and the loader
// fills the second image of its StreamBuffer meanwhile; the chain gets a
// new last member for the next image. A task that copies into a store of
// this node writes the blocks durably (each logged whole, the log synced)
// and the rows count as written by transaction 0, committed for everyone.
//
// A row too long for its block's room keeps a head in the image whose last
// 8 bytes hold (tail length << 32 | tail offset) into the image's overflow
// buffer, with the row's overflow mark set; the copy turns the tail into an
// overflow value (ov.h).
//
// Threads: one loading thread owns a StreamBuffer; task workers ship the
// other image. The only shared state is each image's three task counts,
// under its mutex.
#pragma once

#include <cstdint>
#include <pthread.h>

#include "access/row/row_fmt.h"
#include "runtime/task_schedule.h"

namespace zv::access {

struct MStore {
    uint32_t chain_slot;  // index into the table's first global stores
    uint16_t capacity;    // block images
    int16_t cur_blk;      // block being filled, -1 none yet
    uint8_t flags;        // MSTORE_HAS_OV
    uint32_t rows;
    uint32_t counter;  // change counter, each block's change stamp
    uint8_t* blocks;   // capacity x data_block_size bytes
    uint8_t* ov_buf;   // tails of rows split from their block
    uint32_t ov_used;
    uint32_t ov_size;
    MemCtx* mem;            // of the images and the overflow buffer
    pthread_mutex_t mutex;  // guards the three counts below
    uint32_t copies;        // tasks queued for this image
    uint32_t finished;
    uint32_t failed;
};
constexpr uint8_t MSTORE_HAS_OV = 0x01;

struct StreamBuffer {
    MStore ms[2];
    uint32_t cur;  // the image being filled
};

// What the load needs of its table: the column definitions the rows are
// built by, the first global store of each chain (partition) and PCTFREE.
struct StreamTable {
    const Field* fields;
    const uint32_t* first_gstores;
    int pctfree;
};

// The shipping of one image to one copy (task kind 14).
struct TaskStreamSync {
    Task head;
    MStore* ms;
    uint32_t gsto_no;
    uint16_t node;
    uint32_t store_no;
};

// Sets up both images of a load into chain slot: capacity blocks each,
// allocated with their overflow buffer from ctx, which must outlive the
// load. The images start empty and free.
void init_stream_buffer(StreamBuffer* sb, MemCtx* ctx, uint32_t chain_slot, uint16_t capacity);

// Places row (a stored row, length from its header) in the image, keeping
// pctfree percent of a used block free; stamps its bytes 6-17 with the
// current transaction. HEAP_OK with id set to block << 16 | slot (not a
// stored position), or HEAP_FULL with id -1 when the image has no room.
// ERR_REC_LEN for a row above 64 KB.
int insert_heap_row_memory(MStore* m, uint8_t* row, int pctfree, RowId* id);

// Loads one record: builds its row and places it in the current image;
// a full image is shipped, the other one taken (waiting while it ships)
// and the row placed there. The row's place in its image. Raises
// ERR_DISK_SPACE when the image taken had a failed copy, and what building
// the row raises.
RowId insert_heap_table_stream(const StreamTable& t, const Record* rec, StreamBuffer* sb);

// Ships the image m (its rows not shipped yet) to the copies of its chain's
// last global store, without a new member: the end of a load.
void flush_stream_data(const StreamTable& t, MStore* m);
// The end of a load: flushes the current image when it holds rows, then
// waits until every task of both images finished. Raises ERR_DISK_SPACE
// when a copy failed: the load did not complete.
void finish_stream_load(const StreamTable& t, StreamBuffer* sb);

// A task shipping m to copy store of g on node, zeroed from task_mem.
TaskStreamSync* make_stream_sync_task(MStore* m, uint32_t g, uint16_t node, uint32_t store_no);
// The task's run: copies the image under g's lock (IX) and counts the task
// finished in the image, failed when the copy failed.
void do_stream_sync(Task* task);

// A copy on another node is shipped through the remote entry
// replicate_memory_store (gstore_node.h); an empty entry fails the copy.
// Writes the image into store_no of this node, after its last used block:
// tails become overflow values, the rows' bytes 6-17 are cleared, each
// block is logged whole, the store's record saved and the log synced.
// store_no when done; 0 when the store is not a copy of g or lacks room.
uint32_t repli_local_memory_store(MStore* m, uint32_t g, uint32_t store_no);

}  // namespace zv::access
