// The index of an object's slot positions: pieces 0-7 in the control
// record, the others in index slots below it, up to three levels (lob.h).
// Walks that read positions (making missing index slots or not), the
// registration of new positions, and what one version of a control record
// names beyond an earlier one, for its rollback.
#include "access/lob/lob_index.h"

#include <algorithm>

#include "access/lob/lob_route.h"
#include "runtime/error.h"

namespace zv::access {

namespace {

// The entry n of an index slot; per reach made on first use, else 0.
uint64_t entry_of(uint64_t index_slot, uint32_t n, LobReach reach) {
    uint64_t out = 0;
    if (reach == LobReach::peek) {
        lob_need_primary(lob_get_idx_at(lob_pos_gstore(index_slot), index_slot, static_cast<int>(n), &out, 1),
                         ERR_BI_LOST);
        return out;
    }
    lob_need_primary(lob_meta_idx_at(lob_pos_gstore(index_slot), index_slot, static_cast<short>(n), out),
                     ERR_BI_LOST);
    return out;
}

// The index slot that holds the position of piece k (k >= 8) and the entry
// there; 0 when a slot on the way is missing and reach does not make it.
uint64_t leaf_of(LobCtl& ctl, uint32_t k, LobReach reach, uint32_t g, uint32_t* entry) {
    const uint64_t p = lob_idx_entries();
    uint64_t j = k - LOB_DIRECT;
    auto top = [&](uint64_t& slot) {
        if (slot == 0 && reach == LobReach::make) slot = create_lob_meta_blk(g);
        return slot;
    };
    *entry = static_cast<uint32_t>(j % p);
    if (j < p) return top(ctl.idx1);
    j -= p;
    if (j < p * p) {
        const uint64_t l2 = top(ctl.idx2);
        return l2 ? entry_of(l2, static_cast<uint32_t>(j / p), reach) : 0;
    }
    j -= p * p;
    if (j >= p * p * p) rk_throw(LV_ERROR, ERR_LOB_WRITE);
    const uint64_t l3 = top(ctl.idx3);
    if (!l3) return 0;
    const uint64_t l2 = entry_of(l3, static_cast<uint32_t>(j / (p * p)), reach);
    return l2 ? entry_of(l2, static_cast<uint32_t>(j % (p * p) / p), reach) : 0;
}

// The entries of an index slot.
LobPositions index_entries(uint64_t slot) {
    LobPositions e(lob_idx_entries(), 0);
    lob_need_primary(lob_get_idx_at(lob_pos_gstore(slot), slot, 0, e.data(), static_cast<int>(e.size())),
                     ERR_BI_LOST);
    return e;
}

// Appends the non-zero entries of an index slot, and the slot.
void add_index_slot(LobPositions& out, uint64_t slot) {
    for (uint64_t e : index_entries(slot))
        if (e) out.push_back(e);
    out.push_back(slot);
}

}  // namespace

LobPositions lob_fetch_positions(LobCtl& ctl, uint32_t k, uint32_t n, LobReach reach) {
    LobPositions out(n, 0);
    for (uint32_t i = 0; i < n;) {
        const uint32_t piece = k + i;
        if (piece < LOB_DIRECT) {
            out[i++] = ctl.pieces[piece];
            continue;
        }
        uint32_t entry = 0;
        const uint64_t leaf = leaf_of(ctl, piece, reach, 0, &entry);
        const uint32_t cnt = std::min(n - i, lob_idx_entries() - entry);
        if (leaf) {
            const int r = lob_get_idx_at(lob_pos_gstore(leaf), leaf, static_cast<int>(entry), out.data() + i,
                                         static_cast<int>(cnt));
            lob_need_primary(r, ERR_BI_LOST);
        }
        i += cnt;
    }
    return out;
}

void lob_register_positions(LobCtl& ctl, uint32_t k, uint32_t n, const uint64_t* pos) {
    const uint32_t g = lob_pos_gstore(n && pos[0] ? pos[0] : ctl.pieces[0]);
    for (uint32_t i = 0; i < n;) {
        const uint32_t piece = k + i;
        if (piece < LOB_DIRECT) {
            ctl.pieces[piece] = pos[i++];
            continue;
        }
        uint32_t entry = 0;
        const uint64_t leaf = leaf_of(ctl, piece, LobReach::make, g, &entry);
        if (!leaf) rk_throw(LV_ERROR, ERR_LOB_ALLOC);
        const uint32_t cnt = std::min(n - i, lob_idx_entries() - entry);
        lob_need_primary(lob_reg_idx_at(lob_pos_gstore(leaf), leaf, static_cast<int>(entry), pos + i,
                                        static_cast<int>(cnt)),
                         ERR_LOB_ALLOC);
        i += cnt;
    }
}

LobPositions lob_index_slots_beyond(const LobCtl& cur, const LobCtl& old) {
    LobPositions out;
    if (cur.idx1 && cur.idx1 != old.idx1) out.push_back(cur.idx1);
    if (cur.idx2 && cur.idx2 != old.idx2) add_index_slot(out, cur.idx2);
    if (cur.idx3 && cur.idx3 != old.idx3) {
        for (uint64_t l2 : index_entries(cur.idx3))
            if (l2) add_index_slot(out, l2);
        out.push_back(cur.idx3);
    }
    return out;
}

std::vector<uint64_t> lob_grown_positions(const LobCtl& cur, const LobCtl& old) {
    LobCtl walk = cur;
    LobPositions out;
    if (cur.slots > old.slots) out = lob_fetch_positions(walk, old.slots, cur.slots - old.slots, LobReach::peek);
    for (uint64_t p : lob_index_slots_beyond(cur, old)) out.push_back(p);
    out.erase(std::remove(out.begin(), out.end(), uint64_t{0}), out.end());
    return out;
}

}  // namespace zv::access
