// Large-object handles as the value routines see them. A BLOB or CLOB cell
// points to a 16-byte handle (Blob, type_obj.h) that names a stored object or
// carries or points to the bytes in memory. The large-object store sets g_lob_store at
// start-up; until it does, a stored handle raises ERR_INVALID_LOB.
#pragma once

#include <cstdint>

#include "types/type_obj.h"

namespace zv::types {

// What the large-object store offers the value routines.
struct LobStore {
    // The stored object's length from its control record; 0 when the
    // object no longer exists.
    uint32_t (*length)(uint64_t lob_id);
    // Copies up to len bytes from offset into buf; returns their number,
    // 0 at or past the end.
    int32_t (*read)(uint64_t lob_id, uint32_t offset, void* buf, int32_t len);
};
extern const LobStore* g_lob_store;

// Stored objects are read and sent in pieces of at most this many bytes.
constexpr uint32_t LOB_PIECE = 65536;

// The handle a BLOB or CLOB cell refers to; null for NULL and for a cell
// without a handle. A handle at an unaligned place (in a stored row) is
// returned as an aligned copy in the current memory context.
const Blob* lob_handle(const ZVVar* v);
// Raises ERR_INVALID_LOB for a handle whose bytes are still at the client,
// which no value routine can read or measure.
void lob_check_local(const Blob* h);
// Whether the value routines can read the handle's content (kinds 34, 40,
// 42 and 43; a handle of an unknown kind reads as NULL). Raises as
// lob_check_local does.
bool lob_readable(const Blob* h);
// The content's length: the stored object's for kind 34, else the
// handle's (0 for a pointer handle without a pointer).
uint32_t lob_content_len(const Blob* h);
// Fills the cell with the whole content, as SetStrVar does; an empty
// content makes the cell NULL.
void lob_load(const Blob* h, ZVVar* cell);
// Whether a cell with the object flag holds a large-object handle rather
// than a record or varray of the procedural runtime.
bool lob_is_handle(const ZVVar* v);
// dst becomes a copy of the large-object value src that lives as long as
// ctx (and is not owned by the cell): content in memory is copied into a
// kind 43 handle, a stored object's or the client's handle is copied as it
// stands, since it only names the object.
void lob_copy_to(MemCtx* ctx, const ZVVar* src, ZVVar* dst);
// Sets dst to a new value-owned handle (kind 43) holding a copy of n bytes.
void lob_make_owned(ZVVar* dst, const void* bytes, uint32_t n);
// The same, handing over bytes the caller allocated in the current memory
// context.
void lob_set_owned(ZVVar* dst, char* bytes, uint32_t n);

// Visits the content in pieces of at most LOB_PIECE bytes from offset 0
// up to len; visit returns false to stop early.
template <class Visit>
void lob_each_piece(const Blob* h, uint32_t len, Visit visit);

// Internal to the template: one piece at offset, read into buf when the
// object is stored.
const char* lob_piece(const Blob* h, uint32_t offset, uint32_t n, char* buf);

template <class Visit>
void lob_each_piece(const Blob* h, uint32_t len, Visit visit) {
    if (len == 0) return;
    uint32_t piece = len < LOB_PIECE ? len : LOB_PIECE;
    char* buf = h->kind == LOB_STORED ? static_cast<char*>(mc_alloc(curr_mem(), piece)) : nullptr;
    for (uint32_t off = 0; off < len; off += piece) {
        uint32_t n = len - off < piece ? len - off : piece;
        if (!visit(lob_piece(h, off, n, buf), n)) break;
    }
    if (buf) mc_free(curr_mem(), buf);
}

}  // namespace zv::types
