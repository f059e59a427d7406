// The server's life after the process entry: start-up steps in order, the
// 10 ms main loop that keeps the server clock, and the orderly shut-down.
// A start-up step that cannot get what it needs (a folder, the lock, the
// logs, the workers or the work memory the settings ask for) says what
// failed and ends the process with status 3: starting again would not help.
#include "server/boot.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "access/bitmap/bitmap.h"
#include "access/btree/btree.h"
#include "access/fulltext/ftlet.h"
#include "access/rtree/rtree.h"
#include "access/heap/heap.h"
#include "access/iot/iot.h"
#include "access/lob/lob.h"
#include "access/ov/ov.h"
#include "access/table/mview_log.h"
#include "access/space/space_change.h"
#include "access/gstore/gstore.h"
#include "access/gstore/gstore_xlog.h"
#include "access/space/space_xlog.h"
#include "access/store/store.h"
#include "access/store/store_maint.h"
#include "access/store/store_xlog.h"
#include "catalog/auth/auth_audit.h"
#include "catalog/auth/auth_cache.h"
#include "catalog/auth/auth_policy.h"
#include "catalog/auth/auth_sys.h"
#include "catalog/cache/cata_cache.h"
#include "catalog/db/cata_db.h"
#include "catalog/registry/ag_registry.h"
#include "catalog/registry/mt_registry.h"
#include "catalog/registry/op_registry.h"
#include "catalog/dict/cata_sys_open.h"
#include "catalog/dict/cata_systable.h"
#include "catalog/ids/cata_ids.h"
#include "catalog/table/cata_store_free.h"
#include "net/net_internal.h"
#include "net/net_listen.h"
#include "net/net_session.h"
#include "net/net_trust.h"
#include "pl/builtin/pl_bldin_pack.h"
#include "pl/run/pl_exec.h"
#include "runtime/cmd_log.h"
#include "runtime/error.h"
#include "runtime/event_trace.h"
#include "runtime/global_mutex.h"
#include "runtime/mem.h"
#include "runtime/schedule.h"
#include "runtime/setup.h"
#include "runtime/sga.h"
#include "runtime/sys_state.h"
#include "runtime/sysinfo_linux.h"
#include "runtime/task_schedule.h"
#include "runtime/thd.h"
#include "runtime/trace.h"
#include "services/job/job_cata.h"
#include "services/job/job_daem.h"
#include "sql/ddl/ddl_sysview.h"
#include "storage/buffer/buff.h"
#include "storage/buffer/buff_wb.h"
#include "storage/buffer/lbuff.h"
#include "storage/ctl/ctl.h"
#include "storage/file/file_io.h"
#include "storage/file/mount.h"
#include "storage/page/blk.h"
#include "storage/space/space.h"
#include "storage/temp/temp_space.h"
#include "txn/ckpt/ckpt.h"
#include "txn/log/xlog.h"
#include "txn/log/xlog_image.h"
#include "txn/log/xlog_read.h"
#include "txn/log/xlog_replay.h"
#include "txn/lock/glock.h"
#include "txn/lock/lock.h"
#include "txn/recovery/recover.h"
#include "txn/trans/trans.h"
#include "server/upcalls.h"
#include "types/charset/cs_sets.h"
#include "types/str_regexp_pcre.h"
#include "types/type_alias.h"
#include "types/type_conver.h"
#include "types/type_table.h"

