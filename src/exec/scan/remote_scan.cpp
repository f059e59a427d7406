// The remote row lives in a record of the scan's own memory (its cells'
// buffers reused from row to row); the connection in a Held item, so that
// it is given back whether the execution ends well or not.
#include "exec/scan/remote_scan.h"

#include "exec/eval/regs.h"
#include "runtime/error.h"
#include "runtime/upcall.h"

namespace zv::exec {

// This list and the text list share no type: each id from 2 to 30 is in exactly one, 33 is native,
// and 31 and 32 are in neither.
bool link_value_native(int32_t t) {
    return (t >= 2 && t <= 6) || (t >= 8 && t <= 11) || t == 13 || (t >= 15 && t <= 27) || t == 30 || t == 33;
}

bool link_value_as_text(int32_t t) { return t == 7 || t == 12 || t == 14 || t == 28 || t == 29; }

LinkHold::~LinkHold() {
    // use is null when link_open found no link, and then there is nothing to give back.
    if (use) g_net_up.link_done(use, keep);
}

struct RemoteScan::Slice {
    SliceHead h;
    Held<LinkHold>* link;
    Record* row;
    ZVVar* values;  // the bound values of the text
};

RemoteScan::RemoteScan(const RemoteQuery* q, Eval** targets_, int32_t target_count_, Eval* filter_, uint16_t step_,
                       uint8_t side_)
    : TabScan(SCAN_REMOTE, targets_, target_count_, filter_, step_, side_), query(q) {
    reserve_slice(sizeof(Slice));
}

RemoteScan::Slice* RemoteScan::slice(char* state) const { return reinterpret_cast<Slice*>(state + state_off); }

void RemoteScan::init(char* state) { init_slice(state); }

bool RemoteScan::begin(char* state) {
    if (begin_blocked(state)) return true;
    Slice* s = slice(state);
    head(state)->eod = 0;
    // A scan begun again gives back the connection of its last execution before it takes another.
    stop(state);
    // The record and the value array are made at the first begin and serve later ones; with no
    // binds, values stays null.
    if (!s->row) {
        s->row = new_record(curr_mem(), static_cast<int16_t>(query->width));
        if (query->bind_count)
            s->values = static_cast<ZVVar*>(mc_alloc0(curr_mem(), sizeof(ZVVar) * static_cast<uint32_t>(query->bind_count)));
    }
    // The values are computed before a connection is taken, so an expression that raises here
    // leaves none open.
    for (int32_t i = 0; i < query->bind_count; ++i) compute_expr(query->binds[i], &s->values[i], state);
    // The holder exists before the link is opened, so a connection whose query then raises already
    // has an owner to give it back.
    s->link = Held<LinkHold>::make();
    s->link->obj.use = g_net_up.link_open(query->db, query->link);
    if (!s->link->obj.use) rk_throw(LV_ERROR, ERR_DBLINK, "the link no longer exists");
    // Only a negative result means that rows follow; zero or more is an answer without rows and
    // raises.
    if (g_net_up.link_run(s->link->obj.use, query->sql, s->values, query->bind_types, query->bind_count) >= 0)
        rk_throw(LV_ERROR, ERR_DBLINK, "the peer did not answer the query with rows");
    return true;
}

bool RemoteScan::end_rows(char* state) {
    head(state)->eod = 1;
    release_cells(state);
    return false;
}

bool RemoteScan::next(char* state) {
    if (next_ended(state)) return end_rows(state);
    check_cancel(state);
    Slice* s = slice(state);
    if (!s->link) return end_rows(state);
    for (;;) {
        if (!g_net_up.link_fetch(s->link->obj.use, record_cells(s->row), query->width)) {
            // Read to its end: the connection can serve the request again.
            stop(state);
            return end_rows(state);
        }
        // The filter and the targets read the row through these registers, which are set for each
        // row.
        EvalRegs& regs = eval_regs();
        regs.record = s->row;
        regs.srow = nullptr;
        regs.stamp = nullptr;
        if (filter && !filter_passes(filter, state)) continue;
        eval_targets(state);
        return true;
    }
}

void RemoteScan::stop(char* state) {
    Slice* s = slice(state);
    if (!s->link) return;
    // The register is cleared only while it still points at this scan's row; another scan's record
    // is left alone.
    if (eval_regs().record == s->row) eval_regs().record = nullptr;
    Held<LinkHold>* h = s->link;
    // The slice forgets the link first, so a second stop returns at once and a later next ends the
    // rows.
    s->link = nullptr;
    h->drop();
}

void RemoteScan::clean(char* state) {
    stop(state);
    Slice* s = slice(state);
    if (s->row) {
        ZVVar* cells = record_cells(s->row);
        for (int32_t i = 0; i < query->width; ++i) var_release(&cells[i]);
    }
    // values is null when the query has no binds or begin never got as far as making it.
    for (int32_t i = 0; s->values && i < query->bind_count; ++i) var_release(&s->values[i]);
    free_cells(state);
}

}  // namespace zv::exec
