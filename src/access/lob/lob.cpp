// Large objects at the object level: the index of slot positions, creating,
// opening, reading, writing, appending, truncating, deleting and copying
// objects, and spreading slot allocation over the column's global stores.
#include "access/lob/lob.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "access/gstore/gstore.h"
#include "access/lob/lob_grow.h"
#include "access/lob/lob_route.h"
#include "runtime/error.h"

namespace {

using Positions = std::vector<uint64_t>;

// Number of slots an object of len bytes takes (the control record first).
uint32_t pieces_for(uint64_t len) {
    const uint32_t d = lob_slot_data();
    return static_cast<uint32_t>((len + LOB_CTL_SIZE + d - 1) / d);
}

// A step whose store has no primary copy cannot go on.
void need_primary(int r, ErrRowOf<> row) {
    if (r == LOB_NO_PRIMARY) rk_throw(LV_ERROR, row);
}

void save_ctl(LobCtl& ctl) {
    if (lob_pos_gstore(ctl.pieces[0]) < 2) rk_throw(LV_ERROR, ERR_INVALID_LOB);
    need_primary(lob_save_ctl_at(lob_pos_gstore(ctl.pieces[0]), &ctl), ERR_INVALID_LOB);
}

// How an index walk treats a missing index slot: fill (a second- or
// third-level entry is made on first use, also when reading), make (the
// top-level slot too, in global store g), peek (nothing is made: 0).
enum class Reach { fill, make, peek };

// The entry n of an index slot; per reach made on first use, else 0.
uint64_t entry_of(uint64_t index_slot, uint32_t n, Reach reach) {
    uint64_t out = 0;
    if (reach == Reach::peek) {
        need_primary(lob_get_idx_at(lob_pos_gstore(index_slot), index_slot, static_cast<int>(n), &out, 1),
                     ERR_BI_LOST);
        return out;
    }
    need_primary(lob_meta_idx_at(lob_pos_gstore(index_slot), index_slot, static_cast<short>(n), out), ERR_BI_LOST);
    return out;
}

// The index slot that holds the position of piece k (k >= 8) and the entry
// there; 0 when a slot on the way is missing and reach does not make it.
uint64_t leaf_of(LobCtl& ctl, uint32_t k, Reach reach, uint32_t g, uint32_t* entry) {
    const uint64_t p = lob_idx_entries();
    uint64_t j = k - LOB_DIRECT;
    auto top = [&](uint64_t& slot) {
        if (slot == 0 && reach == Reach::make) slot = create_lob_meta_blk(g);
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

// The positions of pieces k to k + n - 1 (0 where none is registered).
Positions fetch_positions(LobCtl& ctl, uint32_t k, uint32_t n, Reach reach = Reach::fill) {
    Positions out(n, 0);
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
            need_primary(r, ERR_BI_LOST);
        }
        i += cnt;
    }
    return out;
}

// Registers the positions of pieces k to k + n - 1, taking index slots in
// the global store of the first position as they are needed.
void register_positions(LobCtl& ctl, uint32_t k, uint32_t n, const uint64_t* pos) {
    const uint32_t g = lob_pos_gstore(n && pos[0] ? pos[0] : ctl.pieces[0]);
    for (uint32_t i = 0; i < n;) {
        const uint32_t piece = k + i;
        if (piece < LOB_DIRECT) {
            ctl.pieces[piece] = pos[i++];
            continue;
        }
        uint32_t entry = 0;
        const uint64_t leaf = leaf_of(ctl, piece, Reach::make, g, &entry);
        if (!leaf) rk_throw(LV_ERROR, ERR_LOB_ALLOC);
        const uint32_t cnt = std::min(n - i, lob_idx_entries() - entry);
        need_primary(lob_reg_idx_at(lob_pos_gstore(leaf), leaf, static_cast<int>(entry), pos + i,
                                    static_cast<int>(cnt)),
                     ERR_LOB_ALLOC);
        i += cnt;
    }
}

enum class Move { read, write, rewrite };

// Moves len bytes through n positions (the first may carry an offset), a
// run of positions of one global store per call; the bytes done, which
// fall short at a position of no global store or without a primary copy.
int64_t transfer(const uint64_t* pos, uint32_t n, char* data, int64_t len, Move how) {
    const uint32_t d = lob_slot_data();
    int64_t done = 0;
    for (uint32_t i = 0; i < n && done < len;) {
        const uint32_t g = lob_pos_gstore(pos[i]);
        if (g < 2) break;
        uint32_t j = i;
        while (j < n && lob_pos_gstore(pos[j]) == g) ++j;
        const int64_t room = int64_t{j - i} * d - lob_pos_offset(pos[i]);
        const int want = static_cast<int>(std::min(len - done, room));
        const int got = how == Move::read
                            ? lob_read_at(g, pos + i, static_cast<int>(j - i), data + done, want)
                            : lob_write_at(g, pos + i, static_cast<int>(j - i), data + done, want, how == Move::rewrite);
        if (got == LOB_NO_PRIMARY) break;
        done += got;
        if (got < want) break;
        i = j;
    }
    return done;
}

// Frees the non-zero positions of a list.
void free_nonzero(Positions p) {
    p.erase(std::remove(p.begin(), p.end(), uint64_t{0}), p.end());
    free_lob_positions(p.data(), static_cast<int>(p.size()));
}

// The entries of an index slot.
Positions index_entries(uint64_t slot) {
    Positions e(lob_idx_entries(), 0);
    need_primary(lob_get_idx_at(lob_pos_gstore(slot), slot, 0, e.data(), static_cast<int>(e.size())), ERR_BI_LOST);
    return e;
}

// Appends the non-zero entries of an index slot, and the slot.
void add_index_slot(Positions& out, uint64_t slot) {
    for (uint64_t e : index_entries(slot))
        if (e) out.push_back(e);
    out.push_back(slot);
}

// The index slots of cur whose top-level slot old does not share, with
// the index slots below them: second-level slots and their leaves. Leaves
// made under a top-level slot both share stay linked there, for a later
// growth to use and the deletion to free.
Positions index_slots_beyond(const LobCtl& cur, const LobCtl& old) {
    Positions out;
    if (cur.idx1 && cur.idx1 != old.idx1) out.push_back(cur.idx1);
    if (cur.idx2 && cur.idx2 != old.idx2) add_index_slot(out, cur.idx2);
    if (cur.idx3 && cur.idx3 != old.idx3) {
        for (uint64_t l2 : index_entries(cur.idx3))
            if (l2) add_index_slot(out, l2);
        out.push_back(cur.idx3);
    }
    return out;
}

// Gives back the slots a step took before its control record was saved,
// when the step fails: no saved record names them, so no rollback would.
void give_back_unsaved(Positions taken, const LobCtl& cur, const LobCtl& saved) {
    for (uint64_t p : index_slots_beyond(cur, saved)) taken.push_back(p);
    free_nonzero(std::move(taken));
}

int write_at(LobCtl& ctl, uint32_t offset, const char* data, int len, ErrRowOf<> bad) {
    if (len < 0 || uint64_t{offset} + static_cast<uint64_t>(len) + LOB_CTL_SIZE > UINT32_MAX) rk_throw(LV_ERROR, bad);
    if (lob_pos_gstore(ctl.pieces[0]) < 2) rk_throw(LV_ERROR, ERR_INVALID_LOB);
    if (len == 0) return 0;
    const uint32_t d = lob_slot_data();
    const uint32_t k = (offset + LOB_CTL_SIZE) / d, o = (offset + LOB_CTL_SIZE) % d;
    const uint32_t n = (o + static_cast<uint32_t>(len) + d - 1) / d;
    const uint32_t c = ctl.slots;
    if (k + n > c) {
        const uint32_t want = k + n - c;
        Positions fresh(want, 0);
        const int got = alloc_lob_blks(lob_pos_gstore(ctl.pieces[0]), fresh.data(), static_cast<int>(want));
        const LobCtl saved = ctl;
        try {
            register_positions(ctl, c, static_cast<uint32_t>(got), fresh.data());
        } catch (const RkError&) {
            const LobCtl partial = ctl;
            ctl = saved;
            fresh.resize(static_cast<size_t>(got));
            give_back_unsaved(fresh, partial, saved);
            throw;
        }
        ctl.slots += static_cast<uint32_t>(got);
        // From here the rollback of this save gives the slots back.
        save_ctl(ctl);
        if (static_cast<uint32_t>(got) < want) rk_throw(LV_ERROR, ERR_LOB_ALLOC);
    }
    Positions pos = fetch_positions(ctl, k, n);
    pos[0] |= o;
    const uint32_t r = k >= c ? 0 : std::min(n, c - k);
    const int64_t old_bytes = r ? std::min<int64_t>(len, int64_t{r} * d - o) : 0;
    char* src = const_cast<char*>(data);  // transfers of writes only read it
    if (transfer(pos.data(), r, src, old_bytes, Move::rewrite) != old_bytes ||
        transfer(pos.data() + r, n - r, src + old_bytes, len - old_bytes, Move::write) != len - old_bytes)
        rk_throw(LV_ERROR, ERR_LOB_WRITE);
    return len;
}

LobCtl open_checked(LobId id, bool for_write) {
    LobCtl ctl;
    open_lob(ctl, id, for_write);
    return ctl;
}

}  // namespace

