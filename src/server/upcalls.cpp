// Binding the upcall tables. Each layer the program links lends its table
// here and is listed in built; a layer added to the build adds both.
#include "server/upcalls.h"

#include <iterator>

#include "access/heap/heap_count.h"
#include "access/heap/heap_stream.h"
#include "access/ov/ov.h"
#include "runtime/upcall.h"
#include "storage/buffer/buff_wb.h"
#include "txn/log/xlog.h"
#include "txn/recovery/recover.h"
#include "txn/txn_upcalls.h"
#include "types/type_table.h"

namespace {
// The transaction layer's table is bound but not yet checked: the loops of
// log archiving, global-lock messages and the transactions of other nodes,
// and the test of a session's transaction, come with the log, cluster and
// session layers. The storage layer joins once its store maintenance
// exists; until then only its buffer loops are bound.
const UpLayer built[] = {UpLayer::TYPES};
}  // namespace

void bind_upcalls() {
    g_types_up = types_upcalls();
    g_txn_up = txn_upcalls();
    set_buff_loops(g_storage_up);
    // Write-ahead: a block is written only once the log holds its changes.
    g_buff_log.flush_to = xlog_flush_to;
    // Commits fold the row counts of heap stores into their records.
    g_trans_store_ops = heap_store_ops();
    // Undo during recovery may store overflow values: the area's table is
    // rebuilt from the replayed directory before roll-back.
    g_repair_between_passes = init_ov_mgr;
    // Bulk loads ship their images through tasks of the pool: on one node
    // every copy is local, so the access layer runs them; the cluster layer
    // adds the copies on other nodes through the global stores' remote
    // entries.
    g_cluster_up.run_stream_sync = do_stream_sync;
}

void check_bound_upcalls() { check_upcalls(built, static_cast<int>(std::size(built))); }
