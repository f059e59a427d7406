// Large objects at the object level: creating, opening, reading, writing,
// appending, truncating, deleting and copying objects, and spreading slot
// allocation over the column's global stores. The index of slot positions
// is lob_index.cpp.
#include "access/lob/lob.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "access/gstore/gstore.h"
#include "access/lob/lob_index.h"
#include "access/lob/lob_route.h"
#include "runtime/error.h"

namespace zv::access {

namespace {

// Number of slots an object of len bytes takes (the control record first).
uint32_t pieces_for(uint64_t len) {
    const uint32_t d = lob_slot_data();
    return static_cast<uint32_t>((len + LOB_CTL_SIZE + d - 1) / d);
}

void save_ctl(LobCtl& ctl) {
    if (lob_pos_gstore(ctl.pieces[0]) < 2) rk_throw(LV_ERROR, ERR_INVALID_LOB);
    lob_need_primary(lob_save_ctl_at(lob_pos_gstore(ctl.pieces[0]), &ctl), ERR_INVALID_LOB);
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
void free_nonzero(LobPositions p) {
    p.erase(std::remove(p.begin(), p.end(), uint64_t{0}), p.end());
    free_lob_positions(p.data(), static_cast<int>(p.size()));
}

// Gives back the slots a step took before its control record was saved,
// when the step fails: no saved record names them, so no rollback would.
void give_back_unsaved(LobPositions taken, const LobCtl& cur, const LobCtl& saved) {
    for (uint64_t p : lob_index_slots_beyond(cur, saved)) taken.push_back(p);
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
        LobPositions fresh(want, 0);
        const int got = alloc_lob_blks(lob_pos_gstore(ctl.pieces[0]), fresh.data(), static_cast<int>(want));
        const LobCtl saved = ctl;
        try {
            lob_register_positions(ctl, c, static_cast<uint32_t>(got), fresh.data());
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
    LobPositions pos = lob_fetch_positions(ctl, k, n);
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
    LobPositions pos(n, 0);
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
        if (n > LOB_DIRECT) lob_register_positions(ctl, LOB_DIRECT, n - LOB_DIRECT, pos.data() + LOB_DIRECT);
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
    LobPositions pos = lob_fetch_positions(ctl, k, n, LobReach::peek);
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
    LobPositions gone;
    if (c > keep) {
        gone = lob_fetch_positions(ctl, keep, c - keep);
        const LobPositions zeros(c - keep, 0);
        lob_register_positions(ctl, keep, c - keep, zeros.data());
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
    LobPositions gone = lob_fetch_positions(ctl, 0, ctl.slots, LobReach::peek);
    for (uint64_t p : lob_index_slots_beyond(ctl, LobCtl{})) gone.push_back(p);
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

}  // namespace zv::access
