// The thread reports: one record per service thread, taken from thd_list
// under thd_spin. The rows of SYS_THD_STATUS and the reply to SHOW
// THD_STATUS are formatted from these by the catalog and statement layers.
#pragma once

#include <cstdint>

#include "runtime/mem.h"

namespace zv::runtime {

struct ThdStatus {
    uint32_t id;          // the operating system's thread id
    uint32_t kind;
    int32_t state;
    uint64_t curr_tid;    // id of the current transaction, 0 when none
    uint32_t wait_type;   // class of the wait object (its top 4 bits)
    uint64_t wait_obj;    // id of the wait object (its low 60 bits)
    bool serving;         // a task worker serving a session
    uint32_t db_id;       // the session's database when serving, else 0
    char user[132];       // the session's user name (UTF-8) when serving, else ""
    uint64_t loop_num;
};

// The records of every service thread in the order they started, in one
// block of ctx; *count receives their number (null when there is none).
ThdStatus* collect_thd_status(MemCtx* ctx, uint32_t* count);

}  // namespace zv::runtime