void create_lob(LobCtl& ctl, uint32_t gstore, const char* data, int len) {
    if (len < 0 || static_cast<uint64_t>(len) + LOB_CTL_SIZE > UINT32_MAX) rk_throw(LV_ERROR, ERR_LOB_WRITE);
    const uint32_t n = pieces_for(static_cast<uint64_t>(len));
    Positions pos(n, 0);
    const int got = alloc_lob_blks(gstore, pos.data(), static_cast<int>(n));
    if (static_cast<uint32_t>(got) < n) {
        free_lob_positions(pos.data(), got);
        rk_throw(LV_ERROR, ERR_LOB_ALLOC);
    }
    std::memset(&ctl, 0, sizeof ctl);
    std::copy_n(pos.begin(), std::min<uint32_t>(n, LOB_DIRECT), ctl.pieces);
    ctl.slots = n;
    ctl.length = static_cast<uint32_t>(len);
    // The first slot is written even for an empty object: its control
    // record bytes are zeroed, so the record saved below keeps a before
    // image that names no object, and its rollback frees every slot.
    const uint32_t head = std::min<uint32_t>(static_cast<uint32_t>(len), lob_slot_data() - LOB_CTL_SIZE);
    try {
        std::vector<char> first(LOB_CTL_SIZE + head, '\0');
        if (head) std::memcpy(first.data() + LOB_CTL_SIZE, data, head);
        if (transfer(pos.data(), 1, first.data(), static_cast<int64_t>(first.size()), Move::write) !=
            static_cast<int64_t>(first.size()))
            rk_throw(LV_ERROR, ERR_LOB_WRITE);
        if (n > LOB_DIRECT) register_positions(ctl, LOB_DIRECT, n - LOB_DIRECT, pos.data() + LOB_DIRECT);
    } catch (const RkError&) {
        give_back_unsaved(pos, ctl, LobCtl{});
        throw;
    }
    save_ctl(ctl);
    const int64_t rest = len - static_cast<int64_t>(head);
    if (rest > 0 && transfer(pos.data() + 1, n - 1, const_cast<char*>(data) + head, rest, Move::write) != rest)
        rk_throw(LV_ERROR, ERR_LOB_WRITE);
}

