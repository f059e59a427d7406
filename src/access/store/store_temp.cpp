// The stores of temporary files: what the temporary files of the storage
// layer (storage/temp/vfile.h) call, through its upcall table, to make the
// 8 MB stores of their chains.
#include "access/store/store.h"
#include "runtime/error.h"
#include "storage/space/space.h"
#include "storage/temp/vfile.h"

namespace zv::access {

// A full disk is the one failure a temporary file reports as "no store"
// (its caller raises its own error then); anything else, a damaged
// directory or a failed I/O, goes on as raised.
bool create_temp_store(uint32_t prev, TempStore* made) {
    Store* s = nullptr;
    ExFrame fr;
    try {
        if (prev == 0) {
            s = create_store(0, VF_STORE_BYTES, STO_TEMP_FILE, STA_PRIMARY);
        } else {
            Store* last = get_store(prev);
            if (!last) rk_throw(LV_ERROR, ERR_STORE_CREATE);
            s = append_store(last);
        }
    } catch (const RkError& e) {
        fr.caught(e);
        if (fr.thd->err.row != ERR_DISK_SPACE) throw;
        return false;
    }
    *made = TempStore{s->store_no, get_tablespace(s->space_id), s->chunk_no};
    return true;
}

}  // namespace zv::access
