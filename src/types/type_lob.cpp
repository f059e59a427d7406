// Large-object handles: reading their content, making value-owned handles.
#include "types/type_lob.h"

#include <cstring>

#include "runtime/error.h"
#include "runtime/mem.h"
#include "runtime/upcall.h"
#include "types/type_buf.h"

namespace zv::types {

// Turns a BLOB or CLOB cell into a Blob handle and measures, reads or copies the content behind
// it. Readers start at lob_handle, which may return null, and then switch on the handle's kind: a
// stored object is read through this global store pointer, the in-memory kinds from the handle
// itself or the bytes it points to. The makers at the end build LOB_OWNED handles around bytes in
// a memory context. Code here reaches the pointer only through store(), which raises while it is
// still null.
const LobStore* g_lob_store = nullptr;

namespace {

const LobStore* store() {
    if (!g_lob_store) rk_throw(LV_ERROR, ERR_INVALID_LOB);
    return g_lob_store;
}

// A cell read from a row holds up to 8 bytes in itself: the in-row handle
// of an empty value is its 8-byte head alone. Anything else there is no
// handle.
const Blob* empty_in_row(const ZVVar* v) {
    if (var_len(v) != 8) return nullptr;
    // The head is laid over a zeroed full Blob, so the fields past its 8 bytes read as zero.
    auto* h = static_cast<Blob*>(mc_alloc0(curr_mem(), sizeof(Blob)));
    std::memcpy(h, v->v.bytes, 8);
    return h->kind == LOB_INLINE && h->length == 0 ? h : nullptr;
}

}  // namespace

const Blob* lob_handle(const ZVVar* v) {
    if (var_is_null(v)) return nullptr;
    // With neither flag set the value lies in the cell itself, so v.ptr would be data bytes and
    // must not be followed.
    if (!(v->len & (VAR_PTR | VAR_OBJ))) return empty_in_row(v);
    if (!v->v.ptr) return nullptr;
    if (reinterpret_cast<uintptr_t>(v->v.ptr) % alignof(Blob) == 0) return static_cast<const Blob*>(v->v.ptr);
    // A handle read in place from a stored row may start at any byte: it is
    // read from an aligned copy (as long as the handle, a whole one at least).
    const uint32_t n = var_len(v);
    // An inline handle may be longer than a Blob, and its content must come along because
    // lob_piece reads it relative to the handle's address.
    void* copy = mc_alloc0(curr_mem(), n > sizeof(Blob) ? n : static_cast<uint32_t>(sizeof(Blob)));
    std::memcpy(copy, v->v.ptr, n);
    return static_cast<const Blob*>(copy);
}

void lob_check_local(const Blob* h) {
    if (h->kind == LOB_AT_CLIENT) rk_throw(LV_ERROR, ERR_INVALID_LOB);
}

bool lob_readable(const Blob* h) {
    lob_check_local(h);
    return h->kind == LOB_STORED || h->kind == LOB_INLINE || h->kind == LOB_POINTER || h->kind == LOB_OWNED;
}

uint32_t lob_content_len(const Blob* h) {
    switch (h->kind) {
        case LOB_STORED: return store()->length(h->u.lob_id);
        case LOB_INLINE: return h->length;
        case LOB_POINTER:
        case LOB_OWNED: return h->u.ptr ? h->length : 0;
        default: return 0;
    }
}

const char* lob_piece(const Blob* h, uint32_t offset, uint32_t n, char* buf) {
    switch (h->kind) {
        case LOB_STORED: {
            int32_t got = store()->read(h->u.lob_id, offset, buf, static_cast<int32_t>(n));
            // A stored object shorter than its control record says is damaged.
            if (got != static_cast<int32_t>(n)) rk_throw(LV_ERROR, ERR_INVALID_LOB);
            return buf;
        }
        // Inline content starts right after the 8-byte head, so offset 3 is byte 11 of the handle.
        // The result points into the handle and is valid only as long as it is.
        case LOB_INLINE: return reinterpret_cast<const char*>(h) + 8 + offset;
        default: return h->u.ptr + offset;
    }
}

void lob_load(const Blob* h, ZVVar* cell) {
    uint32_t len = lob_content_len(h);
    if (len == 0) {
        var_set_null(cell);
        return;
    }
    if (h->kind != LOB_STORED) {
        SetStrVar(cell, lob_piece(h, 0, len, nullptr), len);
        return;
    }
    // Content of up to 8 bytes is gathered here and placed by SetStrVar; longer content is read
    // straight into the cell's buffer.
    char small[8];
    char* p = len <= 8 ? small : var_room(cell, len);
    uint32_t off = 0;
    // off carries the write position from piece to piece: 70000 bytes arrive as 65536 at 0 and
    // 4464 at 65536.
    lob_each_piece(h, len, [&](const char* piece, uint32_t n) {
        std::memcpy(p + off, piece, n);
        off += n;
        return true;
    });
    if (p == small) {
        SetStrVar(cell, small, len);
    } else {
        var_set_in_buf(cell, len);
    }
}

bool lob_is_handle(const ZVVar* v) {
    if (!(v->len & VAR_OBJ) || !v->v.ptr || var_len(v) < sizeof(Blob)) return false;
    uint32_t kind;
    // The kind is copied out because the handle may lie at an unaligned address.
    std::memcpy(&kind, v->v.ptr, sizeof kind);
    return kind == LOB_STORED || kind == LOB_INLINE || kind == LOB_POINTER || kind == LOB_OWNED ||
           kind == LOB_AT_CLIENT;
}

void lob_copy_to(MemCtx* ctx, const ZVVar* src, ZVVar* dst) {
    const Blob* h = lob_handle(src);
    auto* copy = static_cast<Blob*>(mc_alloc0(ctx, sizeof(Blob)));
    if (h->kind == LOB_STORED || h->kind == LOB_AT_CLIENT) {
        *copy = *h;
    } else {
        const uint32_t n = lob_content_len(h);
        // At least one byte is requested, so that an empty value too has a block to point to.
        char* bytes = static_cast<char*>(mc_alloc(ctx, n ? n : 1));
        if (n) std::memcpy(bytes, lob_piece(h, 0, n, nullptr), n);
        copy->kind = LOB_OWNED;
        copy->length = n;
        copy->u.ptr = bytes;
    }
    *dst = ZVVar{};
    dst->v.ptr = copy;
    // CAP_OWNS_OBJ stays clear: the copy belongs to ctx, not to the cell.
    dst->len = VAR_NOTNULL | VAR_PTR | VAR_OBJ | sizeof(Blob);
}

void lob_make_owned(ZVVar* dst, const void* bytes, uint32_t n) {
    char* data = static_cast<char*>(mc_alloc(curr_mem(), n));
    if (n) std::memcpy(data, bytes, n);
    lob_set_owned(dst, data, n);
}

void lob_set_owned(ZVVar* dst, char* bytes, uint32_t n) {
    auto* h = static_cast<Blob*>(mc_alloc0(curr_mem(), sizeof(Blob)));
    h->kind = LOB_OWNED;
    h->length = n;
    h->u.ptr = bytes;
    // The old object must be released while v.ptr still refers to it.
    var_release_obj(dst);
    dst->v.ptr = h;
    dst->len = (dst->len & VAR_PL_MARK) | VAR_NOTNULL | VAR_PTR | VAR_OBJ | sizeof(Blob);
    dst->cap |= CAP_OWNS_OBJ;
}

}  // namespace zv::types
