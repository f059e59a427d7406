// The BLOB type and the routines BLOB and CLOB share.
#include "types/type_blob.h"

#include <cstdio>
#include <cstring>

#include "runtime/base64.h"
#include "runtime/error.h"
#include "types/type_buf.h"

namespace zv::types {

namespace {

// The handle of a comparison operand that can be compared; null for NULL,
// for a cell without a handle and for a handle of an unknown kind.
const Blob* comparable(const ZVVar* v) {
    const Blob* h = lob_handle(v);
    return h && lob_readable(h) ? h : nullptr;
}

const MethodParam p_blob[] = {{"BLOB", nullptr}};
// The first entry links to the second entry of the same array, which describes the two arguments
// of COMPARE.
const MethodParam p_blob2[] = {{"BLOB", &p_blob2[1]}, {"BLOB", nullptr}};

}  // namespace

TType* make_type_blob() {
    TType* t = new_type("BLOB", TypeID::Blob, 16, nullptr, blob_output);
    t->is_lob = true;
    return t;
}

void send_lob_ref(DBC* session, char marker, const Blob* h) {
    dbc_note_lob(session, h->u.lob_id);
    // Marker, 12 base64 characters of the 8-byte id, " %u" of the length.
    char text[48];
    text[0] = marker;
    uint8_t id[8];
    std::memcpy(id, &h->u.lob_id, 8);
    // Eight bytes encode to 12 characters, so the length text starts at offset 13 and its blank
    // replaces the encoder's zero byte. A length of 300 gives 1 + 12 + 4 = 17 bytes to send. Even
    // a ten-digit length needs only 25 bytes of the buffer, counting the final zero.
    int32_t n = 1 + base64_encode(id, 8, reinterpret_cast<uint8_t*>(text + 1));
    n += std::snprintf(text + n, sizeof text - static_cast<size_t>(n), " %u", h->length);
    dbc_send_u32(session, static_cast<uint32_t>(n));
    dbc_send(session, text, static_cast<uint32_t>(n));
}

void blob_output(ZVVar* v, DBC* session) {
    const Blob* h = lob_handle(v);
    // A NULL and an unreadable handle go out alike, as length 0.
    if (!h || !lob_readable(h)) {
        dbc_send_u32(session, 0);
        return;
    }
    if (session->lob_descriptor) {
        if (h->kind == LOB_STORED) {
            send_lob_ref(session, 'B', h);
            return;
        }
        uint32_t n = lob_content_len(h);
        // The count includes the marker, so an empty object goes out as length 1 and stays
        // distinct from NULL in this mode.
        dbc_send_u32(session, n + 1);
        dbc_send(session, "b", 1);
        // No buffer is passed because stored objects have already returned above; lob_cmp likewise
        // allocates one only for the stored kind.
        if (n) dbc_send(session, lob_piece(h, 0, n, nullptr), n);
        return;
    }
    uint32_t n = lob_content_len(h);
    // The total goes out before the content, so the pieces that follow must add up to exactly n.
    dbc_send_u32(session, n);
    lob_each_piece(h, n, [&](const char* piece, uint32_t len) {
        dbc_send(session, piece, len);
        return true;
    });
}

int lob_cmp(const Blob* a, const Blob* b) {
    uint32_t alen = lob_content_len(a), blen = lob_content_len(b);
    uint32_t common = alen < blen ? alen : blen;
    int r = 0;
    if (common) {
        // Comparing piece by piece keeps the memory needed to at most one piece for each stored
        // operand, whatever the size of the objects.
        uint32_t piece = common < LOB_PIECE ? common : LOB_PIECE;
        char* abuf = a->kind == LOB_STORED ? static_cast<char*>(mc_alloc(curr_mem(), piece)) : nullptr;
        char* bbuf = b->kind == LOB_STORED ? static_cast<char*>(mc_alloc(curr_mem(), piece)) : nullptr;
        // The walk ends at the first piece that differs. If LOB_PIECE were 100 and the common
        // length 250, the pieces would be 100, 100 and 50 bytes, the last cut short by n.
        for (uint32_t off = 0; off < common && r == 0; off += piece) {
            uint32_t n = common - off < piece ? common - off : piece;
            r = std::memcmp(lob_piece(a, off, n, abuf), lob_piece(b, off, n, bbuf), n);
        }
        if (abuf) mc_free(curr_mem(), abuf);
        if (bbuf) mc_free(curr_mem(), bbuf);
    }
    if (r == 0) r = alen < blen ? -1 : alen > blen ? 1 : 0;
    // memcmp promises only a sign, so the result is reduced to -1, 0 or 1; COMPARE returns this
    // number to SQL as it is.
    return r < 0 ? -1 : r > 0 ? 1 : 0;
}

void lob_length(ZVVar* args, ZVVar* result) {
    const Blob* h = lob_handle(&args[0]);
    if (!h) {
        var_set_null(result);
        return;
    }
    lob_check_local(h);
    // Only a missing handle gives NULL here; unlike the comparisons, this function does not ask
    // lob_readable. A stored object's length comes from lob_content_len, while other kinds use the
    // length field of the handle.
    uint32_t n = h->kind == LOB_STORED ? lob_content_len(h) : h->length;
    var_set<int32_t>(result, static_cast<int32_t>(n));
}

void lob_compare(ZVVar* args, ZVVar* result) {
    const Blob* a = comparable(&args[0]);
    const Blob* b = comparable(&args[1]);
    if (!a || !b) {
        var_set_null(result);
        return;
    }
    var_set<int32_t>(result, lob_cmp(a, b));
}

namespace {

// = (EQUAL) and <>: unknown unless both sides can be compared.
template <bool EQUAL>
void lob_eq_op(ZVVar* args, ZVVar* result) {
    const Blob* a = comparable(&args[0]);
    const Blob* b = comparable(&args[1]);
    if (!a || !b) {
        var_set_cmp(result, BOOL_UNKNOWN);
        return;
    }
    // One expression serves both operators. For <> on different contents, lob_cmp(a, b) == 0 is
    // false and EQUAL is false, so they match and the answer is true.
    var_set_cmp(result, (lob_cmp(a, b) == 0) == EQUAL ? BOOL_TRUE : BOOL_FALSE);
}

}  // namespace

void lob_equ(ZVVar* args, ZVVar* result) { lob_eq_op<true>(args, result); }
void lob_ne(ZVVar* args, ZVVar* result) { lob_eq_op<false>(args, result); }

void bin2lob(ZVVar* src, int, ZVVar* dst) {
    if (var_is_null(src)) {
        // The object dst may still hold is released before the cell is marked NULL, while the cell
        // still refers to it.
        var_release_obj(dst);
        var_set_null(dst);
        return;
    }
    lob_make_owned(dst, var_data(src), var_len(src));
}

void lob2bin(ZVVar* src, int, ZVVar* dst) {
    const Blob* h = lob_handle(src);
    if (!h || !lob_readable(h)) {
        var_set_null(dst);
        return;
    }
    lob_load(h, dst);
}

namespace {

// = and <> serve BLOB and CLOB alike: one row per type.
Operator blob_operators[2] = {
    {"=", "BLOB", "BLOB", "BOOLEAN", {}, &blob_operators[0], &blob_operators[1], lob_equ, 0, 0},
    {"<>", "BLOB", "BLOB", "BOOLEAN", {}, &blob_operators[1], &blob_operators[0], lob_ne, 0, 0},
};

Method blob_methods[3] = {
    {"LEN", "INTEGER", 1, p_blob, lob_length, 0},
    {"LENGTH", "INTEGER", 1, p_blob, lob_length, 0},
    {"COMPARE", "INTEGER", 2, p_blob2, lob_compare, 0},
};

}  // namespace

// The counts 2 and 3 are written by hand and must follow the sizes of the two tables.
TypeRows get_blob_rows() { return TypeRows{blob_operators, 2, blob_methods, 3, nullptr, 0}; }

}  // namespace zv::types
