// Snapshot refresh, run by the replication job after its replications:
// every snapshot whose next refresh has come has its START_T moved to the
// first point of its period grid after now and is then refreshed in a
// transaction of its own.
//
// A complete refresh deletes the table's rows and inserts every row of
// each source query; an incremental one (REFRESH_MODE 1) applies each
// source's change rows after its saved position by unique key and saves
// the position the source reached. A source whose log cannot serve its
// position turns the whole refresh into a complete one, which first reads
// each source's current position (START AT -1) on the connection it then
// reads the rows on: the source's capture holds its table in share mode
// until the connection closes, so the rows and the position agree.
//
// A complete refresh of a table the bulk path serves (fill_serves in
// catalog/table/cata_tab_fill.h) loads the rows into new chains while its
// transaction has logged nothing, so that no amount of rows holds the log,
// and then installs them with the transaction's only changes; other tables
// take their rows one by one, the old rows deleted first. An incremental
// refresh that turns complete rolls its applied changes back before a bulk
// one.
//
// Any failure of any source (no link, a refused query, columns that do not
// fit, the peer gone) rolls the refresh back whole: the snapshot keeps the
// rows and progress it had, and the failure is traced ("REPLI_ERR").
#include <string>
#include <vector>

#include "catalog/mview/cata_snap.h"
#include "catalog/table/cata_tab_fill.h"
#include "catalog/table/cata_tab_open.h"
#include "catalog/table/cata_table.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "runtime/trace.h"
#include "services/repl/repl_bulk.h"
#include "services/repl/repl_run.h"
#include "services/repl/repl_trans.h"
#include "txn/lock/lock.h"
#include "types/type_null.h"

