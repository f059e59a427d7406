// Large-object columns: each non-NULL value becomes a handle the row can
// hold. Small values of columns that allow it are kept in the row; others
// are stored as objects in the column's global store for the row's
// partition; a stored object given as a value is copied; bytes still at
// the client are streamed from its session into a new object. Objects a
// row drops are deleted when the transaction commits, so that a rollback
// keeps them.
#include "access/table/table_lob.h"

#include <cstring>

#include "access/lob/lob.h"
#include "access/table/table.h"
#include "access/table/table_int.h"
#include "access/table/table_up.h"
#include "txn/trans/trans.h"
#include "types/type_lob.h"

namespace zv::access {

namespace {

// Bytes streamed from the client are appended in pieces of this size.
constexpr uint32_t CLIENT_PIECE = 65536;

// The global store of a column for the row: one per partition (and
// subpartition) of a partitioned table that is not temporary. A row bound
// for a new place (online) is refused there when its partition is offline,
// before any of its objects is made.
uint32_t lob_gstore(const Table* t, const LobColumn& lc, const Record* rec, bool online) {
    if (t->temp_type || !t->parti_type) return lc.gstores[0];
    return lc.gstores[row_chain_slot(t, rec, online)];
}

// The cell takes a new handle of size bytes, which it owns; its former
// buffer and object are released, its assigned flag kept.
void set_handle(ZVVar* c, Blob* h, uint32_t size) {
    const uint32_t assigned = c->cap & CAP_ASSIGNED;
    var_release(c);
    c->v.ptr = h;
    c->len = VAR_NOTNULL | VAR_PTR | VAR_OBJ | size;
    c->cap = CAP_OWNS_OBJ | assigned;
}

void set_stored(ZVVar* c, LobId id, uint32_t length) {
    auto* h = static_cast<Blob*>(mc_alloc0(curr_mem(), sizeof(Blob)));
    h->kind = LOB_STORED;
    h->length = length;
    h->u.lob_id = id;
    set_handle(c, h, sizeof(Blob));
}

// Streams the bytes the client holds under handle into a new object of g.
void fetch_from_client(ZVVar* c, const Blob* h, uint32_t g) {
    LobCtl ctl{};
    create_lob(ctl, g, nullptr, 0);
    uint8_t ask[9] = {'S'};
    std::memcpy(ask + 1, &h->u.lob_id, 8);
    table_up(g_table_up.session_send)(ask, sizeof ask);
    std::string buf;
    for (;;) {
        uint8_t be[4];
        table_up(g_table_up.session_recv)(be, 4);
        uint32_t n = uint32_t{be[0]} << 24 | uint32_t{be[1]} << 16 | uint32_t{be[2]} << 8 | be[3];
        if (n == 0) break;
        if (n > UINT32_MAX - ctl.length) rk_throw(LV_ERROR, ERR_DATA_LEN);
        while (n > 0) {
            const uint32_t k = n < CLIENT_PIECE ? n : CLIENT_PIECE;
            buf.resize(k);
            table_up(g_table_up.session_recv)(buf.data(), k);
            append_write_lob(ctl, buf.data(), static_cast<int>(k));
            n -= k;
        }
    }
    set_stored(c, ctl.pieces[0], ctl.length);
}

// Puts the value of column lc in store g, or in the row.
void place_value(const LobColumn& lc, ZVVar* c, uint32_t g) {
    if (var_is_null(c) || !lob_handle(c)) {
        if (!var_is_null(c)) rk_throw(LV_ERROR, ERR_DATA_FORMAT, 0);
        const uint32_t assigned = c->cap & CAP_ASSIGNED;
        var_release(c);
        c->v.u64 = 0;
        c->len = sizeof(Blob);
        c->cap = assigned;
        return;
    }
    // The cell's length must cover the handle it claims: an in-row handle
    // is its header and bytes exactly, any other a whole handle.
    const uint32_t cell = var_len(c);
    if (cell < 8) rk_throw(LV_ERROR, ERR_DATA_FORMAT, 0);
    const Blob* h = lob_handle(c);
    if (h->kind == LOB_INLINE ? cell != uint64_t{8} + h->length : cell < sizeof(Blob))
        rk_throw(LV_ERROR, ERR_DATA_FORMAT, 0);
    switch (h->kind) {
        case LOB_POINTER:
        case LOB_OWNED: {
            const uint32_t n = h->length;
            if (n && !h->u.ptr) rk_throw(LV_ERROR, ERR_DATA_FORMAT, 0);
            if (lc.in_row && n < LOB_IN_ROW_LIMIT) {
                auto* in = static_cast<Blob*>(mc_alloc0(curr_mem(), 8 + n));
                in->kind = LOB_INLINE;
                in->length = n;
                if (n) std::memcpy(in->u.bytes, h->u.ptr, n);
                set_handle(c, in, 8 + n);
                return;
            }
            LobCtl ctl{};
            create_lob(ctl, g, h->u.ptr, static_cast<int>(n));
            set_stored(c, ctl.pieces[0], n);
            return;
        }
        case LOB_STORED: {
            const LobId id = copy_lob(g, h->u.lob_id);
            // The copy's handle carries its length, as every stored handle does.
            LobCtl ctl{};
            open_lob(ctl, id, false);
            set_stored(c, id, ctl.length);
            return;
        }
        case LOB_AT_CLIENT: fetch_from_client(c, h, g); return;
        case LOB_INLINE: return;
        default: rk_throw(LV_ERROR, ERR_DATA_FORMAT, 0);
    }
}

// Deletes the stored object of an old cell when the transaction commits.
void drop_at_commit(const ZVVar* c) {
    const Blob* h = lob_handle(c);
    if (!h || h->kind != LOB_STORED) return;
    auto* id = static_cast<LobId*>(mc_alloc(as_ctx(curr_trans()->mem), sizeof(LobId)));
    *id = h->u.lob_id;
    on_trans_commit(delay_del_lob, id);
}

bool piece_key_assigned(const Record* rec, const int32_t* keys, int n) {
    for (int k = 0; k < n; ++k)
        if (keys[k] < rec->count && (record_cells(rec)[keys[k]].cap & CAP_ASSIGNED)) return true;
    return false;
}

// Whether a stored object (not a value kept in the row) is in the cell.
bool holds_stored(const ZVVar* c) {
    const Blob* h = var_is_null(c) ? nullptr : lob_handle(c);
    return h && h->kind == LOB_STORED;
}

}  // namespace

void delay_del_lob(void* arg) { delete_lob(*static_cast<LobId*>(arg)); }

void try_insert_blob(const Table* t, Record* rec) {
    for (int i = 0; i < t->lob_num; ++i) {
        const LobColumn& lc = t->lobs[i];
        if (lc.col >= rec->count) continue;
        place_value(lc, &record_cells(rec)[lc.col], lob_gstore(t, lc, rec, true));
    }
}

void try_update_blob(const Table* t, Record* old, Record* rec) {
    if (t->lob_num == 0) return;
    ZVVar* cells = record_cells(rec);
    bool moves = false;
    uint32_t to = 0;
    if (t->parti_type && !t->temp_type &&
        (piece_key_assigned(rec, t->parti_keys, t->parti_key_num) ||
         piece_key_assigned(rec, t->subparti_keys, t->subparti_key_num))) {
        // The new piece follows from the new values, the unassigned ones
        // being the old row's.
        for (int k = 0; k < rec->count && k < old->count; ++k)
            if (!(cells[k].cap & CAP_ASSIGNED) && var_is_null(&cells[k]))
                var_head_copy(&cells[k], &record_cells(old)[k]);
        to = row_chain_slot(t, rec, true);
        moves = to != row_chain_slot(t, old, false);
    }
    for (int i = 0; i < t->lob_num; ++i) {
        const LobColumn& lc = t->lobs[i];
        if (lc.col >= rec->count) continue;
        ZVVar* c = &cells[lc.col];
        // A row that changes piece takes its stored objects along, copied
        // into the new piece's store: the old piece may be dropped or
        // emptied on its own.
        if (!(c->cap & CAP_ASSIGNED) && !(moves && holds_stored(c))) continue;
        const uint32_t g = moves ? lc.gstores[to] : lob_gstore(t, lc, old, false);
        if (lc.col < old->count) drop_at_commit(&record_cells(old)[lc.col]);
        place_value(lc, c, g);
    }
}

void try_delete_blob(const Table* t, Record* old) {
    for (int i = 0; i < t->lob_num; ++i) {
        const LobColumn& lc = t->lobs[i];
        if (lc.col < old->count) drop_at_commit(&record_cells(old)[lc.col]);
    }
}

}  // namespace zv::access
