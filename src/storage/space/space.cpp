// The tablespace registry, unit counting and the mapping of blocks to data
// files for block I/O.
#include "storage/space/space.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "runtime/error.h"
#include "runtime/mem.h"
#include "runtime/setup.h"
#include "runtime/sys_state.h"
#include "runtime/zv_assert.h"
#include "storage/page/blk.h"
#include "storage/page/blk_sum.h"
#include "storage/space/space_fmt.h"

namespace zv::storage {

// Slots here are sparse, indexed by id, so walks up to all_space_num must skip nulls. The data and
// temporary lists below are dense, filled in order of registration.
Tablespace* all_spaces[MAX_SPACES];
uint32_t all_space_num;
Tablespace* sys_space;
Tablespace* data_spaces[MAX_DATA_SPACES];
uint32_t data_space_num;
Tablespace* temp_spaces[MAX_TEMP_SPACES];
uint32_t temp_space_num;
pthread_mutex_t space_cata_spin = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t data_cata_spin = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t temp_cata_spin = PTHREAD_MUTEX_INITIALIZER;

namespace {

MemCtx* space_mem() { return as_ctx(&cata_mem); }

char fold(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool same_name(const char* a, const char* b) {
    if (!g_cata_fold_case) return std::strcmp(a, b) == 0;
    for (; *a && *b; ++a, ++b)
        if (fold(*a) != fold(*b)) return false;
    // Equal only if both names ended together, so a name that is a prefix of the other does not
    // match.
    return *a == *b;
}

// The file holding block blk, and the block's number within it; null when
// blk lies beyond the last file.
DataFile* locate(const Tablespace* space, uint32_t blk, uint32_t* rel) {
    // Each file passed takes its block count off blk, leaving the number relative to the next
    // file. With files of 100 and 50 blocks, block 120 becomes block 20 of the second. When
    // nothing is found, *rel is left untouched.
    for (DataFile* f = space->files; f; f = f->next) {
        uint32_t n = static_cast<uint32_t>(f->blk_num.load());
        if (blk < n) {
            *rel = blk;
            return f;
        }
        blk -= n;
    }
    return nullptr;
}

uint64_t total_blks(const Tablespace* space) {
    // Summed in 64 bits, so that callers can compare it with blk + count without wrapping.
    uint64_t n = 0;
    for (DataFile* f = space->files; f; f = f->next) n += static_cast<uint64_t>(f->blk_num.load());
    return n;
}

// Calls io(file, block in file, offset in buf, block count, checksum kind)
// for each run of blocks that lies in one file and has one checksum kind.
template <class Io>
void for_each_run(const Tablespace* space, uint32_t blk, uint32_t count, BlkIo mode, Io io) {
    // The caller must have checked the range against total_blks first: the result of locate is
    // used below without a null test.
    const uint32_t bpu = blks_per_unit();
    const bool has_bitmaps = space->kind == SPACE_DATA || space->kind == SPACE_TEMP;
    size_t done = 0;
    while (count > 0) {
        uint32_t rel = 0;
        DataFile* f = locate(space, blk, &rel);
        uint32_t n = std::min(count, static_cast<uint32_t>(f->blk_num.load()) - rel);
        // Unit 0 of these spaces holds bitmap blocks and the later units pages, whose checksums
        // lie at different offsets, so a run must stop at the boundary. With 8 KB blocks a unit
        // has 1024 blocks, and 4 blocks from 1022 on become two runs of 2.
        if (mode == BlkIo::checked && has_bitmaps && blk < bpu) n = std::min(n, bpu - blk);
        BlkSum kind = mode == BlkIo::checked ? space_blk_sum(space, blk) : BlkSum::none;
        io(f, rel, done, n, kind);
        blk += n;
        count -= n;
        done += static_cast<size_t>(n) * blk_size();
    }
}

// A depth rather than a flag, so that leaving an inner scope keeps the outer one open. Being per
// thread, it leaves the reads of other threads strict.
thread_local int blank_scopes = 0;

bool all_zero(const uint8_t* blk, uint32_t size) { return blk[0] == 0 && std::memcmp(blk, blk + 1, size - 1) == 0; }

// A page of zeros read from disk: a page never written, or one whose
// content a lost write or a hole took. Only the unit bitmap tells which;
// the roll-forward meets pages that the changes it replays write next.
void check_blank(const Tablespace* space, const DataFile* f, uint32_t blk, uint32_t rel, const uint8_t* page) {
    // The bitmap is consulted only for a page that really is zeros. The error gives the block's
    // number within the file, to match the path beside it.
    if (all_zero(page, blk_size()) && !blank_page_ok(space, blk))
        rk_throw(LV_SYSTEM, ERR_BLK_CHECKSUM, rel, f->path.load());
}

// Empties the registry; caller holds space_cata_spin.
void clear_registry() {
    ZV_ASSERT(mutex_held(&space_cata_spin));
    // Atomic stores, because get_tablespace may load a slot without holding the mutex.
    for (Tablespace*& slot : all_spaces) __atomic_store_n(&slot, nullptr, __ATOMIC_RELEASE);
    std::fill(std::begin(data_spaces), std::end(data_spaces), nullptr);
    std::fill(std::begin(temp_spaces), std::end(temp_spaces), nullptr);
    all_space_num = data_space_num = temp_space_num = 0;
    sys_space = nullptr;
}

}  // namespace

void init_space_mgr() {
    MutexGuard g(&space_cata_spin);
    clear_registry();
    init_data_file_syncs();
}

uint32_t blks_per_unit() { return static_cast<uint32_t>(UNIT_BYTES / blk_size()); }
// One bit per unit, with 16 bytes of the block left out: 8 KB blocks give 8 * 8176 = 65408 units.
uint32_t units_per_bmp_blk() { return 8 * (blk_size() - 16); }

Tablespace* new_tablespace(uint32_t kind, uint32_t id, const char* name) {
    // Built in place in context memory, so free_tablespace has to run the destructor and mc_free
    // instead of delete.
    auto* s = new (mc_alloc0(space_mem(), sizeof(Tablespace))) Tablespace{};
    s->kind = kind;
    s->id = id;
    s->name = mc_strdup(space_mem(), name ? name : "");
    return s;
}

void add_space_file_rec(Tablespace* space, DataFile* file) {
    // Set before the file is linked, so that a walk of the chain never meets it without its block
    // count. A tail shorter than a block is not counted.
    file->blk_num = static_cast<int32_t>(file->size / blk_size());
    DataFile* last = space->files;
    if (!last) {
        space->files = file;
    } else {
        while (last->next) last = last->next;
        last->next = file;
    }
    ++space->file_num;
}

void free_tablespace(Tablespace* space) {
    for (DataFile* f = space->files; f;) {
        // Read before close_data_file frees the record that holds the link.
        DataFile* next = f->next;
        close_data_file(f);
        f = next;
    }
    mc_free(space_mem(), space->name);
    // The record's memory goes back to the context and may become another
    // tablespace's: its mutex ends here, with no history carried over.
    pthread_mutex_destroy(&space->mutex);
    space->~Tablespace();
    mc_free(space_mem(), space);
}

void register_tablespace(Tablespace* space) {
    const bool is_data = space->kind == SPACE_DATA, is_temp = space->kind == SPACE_TEMP;
    {
        MutexGuard g(is_data ? &data_cata_spin : &temp_cata_spin);
        // A full list is refused before the slot below is filled, so this error leaves the
        // registry unchanged. Master and system spaces belong to neither list and pass.
        if ((is_data && data_space_num >= MAX_DATA_SPACES) || (is_temp && temp_space_num >= MAX_TEMP_SPACES))
            rk_throw(LV_ERROR, ERR_CRE_SPACE, space->name);
    }
    {
        MutexGuard g(&space_cata_spin);
        if (space->id >= MAX_SPACES || all_spaces[space->id]) rk_throw(LV_ERROR, ERR_CRE_SPACE, space->name);
        // The release store pairs with the acquire load in get_tablespace: whoever sees the
        // pointer also sees the fields filled in before it. The record must therefore be complete
        // when it is registered.
        __atomic_store_n(&all_spaces[space->id], space, __ATOMIC_RELEASE);
        all_space_num = std::max(all_space_num, space->id + 1);
        if (space->kind == SPACE_SYSTEM) sys_space = space;
    }
    if (is_data) {
        MutexGuard g(&data_cata_spin);
        data_spaces[data_space_num++] = space;
    } else if (is_temp) {
        MutexGuard g(&temp_cata_spin);
        temp_spaces[temp_space_num++] = space;
    }
}

uint32_t next_space_id() {
    MutexGuard g(&space_cata_spin);
    // The id is not reserved: a second call before register_tablespace returns the same one. With
    // no slot left the result is MAX_SPACES, which register_tablespace refuses.
    uint32_t id = all_space_num;
    while (id < MAX_SPACES && all_spaces[id]) ++id;
    return id;
}

Tablespace* find_tablespace(const char* name) {
    MutexGuard g(&space_cata_spin);
    for (uint32_t i = 0; i < all_space_num; ++i) {
        Tablespace* s = all_spaces[i];
        // Spaces opened at start-up have empty names; without the name[0] test a search for an
        // empty name would return one of them.
        if (s && s->name[0] && same_name(s->name, name)) return s;
    }
    return nullptr;
}

uint32_t count_space_units(Tablespace* space) {
    const int64_t bs = blk_size();
    int64_t bytes = 0;
    for (DataFile* f = space->files; f; f = f->next) {
        f->blk_num = static_cast<int32_t>(f->size / bs);
        bytes += f->blk_num * bs;
        // A file that can still grow ends the count, so files after it add no units until it is
        // full. A first file of 64 MB with a maximum of 128 MB gives 8 units, whatever follows it.
        if (f->max_size == -1 || f->size < f->max_size) break;
    }
    // Bytes are summed over the files before dividing, and a remainder below 8 MB is dropped: 100
    // MB gives 12 units.
    space->unit_num = static_cast<uint32_t>(bytes / UNIT_BYTES);
    return space->unit_num;
}

BlkSum space_blk_sum(const Tablespace* space, uint32_t blk) {
    switch (space->kind) {
    case SPACE_DATA:
    case SPACE_TEMP:
        return blk < blks_per_unit() ? BlkSum::bitmap : BlkSum::page;
    default:
        // The two kinds share an offset but differ on zeros: a zero block passes only beyond the
        // first unit.
        return blk < blks_per_unit() ? BlkSum::dir : BlkSum::dir_grown;
    }
}

int read_blk(const Tablespace* space, uint32_t blk, uint8_t* buf, uint32_t bytes, BlkIo io) {
    uint32_t count = bytes / blk_size();
    // The whole range is checked before any file is touched, and a request smaller than one block
    // also returns 0.
    if (count == 0 || static_cast<uint64_t>(blk) + count > total_blks(space)) return 0;
    for_each_run(space, blk, count, io, [&](DataFile* f, uint32_t rel, size_t at, uint32_t n, BlkSum kind) {
        read_df_blocks(f, rel, buf + at, n, kind);
        // for_each_run advances its own copy of blk, so here blk is still the start of the
        // request, and the byte offset at, divided by the block size, leads to this run's first
        // block.
        const uint32_t first = blk + static_cast<uint32_t>(at / blk_size());
        if (kind == BlkSum::page)
            for (uint32_t i = 0; i < n; ++i) check_blank(space, f, first + i, rel + i, buf + at + size_t{i} * blk_size());
    });
    return 1;
}

bool blank_page_ok(const Tablespace* space, uint32_t blk) {
    // The bitmap look-up comes last, so it is skipped inside a scope or during recovery.
    return blank_scopes > 0 || sys_state.load() == SYS_RECOVERING || !space_unit_in_use(space, blk / blks_per_unit());
}

BlankPagesAllowed::BlankPagesAllowed() { ++blank_scopes; }
BlankPagesAllowed::~BlankPagesAllowed() { --blank_scopes; }

void write_blk(const Tablespace* space, uint32_t blk, uint8_t* buf, uint32_t bytes, BlkIo io) {
    uint32_t count = bytes / blk_size();
    // Checked before the first run, so a range that is too long writes nothing at all.
    if (static_cast<uint64_t>(blk) + count > total_blks(space)) rk_throw(LV_ERROR, ERR_EXTEND_FILE);
    for_each_run(space, blk, count, io, [&](DataFile* f, uint32_t rel, size_t at, uint32_t n, BlkSum kind) {
        write_df_blocks(f, rel, buf + at, n, kind);
    });
}

int get_file_off_of_blk(const Tablespace* space, uint32_t blk, int64_t* offset) {
    uint32_t rel = 0;
    DataFile* f = locate(space, blk, &rel);
    if (!f) return -1;
    *offset = static_cast<int64_t>(rel) * blk_size();
    return f->fd;
}

DataFile* get_datafile_of_blk(const Tablespace* space, uint32_t blk, uint32_t* rel) { return locate(space, blk, rel); }

void flush_all_spaces() {
    MutexGuard g(&space_cata_spin);
    // The first sync that fails raises, leaving the files after it unsynced by this call.
    for (uint32_t i = 0; i < all_space_num; ++i)
        if (all_spaces[i])
            for (DataFile* f = all_spaces[i]->files; f; f = f->next) sync_data_file(f);
}

void close_all_space() {
    MutexGuard g(&space_cata_spin);
    // Freed records stay in their slots until clear_registry runs, and get_tablespace takes no
    // lock, so no other thread may still be using tablespaces here.
    for (uint32_t i = 0; i < all_space_num; ++i)
        if (all_spaces[i]) free_tablespace(all_spaces[i]);
    clear_registry();
}

}  // namespace zv::storage
