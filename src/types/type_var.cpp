// Operations on value cells shared by every type file.
#include "types/type_var.h"

void (*g_free_obj)(void* obj) = nullptr;

void SetStrVar(ZVVar* c, const void* bytes, uint32_t len) {
    if (len <= 8) {
        if (len) std::memcpy(c->v.bytes, bytes, len);
        c->len = (c->len & (VAR_OBJ | VAR_PL_MARK)) | VAR_NOTNULL | len;
        return;
    }
    uint32_t cap = c->cap & CAP_SIZE_MASK;
    if (!c->buf) {
        c->buf = static_cast<char*>(mc_alloc(curr_mem(), len));
        cap = len;
    } else if (cap < len) {
        c->buf = static_cast<char*>(mc_realloc(curr_mem(), c->buf, 2 * len));
        cap = 2 * len;
    }
    c->cap = (c->cap & ~CAP_SIZE_MASK) | cap;
    std::memmove(c->buf, bytes, len);
    c->v.ptr = c->buf;
    c->len = (c->len & (VAR_OBJ | VAR_PL_MARK)) | VAR_PTR | VAR_NOTNULL | len;
}

void var_head_copy(ZVVar* dst, const ZVVar* src) {
    dst->len = src->len;
    dst->cap = (dst->cap & CAP_SIZE_MASK) | (src->cap & ~CAP_SIZE_MASK & ~CAP_OWNS_OBJ);
    dst->v = src->v;
}

void var_move(ZVVar* dst, ZVVar* src) {
    *dst = *src;
    src->buf = nullptr;
    src->cap &= ~(CAP_SIZE_MASK | CAP_OWNS_OBJ);
}

void var_release(ZVVar* c) {
    if (c->cap & CAP_OWNS_OBJ) {
        if (g_free_obj) g_free_obj(c->v.ptr);
        c->cap &= ~CAP_OWNS_OBJ;
    }
    if (c->buf) {
        mc_free_owned(c->buf);
        c->buf = nullptr;
        c->cap &= ~CAP_SIZE_MASK;
    }
}
