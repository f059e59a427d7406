// The fetch of gathered row positions shared by the index scans that
// collect every position before the first row (pos_fetch.h).
#include "exec/scan/pos_fetch.h"

#include "exec/eval/expr.h"

namespace zv::exec {

// The cursor stops before the old run is dropped, so its fetch ends while the positions it was
// opened on still exist.
PosRun& restart_pos_run(UIdxScan& cur, char* state, Held<PosRun>*& run) {
    cur.stop(state);
    if (run) run->drop();
    run = Held<PosRun>::make();
    return run->obj;
}

bool open_pos_fetch(UIdxScan& cur, char* state, PosRun& run, SliceHead* h) {
    if (cur.begin_run(state, run.pos, 0, &run.group_last)) return true;
    h->eod = 1;
    return false;
}

bool next_pos_row(UIdxScan& cur, char* state, Held<PosRun>* run, SliceHead* h, const Eval* post_filter) {
    if (!run) return false;
    PosRun& r = run->obj;
    for (;;) {
        if (cur.next(state)) {
            // The cells are set before the filter runs, so a rejected row's cells stay in h only
            // until the next row or the end.
            h->cells = cur.head(state)->cells;
            if (!post_filter || filter_passes(post_filter, state)) return true;
            continue;
        }
        cur.stop(state);
        // With group_last at 4, the next run starts at index 5; once no position is left there,
        // the scan ends.
        if (cur.begin_run(state, r.pos, r.group_last + 1, &r.group_last)) continue;
        h->eod = 1;
        return false;
    }
}

void stop_pos_fetch(UIdxScan& cur, char* state, Held<PosRun>*& run) {
    cur.stop(state);
    if (run) run->drop();
    run = nullptr;
}

}  // namespace zv::exec
