// The mount table: database paths ("/DATA", the paths SQL, the control file
// and the catalog use) mapped to directories of the operating system, read
// from "mount.ini" in the setup directory. Every file the server opens by a
// database path is translated here just before the system call.
//
// Thread safety: every function may be called from any thread. The table is
// read under a shared lock and rebuilt (load_mount_info, get_dirs) or grown
// (add_mount) under an exclusive one, so a translation never sees a table
// being freed.
#pragma once

#include <string>
#include <vector>

#include "storage/ns.h"

namespace zv::storage {

// One mapping, or one item of a directory listing.
struct MountEntry {
    std::string db_path;
    std::string os_path;
    bool is_dir;
};

// Longest token of the mount file.
constexpr size_t MOUNT_TOKEN_MAX = 270;

// (Re)loads the table from prog_dir + "/../SETUP/mount.ini", or from the
// file named before, or from "../SETUP/mount.ini" when neither is known. A
// missing file is created empty and the table kept. False, with the reason
// in *why, when the file cannot be read, holds a token longer than
// MOUNT_TOKEN_MAX or a line that is not one database path and one
// directory (named by its number); the table is kept then.
bool load_mount_info(const char* prog_dir, std::string* why);

// The operating-system directory mounted at exactly db_path (bytes and case
// compared), into *os_path; false when there is none.
bool find_path_map(const char* db_path, std::string* os_path);

// Translates a database path: the first mapping whose database path is a
// prefix of it (ASCII letters compared without case) where the rest is
// empty or begins with '/' gives its directory followed by the rest.
// False when no mapping matches.
bool map_db_path(const char* db_path, std::string* os_path);
// The same, as a new text in the calling thread's current memory context;
// null when no mapping matches.
char* db_path_to_os_path(const char* db_path);
// The reverse translation: the first mapping whose directory is a prefix of
// os_path where the rest is empty or begins with '/' or '\\'; null when none.
char* os_path_to_db_path(const char* os_path);

// Adds a mapping to the table and appends it to the mount file (CR LF, the
// database path, six blanks, the directory). Does nothing before a mount
// file is known; when the file cannot be written the mapping lives in
// memory only.
void add_mount(const char* db_path, const char* os_path);

// Lists a database directory: "/" lists the mappings; another path is
// normalised (a final '/' or "." dropped, ".." taken back one level) and its
// operating-system directory listed, each item with its database path (empty
// when it has none), directory and is-directory flag. Reloads the table from
// the mount file first. False when the path does not begin with '/', climbs
// above the root, has no mapping or cannot be listed.
bool get_dirs(const char* db_path, std::vector<MountEntry>* out);

// The mappings in order (for listings and tests).
std::vector<MountEntry> mount_entries();

// The path with every link and "." or ".." resolved; empty when it does
// not exist.
std::string real_os_path(const std::string& path);
// An operating-system path confined to the mounted directories: the path
// with its directory resolved, when it lies inside a mounted directory,
// and so does what it finally points to when follow is set (a status, an
// open or a listing follows links; a drop or rename acts on the link
// itself); else the empty text (its directory missing included).
std::string confine_to_mounts(const std::string& path, bool follow);

}  // namespace zv::storage
