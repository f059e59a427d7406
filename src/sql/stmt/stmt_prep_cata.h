// Whether a kept plan (a prepared statement's, a cursor's) still holds: the
// tables its analysis opened, recorded and found again unchanged before it
// runs, and the command it runs in.
#pragma once

#include <cstdint>

#include "sql/ns.h"

namespace zv::runtime { struct MemCtx; }
namespace zv::access { struct Table; }

namespace zv::sql {

// A table a kept plan reads, as it was when the plan was made.
struct KeptTable {
    KeptTable* next;
    int32_t db;
    int32_t id;
    const Table* table;
};

// Records into *list (allocated in ctx) every table the analysis opens
// while it lives; system tables, which are never closed, are left out.
struct KeptTableLog {
    KeptTableLog(MemCtx* ctx, KeptTable** list);
    ~KeptTableLog();
    KeptTableLog(const KeptTableLog&) = delete;
    KeptTableLog& operator=(const KeptTableLog&) = delete;

    struct Sink;

private:
    Sink* sink_;
    void* saved_;
};

// Whether every table of the list is still the one recorded, each locked
// (IS) for the transaction on the way (waiting no longer than the
// session's lock time-out: ERR_TAB_LOCK_TIMEOUT), and no table was closed
// since seq (table_close_seq).
bool kept_tables_current(const KeptTable* list, uint64_t seq);

// Begins the command that runs a kept plan: a query's as a SELECT's (read
// only unless the isolation level asks otherwise), any other a writing one.
void begin_kept_command(const void* plan);

}  // namespace zv::sql
