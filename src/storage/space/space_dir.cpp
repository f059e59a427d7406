// Directory blocks of system and master spaces: after an 8-byte block
// header, (S - 8) / size records of 60 (store) or 44 (global store) bytes.
// Formatting writes two fields of each record: its own number (bytes 0-3)
// and its next-link (bytes 8-11), which chains the free records. The
// formatting of a new tablespace by kind, and its upkeep after its files
// change, start here too. Block 0 of a directory in use, which holds the
// free-chain head, is changed only through the buffer pool, by the caller.
#include "storage/page/blk.h"
#include "storage/space/space_blk.h"
#include "storage/space/space_fmt.h"

namespace zv::storage {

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

DirShape space_shape(const Tablespace* space) { return shape_of(space, space_master_groups); }

}  // namespace

void init_system_tablespace(Tablespace* space) { format_new_dir(space, shape_of(space, 0), 2); }

void init_master_tablespace(Tablespace* space, uint32_t master_groups) {
    format_new_dir(space, shape_of(space, master_groups), 0);
}

uint32_t dir_free_head_off(const Tablespace* space) {
    return space->kind == SPACE_SYSTEM ? SYS_FREE_HEAD : MASTER_FREE_HEAD;
}

uint32_t format_dir_growth(Tablespace* space, uint32_t from, uint32_t to, uint32_t tail) {
    const DirShape d = space_shape(space);
    format_dir_blks(space, d, from, to, 0, tail);
    return d.number(from * d.per_blk());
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

void refresh_space_blocks(Tablespace* space, uint32_t old_units, const BmpLog* log) {
    switch (space->kind) {
    case SPACE_DATA:
    case SPACE_TEMP:
        rebuild_space_bitmaps(space, log);
        break;
    default:
        // A directory that had no file yet is formatted whole; the new
        // blocks of one that grew are the caller's (format_dir_growth).
        if (old_units == 0) {
            format_new_dir(space, space_shape(space), space->kind == SPACE_SYSTEM ? 2 : 0);
        } else {
            space->free_units = count_space_units(space);
        }
        break;
    }
}

}  // namespace zv::storage
