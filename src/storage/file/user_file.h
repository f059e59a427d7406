// Files that SQL names for the server to read or write beside its own: the
// data, bad, discard and log files of external tables. Each is named by a
// database path (mount.h) and checked again at every open, so a path
// changed behind the catalog's back (a link put in place of a directory or
// of the file) is refused where it is used as where it was named.
//
// Thread safety: every function may be called from any thread.
#pragma once

#include <string>

#include "storage/ns.h"

namespace zv::storage {

// The operating-system path of a file named by a database path, its
// directory resolved. Raises ERR_FILE_PATH (with the path) unless the path
// begins with '/', every component is a plain name (no empty, "." or ".."
// one) and its directory exists; ERR_PATH_OUTSIDE when it maps through no
// mount, or its directory, or what a link in the file's place leads to,
// lies outside the mounted directories; ERR_SERVER_FILE_PATH in a
// directory of the server's own files (control files, logs, archives).
std::string user_file_path(const char* db_path);

// What is at a database path now (user_file_path's errors first).
enum UserFileState : int { USER_FILE_NONE = 0, USER_FILE_REGULAR = 1, USER_FILE_OTHER = 2 };
UserFileState user_file_state(const char* db_path);
// Whether the server may create a file in the path's directory.
bool user_file_creatable(const char* db_path);

// Opens a regular file for reading only (without updating its access
// time where the owner allows it); -1 when nothing is there. Raises
// user_file_path's errors, ERR_PATH_OUTSIDE when the opened file turns out
// to lie outside the mounted directories (a link swapped in meanwhile),
// ERR_SERVER_FILE_PATH when the server holds the file open for its own
// use (one of its data, log or control files; another scan's open of the
// same file does not count), and ERR_OPEN_FILE for anything but a regular
// file or a failed open. The caller closes the descriptor with
// close_user_file.
int open_user_file(const char* db_path);
void close_user_file(int fd);

// Opens a file the server writes for one owner (a table), for writing
// from its start: created with mode 0600 and mark as its first bytes when
// nothing is there (made under another name and linked into place, so no
// reader ever sees it without its mark and nothing there is replaced); an
// existing file is taken only when it is a regular file of the server's
// user with one link whose first bytes are mark, and is then cut back to
// its mark. The descriptor holds an exclusive lock on the file, taken
// without waiting, until it is closed. -1, with the reason in *why, when
// the file cannot be taken (never raises): another scan holds it, it is
// not this owner's, its path does not pass user_file_path, or it cannot
// be made.
int open_owned_file(const char* db_path, const std::string& mark, std::string* why);

// Whether another descriptor of this process refers to the same file as
// fd (a data, log or control file of the server); the descriptors of
// open_user_file do not count.
bool file_held_elsewhere(int fd);

}  // namespace zv::storage
