// Large-object values: the bytes behind a value handle, the value layer's
// reader of stored objects, and the start-up of the large-object code.
#include <cstring>

#include "access/lob/lob.h"
#include "access/lob/lob_let.h"
#include "access/lob/lob_xlog.h"
#include "access/store/store.h"
#include "runtime/error.h"
#include "types/type_lob.h"

namespace zv::access {

namespace {

// The stored object's length as the caller's snapshot sees it.
uint32_t stored_len(uint64_t id) {
    LobCtl ctl;
    open_lob(ctl, id, false);
    return ctl.length;
}

int32_t stored_read(uint64_t id, uint32_t offset, void* buf, int32_t len) {
    return read_lob(id, offset, static_cast<char*>(buf), len);
}

const LobStore lob_reader{stored_len, stored_read};

// Kinds this server serves: the bytes of kind 44 are still at the client
// (lob_readable raises for it), and no other kind exists.
void check_kind(const Blob* h) {
    if (!lob_readable(h)) rk_throw(LV_ERROR, ERR_INVALID_LOB);
}

}  // namespace

char* LobDPtr(ZVVar* cell) {
    const Blob* h = lob_handle(cell);
    if (!h) return nullptr;
    check_kind(h);
    switch (h->kind) {
        case LOB_INLINE: return const_cast<char*>(reinterpret_cast<const char*>(h) + 8);
        case LOB_POINTER:
        case LOB_OWNED: return const_cast<char*>(h->u.ptr);
        default: break;
    }
    LobCtl ctl;
    open_lob(ctl, h->u.lob_id, false);
    if (ctl.length == 0) return nullptr;
    char* buf = static_cast<char*>(mc_alloc(curr_mem(), ctl.length));
    const int got = read_lob(ctl, 0, buf, static_cast<int>(ctl.length));
    if (static_cast<uint32_t>(got) != ctl.length) {
        mc_free(curr_mem(), buf);
        rk_throw(LV_ERROR, ERR_BI_LOST);
    }
    lob_set_owned(cell, buf, ctl.length);
    return buf;
}

int load_lob_data(const Blob* handle, ZVVar* out) {
    if (!handle) {
        var_set_null(out);
        return 0;
    }
    check_kind(handle);
    lob_load(handle, out);
    return var_is_null(out) ? 0 : static_cast<int>(lob_content_len(handle));
}

void init_lob() {
    init_lob_xlog();
    set_loblet_init_bmp([](Store* s) { loblet_init_bmp(s); });
    g_lob_store = &lob_reader;
}

}  // namespace zv::access
