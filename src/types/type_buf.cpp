// Result buffers of value cells.
#include "types/type_buf.h"

#include <cstring>

#include "runtime/error.h"

namespace zv::types {

// The new block comes from the current context, and the cell's flag bits outside CAP_SIZE_MASK
// survive the change of size.
char* var_room_keep(ZVVar* c, uint32_t size, uint32_t keep) {
    if (size > VAR_MAX_LEN) rk_throw(LV_ERROR, ERR_DATA_LEN);
    uint32_t cap = c->cap & CAP_SIZE_MASK;
    // A buffer that is already large enough stays in place with all its bytes, whatever keep says.
    if (c->buf && cap >= size) return c->buf;
    // The old block is freed through its own context, which need not be
    // the current one.
    uint32_t want = c->buf ? (size > VAR_MAX_LEN / 2 ? VAR_MAX_LEN : 2 * size) : size;
    char* nb = static_cast<char*>(mc_alloc(curr_mem(), want));
    if (c->buf) {
        // No more than cap bytes are read, even for a larger keep; cap is below size here, so the
        // copy also fits the new block.
        if (keep) std::memcpy(nb, c->buf, keep < cap ? keep : cap);
        mc_free_owned(c->buf);
    }
    c->buf = nb;
    c->cap = (c->cap & ~CAP_SIZE_MASK) | want;
    return nb;
}

char* var_room(ZVVar* c, uint32_t size) { return var_room_keep(c, size, 0); }

void var_set_in_buf(ZVVar* c, uint32_t len) {
    c->v.ptr = c->buf;
    c->len = (c->len & (VAR_OBJ | VAR_PL_MARK)) | VAR_PTR | VAR_NOTNULL | len;
}

void var_set_bytes(ZVVar* c, const void* bytes, uint32_t len) {
    if (len <= 8) {
        SetStrVar(c, bytes, len);
        return;
    }
    char* p = var_room(c, len);
    std::memcpy(p, bytes, len);
    var_set_in_buf(c, len);
}

// text_room and text_done must get the same len, since each chooses between small and the owned
// buffer by it.
char* text_room(ZVVar* c, uint32_t len, char* small) { return len <= 8 ? small : var_room(c, len); }

void text_done(ZVVar* c, const char* p, uint32_t len) {
    if (len <= 8) {
        SetStrVar(c, p, len);
    } else {
        var_set_in_buf(c, len);
    }
}

void var_take(ZVVar* result, ZVVar* arg) {
    // result and arg must be different cells, or this would free the block about to be taken.
    if (result->buf) mc_free_owned(result->buf);
    result->len = arg->len;
    result->cap = arg->cap & ~CAP_OWNS_OBJ;
    result->v = arg->v;
    result->buf = arg->buf;
    arg->buf = nullptr;
    // The argument's v and len stay as they were, so its value is readable only while result keeps
    // the block.
    arg->cap &= ~CAP_SIZE_MASK;
}

void bytes_e_cmp(ZVVar* args, ZVVar* result) {
    if (var_is_null(&args[0]) || var_is_null(&args[1])) {
        var_set_cmp(result, BOOL_UNKNOWN);
        return;
    }
    uint32_t n = var_len(&args[0]);
    // Lengths are compared first, so memcmp cannot run past the shorter value.
    bool eq = n == var_len(&args[1]) && std::memcmp(var_data(&args[0]), var_data(&args[1]), n) == 0;
    var_set_cmp(result, eq ? BOOL_TRUE : BOOL_FALSE);
}

}  // namespace zv::types
