// Control files: the root of a database on disk. Two identical copies,
// "ZOVU1.CTL" and "ZOVU2.CTL" in the control directory (database path
// "/CTLS"), each a 128-byte header of the counters that must survive a
// restart, then the log-file section and the tablespace section.
//
// Durability: a copy is only ever rewritten whole (a new file synced and
// renamed over it, then the directory synced), copy 1 first and copy 2
// only once copy 1 is on disk, so a crash at any moment leaves at least one
// good copy. Header bytes 112-115 hold a CRC-32C of the whole copy (taken
// with bytes 112-127 as zero) and 116-119 its length; a copy whose magic,
// length or checksum is wrong is not used. Loading prefers copy 1, falls
// back to copy 2, and rewrites a bad or missing copy from the good one,
// but only one of the same database: never one whose header names another.
// Bytes 64-71 hold the database's random identity (it seeds every block
// checksum) and 84-87 the block size the database was made with.
//
// Concurrency: ctl_spin serialises every write of the copies and every
// change of g_ctl_var; full saves are serialised among themselves from
// before they read the tablespaces; an owner changes its field under ctl_spin
// (CtlEdit) and calls save_ctl after releasing it. ctl_spin is taken after
// every tablespace mutex is released.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "storage/ns.h"
#include "runtime/guard.h"

namespace zv::storage {

constexpr uint32_t CTL_MAGIC = 0x1E836A;
constexpr uint32_t CTL_HEADER_SIZE = 128;

enum CtlState : uint32_t { CTL_NEW = 0, CTL_OPEN = 1, CTL_CLOSED = 3 };

// The header, as laid out in the files (little-endian).
struct CtlHeader {
    uint32_t magic;
    char banner[22];           // "Zovu SQL Server 7.0.0" and a zero
    uint8_t reserved1[6];
    uint64_t trans_id;         // TRANS_ID: next transaction id
    uint64_t chkpt_xpos;       // CHKPT_XPOS: where roll-forward starts
    uint64_t restore_xpos;     // RESTORE_XPOS
    uint64_t repair_xpos;      // REPAIR_XPOS
    uint64_t db_ident;         // random identity of the database, made with it
    uint32_t last_xfn;         // LAST_XFN: current log file
    uint32_t state;            // CtlState
    uint32_t next_db_id;
    uint32_t blk_size;         // data_block_size the database was made with
    uint64_t rec_id;           // record-id generator
    uint64_t first_t;          // FIRST_T: creation time, seconds since the epoch
    uint64_t last_t;           // LAST_T: last full save
    uint32_t checksum;         // CRC-32C of the copy (bytes 112-127 as zero)
    uint32_t length;           // bytes of the copy
    uint8_t reserved4[8];
};
static_assert(sizeof(CtlHeader) == CTL_HEADER_SIZE);

// The in-memory header.
extern CtlHeader g_ctl_var;
extern pthread_mutex_t ctl_spin;

// A tablespace as the control file lists it.
struct CtlFile {
    std::string path;
    int64_t size;
    int64_t max_size;
    int64_t step;
};
struct CtlSpace {
    uint32_t id;
    uint32_t kind;
    std::vector<CtlFile> files;
};

// Start-up: nothing loaded, no log files known.
void init_ctl_mgr();

// Finds the two copies (creating the control directory, or mapping
// "./ZHOME/CTL" as "/CTLS" when the mount table has no mapping), reads and
// checks them and repairs a bad copy from the good one; when neither exists
// both are created with a new header (state 0). True when a database exists
// (state not 0). Raises ERR_CTL_DAMAGED when copies exist but none is
// usable, ERR_DB_FILE when the two copies name different databases (a
// damaged one by its header's identity; nothing is overwritten either
// way), ERR_CTL_WRITE when a copy cannot be written.
bool load_ctl();
// Whether either copy exists (mapping the control directory as load_ctl
// does): a start that finds none lays out a new database, and only where
// none of its files exist.
bool ctl_found();
// A database made with another data_block_size stops load_ctl with
// ERR_DB_FILE (naming the block size) before anything is written; so does
// a control file that records none. load_ctl also removes the temporary
// files an interrupted rewrite of a copy left, and seeds the block
// checksums with the database's identity.
//
// A layout that never finished (state 0) is begun again: renew_ctl
// rewrites both copies with a new header (a new identity). A layout that
// fails removes both copies with remove_ctl.
void renew_ctl();
void remove_ctl();

// The log files recorded in the control file: 2 paths, or 4 when mirrored;
// empty when none are recorded. *size is the size of each log file.
std::vector<std::string> load_xlog_info(uint64_t* size);
// Records the log files (2 or 4 paths) for the next save_ctl_all.
void set_xlog_info(const std::vector<std::string>& paths, uint64_t size);
// The tablespaces recorded, in file order.
std::vector<CtlSpace> load_space_infos();

// Rewrites both copies with the current header and the sections of the last
// full save. ERR_CTL_WRITE on failure.
void save_ctl();
// Rebuilds the sections from the registered tablespaces (master spaces are
// not listed) and the recorded log files, sets LAST_T and rewrites both
// copies. Does nothing while no log files are recorded. ERR_CTL_WRITE.
void save_ctl_all();
// Test tooling: called by save_ctl_all once it has read the tablespaces,
// before it writes the copies. Null: none.
extern void (*g_ctl_spaces_read_hook)();
// Marks a clean stop (state 3 when a database exists), sets LAST_T and
// saves the header.
void close_ctl();

// The operating-system paths of the two copies (empty before load_ctl).
std::string ctl_path(int copy);

// Changes header fields under ctl_spin: { CtlEdit e; e->trans_id += 1000; }
// then save_ctl() once the edit is gone.
struct CtlEdit {
    MutexGuard guard{&ctl_spin};
    CtlHeader* operator->() { return &g_ctl_var; }
};

}  // namespace zv::storage
