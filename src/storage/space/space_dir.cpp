// Directory blocks of system and master spaces: after an 8-byte block
// header, (S - 8) / size records of 60 (store) or 44 (global store) bytes.
// Formatting writes two fields of each record: its own number (bytes 0-3)
// and its next-link (bytes 8-11), which chains the free records. The
// formatting of a new tablespace by kind, and its upkeep after its files
// change, start here too.
#include "storage/page/blk.h"
#include "storage/space/space_blk.h"
#include "storage/space/space_fmt.h"

namespace {

constexpr uint32_t DIR_HDR = 8;
constexpr uint32_t REC_NEXT = 8;
// The free-chain heads in block 0: record 2's next-link in the system
// space, record 0's in a master space.
constexpr uint32_t SYS_FREE_HEAD = DIR_HDR + 2 * STORE_REC_SIZE + REC_NEXT;
constexpr uint32_t MASTER_FREE_HEAD = DIR_HDR + REC_NEXT;

// Numbering of one directory: record size, and the number of record i.
struct DirShape {
    uint32_t rec_size;
    uint32_t groups;  // M; 0 for the system space (record i is number i)
    uint32_t group;   // g

    uint32_t per_blk() const { return (blk_size() - DIR_HDR) / rec_size; }
    uint32_t number(uint32_t i) const { return groups ? i * groups + group + 1 : i; }
};

DirShape shape_of(const Tablespace* space, uint32_t master_groups) {
    if (space->kind == SPACE_SYSTEM) return {STORE_REC_SIZE, 0, 0};
    uint32_t m = master_groups ? master_groups : 1;
    return {GSTORE_REC_SIZE, m, (space->id - 1) % m};
}

// Formats blocks [from, to) with records numbered on from the first of
// block from; each links to the next and the last to tail. first_linked:
// the index below which records link to nothing (the system space's heads).
void format_dir_blks(Tablespace* space, const DirShape& d, uint32_t from, uint32_t to, uint32_t first_linked,
                     uint32_t tail) {
    const uint32_t per = d.per_blk();
    const uint32_t last = to * per - 1;
    BlkRun run(space, from);
    for (uint32_t b = from; b < to; ++b) {
        uint8_t* p = run.next();
        for (uint32_t r = 0; r < per; ++r) {
            uint32_t i = b * per + r;
            uint8_t* rec = p + DIR_HDR + r * d.rec_size;
            blk_put32(rec, 0, d.number(i));
            if (i >= first_linked) blk_put32(rec, REC_NEXT, i < last ? d.number(i + 1) : tail);
        }
    }
    run.finish();
}

void format_new_dir(Tablespace* space, const DirShape& d, uint32_t first_linked) {
    const uint32_t units = count_space_units(space);
    space->free_units = units;
    format_dir_blks(space, d, 0, units * blks_per_unit(), first_linked, 0);
}

// The new records become the head of the free chain; the last of them
// links to the old head, so records still free are kept (the space grows
// when its chain is empty, but a file can be added at any time).
void reformat_dir(Tablespace* space, const DirShape& d, uint32_t old_units, uint32_t head_at, uint32_t first_linked) {
    if (old_units == 0) {
        format_new_dir(space, d, first_linked);
        return;
    }
    const uint32_t units = count_space_units(space);
    space->free_units = units;
    if (units <= old_units) return;
    const uint32_t from = old_units * blks_per_unit();
    SpaceBlk b0(space, 0);
    format_dir_blks(space, d, from, units * blks_per_unit(), 0, blk_get32(b0.page(), head_at));
    blk_put32(b0.page(), head_at, d.number(from * d.per_blk()));
    b0.save();
}

}  // namespace

void init_system_tablespace(Tablespace* space) { format_new_dir(space, shape_of(space, 0), 2); }

void init_master_tablespace(Tablespace* space, uint32_t master_groups) {
    format_new_dir(space, shape_of(space, master_groups), 0);
}

void reformat_system_space(Tablespace* space, uint32_t old_units) {
    reformat_dir(space, shape_of(space, 0), old_units, SYS_FREE_HEAD, 2);
}

void refromat_master_space(Tablespace* space, uint32_t old_units, uint32_t master_groups) {
    reformat_dir(space, shape_of(space, master_groups), old_units, MASTER_FREE_HEAD, 0);
}

void init_tablespace(Tablespace* space, const BmpLog* log) {
    switch (space->kind) {
    case SPACE_MASTER:
        init_master_tablespace(space, space_master_groups);
        break;
    case SPACE_SYSTEM:
        init_system_tablespace(space);
        break;
    default:
        init_data_tablespace(space, log);
        break;
    }
}

void refresh_space_blocks(Tablespace* space, uint32_t old_units) {
    switch (space->kind) {
    case SPACE_DATA:
    case SPACE_TEMP:
        rebuild_space_bitmaps(space);
        break;
    case SPACE_SYSTEM:
        reformat_system_space(space, old_units);
        break;
    default:
        refromat_master_space(space, old_units, space_master_groups);
        break;
    }
}
