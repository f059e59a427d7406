// Tablespace and data-file changes: creation, added files, attribute
// changes, renames and growth, each logged and recorded in the control
// files; and the basic tablespaces of a new database.
#include "access/space/space_change.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "access/space/space_xlog.h"
#include "runtime/error.h"
#include "runtime/setup.h"
#include "runtime/sys_state.h"
#include "runtime/trace.h"
#include "runtime/zv_assert.h"
#include "storage/buffer/buff_guard.h"
#include "storage/ctl/ctl.h"
#include "storage/file/file_io.h"
#include "storage/file/file_path.h"
#include "storage/file/mount.h"
#include "storage/page/blk.h"
#include "storage/space/space_fmt.h"
#include "txn/log/xlog.h"
#include "txn/log/xlog_type.h"

namespace zv::access {

namespace {

// Serialises tablespace creation: the name check and the slot it takes.
pthread_mutex_t space_create_spin = PTHREAD_MUTEX_INITIALIZER;

bool path_equal(const char* a, const char* b) {
    return g_cata_fold_case ? ::strcasecmp(a, b) == 0 : std::strcmp(a, b) == 0;
}

// The blocks of a tablespace whose files changed from old_units, around
// the record of the change, which log_change places. The bitmaps of a data
// or temporary space change first, each block's image in the log before
// the block is written: replay meets the images before the record, whose
// replay then finds the counts up to date and reads no block a crash may
// have torn since. A directory changes after the record, as its replay
// needs the files the record makes: for a directory that grew, block 0 is
// held X through the buffer pool and the growth logged over it (with its
// image when none was logged since the checkpoint) and on disk before the
// new blocks are formatted straight to the files, which the replay formats
// again from nothing; then their records become the free chain's head.
template <class LogChange>
void refresh_blocks(Tablespace* s, uint32_t old_units, LogChange log_change) {
    if (s->kind == SPACE_DATA || s->kind == SPACE_TEMP) {
        refresh_space_blocks(s, old_units, &space_bmp_log);
        log_change();
        return;
    }
    log_change();
    refresh_space_blocks(s, old_units, nullptr);
    const uint32_t from = old_units * blks_per_unit(), to = s->unit_num * blks_per_unit();
    if (old_units == 0 || to <= from) return;
    BuffGuard b0(s, 0, BUF_LOCK_X);
    if (!b0.b) rk_throw(LV_ERROR, ERR_EXTEND_FILE);
    const uint32_t off = dir_free_head_off(s);
    const uint32_t old_head = blk_get32(b0.page(), off);
    flush_redo_log(xlog_reg_grow_dir(b0.b, s->id, from, to, old_head));
    blk_put32(b0.page(), off, format_dir_growth(s, from, to, old_head));
}

Tablespace* must_find(const char* name) {
    Tablespace* s = find_tablespace(name);
    if (!s) rk_throw(LV_ERROR, ERR_SPACE_NO_EXIST, name);
    return s;
}

DataFile* last_file(Tablespace* s) {
    DataFile* f = s->files;
    while (f && f->next) f = f->next;
    return f;
}

// The checks of a creation list, before anything is made.
void check_space_files(const char* name, const TFile* files, int count) {
    for (int i = 0; i < count; ++i) {
        const TFile& t = files[i];
        bool growable = t.max_size < 1 || t.max_size > t.size;
        if (growable && i + 1 < count) rk_throw(LV_ERROR, ERR_LAST_FILE, t.path);
        if (t.max_size != -1 && t.size != -1 && t.max_size < t.size) rk_throw(LV_ERROR, ERR_DFILE_MAX_SIZE, t.path);
        check_sql_file_path(t.path);
    }
    if (cre_space_rec_len(name, files, count) > XLOG_REC_MAX) rk_throw(LV_ERROR, ERR_CRE_SPACE, name);
}

void remove_files(const TFile* files, int count) {
    for (int i = 0; i < count; ++i) {
        std::string os;
        if (map_db_path(files[i].path, &os)) file_unlink(os.c_str());
    }
}

// Builds, logs, formats and registers the tablespace over files already
// made. The creation record goes before the records of the formatting, so
// that replay, which meets it first, has the tablespace to apply them to.
// On a failure before it is registered, its records are freed and the
// caller removes the files.
Tablespace* build_space(const char* name, TFile* files, int count, uint32_t kind, uint32_t id) {
    Tablespace* s = new_tablespace(kind, id, name);
    try {
        for (int i = 0; i < count; ++i) {
            DataFile* f = open_data_file(files[i].path, files[i].max_size, files[i].step);
            if (!f) rk_throw(LV_ERROR, ERR_CRE_FILE, files[i].path);
            add_space_file_rec(s, f);
        }
        xlog_reg_cre_space(s, files, count);
        init_tablespace(s, kind == SPACE_DATA ? &space_bmp_log : nullptr);
        register_tablespace(s);
    } catch (const RkError&) {
        free_tablespace(s);
        throw;
    }
    return s;
}

}  // namespace

Tablespace* create_tablespace(const char* name, TFile* files, int count, uint32_t kind, int id) {
    check_space_files(name, files, count);
    MutexGuard g(&space_create_spin);
    if (find_tablespace(name)) rk_throw(LV_ERROR, ERR_SPACE_EXIST, name);
    if (count < 1) rk_throw(LV_ERROR, ERR_CRE_FILE, "");
    const uint32_t slot = id >= 1 ? static_cast<uint32_t>(id) : next_space_id();
    if (slot >= MAX_SPACES || get_tablespace(slot)) rk_throw(LV_ERROR, ERR_CRE_SPACE, name);
    create_data_files(files, count);
    Tablespace* s;
    try {
        s = build_space(name, files, count, kind, slot);
    } catch (const RkError&) {
        remove_files(files, count);
        throw;
    }
    save_ctl_all();
    flush_all_spaces();
    return s;
}

int add_space_file(const char* name, TFile* want) {
    Tablespace* s = must_find(name);
    {
        MutexGuard g(&s->mutex);
        DataFile* last = last_file(s);
        if (last && !(last->max_size >= 1 && last->size >= last->max_size))
            rk_throw(LV_ERROR, ERR_LAST_FILE, last->path.load());
    }
    if (want->step < 1) want->step = static_cast<int64_t>(g_default_step_size) * MB;
    if (want->size < 1) want->size = static_cast<int64_t>(g_default_ini_size) * MB;
    check_sql_file_path(want->path);
    DataFile* f = create_data_file(want->path, want->size, want->max_size, want->step);
    if (!f) {
        if (errno == ENOSPC) rk_throw(LV_ERROR, ERR_DISK_SPACE);
        if (errno == EEXIST) rk_throw(LV_ERROR, ERR_FILE_EXIST, want->path);
        rk_throw(LV_ERROR, ERR_CRE_FILE, want->path);
    }
    {
        MutexGuard g(&s->mutex);
        const uint32_t old_units = s->unit_num;
        add_space_file_rec(s, f);
        refresh_blocks(s, old_units, [&] {
            xlog_reg_dfile(X_CRE_DFILE, s->id, want->path, want->size, want->max_size, want->step);
        });
    }
    save_ctl_all();
    return 1;
}

int chg_space_file_attr(const char* name, const TFile* want) {
    Tablespace* s = must_find(name);
    {
        MutexGuard g(&s->mutex);
        DataFile* f = s->files;
        while (f && !path_equal(f->path, want->path)) f = f->next;
        if (!f) rk_throw(LV_ERROR, ERR_DFILE_NOT_EXIST, name, want->path);
        if (f->next) rk_throw(LV_ERROR, ERR_MODI_FILE_SIZE, want->path);
        const uint32_t old_units = s->unit_num;
        if (!chg_data_file_attr(f, want)) rk_throw(LV_RERAISE, NO_ERR);
        refresh_blocks(s, old_units, [&] {
            xlog_reg_dfile(X_SET_DFILE, s->id, f->path, want->size, want->max_size, want->step);
        });
    }
    save_ctl_all();
    return 1;
}

int rename_space_file(const char* name, const char* old_path, const char* new_path) {
    Tablespace* s = must_find(name);
    check_sql_file_path(new_path);
    {
        MutexGuard g(&s->mutex);
        DataFile* f = nullptr;
        for (DataFile* d = s->files; d; d = d->next) {
            if (path_equal(d->path, new_path)) {
                SetErr(LV_ERROR, ERR_FILE_EXIST, new_path);
                return 0;
            }
            if (!f && path_equal(d->path, old_path)) f = d;
        }
        if (!f) {
            SetErr(LV_ERROR, ERR_DFILE_NOT_EXIST, name, old_path);
            return 0;
        }
        if (!rename_data_file(f, new_path)) {
            if (errno == EEXIST)
                SetErr(LV_ERROR, ERR_FILE_EXIST, new_path);
            else
                SetErr(LV_ERROR, ERR_RENAME_DFILE);
            return 0;
        }
    }
    xlog_reg_rename_dfile(s->id, old_path, new_path);
    save_ctl_all();
    return 1;
}

int append_data_space(Tablespace* space) {
    ZV_ASSERT(mutex_held(&space->mutex));
    const uint32_t old_units = space->unit_num;
    DataFile* f = grow_space_file(space);
    if (!f) return 0;
    refresh_blocks(space, old_units, [&] { xlog_reg_append_file(space->id, f->path, f->size); });
    return 1;
}

int append_sys_space(Tablespace* space) { return append_data_space(space); }

uint32_t take_space_units(Tablespace* space, uint32_t units) {
    ZV_ASSERT(mutex_held(&space->mutex));
    uint32_t unit = 0;
    bool can_grow = true;
    if (space->free_units <= units + 7) can_grow = append_data_space(space) == 1;
    for (;;) {
        if (alloc_space_units(space, units, &unit, &space_bmp_log)) return unit;
        if (!can_grow || !append_data_space(space)) rk_throw(LV_ERROR, ERR_DISK_SPACE);
    }
}

namespace {

struct Basic {
    std::string name, path;
    uint32_t kind;
    int id;
};

std::vector<Basic> basic_spaces() {
    std::vector<Basic> basics;
    for (uint32_t g : space_served_groups) {
        char name[32];
        std::snprintf(name, sizeof name, "GSYS%u", g);
        basics.push_back({name, std::string("/DATA/") + name + ".DBF", SPACE_MASTER, static_cast<int>(g)});
    }
    basics.push_back({"LSYS1", "/DATA/LSYS1.DBF", SPACE_SYSTEM, SYS_SPACE_ID});
    basics.push_back({"DEF_TEMP", "/TEMP/TEMP1.DBF", SPACE_TEMP, TEMP_SPACE_ID});
    basics.push_back({"DATA1", "/DATA/DATA1.DBF", SPACE_DATA, DATA_SPACE_ID});
    return basics;
}

}  // namespace

std::vector<std::string> basic_space_paths() {
    std::vector<std::string> out;
    for (const Basic& b : basic_spaces()) out.push_back(b.path);
    return out;
}

void create_basic_tablespaces() {
    for (const char* dir : {"/DATA", "/TEMP"})
        if (!check_db_dir(dir)) rk_throw(LV_ERROR, ERR_CRE_DIR, dir);
    for (Basic& b : basic_spaces()) {
        switch (check_path(b.path.c_str())) {
        case -1:
            rk_throw(LV_ERROR, ERR_FILE_EXIST, b.path.c_str());
        case -2:
            if (b.kind == SPACE_MASTER) reg_sys_event("INIT_MASTER", "", "", "Create file(%s) failed", b.path.c_str());
            rk_throw(LV_ERROR, ERR_CRE_FILE, b.path.c_str());
        default:
            break;
        }
        TFile file{b.path.c_str(), -1, DF_SIZE_UNIT, DF_SIZE_UNIT};
        create_tablespace(b.name.c_str(), &file, 1, b.kind, b.id);
    }
    set_xlog_info({"/REDO/REDO1.LOG", "/REDO/REDO2.LOG"}, static_cast<uint64_t>(g_default_xlog_size) * MB);
}

}  // namespace zv::access
