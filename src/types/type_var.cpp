// Operations on value cells shared by every type file.
#include "types/type_var.h"

#include "runtime/error.h"

namespace zv::types {

void SetStrVar(ZVVar* c, const void* bytes, uint32_t len) {
    if (len <= 8) {
        if (len) std::memcpy(c->v.bytes, bytes, len);
        c->len = (c->len & (VAR_OBJ | VAR_PL_MARK)) | VAR_NOTNULL | len;
        return;
    }
    if (len > VAR_MAX_LEN) rk_throw(LV_ERROR, ERR_DATA_LEN);
    uint32_t cap = c->cap & CAP_SIZE_MASK;
    if (!c->buf || cap < len) {
        // A fresh buffer: the old contents need not be kept, and the old
        // block is freed through its own context, which need not be the
        // current one. The new bytes are copied before the old block goes,
        // since they may lie in it.
        uint32_t want = c->buf ? (len > VAR_MAX_LEN / 2 ? VAR_MAX_LEN : 2 * len) : len;
        char* nb = static_cast<char*>(mc_alloc(curr_mem(), want));
        std::memcpy(nb, bytes, len);
        if (c->buf) mc_free_owned(c->buf);
        c->buf = nb;
        c->cap = (c->cap & ~CAP_SIZE_MASK) | want;
    } else {
        std::memmove(c->buf, bytes, len);
    }
    c->v.ptr = c->buf;
    c->len = (c->len & (VAR_OBJ | VAR_PL_MARK)) | VAR_PTR | VAR_NOTNULL | len;
}

void var_move(ZVVar* dst, ZVVar* src) {
    *dst = *src;
    src->buf = nullptr;
    src->cap &= ~(CAP_SIZE_MASK | CAP_OWNS_OBJ);
}

TType* new_type(const char* name, TypeID type_id, int fix_len, RawCmpFn cmp, WireOutFn out) {
    auto* t = static_cast<TType*>(mc_alloc0(as_ctx(&cata_mem), sizeof(TType)));
    t->name = name;
    t->type_id = type_id;
    t->fix_len = fix_len;
    t->cmp = cmp;
    t->out = out;
    return t;
}

}  // namespace zv::types
