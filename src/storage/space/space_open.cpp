// Opening every tablespace at start-up: the master spaces by their file
// names, the others as the control file lists them.
#include <cstdio>

#include "runtime/error.h"
#include "storage/ctl/ctl.h"
#include "storage/space/space.h"
#include "storage/space/space_fmt.h"

uint32_t space_master_groups = 1;
std::vector<uint32_t> space_served_groups = {1};

namespace {

void open_master_spaces() {
    for (uint32_t g : space_served_groups) {
        if (g < 1 || g > space_master_groups || get_tablespace(g)) continue;
        char path[64];
        std::snprintf(path, sizeof path, "/DATA/GSYS%u.DBF", g);
        DataFile* f = open_data_file(path, -1, DF_SIZE_UNIT);
        if (!f) continue;
        Tablespace* s = new_tablespace(SPACE_MASTER, g, nullptr);
        add_space_file_rec(s, f);
        build_space_ctl(s);
        register_tablespace(s);
    }
}

// Builds one listed tablespace; null when a file cannot be opened and not
// strict.
Tablespace* open_listed(const CtlSpace& e, bool strict) {
    Tablespace* s = new_tablespace(e.kind, e.id, nullptr);
    for (const CtlFile& cf : e.files) {
        DataFile* f = open_data_file(cf.path.c_str(), cf.max_size, cf.step);
        if (!f) {
            free_tablespace(s);
            if (strict) rk_throw(LV_ERROR, ERR_OPEN_FILE, cf.path.c_str());
            return nullptr;
        }
        add_space_file_rec(s, f);
    }
    return s;
}

}  // namespace

void open_all_tablespace(bool strict) {
    open_master_spaces();
    for (const CtlSpace& e : load_space_infos()) {
        if (e.id >= MAX_SPACES || get_tablespace(e.id)) continue;
        Tablespace* s = open_listed(e, strict);
        if (!s) continue;
        if (s->kind == SPACE_TEMP)
            init_data_tablespace(s);
        else
            build_space_ctl(s);
        register_tablespace(s);
    }
}
