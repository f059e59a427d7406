// The large-object routines: the length of a BLOB (bytes) or a CLOB
// (characters, as LENGTH counts them), and reading a piece of either into
// a variable.
#include <cstring>

#include "pl/builtin/pl_bldin.h"
#include "pl/pl_routine.h"
#include "pl/run/pl_cell.h"
#include "runtime/mem.h"
#include "types/type_clob.h"
#include "types/type_lob.h"

namespace zv::pl {

namespace {

const Blob* handle_of(const ZVVar* v) {
    if (var_is_null(v)) return nullptr;
    const Blob* h = lob_handle(v);
    return h && lob_readable(h) ? h : nullptr;
}

}  // namespace

void bldin_blob_getlength(ZVVar* args, ZVVar* result) {
    if (const Blob* h = handle_of(&args[0])) var_set<int32_t>(result, static_cast<int32_t>(lob_content_len(h)));
}

void bldin_clob_getlength(ZVVar* args, ZVVar* result) {
    if (handle_of(&args[0])) clob_len(args, result);
}

// Parameters: the object, the amount of bytes, the offset counted from 1
// (below 1: 1) and the OUT buffer. True when bytes were read; the buffer
// becomes NULL when none were (an offset past the end, an amount of 0).
void bldin_lob_read(ZVVar* args, ZVVar* result) {
    cell_set_bool(result, BOOL_FALSE);
    for (int i = 0; i < 3; ++i)
        if (var_is_null(&args[i])) return;
    if (!(args[3].len & VAR_REF)) return;
    const Blob* h = handle_of(&args[0]);
    if (!h) return;
    ZVVar* target = cell_deref(&args[3]);
    const int32_t amount = var_get<int32_t>(&args[1]);
    int32_t offset = var_get<int32_t>(&args[2]);
    if (offset < 1) offset = 1;
    const uint32_t len = lob_content_len(h);
    const uint32_t from = static_cast<uint32_t>(offset - 1);
    uint32_t n = amount > 0 && from < len ? len - from : 0;
    if (amount > 0 && n > static_cast<uint32_t>(amount)) n = static_cast<uint32_t>(amount);
    // A package variable keeps its bytes in the session's package memory.
    MemSwitch in((target->cap & CAP_GLOBAL) && g_pl_routines.pack_mem ? g_pl_routines.pack_mem() : curr_mem());
    if (n == 0) {
        var_release_obj(target);
        target->len = 0;
        target->v.u64 = 0;
        return;
    }
    char* buf = static_cast<char*>(mc_alloc(curr_mem(), n));
    const char* bytes = lob_piece(h, from, n, buf);
    const uint32_t global = target->cap & CAP_GLOBAL;
    var_release_obj(target);
    target->len &= ~(VAR_OBJ | VAR_REF);
    SetStrVar(target, bytes, n);
    target->cap |= global;
    mc_free(curr_mem(), buf);
    cell_set_bool(result, BOOL_TRUE);
}

}  // namespace zv::pl
