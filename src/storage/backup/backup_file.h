// Backup and export containers: one file holding a sequence of named
// entries, each a stretch of bytes. There is no file header; an entry is
//   u64 length | 'S' | u32 name length N | name (N bytes) | data
// with integers little-endian and the length counting the whole entry from
// its first byte. The next entry starts where the current one ends. A
// length of 0 marks an entry whose writing never finished, and a byte
// other than 'S' after the length marks the end of the sequence: a walk
// ends at either. An entry whose length or name runs past the end of the
// file, or a header cut short, is damage (ERR_BAK_FILE_ERR), never a
// quiet end.
//
// Every read and write is positioned (no shared file offset) and checked
// whole: a short or failed one raises ERR_BAK_FILE_IO with the path and
// the reason. A BackupFile belongs to one thread; it is closed when its
// holder goes (close_backup_file closes it earlier).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "storage/ns.h"

namespace zv::storage {

// The longest entry name a container may hold, in bytes.
inline constexpr uint32_t BACKUP_NAME_MAX = 4096;
// Bytes of an entry header before its name (length, tag, name length).
inline constexpr uint64_t BACKUP_HEAD_BYTES = 13;

struct BackupFile {
    int fd = -1;
    bool user_fd = false;     // opened through open_user_file (read-only)
    std::string path;         // the database path, for messages
    uint64_t entry_start = 0; // file offset of the current entry's length
    uint64_t entry_len = 0;   // its length as read or written
    uint64_t data_off = 0;    // its data, counted from entry_start
    uint64_t pos = 0;         // read or write position, from entry_start
    bool has_name = false;    // a current entry with a name
    bool writing = false;     // between entry_begin and entry_end
    std::string name;
    BackupFile() = default;
    BackupFile(const BackupFile&) = delete;
    BackupFile& operator=(const BackupFile&) = delete;
    ~BackupFile();
};
using BackupFilePtr = std::unique_ptr<BackupFile>;

// Opens an existing container named by a database path (user_file.h: its
// path errors raise; read_only opens go through open_user_file). Null when
// no file is there; ERR_OPEN_FILE for anything but a regular file.
BackupFilePtr open_backup_file(const char* db_path, bool read_only);
// Makes an empty container at the database path, replacing a file there
// (mode 0600, never through a link). Raises the path errors and
// ERR_CRE_FILE when it cannot be made.
BackupFilePtr create_backup_file(const char* db_path);
void close_backup_file(BackupFile* f);

// Writing: starts an entry at the end of the file and answers its data
// offset; appends bytes to it; ends it, answering its length.
uint64_t entry_begin(BackupFile* f, const std::string& name);
void write_file(BackupFile* f, const void* buf, uint64_t n);
uint64_t entry_end(BackupFile* f);

// Walking: the first or next entry's name, false at the end of the
// sequence (no entry, length 0, no 'S'); the position is then at its data.
bool first_entry(BackupFile* f);
bool next_entry(BackupFile* f);
// Moves to the first entry of that name (ASCII letters without case).
bool to_entry(BackupFile* f, const std::string& name);
// The position to the start of the current entry's data, or to its end
// (false when the entry has length 0).
void to_entry_begin(BackupFile* f);
bool to_entry_end(BackupFile* f);

// Reads from the current entry: n > 0 reads forward up to n bytes, n <= 0
// reads the -n bytes before the position and moves it back over them (no
// further than the data's start). Answers the bytes read.
uint64_t read_file(BackupFile* f, void* buf, int64_t n);

// Removes the first entry of that name and closes the gap; nothing when
// there is none. The current entry is then none.
void delete_entry(BackupFile* f, const std::string& name);

}  // namespace zv::storage
