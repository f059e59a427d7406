// Unit bitmaps of data and temporary spaces. Unit u is bit u mod 8 of byte
// 16 + (u / 8) mod (S - 16) of bitmap block u / P, P = 8 (S - 16) units a
// block; each block also keeps the units it covers and how many are free,
// and the tablespace mirrors both in its counters.
#include <algorithm>
#include <vector>

#include "runtime/error.h"
#include "runtime/trace.h"
#include "runtime/upcall.h"
#include "storage/page/blk.h"
#include "storage/space/space_blk.h"
#include "storage/space/space_fmt.h"

namespace zv::storage {

namespace {

// Bitmap blocks holding counts: those up to the one of the last unit.
uint32_t counted_bmp_blks(const Tablespace* space) {
    return std::min({space->unit_num / units_per_bmp_blk() + 1, blks_per_unit(), SPACE_BMP_COUNTERS});
}

void set_counter(Tablespace* space, uint32_t b, uint32_t covered, uint32_t free) {
    if (b < SPACE_BMP_COUNTERS) space->bmp[b] = {covered, free};
}

bool bit_set(const uint8_t* page, uint32_t bit) { return page[BMP_BITS + bit / 8] & (1u << (bit % 8)); }

// Clear bits among the first n bits of a bitmap block.
uint32_t clear_bits(const uint8_t* page, uint32_t n) {
    uint32_t c = 0;
    for (uint32_t j = 0; j < n / 8; ++j) c += 8 - static_cast<uint32_t>(__builtin_popcount(page[BMP_BITS + j]));
    for (uint32_t bit = n / 8 * 8; bit < n; ++bit) c += !bit_set(page, bit);
    return c;
}

// A run of units clear bits starting at bit k of byte j, all covered.
bool run_free(uint8_t byte, uint32_t k, uint32_t units) {
    uint32_t mask = ((1u << units) - 1) << k;
    return (byte & mask) == 0;
}

// Reads a bitmap block (made fresh) for a change. At run time (log given)
// the read is checked; at replay a block failing its checksum is one whose
// run-time write a crash tore: false, and the image of it that follows in
// the log restores it.
bool read_bmp(SpaceBlk& blk, const BmpLog* log) {
    if (!log) return blk.read_sound();
    blk.read();
    return true;
}

// Writes a changed bitmap block, its image in the log first at run time.
void save_bmp(SpaceBlk& blk, const BmpLog* log) {
    if (log) log->image(blk.space, blk.blk, blk.page());
    blk.save();
}

void set_bit(uint8_t* page, uint32_t bit) {
    page[BMP_BITS + bit / 8] = static_cast<uint8_t>(page[BMP_BITS + bit / 8] | 1u << (bit % 8));
}

// The units of bitmap block first / per on, as a store run marks them.
struct OwnedUnits {
    uint8_t* page;
    uint32_t first, covered;
};

void mark_owned(void* ctx, uint32_t unit, uint32_t units) {
    const auto* o = static_cast<const OwnedUnits*>(ctx);
    for (uint32_t u = unit; u < unit + units; ++u)
        if (u >= o->first && u < o->first + o->covered) set_bit(o->page, u - o->first);
}

// Rebuilds bitmap block b, which fails its checksum, from the units the
// stores own (and unit 0, which holds the bitmaps): the stores' directory
// is sound once the roll-forward ended.
void rebuild_torn_bmp(Tablespace* space, SpaceBlk& blk, uint32_t covered) {
    if (!g_storage_up.each_store_run) blk.read();
    reg_sys_trace("BmpErr", "Bitmap block %u fails its checksum, rebuilt from the stores.", blk.blk);
    std::fill(blk.buf.begin(), blk.buf.end(), 0);
    OwnedUnits owned{blk.page(), blk.blk * units_per_bmp_blk(), covered};
    if (blk.blk == 0) set_bit(blk.page(), 0);
    g_storage_up.each_store_run(space->id, mark_owned, &owned);
    blk_put32(blk.page(), BMP_COVERED, covered);
    blk_put32(blk.page(), BMP_FREE, clear_bits(blk.page(), covered));
}

void note_owned(void* ctx, uint32_t unit, uint32_t units) {
    auto* owned = static_cast<std::vector<bool>*>(ctx);
    for (uint32_t u = unit; u < unit + units && u < owned->size(); ++u) (*owned)[u] = true;
}

// Which units of the space the stores own (unit 0, the bitmaps, too); empty
// when the stores cannot be listed (no store layer, or a directory block
// that cannot be read): nothing is then known to be unowned.
std::vector<bool> owned_units(Tablespace* space, uint32_t units) {
    std::vector<bool> owned;
    if (!g_storage_up.each_store_run) return owned;
    owned.assign(units, false);
    owned[0] = true;
    ExFrame fr;
    try {
        g_storage_up.each_store_run(space->id, note_owned, &owned);
    } catch (const RkError& e) {
        fr.caught(e);
        owned.clear();
    }
    return owned;
}

// Clears the bits of block b that no store owns: units a crash left taken
// after their bitmap block was logged and before the store record that was
// to own them was. Whether it cleared any.
bool reclaim_unowned(Tablespace* space, uint8_t* page, uint32_t b, uint32_t covered, const std::vector<bool>& owned) {
    bool cleared = false;
    for (uint32_t bit = 0; bit < covered && !owned.empty(); ++bit) {
        const uint32_t u = b * units_per_bmp_blk() + bit;
        if (!bit_set(page, bit) || owned[u]) continue;
        page[BMP_BITS + bit / 8] = static_cast<uint8_t>(page[BMP_BITS + bit / 8] & ~(1u << (bit % 8)));
        reg_sys_trace("BmpErr", "Unit %u of tablespace %u is owned by no store, freed.", u, space->id);
        cleared = true;
    }
    return cleared;
}

}  // namespace

void init_data_tablespace(Tablespace* space, const BmpLog* log) {
    const uint32_t units = count_space_units(space);
    const uint32_t per = units_per_bmp_blk();
    space->free_units = units;
    if (units == 0) return;
    uint32_t remaining = units;
    BlkRun run(space, 0);
    for (uint32_t b = 0; b < blks_per_unit(); ++b) {
        uint32_t covered = std::min(per, remaining);
        remaining -= covered;
        uint8_t* p = run.next();
        blk_put32(p, BMP_COVERED, covered);
        blk_put32(p, BMP_FREE, covered);
        set_counter(space, b, covered, covered);
        if (log) log->init_blk(space, b, covered);
    }
    run.finish();
    // Unit 0 holds the bitmaps themselves.
    SpaceBlk b0(space, 0);
    uint8_t* p = b0.page();
    p[BMP_BITS] = 1;
    uint32_t free = blk_get32(p, BMP_FREE) - 1;
    blk_put32(p, BMP_FREE, free);
    set_counter(space, 0, blk_get32(p, BMP_COVERED), free);
    --space->free_units;
    if (log) {
        uint32_t stamp = blk_get32(p, BLK_STAMP) + 1;
        blk_put32(p, BLK_STAMP, stamp);
        log->set_byte(space, stamp & 0xFFFFFF, free, 0, 1);
    }
    b0.save();
}

void rebuild_space_bitmaps(Tablespace* space, const BmpLog* log) {
    const uint32_t old_units = space->unit_num;
    const uint32_t units = count_space_units(space);
    const uint32_t per = units_per_bmp_blk();
    const uint32_t last = std::min(units / per, blks_per_unit() - 1);
    for (uint32_t b = old_units / per; b <= last; ++b) {
        uint32_t covered = b < units / per ? per : units % per;
        SpaceBlk blk(space, b, true);
        if (!read_bmp(blk, log)) continue;
        uint8_t* p = blk.page();
        int64_t diff = static_cast<int64_t>(covered) - blk_get32(p, BMP_COVERED);
        if (diff == 0) continue;
        uint32_t free = static_cast<uint32_t>(blk_get32(p, BMP_FREE) + diff);
        blk_put32(p, BMP_COVERED, covered);
        blk_put32(p, BMP_FREE, free);
        save_bmp(blk, log);
        set_counter(space, b, covered, free);
        space->free_units = static_cast<uint32_t>(space->free_units + diff);
    }
}

void build_space_ctl(Tablespace* space) {
    count_space_units(space);
    if (space->kind != SPACE_DATA && space->kind != SPACE_TEMP) {
        space->free_units = space->unit_num;
        return;
    }
    space->free_units = 0;
    for (uint32_t b = 0, n = space->unit_num ? counted_bmp_blks(space) : 0; b < n; ++b) {
        SpaceBlk blk(space, b, true);
        if (!blk.read_sound()) {
            set_counter(space, b, 0, 0);
            continue;
        }
        uint32_t covered = blk_get32(blk.page(), BMP_COVERED), free = blk_get32(blk.page(), BMP_FREE);
        set_counter(space, b, covered, free);
        space->free_units += free;
    }
}

void check_space_bitmaps(Tablespace* space) {
    const uint32_t units = count_space_units(space);
    const uint32_t per = units_per_bmp_blk();
    space->free_units = 0;
    if (units == 0) return;
    uint32_t remaining = units;
    const std::vector<bool> owned = owned_units(space, units);
    for (uint32_t b = 0, n = counted_bmp_blks(space); b < n; ++b) {
        uint32_t covered = std::min(per, remaining);
        remaining -= covered;
        SpaceBlk blk(space, b, true);
        bool changed = !blk.read_sound();
        if (changed) rebuild_torn_bmp(space, blk, covered);
        uint8_t* p = blk.page();
        if (reclaim_unowned(space, p, b, std::min(covered, blk_get32(p, BMP_COVERED)), owned)) changed = true;
        if (blk_get32(p, BMP_COVERED) != covered) {
            reg_sys_trace("BmpErr", "Bitmap block %u unitnumber %u error,must be %u.", b, blk_get32(p, BMP_COVERED),
                          covered);
            blk_put32(p, BMP_COVERED, covered);
            changed = true;
        }
        uint32_t free = clear_bits(p, covered);
        if (blk_get32(p, BMP_FREE) != free) {
            reg_sys_trace("BmpErr", "Bitmap block %u free unitnumber %u error,must be %u.", b, blk_get32(p, BMP_FREE),
                          free);
            blk_put32(p, BMP_FREE, free);
            changed = true;
        }
        set_counter(space, b, covered, free);
        space->free_units += free;
        if (changed) blk.save();
    }
}

bool space_unit_in_use(const Tablespace* space, uint32_t unit) {
    if (unit >= space->unit_num) return false;
    // Read as it is on disk, without the space's mutex: the bit of a unit
    // whose blocks are being read does not change under the reader (its
    // store neither comes nor goes meanwhile).
    SpaceBlk blk(space, unit / units_per_bmp_blk(), true);
    if (!blk.read_sound()) return false;
    const uint32_t bit = unit % units_per_bmp_blk();
    return bit < blk_get32(blk.page(), BMP_COVERED) && bit_set(blk.page(), bit);
}

void check_all_spaces() {
    for (uint32_t id = 0; id < MAX_SPACES; ++id) {
        Tablespace* s = get_tablespace(id);
        if (s && (s->kind == SPACE_DATA || s->kind == SPACE_TEMP)) {
            MutexGuard g(&s->mutex);
            check_space_bitmaps(s);
        }
    }
}

bool alloc_space_units(Tablespace* space, uint32_t units, uint32_t* unit, const BmpLog* log) {
    if (units < 1 || units > 8 || space->unit_num == 0) return false;
    const uint32_t per = units_per_bmp_blk();
    for (uint32_t b = 0, n = counted_bmp_blks(space); b < n; ++b) {
        if (space->bmp[b].free <= units) continue;
        SpaceBlk blk(space, b);
        uint8_t* p = blk.page();
        const uint32_t covered = blk_get32(p, BMP_COVERED);
        for (uint32_t j = 0; j * 8 < covered; ++j) {
            uint8_t byte = p[BMP_BITS + j];
            if (8 - static_cast<uint32_t>(__builtin_popcount(byte)) < units) continue;
            for (uint32_t k = 0; k + units <= 8 && j * 8 + k + units <= covered; ++k) {
                if (!run_free(byte, k, units)) continue;
                p[BMP_BITS + j] = static_cast<uint8_t>(byte | ((1u << units) - 1) << k);
                uint32_t free = blk_get32(p, BMP_FREE) - units;
                blk_put32(p, BMP_FREE, free);
                save_bmp(blk, log);
                set_counter(space, b, covered, free);
                space->free_units -= units;
                *unit = per * b + j * 8 + k;
                return true;
            }
        }
    }
    return false;
}

void free_space_units(Tablespace* space, uint32_t unit, uint32_t units, const BmpLog* log) {
    const uint32_t per = units_per_bmp_blk();
    const uint32_t b = unit / per;
    SpaceBlk blk(space, b, true);
    if (!read_bmp(blk, log)) return;
    uint8_t* p = blk.page();
    uint32_t freed = 0;
    for (uint32_t u = unit; u < unit + units; ++u) {
        uint32_t bit = u % per;
        if (!bit_set(p, bit)) continue;
        p[BMP_BITS + bit / 8] = static_cast<uint8_t>(p[BMP_BITS + bit / 8] & ~(1u << (bit % 8)));
        ++freed;
    }
    if (freed == 0) return;
    uint32_t free = blk_get32(p, BMP_FREE) + freed;
    blk_put32(p, BMP_FREE, free);
    save_bmp(blk, log);
    set_counter(space, b, blk_get32(p, BMP_COVERED), free);
    space->free_units += freed;
}

bool mark_space_units(Tablespace* space, uint32_t unit, uint32_t units) {
    const uint32_t per = units_per_bmp_blk();
    const uint32_t b = unit / per;
    if (units < 1 || unit % per + units > per || unit + units > space->unit_num) return false;
    SpaceBlk blk(space, b, true);
    if (!read_bmp(blk, nullptr)) return true;
    uint8_t* p = blk.page();
    for (uint32_t u = unit; u < unit + units; ++u)
        if (bit_set(p, u % per)) return true;
    for (uint32_t u = unit; u < unit + units; ++u) set_bit(p, u % per);
    const uint32_t free = blk_get32(p, BMP_FREE) - units;
    blk_put32(p, BMP_FREE, free);
    blk.save();
    set_counter(space, b, blk_get32(p, BMP_COVERED), free);
    space->free_units -= units;
    return true;
}

DataFile* grow_space_file(Tablespace* space) {
    const bool dir_space = space->kind == SPACE_SYSTEM || space->kind == SPACE_MASTER;
    for (DataFile* f = space->files; f; f = f->next) {
        bool can_grow = dir_space ? f->max_size < 1 || f->max_size > f->size : f->max_size == -1 || f->max_size > f->size;
        if (!can_grow) continue;
        if (append_data_file(f) == 0) return nullptr;
        f->blk_num = static_cast<int32_t>(f->size / blk_size());
        return f;
    }
    return nullptr;
}

}  // namespace zv::storage
