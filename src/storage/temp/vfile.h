// Virtual temporary files: byte streams of any length that operators and
// sorts spill to when their rows do not fit in memory. A file is a chain of
// 8 MB stores of the temporary-file kind, read and written through the swap
// pool (lbuff.h) in swap blocks of 256 KB; nothing of it is logged. It lives
// as long as the work that made it: deleted by its owner, or through the
// creating thread's clean-up list when that work fails. Its stores count
// against the session of the thread that made it while they exist
// (temp_space.h), and its work stops at the next swap block when the
// request is cancelled (thd_cancelled).
//
// On the byte stream two framings of rows, with u16 little-endian lengths L
// (at most 65535): two-sided [L][row][L], readable both ways, and one-sided
// [L][row], forwards only. A length of 0 reads as the end of the data.
//
// A VFile belongs to one thread at a time and has no lock of its own; with
// keep_pinned the swap block under the position stays locked (on the
// thread's held-resource stack) between calls, so that sequential work
// locks each block once.
#pragma once

#include <cstdint>

#include "storage/ns.h"
#include "runtime/thd.h"

namespace zv::types { struct ZVVar; }
namespace zv::runtime { struct DBC; }

namespace zv::storage {

struct Buffer;
struct Tablespace;

constexpr int64_t VF_STORE_BYTES = 8 * 1024 * 1024;

// Where one store of a temporary file lies: its number, its tablespace and
// its first 8 MB unit in it.
struct TempStore {
    uint32_t no;
    Tablespace* space;
    uint32_t chunk;
};

// The store directory lives above this layer: temporary files make their
// stores through the storage layer's upcall table (runtime/upcall.h).
// create_temp_store makes a temporary-file store of 8 MB (store kind 5,
// its contents never logged) linked after the store prev (0: the first of
// a new chain), false when no store can be made; drop_temp_chain drops
// every store of the chain that begins with first, their swap blocks
// discarded unwritten (yield_store_lbuffs).

struct VFile {
    ResItem item;       // on the creating thread's clean-up list
    int64_t capacity;   // bytes the chain holds: 8 MB a store
    int64_t position;
    int64_t size;       // end of the data: the highest position written
    TempStore* stores;  // the chain in order: store k holds bytes [k x 8 MB, (k + 1) x 8 MB)
    uint32_t store_num;
    uint32_t store_cap;
    Buffer* pinned;     // the swap block under the position, locked, or null
    bool pinned_x;      // pinned is locked X
    bool keep_pinned;
    uint8_t* row_buf;   // room for one row read back
    uint32_t row_cap;
    const DBC* session; // charged for the stores (a key only: it may close first)
};

// A new file on one new store, registered on the calling thread's clean-up
// list; null when no store can be made. ERR_TEMP_SPACE_LIMIT when the
// thread's session may hold no more temporary space.
VFile* create_vfile(bool keep_pinned);
// Unregisters the file, releases its pinned block, drops its stores and
// frees it.
void delete_vfile(VFile* f);
// Releases the pinned swap block, if any; f may be null.
void vf_release_buff(VFile* f);

// Moves the position: whence 0 from the start, 1 from the position, 2 from
// the end of the data; the result is held to [0, size]. Returns it.
int64_t vf_seek(VFile* f, int64_t offset, int whence);
// Writes n bytes at the position, growing the chain by a store whenever
// the data would reach its capacity (ERR_STORE_DISK when no store can be
// made, ERR_TEMP_SPACE_LIMIT past the session's limit). Returns n. Reads
// and writes raise ERR_ABORT (level 19) at a new swap block once the
// request is cancelled.
int vf_write(VFile* f, const void* bytes, int n);
// Reads up to n bytes at the position, never past the end of the data.
// Returns the bytes read.
int vf_read(VFile* f, void* buf, int n);

// Appends a record of an SRow (srow) or of a stored heap Row (an 18-byte
// stamp, then an SRow): two-sided, or one-sided for the *1 forms. Returns
// the position where the record starts. A row longer than 65535 bytes
// raises ERR_ROW_SIZE.
int64_t vf_write_srow(VFile* f, const uint8_t* srow);
int64_t vf_write_srow1(VFile* f, const uint8_t* srow);
int64_t vf_write_row(VFile* f, const uint8_t* row);
int64_t vf_write_row1(VFile* f, const uint8_t* row);

// Reads the record at the position into a value cell (inline up to 8
// bytes, else in the cell's own buffer from the current memory context):
// 1, or 0 at the end of the data. A two-sided record whose trailing length
// differs from its leading one reads as 0 (damaged).
int vf_read_row1(VFile* f, ZVVar* cell);
int vf_read_row(VFile* f, ZVVar* cell);
// Reads the record that starts at pos (its leading length and row); the
// position is left after the row.
int vf_pread_row(VFile* f, int64_t pos, ZVVar* cell);
// Reads the two-sided record that ends at the position and leaves the
// position at its start; 0 at the start of the file.
int vf_back_read_row(VFile* f, ZVVar* cell);
// The start of the two-sided record after (direction >= 1) or before the
// one at pos; -1 when there is none.
int64_t vf_skip_row(VFile* f, int64_t pos, int direction);
// The start of the one-sided record after the one at pos; -1 when there is
// none, and always for direction < 1 (one-sided records carry no trailing
// length to step back over).
int64_t vf_skip_row1(VFile* f, int64_t pos, int direction);

}  // namespace zv::storage
