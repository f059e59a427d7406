#include "pl/run/pl_rights.h"

#include "pl/run/pl_frame.h"
#include "runtime/thd.h"

namespace zv::pl {

bool code_rights(uint32_t* user, uint32_t* schema) {
    const Thd* thd = curr_thd();
    if (!thd || !thd->call_frames) return false;
    const PlArea* area = pl_area(thd);
    // The innermost call frame tells for the blocks above it.
    for (int32_t l = area->ex.frame_level; l > 0; --l) {
        const CallFrame& f = area->frames[l];
        if (!f.is_call) continue;
        if (!f.owner_rights) return false;
        *user = f.user_id;
        *schema = f.schema_id;
        return true;
    }
    return false;
}

}  // namespace zv::pl
