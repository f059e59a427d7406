// Opening every tablespace at start-up: the master spaces by their file
// names, the others as the control file lists them.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/error.h"
#include "runtime/setup.h"
#include "storage/ctl/ctl.h"
#include "storage/file/file_io.h"
#include "storage/file/mount.h"
#include "storage/page/blk.h"
#include "storage/page/blk_sum.h"
#include "storage/space/space.h"
#include "storage/space/space_fmt.h"

namespace zv::storage {

uint32_t space_master_groups = 1;
std::vector<uint32_t> space_served_groups = {1};

namespace {

// A data file that cannot be used: names the file (its operating-system
// path when it maps) and the cause.
[[noreturn]] void refuse_file(const char* path, const char* why) {
    std::string os;
    if (!map_db_path(path, &os)) os = path;
    rk_throw(LV_SYSTEM, ERR_DB_FILE, os.c_str(), why);
}

// Why a file of size bytes cannot hold the want bytes it must: empty when it
// can. A shorter file has lost blocks: it stops the start rather than be
// taken, or grown, as it is.
std::string short_file(int64_t size, int64_t want) {
    if (size >= want) return {};
    char why[128];
    std::snprintf(why, sizeof why, "%lld bytes, shorter than the %lld it must hold", static_cast<long long>(size),
                  static_cast<long long>(want));
    return why;
}

// The directory of every group this node is master of: a master whose file
// cannot be opened stops the start when required, as every copy of the
// group's global stores depends on it; one that is too short always does.
void open_master_spaces(std::vector<Tablespace*>* opened, bool required) {
    for (uint32_t g : space_served_groups) {
        if (g < 1 || g > space_master_groups || get_tablespace(g)) continue;
        char path[64];
        std::snprintf(path, sizeof path, "/DATA/GSYS%u.DBF", g);
        DataFile* f = open_data_file(path, -1, DF_SIZE_UNIT);
        if (!f && !required) continue;
        if (!f) refuse_file(path, std::strerror(errno));
        if (std::string why = short_file(f->size, DF_SIZE_UNIT); !why.empty()) {
            close_data_file(f);
            refuse_file(path, why.c_str());
        }
        Tablespace* s = new_tablespace(SPACE_MASTER, g, nullptr);
        add_space_file_rec(s, f);
        opened->push_back(s);
    }
}

// Whether the block is all zeros.
bool all_zero(const uint8_t* blk, uint32_t size) { return blk[0] == 0 && std::memcmp(blk, blk + 1, size - 1) == 0; }

// The blocks of every file of a space that keeps its contents pass their
// checksums, which the database's identity seeds: a file of another
// database (or one damaged where the space keeps its own blocks) is
// refused before anything is written. Stopped cleanly, every block is
// whole: the first block of each file must pass. After a crash a torn
// write may leave a block failing until the roll-forward restores it, but
// never more blocks than the write-back has in flight at once
// (max_aio_queue_length): a file none of whose first blocks that hold
// anything passes, while more of them hold something than that, is not
// this database's. Blocks of zeros hold nothing and tell nothing.
const char* foreign_file(const Tablespace* s, bool stopped_cleanly, DataFile** bad) {
    const uint32_t bs = blk_size();
    const uint32_t in_flight = static_cast<uint32_t>(std::max(g_max_aio_queue_length, 1));
    const uint32_t scan = stopped_cleanly ? 1 : std::max(64u, 2 * in_flight);
    std::vector<uint8_t> buf(static_cast<size_t>(scan) * bs);
    uint32_t at = 0;
    for (DataFile* f = s->files; f; f = f->next) {
        const uint32_t blks = static_cast<uint32_t>(std::min<int64_t>(f->size / bs, scan));
        const size_t bytes = static_cast<size_t>(blks) * bs;
        if (blks > 0 && file_read_at(f->fd, buf.data(), bytes, 0) != static_cast<ssize_t>(bytes)) {
            *bad = f;
            return errno ? std::strerror(errno) : "it cannot be read whole";
        }
        uint32_t held = 0, passed = 0;
        for (uint32_t i = 0; i < blks; ++i) {
            const uint8_t* blk = buf.data() + static_cast<size_t>(i) * bs;
            if (!stopped_cleanly && all_zero(blk, bs)) continue;
            ++held;
            passed += blk_sum_ok(blk, bs, space_blk_sum(s, at + i));
        }
        if (stopped_cleanly && held > passed) {
            *bad = f;
            return "its first block fails its checksum: the file is damaged or belongs to another database";
        }
        if (!stopped_cleanly && passed == 0 && held > in_flight) {
            *bad = f;
            return "none of its first blocks passes its checksum: the file is damaged or belongs to another database";
        }
        at += static_cast<uint32_t>(f->size / bs);
    }
    return nullptr;
}

// Builds one listed tablespace; null when a file cannot be opened and not
// strict.
Tablespace* open_listed(const CtlSpace& e, bool strict) {
    Tablespace* s = new_tablespace(e.kind, e.id, nullptr);
    for (const CtlFile& cf : e.files) {
        DataFile* f = open_data_file(cf.path.c_str(), cf.max_size, cf.step);
        if (!f && errno == ENOENT && e.kind == SPACE_TEMP)
            f = create_data_file(cf.path.c_str(), std::max(cf.size, DF_SIZE_UNIT), cf.max_size, cf.step);
        if (!f) {
            const int err = errno;
            free_tablespace(s);
            if (strict) refuse_file(cf.path.c_str(), std::strerror(err));
            return nullptr;
        }
        // A temporary file keeps no contents: any size will do, and it is
        // cut back to the recorded one once the start no longer needs
        // what the last run left in it.
        if (e.kind == SPACE_TEMP) f->first_size = std::min(f->size.load(), cf.size);
        if (std::string why = short_file(f->size, cf.size); strict && e.kind != SPACE_TEMP && !why.empty()) {
            close_data_file(f);
            free_tablespace(s);
            refuse_file(cf.path.c_str(), why.c_str());
        }
        add_space_file_rec(s, f);
    }
    return s;
}

}  // namespace

void open_all_tablespace(bool strict, OpenChecks checks) {
    std::vector<Tablespace*> opened;
    try {
        open_master_spaces(&opened, checks.masters);
        for (const CtlSpace& e : load_space_infos()) {
            if (e.id >= MAX_SPACES || get_tablespace(e.id)) continue;
            if (Tablespace* s = open_listed(e, strict)) opened.push_back(s);
        }
        for (Tablespace* s : opened) {
            DataFile* bad = nullptr;
            const char* why = s->kind != SPACE_TEMP ? foreign_file(s, checks.stopped_cleanly, &bad) : nullptr;
            if (why) refuse_file(bad->path.load(), why);
        }
    } catch (...) {
        for (Tablespace* s : opened) free_tablespace(s);
        throw;
    }
    for (Tablespace* s : opened) {
        if (s->kind == SPACE_TEMP)
            init_data_tablespace(s);
        else
            build_space_ctl(s);
        register_tablespace(s);
    }
}

}  // namespace zv::storage