namespace zv::server {

void (*g_on_server_running)() = nullptr;

namespace {

std::atomic<bool> g_b_exiting{false};
Thd main_thd;

// Interrupt, terminate and abort: an orderly stop for good.
void on_terminate(int) { signal_exit(3); }

// A start-up failure that will not heal by itself: status 3 keeps the
// watchdog from starting the server again.
[[noreturn]] void stop_boot(const char* what, const char* path) {
    std::printf("%s %s (%s); the server stops.\r\n", what, path, std::strerror(errno));
    sys_exit(3);
}

// The memory manager's allocation limit follows the setting, from start-up
// on and at every change.
void follow_malloc_limit(const SetupVar*) { g_max_malloc_once_mb.store(g_max_malloc_once); }

// The spare chunks of contexts on the system heap (what a request that
// filled megabytes gives back when it ends, kept for the next one) are
// bounded by a quarter of the work-memory limit; with no limit, by a
// quarter of the limit's default.
void follow_spare_limit(const SetupVar*) {
    const int64_t mb = g_max_sga_mem > 0 ? g_max_sga_mem : static_cast<int64_t>(find_setup("max_sga_mem")->def_num);
    set_spare_chunk_limit(static_cast<uint64_t>(mb) * 1048576 / 4);
}

// The interpreter's loop guard follows its setting the same way.
void follow_loop_limit(const SetupVar*) {
    __atomic_store_n(&zv::pl::g_max_loop_num, int64_t{__atomic_load_n(&g_g_max_loop_num, __ATOMIC_RELAXED)},
                     __ATOMIC_RELAXED);
}

// Work-memory blocks (four to a megabyte) for a size in megabytes from the
// configuration, kept within 32 bits.
int32_t sga_blocks(int32_t mb) {
    int64_t blocks = 4 * static_cast<int64_t>(mb);
    return blocks > INT32_MAX ? INT32_MAX : blocks < INT32_MIN ? INT32_MIN : static_cast<int32_t>(blocks);
}

void init_main_thd() {
    init_exit_sem();
    init_thd_mgr();
    init_thd(&main_thd, THD_MAIN, MAIN_THD_CHUNK);
    main_thd.state = 1;
    main_thd.tid = static_cast<uint32_t>(::syscall(SYS_gettid));
    set_curr_thd(&main_thd);
}

// A file that reaches the size limit fails its write instead of ending the
// process. The stop signals, which a watchdog's child starts with blocked,
// are taken from here on.
void init_signals() {
    struct sigaction sa {};
    sa.sa_handler = on_terminate;
    sigemptyset(&sa.sa_mask);
    sigset_t stops;
    sigemptyset(&stops);
    for (int sig : {SIGINT, SIGTERM, SIGABRT}) {
        ::sigaction(sig, &sa, nullptr);
        sigaddset(&stops, sig);
    }
    sigaddset(&stops, SIGQUIT);
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGALRM, SIG_IGN);
    ::signal(SIGXFSZ, SIG_IGN);
    install_fault_handlers();
    sigprocmask(SIG_UNBLOCK, &stops, nullptr);
}

// The working directory, locked before anything is written in it: the lock
// file is never replaced, so the lock holds for the whole life of the
// server, whatever happens to the files around it.
void enter_work_dir(const char* work_dir) {
    if (work_dir && ::chdir(work_dir) != 0) stop_boot("Cannot enter the working directory", work_dir);
    if (lock_file("./zovu.lock") < 0) {
        if (errno == EAGAIN || errno == EACCES) {
            std::printf("Another instance is running.\r\n");
            sys_exit(3);
        }
        stop_boot("Cannot lock the file", "./zovu.lock");
    }
    if (!check_dir("./SETUP")) stop_boot("Cannot create the directory", "./SETUP");
}

// Task workers, task_thd_num of them.
void start_task_workers() {
    int started = init_task_pool();
    if (started < g_task_thd_num) {
        std::printf("Only %d of the %d task workers that task_thd_num asks for could be started; the server stops.\r\n",
                    started, g_task_thd_num);
        sys_exit(3);
    }
}

// Work memory: min_sga_mem megabytes made now, which the machine must have.
void start_work_memory() {
    const uint64_t ram = physical_memory_mb();
    if (ram > 0 && g_min_sga_mem > 0 && static_cast<uint64_t>(g_min_sga_mem) > ram) {
        std::printf("min_sga_mem asks for %d MB of work memory, more than the machine's %llu MB; the server stops.\r\n",
                    g_min_sga_mem, static_cast<unsigned long long>(ram));
        sys_exit(3);
    }
    ExFrame fr;
    try {
        init_sga_mgr(sga_blocks(g_min_sga_mem), sga_blocks(g_max_sga_mem));
    } catch (const RkError& e) {
        fr.caught(e);
        std::printf("The %d MB of work memory that min_sga_mem asks for cannot be allocated; the server stops.\r\n",
                    g_min_sga_mem);
        sys_exit(3);
    }
}

// The logs in ./ZVLOG, which the server cannot run without.
void open_logs() {
    const char* failed = nullptr;
    if (!init_err_mgr("./ZVLOG", &failed)) stop_boot("Cannot open the log", failed);
}

// Blocks are addressed with 15-bit offsets and 8 MB units must hold whole
// blocks: a power of two from 2 KB to 32 KB, or no start at all.
void check_block_size() {
    uint32_t bs = static_cast<uint32_t>(g_data_block_size);
    if (g_data_block_size >= static_cast<int32_t>(BLK_MIN_SIZE) && bs <= BLK_MAX_SIZE && (bs & (bs - 1)) == 0) return;
    std::printf("zovu.ini: data_block_size = %d is not a power of two from 2048 to 32768; the server stops.\r\n",
                g_data_block_size);
    sys_exit(3);
}

// The server's directories: each database path the mount file maps keeps
// its directory (made when missing); the others get their default directory
// and a mapping in the mount file.
void map_server_dirs(const char* install_dir) {
    static const char* const dirs[][2] = {
        {"/ZHOME", "./ZHOME"},      {"/ZVLOG", "./ZVLOG"},      {"/CTLS", "./ZHOME/CTLS"},
        {"/DATA", "./ZHOME/DATA"},  {"/REDO", "./ZHOME/REDO"},  {"/ARCH", "./ZHOME/ARCH"},
        {"/TEMP", "./ZHOME/TEMP"},  {"/BAKS", "./ZHOME/BAKS"},  {"/EXPS", "./ZHOME/EXPS"},
    };
    std::string why;
    if (!load_mount_info(install_dir, &why)) {
        std::printf("Cannot read the mount file %s; the server stops.\r\n", why.c_str());
        sys_exit(3);
    }
    for (const auto& d : dirs) {
        std::string mapped;
        if (find_path_map(d[0], &mapped)) {
            if (!check_dir(mapped.c_str())) stop_boot("Cannot create the directory", mapped.c_str());
        } else {
            if (!check_dir(d[1])) stop_boot("Cannot create the directory", d[1]);
            add_mount(d[0], d[1]);
        }
    }
    if (!check_dir("./VOCAB")) stop_boot("Cannot create the directory", "./VOCAB");
}

// The directories that hold the database's files, each locked through a
// "zovu.lock" in it (never replaced), so that a second server whose mount
// file maps any of them is refused, whatever its working directory.
void lock_db_dirs() {
    for (const char* db : {"/CTLS", "/DATA", "/REDO", "/TEMP"}) {
        std::string dir;
        if (!find_path_map(db, &dir)) continue;
        const std::string lock = dir + (dir.empty() || dir.back() != '/' ? "/" : "") + "zovu.lock";
        if (lock_file(lock.c_str()) >= 0) continue;
        if (errno == EAGAIN || errno == EACCES) {
            std::printf("Another instance is running on %s (%s is locked).\r\n", dir.c_str(), lock.c_str());
            sys_exit(3);
        }
        stop_boot("Cannot lock the file", lock.c_str());
    }
}

void load_aliases(const char* install_dir) {
    std::string why;
    if (load_type_maps(install_dir, &why)) return;
    std::printf("Cannot read the type alias file %s; the server stops.\r\n", why.c_str());
    sys_exit(3);
}

// Reports a storage failure at start-up or shut-down and ends the process:
// at start-up with status 3 (a damaged control file or a full disk does not
// heal by a restart), at shut-down with status 1 (recovery repairs it).
[[noreturn]] void stop_storage(const char* when, int status) {
    std::printf("\r\n%s: %s; the server stops.\r\n", when, main_thd.err.text);
    std::fflush(stdout);
    sys_exit(status);
}

// Each log file must be there, a plain file, and as long as the control
// file records: a cut file would lose the records past its end.
void check_log_files(const std::vector<std::string>& paths, uint64_t size) {
    for (const std::string& p : paths) {
        std::string os;
        struct stat st;
        if (!map_db_path(p.c_str(), &os)) rk_throw(LV_SYSTEM, ERR_DB_FILE, p.c_str(), "the path does not map");
        if (::lstat(os.c_str(), &st) != 0) rk_throw(LV_SYSTEM, ERR_DB_FILE, os.c_str(), std::strerror(errno));
        if (!S_ISREG(st.st_mode)) rk_throw(LV_SYSTEM, ERR_DB_FILE, os.c_str(), "not a plain file");
        if (static_cast<uint64_t>(st.st_size) < size) {
            char why[128];
            std::snprintf(why, sizeof why, "%lld bytes, shorter than the %llu the control file records",
                          static_cast<long long>(st.st_size), static_cast<unsigned long long>(size));
            rk_throw(LV_SYSTEM, ERR_DB_FILE, os.c_str(), why);
        }
    }
}

// The log of an existing database, as its control file records it, opened
// at the roll-forward start.
// False for a first layout cut short before its first checkpoint reached
// the log (the log is closed again then): the control file already says
// the database is open, but nothing was ever logged and no session ever
// ran, so the layout is made again.
bool open_log_of_ctl() {
    uint64_t size = 0;
    XlogOpen how{load_xlog_info(&size), 0, 0, 0, 0};
    check_log_files(how.paths, size);
    bool first_unfinished = false;
    {
        CtlEdit e;
        how.start_pos = how.chkpt_pos = e->chkpt_xpos;
        how.repair_pos = e->repair_xpos;
        how.last_xfn = e->last_xfn;
        first_unfinished = e->state != CTL_CLOSED && e->chkpt_xpos == 0 && e->next_db_id < 2;
    }
    open_redo_log(how);
    if (first_unfinished && !xlog_files_agree(0, false)) {
        close_redo_log(false);
        return false;
    }
    check_xlog_files(how.chkpt_pos, CtlEdit{}->state == CTL_CLOSED);
    return true;
}

const std::vector<std::string> NEW_LOG_PATHS{"/REDO/REDO1.LOG", "/REDO/REDO2.LOG"};

// The two log files of a new database, "REDO1.LOG" and "REDO2.LOG" in the
// log directory, recorded for the control file and opened at position 0.
void create_log() {
    const std::vector<std::string>& paths = NEW_LOG_PATHS;
    const int64_t size = static_cast<int64_t>(g_default_xlog_size) * 1024 * 1024;
    create_redo_log(paths, size);
    set_xlog_info(paths, static_cast<uint64_t>(size));
    open_redo_log(XlogOpen{paths, 0, 0, 0, 0});
}

// The operating-system paths of the files a new database's layout makes,
// besides the control files.
std::vector<std::string> layout_files() {
    std::vector<std::string> out;
    std::vector<std::string> db = basic_space_paths();
    db.insert(db.end(), NEW_LOG_PATHS.begin(), NEW_LOG_PATHS.end());
    for (const std::string& p : db) {
        std::string os;
        if (map_db_path(p.c_str(), &os)) out.push_back(os);
    }
    return out;
}

// No control file was found: a new database is laid out only where none of
// its files exist, so the files of a database whose control files went
// missing (or are mapped elsewhere) are never touched.
void check_no_layout_files(const std::string& ctl_dir) {
    for (const std::string& os : layout_files()) {
        struct stat st;
        if (::lstat(os.c_str(), &st) != 0 && errno == ENOENT) continue;
        std::string why = "exists, but no control file does in " + ctl_dir +
                          "; a new database is not laid out over the files of another";
        rk_throw(LV_SYSTEM, ERR_DB_FILE, os.c_str(), why.c_str());
    }
}

// Removes the files of a layout: one that never finished (the control file
// still says no database exists, and a layout begins only where none of
// these files exist, so every one found is the layout's) or one that failed.
void remove_layout_files() {
    for (const std::string& os : layout_files())
        if (file_unlink(os.c_str()) == 0) file_sync_dir_of(os.c_str());
}

// A new database: the log, the basic tablespaces and the control files
// saying it is open. A layout that fails removes what it made, the control
// files included, so the next start lays it out afresh.
void lay_out_database() {
    try {
        load_trans_id();
        create_log();
        create_basic_tablespaces();
        CtlEdit{}->state = CTL_OPEN;
        save_ctl_all();
    } catch (const RkError&) {
        remove_layout_files();
        remove_ctl();
        throw;
    }
}

// The stores of the system tables. A new system database (its next
// database id still unset) gets the stores of every system table,
// large-object column and built-in index before start-up's checkpoint puts
// them on disk, and only then does the control file count database 1 as
// made: a crash on the way makes the rest at the next start. A later start
// must find every one of them (open_catalog): a lost store is catalog
// damage, never made again empty. The bootstrap is the server's own work:
// it runs as the internal user. True when the stores were made now.
bool make_sys_stores() {
    if (CtlEdit{}->next_db_id >= 2) return false;
    const uint32_t user = main_thd.user_id;
    main_thd.user_id = static_cast<uint32_t>(-1);
    const int made = init_sys_table_gstores();
    main_thd.user_id = user;
    reg_sys_trace("CATALOG", "made %d stores of the system tables", made);
    return true;
}

// The control file, the log and the tablespaces: an existing database is
// opened and, unless the control file records a clean stop, repaired (its
// log rolled forward, its unfinished transactions rolled back), then
// recorded as open (after a clean stop, with a checkpoint to repair from);
// a new one is laid out (log files, the basic tablespaces, both control
// files, recorded as open). Every start then advances the next transaction
// id by 1000, brings the store directory and the global store
// directories in order, cuts the temporary files back to their first size,
// loads the overflow area, makes the stores of a new
// system database and takes a forced checkpoint. A database that cannot be
// opened or repaired stops the start for good (status 3). True when the
// system stores were made now.
bool start_storage() {
    const char* what = "Opening the database failed";
    ExFrame fr;
    try {
        const bool found = ctl_found();
        if (!found) {
            std::string dir = ctl_path(0);
            check_no_layout_files(dir.substr(0, dir.rfind('/')));
        }
        bool opened = false;
        if (load_ctl()) {
            load_trans_id();
            opened = open_log_of_ctl();
        }
        if (opened) {
            const bool stopped_cleanly = CtlEdit{}->state == CTL_CLOSED;
            open_all_tablespace(true, OpenChecks{stopped_cleanly, true});
            if (!stopped_cleanly) {
                what = "Repairing the database failed";
                repair_database();
                what = "Opening the database failed";
            }
            mark_db_open();
            clr_repaired_flags();
        } else {
            if (found) {
                std::printf("The first layout of the database never finished; laying it out again.\r\n");
                remove_layout_files();
                renew_ctl();
            }
            lay_out_database();
        }
        clean_trans();
        advance_trans_id(1000);
        save_ctl();
        start_ckpt_thd();
        // The store directory: dropped stores freed, its chains checked;
        // the global store directories this node holds as a master, less
        // the chains of the last run's temporary tables; then the stores
        // the last run left behind dropped, among them copies their global
        // store no longer records.
        free_droped_stores(true);
        check_stores();
        start_gstores();
        drop_temp_gstores();
        drop_noused_stores(gstore_copy_in_use);
        // The temporary files are back to their first size.
        reset_temp_spaces();
        // The overflow area begins with store 3, which the check made.
        init_ov_mgr();
        const bool made = make_sys_stores();
        forcibly_checkpoint();
        if (made) {
            CtlEdit{}->next_db_id = 2;
            save_ctl();
        }
        return made;
    } catch (const RkError& e) {
        fr.caught(e);
        stop_storage(what, 3);
    }
}

// Every start opens the system tables, after checking the stores of a
// system database made earlier.
void open_catalog(bool made_now) {
    ExFrame fr;
    try {
        if (!made_now) check_sys_table_gstores();
        open_system_tables();
        // Stores whose object a crash left uncommitted or dropped.
        free_unowned_stores();
    } catch (const RkError& e) {
        fr.caught(e);
        stop_storage("Opening the system tables failed", 3);
    }
}

// The system database: made on the first start, and given the installed
// packages it lacks; at every start its built-in users, roles and audit
// settings are cached (as its first lookup does) and each built-in user of
// any database still on its default password is named.
void open_system_database() {
    ExFrame fr;
    try {
        init_system_database();
        // The packages of the built-in routines: any one missing is made.
        install_builtin_packages();
        begin_command(true);
        DBInfo info{};
        if (!get_db_info(1, &info)) rk_throw(LV_SYSTEM, ERR_CATA_DAMAGED, "SYS_DATABASES", "no system database");
        warn_default_passwords(1);
        for (const DbName& d : list_databases())
            if (d.id != 1) warn_default_passwords(d.id, d.name.c_str());
        stop_trans();
    } catch (const RkError& e) {
        fr.caught(e);
        stop_storage("Opening the system database failed", 3);
    }
}

// The built-in views of the system database, made as the internal user on
// a session of its own: the first start makes them all, a later start any
// that is missing.
void open_builtin_views() {
    ExFrame fr;
    Thd* thd = curr_thd();
    const uint32_t saved_user = thd->user_id;
    DBC* s = new_null_conn(nullptr);
    try {
        thd_set_session(thd, s);
        attach_trans(thd, s->trans);
        s->db_id = 1;
        s->user_id = s->schema_id = thd->user_id = static_cast<uint32_t>(INTERNAL_USER_ID);
        make_builtin_views(1);
    } catch (const RkError& e) {
        fr.caught(e);
        stop_storage("Making the built-in views failed", 3);
    }
    end_internal_conn(s);
    mc_free(net_mem, s);
    thd->user_id = saved_user;
}

// The stored jobs of every database, queued in a transaction of their own;
// a catalog that cannot be read stops the start.
void load_all_jobs() {
    std::printf("Load all jobs...");
    std::fflush(stdout);
    init_job_daem();
    ExFrame fr;
    try {
        begin_command(false);
        load_jobs();
        stop_trans();
    } catch (const RkError& e) {
        fr.caught(e);
        stop_storage("Loading the jobs failed", 3);
    }
    start_job_schedule();
    std::printf("ok\r\n");
    std::fflush(stdout);
}

// Shut-down of storage: a forced checkpoint puts every change in the data
// files, then closing the log records the clean stop in the control file.
void stop_storage_service() {
    ExFrame fr;
    try {
        stop_ckpt_thd();
        close_redo_log(true);
    } catch (const RkError& e) {
        fr.caught(e);
        stop_storage("Closing the database failed", 1);
    }
}

// Ticks every 10 ms (every 100 ms while the server has no task) until a
// stop is requested; each tick refreshes the server clock, and the worker
// pools are checked in turn over ten ticks.
[[noreturn]] void main_loop() {
    refresh_sys_clock();
    // Start on a 10 ms boundary of the day; a clock before 1970 has a
    // negative remainder, which must not become a long sleep.
    int64_t ms_of_day = (sys_time_us.load() / 1000) % 86400000;
    ::usleep(static_cast<useconds_t>((ms_of_day % 10 + 10) % 10) * 1000);
    for (uint32_t n = 0;;) {
        if (exit_signal.load()) exit_system(exit_state.load());
        ++n;
        refresh_sys_clock();
        wait_clock_tick(task_pool_busy);
        check_pools(n % 10);
    }
}

}  // namespace

