// Tablespace and data-file changes on behalf of the statement layer
// (CREATE and ALTER TABLESPACE) and of the start-up (the basic tablespaces
// of a new database). Each change is made on disk first, then logged as one
// record, then made durable by rewriting both control files; creating a
// tablespace also forces its files to disk.
//
// Paths are database paths; paths that come from SQL are checked against
// the mount table first (check_sql_file_path). Creations are serialised by
// one mutex; other changes hold the tablespace's mutex. Errors raise at
// level 11 unless noted; nothing here is called with a tablespace mutex
// held, except the growth routines, whose caller holds it.
#pragma once

#include <string>
#include <vector>

#include <cstdint>

#include "access/ns.h"
#include "storage/space/space.h"

namespace zv::access {

// Creates a tablespace of kind with these files (normalised in place to
// 64 MB multiples) in slot id, or the next free slot when id < 1. Raises
// ERR_LAST_FILE (a growable file not last), ERR_DFILE_MAX_SIZE (maximum
// below the size), ERR_SPACE_EXIST, ERR_CRE_FILE (no file), the path and
// creation errors of the files, ERR_CRE_SPACE (no slot, or too many files
// for one log record). On a failure the files it made are removed.
Tablespace* create_tablespace(const char* name, TFile* files, int count, uint32_t kind, int id);
// Adds a file after the last one, which must be full (a positive maximum
// reached). A size or step below 1 takes the configured default. Returns 1.
// ERR_SPACE_NO_EXIST, ERR_LAST_FILE, ERR_CRE_FILE, ERR_FILE_EXIST,
// ERR_DISK_SPACE.
int add_space_file(const char* name, TFile* want);
// Changes size (growing only), maximum and step of the last file (fields
// of 0 unchanged). Returns 1. ERR_SPACE_NO_EXIST, ERR_DFILE_NOT_EXIST,
// ERR_MODI_FILE_SIZE, and the refusals of chg_data_file_attr.
int chg_space_file_attr(const char* name, const TFile* want);
// Renames a file of the tablespace (never over an existing file). 1, or 0
// with the error recorded (SetErr) for the caller to raise: ERR_FILE_EXIST,
// ERR_RENAME_DFILE, ERR_DFILE_NOT_EXIST. ERR_SPACE_NO_EXIST and path
// errors raise.
int rename_space_file(const char* name, const char* old_path, const char* new_path);

// Grows a data or temporary space (append_data_space) or a system or master
// space (append_sys_space) by one file step, logs it and brings the bitmaps
// or directory blocks up to date. 1 when it grew, 0 when no file may grow.
// The caller holds the tablespace's mutex.
int append_data_space(Tablespace* space);
int append_sys_space(Tablespace* space);

// Takes units (1 to 8) consecutive free units of a data or temporary space
// for a store, growing the space by a step first when at most units + 7
// units are free, and again while no run is free. Returns the first unit;
// ERR_DISK_SPACE when the space cannot grow and has no run. The changed
// bitmap block's image is on disk in the log before the block is written
// (data spaces). The caller holds the tablespace's mutex and logs the
// allocation with its store.
uint32_t take_space_units(Tablespace* space, uint32_t units);

// First start of a new database: makes "/DATA" and "/TEMP" and creates,
// each with one 64 MB file growing by 64 MB, the master space "GSYS<g>" of
// every group this node serves, "LSYS1" (id 258), "DEF_TEMP" (259, file
// "/TEMP/TEMP1.DBF") and "DATA1" (261); then records the two log files
// "/REDO/REDO1.LOG" and "/REDO/REDO2.LOG" in the control file. A file
// already at one of these paths is refused (ERR_FILE_EXIST): the control
// file says no database exists, so it is not ours to reuse or overwrite.
void create_basic_tablespaces();
// The database paths of the files create_basic_tablespaces makes.
std::vector<std::string> basic_space_paths();

}  // namespace zv::access