int open_lob(LobCtl& ctl, LobId id, bool for_write) {
    if (lob_pos_gstore(id) < 2 || lob_pos_offset(id) != 0) rk_throw(LV_ERROR, ERR_INVALID_LOB);
    const int r = lob_open_at(lob_pos_gstore(id), id, ctl, for_write);
    if (r == LOB_NO_PRIMARY) {
        std::memset(&ctl, 0, sizeof ctl);
        return 0;
    }
    // A record that does not name its own slot, or with fewer slots than its
    // length needs, is not a live object.
    if (ctl.length != 0 && (ctl.pieces[0] != id || ctl.slots < pieces_for(ctl.length)))
        rk_throw(LV_ERROR, ERR_INVALID_LOB);
    return r;
}

int read_lob(LobCtl& ctl, uint32_t offset, char* buf, int len) {
    if (len <= 0 || offset >= ctl.length) return 0;
    const uint32_t m = std::min<uint32_t>(static_cast<uint32_t>(len), ctl.length - offset);
    const uint32_t d = lob_slot_data();
    const uint64_t at = uint64_t{offset} + LOB_CTL_SIZE;
    const uint32_t k = static_cast<uint32_t>(at / d), o = static_cast<uint32_t>(at % d);
    const uint32_t n = (o + m + d - 1) / d;
    if (k + n > ctl.slots) rk_throw(LV_ERROR, ERR_BI_LOST);
    Positions pos = fetch_positions(ctl, k, n);
    pos[0] |= o;
    if (transfer(pos.data(), n, buf, m, Move::read) != m) rk_throw(LV_ERROR, ERR_BI_LOST);
    return static_cast<int>(m);
}

int read_lob(LobId id, uint32_t offset, char* buf, int len) {
    LobCtl ctl = open_checked(id, false);
    return read_lob(ctl, offset, buf, len);
}

int write_lob(LobCtl& ctl, uint32_t offset, const char* data, int len) {
    return write_at(ctl, offset, data, len, ERR_LOB_WRITE);
}

int write_lob(LobId id, uint32_t offset, const char* data, int len) {
    LobCtl ctl = open_checked(id, true);
    return write_lob(ctl, offset, data, len);
}

int append_write_lob(LobCtl& ctl, const char* data, int len) {
    write_at(ctl, ctl.length, data, len, ERR_INVALID_LOB);
    if (len == 0) return 0;
    ctl.length += static_cast<uint32_t>(len);
    save_ctl(ctl);
    return len;
}

int append_write_lob(LobId id, const char* data, int len) {
    LobCtl ctl = open_checked(id, true);
    return append_write_lob(ctl, data, len);
}

