// Data files: raw files of blocks of data_block_size bytes, block k at byte
// k x data_block_size, without a header of their own. A tablespace chains
// one or more of them (space.h). Paths here are database paths, translated
// by the mount table just before each system call; every call goes through
// the file layer (file_io.h).
//
// Files are opened read-write with O_NOATIME, O_NOFOLLOW (a symbolic link
// is refused) and the configured extra flags (g_data_oflags), created with
// mode 0600 and never truncated on open. New
// and grown files are preallocated, so a full disk shows when a file is
// made or grows (ERR_DISK_SPACE), never when a block is written back.
//
// Ownership and locking: a DataFile and its path live in cata_mem and are
// freed only by close_data_file and delete_data_file. Block reads and writes
// may run on any thread at once on the shared descriptor; the operations
// that change a file (grow, rename, attributes) run under the mutex of the
// file's tablespace, and size, blk_num and next are atomic so that block
// I/O on other threads reads them without that mutex.
#pragma once

#include <atomic>
#include <cstdint>

#include "storage/page/blk_sum.h"

namespace zv::storage {

constexpr int64_t MB = 1024 * 1024;
// Files made with a tablespace are sized in whole multiples of eight 8 MB
// allocation units.
constexpr int64_t DF_SIZE_UNIT = 64 * MB;

struct DataFile {
    std::atomic<DataFile*> next;   // next file of the same tablespace
    std::atomic<char*> path;       // database path, owned
    int32_t fd;                    // -1 when closed
    std::atomic<int64_t> size;     // bytes, from the file system after each change
    int64_t max_size;              // largest size it may grow to; -1 no limit
    int64_t step;                  // bytes added each time it grows
    std::atomic<int32_t> blk_num;  // size / data_block_size, kept by the tablespace
    // The size it was made, opened or last resized with, which growth by
    // steps leaves: a temporary space's file is cut back to it at each
    // start, and the control file records it for such a file.
    int64_t first_size;
};

// A data file as the statement layer or the start-up asks for it: a
// negative size or step asks for the default; a max_size of -1 means no
// limit; when altering, 0 leaves a field as it is.
struct TFile {
    const char* path;
    int64_t max_size;
    int64_t size;
    int64_t step;
};

// Normalises each request in place (sizes and steps to multiples of
// 64 MB, at least 64 MB; defaults from default_ini_size and
// default_step_size) and creates every file, preallocated, then closes it.
// Returns the count. On any refusal the files this call made are removed
// first: ERR_FILE_TOO_SMALL, ERR_PATH, ERR_FILE_EXIST, ERR_DB_FILE (a file
// that cannot be made, with the cause), ERR_DISK_SPACE.
int create_data_files(TFile* files, int count);

// Creates a new file (it must not exist) preallocated to size bytes; null
// when it cannot be made (errno set; a file it made is removed again).
DataFile* create_data_file(const char* path, int64_t size, int64_t max_size, int64_t step);
// Opens an existing file; the size comes from the file system. Null when it
// cannot be opened (errno set).
DataFile* open_data_file(const char* path, int64_t max_size, int64_t step);
// Closes the descriptor and frees the record and its path.
void close_data_file(DataFile* file);
// Closes, removes the file from disk and frees the record.
void delete_data_file(DataFile* file);

// Renames on disk (never over an existing file) and reopens under the new
// path. 1 on success; 0 with the file still open under its old path (errno
// EEXIST when the new path is taken).
int rename_data_file(DataFile* file, const char* new_path);
// Shrinks the file to size bytes when larger and forces it to disk.
void truncate_data_file(DataFile* file, int64_t size);
// Changes size (growing only, preallocated), maximum and step; fields of 0
// are left. 1, or 0 with the error recorded (SetErr): ERR_DFILE_SHRINK,
// ERR_DFILE_MAX_BELOW, ERR_DISK_SPACE, ERR_EXTEND_FILE.
int chg_data_file_attr(DataFile* file, const TFile* want);
// Grows the file by one step, bounded by its maximum and the process's
// file-size limit, with the space preallocated and the file forced to disk.
// Returns the bytes added, 0 when the file may not grow. A disk without room
// raises ERR_DISK_SPACE, another failure ERR_EXTEND_FILE, a failed sync of
// the grown file ERR_SYNC_FILE; the file keeps its old size then.
int64_t append_data_file(DataFile* file);
// Preallocates from the current end of the file up to new_size. 0, or -1
// (errno set) with the file cut back to its old size.
int rk_append_file(int fd, int64_t new_size);

// 1 when a data file can be created at path, -1 when a file exists there,
// -2 when the path does not map or nothing can be created there.
int check_path(const char* path);
// Maps a database directory and creates it when missing: 1, or 0 when it
// cannot be made. ERR_PATH when the path does not map.
int check_db_dir(const char* path);

// Reads count blocks from block blk of the file into buf and checks each
// against its checksum of kind. ERR_READ_BLK (I/O error or end of file) and
// ERR_BLK_CHECKSUM, level 29, name the file and block; buf is then not to be
// used.
void read_df_blocks(const DataFile* file, uint32_t blk, uint8_t* buf, uint32_t count, BlkSum kind);
// Sets the checksum of kind in each of count blocks of buf and writes them
// at block blk. ERR_WRITE_BLK (level 29) or ERR_DISK_SPACE on failure.
void write_df_blocks(const DataFile* file, uint32_t blk, uint8_t* buf, uint32_t count, BlkSum kind);
// Forces the file's data to disk; ERR_SYNC_FILE (level 29) on failure.
// A failed sync of a data file in use (here, or when a file grows, shrinks
// or changes size) stops the server (fatal_stop, status 1, the error in
// ERROR.LOG): the writes it covered may be lost while a later sync reports
// success. From then on every such sync fails with ERR_SYNC_FILE without
// syncing, so that no checkpoint completes.
void sync_data_file(const DataFile* file);
// Start-up: forgets a failed sync of an earlier run in the same process
// (init_space_mgr calls it).
void init_data_file_syncs();

}  // namespace zv::storage