void boot_system(const char* install_dir, const char* work_dir) {
    // The thread list, the main thread's record and the exit semaphore.
    init_main_thd();
    // Signals: stop requests and hardware faults.
    init_signals();
    init_spins();
    // Working directory and its setup directory.
    enter_work_dir(work_dir);
    // The configuration file (held locked for the process's life).
    load_setups(install_dir);
    // The trusted addresses of logins, beside it (written with their
    // default when missing); a file that cannot be read stops the start.
    std::string trust_error;
    if (!load_trust_info(install_dir, &trust_error)) {
        std::printf("%s; the server stops.\r\n", trust_error.c_str());
        sys_exit(3);
    }
    check_block_size();
    refresh_sys_clock();
    // Managers: control file and tablespaces, memory, the log and its
    // checkpoints.
    init_ctl_mgr();
    init_space_mgr();
    init_store_mgr();
    init_gstore_mgr();
    init_redo_mgr();
    init_checkpoint();
    follow_malloc_limit(nullptr);
    set_setup_action("max_malloc_once", follow_malloc_limit);
    follow_loop_limit(nullptr);
    set_setup_action("g_max_loop_num", follow_loop_limit);
    follow_spare_limit(nullptr);
    set_setup_action("max_sga_mem", follow_spare_limit);
    init_mem_mgr();
    // The shared and swap buffer pools and their write-back queue.
    init_buff_mgr(static_cast<uint32_t>(g_data_buff_mem), g_cata_parti_num);
    init_lbuff_mgr(static_cast<uint32_t>(g_swap_buff_mem));
    init_buff_io();
    // Directories, through the mount table; the type aliases.
    map_server_dirs(install_dir);
    lock_db_dirs();
    load_aliases(install_dir);
    // Types: the descriptor table, the built-in operators, functions and
    // aggregates over it, character sets, the conversion matrix, the
    // regular-expression library's memory.
    init_dtype_tab();
    init_buildin_ops();
    init_buildin_mthds();
    init_buildin_aggrs();
    // The catalog cache, sized by catalog_num and cata_parti_num.
    init_catalog_cache();
    // The security caches: 1024 chains of each kind, over cata_parti_num
    // partitions, before any database opens.
    init_auth_mgr(1024 / g_cata_parti_num, 1024 / g_cata_parti_num, 1024 / g_cata_parti_num, g_cata_parti_num);
    init_audit_mgr(1024 / g_cata_parti_num, g_cata_parti_num);
    init_policies_mgr(1024 / g_cata_parti_num, g_cata_parti_num);
    // The GUID node head names the listening port: the default one until
    // the network layer gives the setting.
    init_id_mgr(5138);
    init_charsets();
    init_converts_map();
    bind_upcalls();
    init_regexp();
    // The main thread works in the system database as the system user.
    main_thd.db_id = main_thd.user_id = main_thd.schema_id = 1;
    main_thd.charset = cs_utf8();
    // Locks and transactions; every service thread gets a transaction
    // block when it starts, and the main thread takes one now.
    init_lock_mgr(g_lock_num, 8);
    init_glock_mgr(g_lock_num, 8);
    init_trans_mgr(1024);
    take_own_trans(&main_thd);
    // Sessions: the network memory they come from.
    init_session_mgr();
    // The deadlock check, when configured.
    if (g_dead_lock_chk_delay > 0) make_dlchk_thd();
    // Workers (waiting until the server runs) and work memory.
    start_task_workers();
    start_work_memory();
    // Logs.
    open_logs();
    // The client port, bound before the database is opened: a port that
    // cannot be bound stops the start for good, having changed nothing.
    if (!open_tcp_listen()) sys_exit(3);
    init_event_trace_mgr();
    init_reg_command("./ZVLOG");
    // System maintenance (it waits until the server runs); the buffer
    // threads: memory and dirty-buffer maintainers, the swap-pool
    // maintainer and the writers.
    init_maint_thds();
    make_sys_maint_thd();
    start_buff_thds();
    // The database: replay functions of the log records, what the log asks
    // of the checkpoints, then the control file, the log and the
    // tablespaces.
    init_space_xlog();
    init_store_xlog();
    init_gstore_xlog();
    init_xlog_image();
    init_trans_xlog();
    init_heap_xlog();
    init_btree_xlog();
    init_iot_xlog();
    init_bitmap_xlog();
    init_rtree_xlog();
    init_fulltext_xlog();
    init_ov_xlog();
    init_mview_xlog();
    init_id_xlog();
    init_store_free_xlog();
    init_lob();
    set_xlog_hooks(XlogHooks{request_ckpt, forcibly_checkpoint, get_trans_min_xpos, fail_oldest_trans});
    set_ckpt_ops(CkptOps{save_store_ctls, get_trans_min_xpos, list_active_trans, relog_pending_stores});
    const bool made_sys_stores = start_storage();
    open_catalog(made_sys_stores);
    open_system_database();
    open_builtin_views();
    // Store maintenance: delayed drops and the vacuum of heap stores.
    make_store_maint_thd();
    // Jobs: the stored ones queued, then the scheduler thread, which waits
    // until the server runs.
    load_all_jobs();
    // Running, once every built layer's upcalls are bound.
    check_bound_upcalls();
    set_sys_state(SYS_RUNNING);
    std::printf("All service started.\r\n");
    std::fflush(stdout);
    if (g_on_server_running) g_on_server_running();
    reg_sys_event("SYS_START", "SERVER", "", "starting");
    // Last: the listener, which takes client connections from now on.
    std::printf("Listening at port %d ... \r\n", g_port);
    std::fflush(stdout);
    start_tcp_listen();
    main_loop();
}

void exit_system(int32_t status) {
    if (g_b_exiting.exchange(true)) return;
    std::printf("\r\nSystem is doing cleanup,please wait a moment\r\n");
    std::printf("Stopping services...");
    std::fflush(stdout);
    stop_net_listen();
    stop_job_schedule();
    stop_task_thds();
    close_all_sessions_on_exit();
    stop_maint_thds();
    std::printf("done.\r\n");
    std::printf("Stopping storage service...");
    cleanup_reg_command();
    // The maintainers write every dirty block; the last checkpoint still
    // needs the writers, which stop once the log is closed.
    stop_buff_thds();
    stop_storage_service();
    stop_wb_thds();
    std::printf("done.\r\n");
    std::printf("System terminated.\r\n");
    std::fflush(stdout);
    ::usleep(10000);
    reg_sys_event("SYS_EXIT", "SERVER", "", "exit(%d)", status);
    close_err_mgr();
    sys_exit(status);
}

}  // namespace zv::server