void trunc_lob(LobCtl& ctl, uint32_t new_len) {
    if (new_len >= ctl.length) rk_throw(LV_ERROR, ERR_INVALID_LOB);
    ctl.length = new_len;
    // A store without a primary copy keeps its record as it is.
    lob_save_ctl_at(lob_pos_gstore(ctl.pieces[0]), &ctl);
}

void trunc_lob(LobId id, uint32_t new_len) {
    LobCtl ctl = open_checked(id, true);
    trunc_lob(ctl, new_len);
}

void delay_trunc_lob(LobId id, uint32_t new_len) {
    LobCtl ctl = open_checked(id, true);
    if (new_len > ctl.length || ctl.pieces[0] == 0) rk_throw(LV_ERROR, ERR_INVALID_LOB);
    const uint32_t keep = pieces_for(new_len), c = ctl.slots;
    Positions gone;
    if (c > keep) {
        gone = fetch_positions(ctl, keep, c - keep);
        const Positions zeros(c - keep, 0);
        register_positions(ctl, keep, c - keep, zeros.data());
    }
    ctl.slots = std::min(c, keep);
    ctl.length = new_len;
    // The smaller record is saved before its slots are freed: a rollback
    // then knows they are gone and frees none of them again.
    save_ctl(ctl);
    free_nonzero(std::move(gone));
}

void delete_lob(LobCtl& ctl) {
    if (lob_pos_gstore(ctl.pieces[0]) < 2 || ctl.flag != 0) return;
    Positions gone = fetch_positions(ctl, 0, ctl.slots, Reach::peek);
    for (uint64_t p : index_slots_beyond(ctl, LobCtl{})) gone.push_back(p);
    // The record is marked as no object before its slots are freed: a
    // rollback keeps the mark and frees none of them again, and a second
    // deletion finds no object. A store without a primary copy keeps it.
    ctl.flag = 1;
    lob_save_ctl_at(lob_pos_gstore(ctl.pieces[0]), &ctl);
    free_nonzero(std::move(gone));
}

void delete_lob(LobId id) {
    LobCtl ctl = open_checked(id, true);
    delete_lob(ctl);
}

LobId copy_lob(uint32_t gstore, LobId id) {
    LobCtl src = open_checked(id, false);
    LobCtl dst;
    create_lob(dst, gstore, nullptr, 0);
    std::vector<char> buf(65536);
    for (uint32_t off = 0;;) {
        const int r = read_lob(src, off, buf.data(), static_cast<int>(buf.size()));
        if (r == 0) break;
        append_write_lob(dst, buf.data(), r);
        off += static_cast<uint32_t>(r);
    }
    return dst.pieces[0];
}

std::vector<uint64_t> lob_grown_positions(const LobCtl& cur, const LobCtl& old) {
    LobCtl walk = cur;
    Positions out;
    if (cur.slots > old.slots) out = fetch_positions(walk, old.slots, cur.slots - old.slots, Reach::peek);
    for (uint64_t p : index_slots_beyond(cur, old)) out.push_back(p);
    out.erase(std::remove(out.begin(), out.end(), uint64_t{0}), out.end());
    return out;
}

int alloc_lob_blks(uint32_t gstore, uint64_t* positions, int n) {
    thread_local std::minstd_rand rng{std::random_device{}()};
    int got = 0;
    auto ask = [&](uint32_t g) {
        int more = 0;
        if (lob_alloc_at(g, positions + got, n - got, more) == 0) got += more;
    };
    try {
        // One time in ten the whole chain is searched for freed slots.
        if (rng() % 100 <= 9) {
            for (uint32_t g = gstore; g != 0 && got < n;) {
                ask(g);
                g = get_next_gstore(g, nullptr);
                if (g == gstore) break;
            }
        }
        // A new store that gives nothing (its copy not yet primary) is asked
        // again; the chain does not grow without end.
        for (int barren = 0; got < n;) {
            GStore last{};
            const uint32_t g = get_last_gstore(gstore, &last);
            const int before = got;
            ask(g);
            if (got == n) break;
            GStore head{};
            if (!get_gstore(gstore, &head)) rk_throw(LV_ERROR, ERR_LOB_ALLOC);
            GStore added{};
            ask(append_gstore(gsto_is_head(head) ? gstore : head.head_no, g, &added));
            barren = got == before ? barren + 1 : 0;
            if (barren > 3) rk_throw(LV_ERROR, ERR_LOB_ALLOC);
        }
    } catch (const RkError&) {
        // What was taken before the failure goes back: nobody names it.
        free_lob_positions(positions, got);
        throw;
    }
    return got;
}

uint64_t create_lob_meta_blk(uint32_t gstore) {
    uint64_t pos = 0;
    if (alloc_lob_blks(gstore, &pos, 1) < 1) rk_throw(LV_ERROR, ERR_LOB_ALLOC);
    if (lob_init_meta_at(lob_pos_gstore(pos), pos) == LOB_NO_PRIMARY) return 0;
    return pos;
}
