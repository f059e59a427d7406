// Result buffers of value cells.
#include "types/type_buf.h"

#include <cstring>

char* var_room(ZVVar* c, uint32_t size) {
    uint32_t cap = c->cap & CAP_SIZE_MASK;
    if (!c->buf) {
        c->buf = static_cast<char*>(mc_alloc(curr_mem(), size));
        cap = size;
    } else if (cap < size) {
        c->buf = static_cast<char*>(mc_realloc(curr_mem(), c->buf, 2 * size));
        cap = 2 * size;
    }
    c->cap = (c->cap & ~CAP_SIZE_MASK) | cap;
    return c->buf;
}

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

void var_take(ZVVar* result, ZVVar* arg) {
    if (result->buf) mc_free_owned(result->buf);
    result->len = arg->len;
    result->cap = arg->cap & ~CAP_OWNS_OBJ;
    result->v = arg->v;
    result->buf = arg->buf;
    arg->buf = nullptr;
    arg->cap &= ~CAP_SIZE_MASK;
}