namespace zv::services {

namespace {

using catalog::SnapRun;
using catalog::SnapSource;
using net::LinkResult;

// The link of a source, which must exist.
net::LinkConnPtr source_link(int32_t db, const SnapSource& src) {
    net::LinkConnPtr c = open_dblink(db, src.link.c_str());
    if (!c) rk_throw(LV_ERROR, ERR_DBLINK_NO_EXIST, src.link.c_str());
    return c;
}

// A source's change-row query from position sync.
std::string change_query(const SnapSource& src, int32_t snap_id, const SyncCtl& sync) {
    return src.query + " FOR SNAPSHOT OF " + std::to_string(snap_id) + " AFTER  " +
           std::to_string(sync.last_trans_id) + " START AT " + std::to_string(sync.last_sync_pos);
}

[[noreturn]] void source_failed(const LinkResult& res) {
    rk_throw(LV_ERROR, ERR_DBLINK, res.success ? "the source's columns do not fit the snapshot" : res.error.c_str());
}

// A reply that is a result set whose columns fit t; else the rest of it is
// read and the source fails.
void expect_rows(net::LinkConn* c, const CataTable* t, LinkResult* res, bool incremental) {
    if (res->success && !res->end && check_snap_attr(t, *res, incremental)) return;
    drain_change_rows(net::link_reader(c), res);
    source_failed(*res);
}

// Every source's rows: into the new rows chain when there is one (a bulk
// fill), else into the table emptied first. With positions, each source's
// current position is read first and kept in *srcs; a source without a
// change log keeps {0, 0}.
void refresh_complete(int32_t db, int32_t snap_id, const CataTable* t, std::vector<SnapSource>* srcs,
                      bool positions, uint32_t chain) {
    if (!chain) empty_table_rows(t);
    for (SnapSource& src : *srcs) {
        net::LinkConnPtr c = source_link(db, src);
        LinkResult res;
        if (positions) {
            net::link_execute(c.get(), change_query(src, snap_id, SyncCtl{0, -1}), &res);
            drain_change_rows(net::link_reader(c.get()), &res);
            if (!res.success && res.error_code != CODE_MVLOG_POS_LOST) source_failed(res);
            src.sync = res.success ? SyncCtl{static_cast<int64_t>(res.high_trans_id), static_cast<int64_t>(res.log_pos)}
                                   : SyncCtl{};
        }
        net::link_execute(c.get(), src.query, &res);
        expect_rows(c.get(), t, &res, false);
        if (chain) load_table_data(net::link_reader(c.get()), &res, t, chain);
        else insert_table_data(net::link_reader(c.get()), &res, t);
    }
}

// Every source's changes since its position, applied by idx. False when
// a source's log cannot serve its position: what was applied is left for
// a complete refresh to replace.
bool refresh_incremental(int32_t db, int32_t snap_id, const CataTable* t, const CataIndex* idx,
                         std::vector<SnapSource>* srcs) {
    for (SnapSource& src : *srcs) {
        net::LinkConnPtr c = source_link(db, src);
        LinkResult res;
        net::link_execute(c.get(), change_query(src, snap_id, src.sync), &res);
        if (!res.success && res.error_code == CODE_MVLOG_POS_LOST) return false;
        expect_rows(c.get(), t, &res, true);
        // The capture refuses the position once it has described its
        // columns: the refusal ends the stream.
        ExFrame fr;
        try {
            sync_table_data(net::link_reader(c.get()), &res, t, idx, &src.sync);
        } catch (const RkError& e) {
            if (res.success || res.error_code != CODE_MVLOG_POS_LOST) throw;
            fr.caught(e);
            return false;
        }
    }
    return true;
}

void lock_snapshot(int32_t db, const SnapRun& s) {
    // Refreshes of one snapshot wait for each other.
    lock(uint64_t{static_cast<uint32_t>(db)} << 32 | static_cast<uint32_t>(s.id), LOCK_X, -1);
}

CataTable* open_snap_table(int32_t db, const SnapRun& s, LockType mode) {
    CataTable* t = open_table(db, s.table_id, mode);
    if (!t) rk_throw(LV_ERROR, ERR_ID_TAB_NO_EXIST, s.table_id);
    return t;
}

void save_positions(const SnapRun& s, const std::vector<SnapSource>& srcs) {
    for (size_t i = 0; i < srcs.size(); ++i) catalog::set_snap_source_sync(s.id, i, srcs[i].sync);
}

// The refresh by rows in the caller's transaction; false, with nothing
// done that must stay, when it is (or turned) complete and the bulk path
// serves the table: *positions then tells whether the positions are read.
bool refresh_by_rows(int32_t db, const SnapRun& s, bool* positions) {
    lock_snapshot(db, s);
    CataTable* t = open_snap_table(db, s, LOCK_IX);
    std::vector<SnapSource> srcs = catalog::list_snap_sources(s.id);
    *positions = false;
    if (s.refresh_mode == 1) {
        const CataIndex* idx = get_unique_index(t);
        if (!idx) rk_throw(LV_ERROR, ERR_NO_UNIQUE_KEY, t->tab.name);
        if (refresh_incremental(db, s.id, t, idx, &srcs)) {
            save_positions(s, srcs);
            return true;
        }
        *positions = true;
    }
    if (catalog::fill_serves(t)) return false;
    refresh_complete(db, s.id, t, &srcs, *positions, 0);
    if (*positions) save_positions(s, srcs);
    return true;
}

// A complete refresh in a transaction of its own that stays read-only, so
// holds no log, until the rows are in their new chains (repl_bulk.h).
void refresh_in_bulk(int32_t db, const SnapRun& s, bool positions) {
    std::vector<SnapSource> srcs;
    replace_rows(db, {[&] {
                          lock_snapshot(db, s);
                          CataTable* t = open_snap_table(db, s, LOCK_IX);
                          srcs = catalog::list_snap_sources(s.id);
                          return t;
                      },
                      [&](const CataTable* t, uint32_t chain) {
                          refresh_complete(db, s.id, t, &srcs, positions, chain);
                      },
                      [&] {
                          if (positions) save_positions(s, srcs);
                      }});
}

// The refresh of s: by rows, or in bulk where that serves. The level
// caught (0: none).
int refresh_snapshot(int32_t db, const SnapRun& s) {
    bool done = false, positions = false;
    const int level = ex_run(
        [&] {
            begin_command(false);
            done = refresh_by_rows(db, s, &positions);
            end_command();
            if (done) commit_trans();
            else abort_trans();
        },
        [](int) { abort_trans(); });
    if (level || done) return level;
    return ex_run([&] { refresh_in_bulk(db, s, positions); }, [](int) { abort_trans(); });
}

}  // namespace

void do_snapshot(int32_t db) {
    // START_T is kept in local time, as the statement that set it read it.
    const int64_t now = sys_func_now_us();
    std::vector<SnapRun> snaps;
    in_trans([&] { snaps = catalog::list_snapshots(db); });
    for (const SnapRun& s : snaps) {
        if (s.start_t > now) continue;
        // The next refresh time is written first, in a transaction of its
        // own: a refresh that fails in any way, even one whose error ends
        // the job's run (a transaction too large for the log), waits for
        // its next period as a done one does, instead of running again at
        // every tick of the job.
        in_trans([&] { catalog::set_snapshot_start(db, s.id, next_repli_start(s.start_t, s.period, now)); });
        if (!refresh_snapshot(db, s)) continue;
        reg_sys_trace("REPLI_ERR", "refresh of snapshot (%d) failed: %s", s.id, curr_thd()->err.text);
    }
}

}  // namespace zv::services
