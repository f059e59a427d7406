// Archiving of filled log files, by the key xlog_archive_mode:
//   0  none; only the file being written and the one before can be read
//   1  the filled file is renamed "REDO<n>.ARH" in its own directory and a
//      fresh file takes its place
//   2  the filled file is copied to "REDO<n>.ARH" in the archive directory
//   3  the filled file is compressed into the archive directory by the
//      command of compress_cmd_pattern, and decompressed there by the
//      command of decompress_cmd_pattern when an old position is read
// An archiver thread runs once per filled file, at most one at a time. Any
// failed step stops the server like a failed log write.
//
// Commands run without a shell: the pattern is split at blanks into an
// argument vector, and only the server's own names are substituted into
// its words: "$compf" the compressed file's path without extension (the
// archive directory, "/" and "REDO<n>"), "$file" the file to compress and
// "$dir" the archive directory. A substituted name stays one argument.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "txn/ns.h"

namespace zv::txn {

// What the placeholders stand for; an empty field is not substituted.
struct ArchSubst {
    std::string compf;
    std::string file;
    std::string dir;
};

// The argument vector of a pattern; empty when the pattern lacks one of the
// placeholders it must hold (compress: $compf and $file; decompress: $compf
// and $dir) or has no words.
std::vector<std::string> build_arch_cmd(const char* pattern, const ArchSubst& subst, bool compress);

// Runs a command (argv[0] looked up in PATH) with its standard input from
// /dev/null and its output on the console; true when it ran and exited
// with status 0. errno describes a failure to start it.
bool run_arch_cmd(const std::vector<std::string>& argv);

// The operating-system path of the archive directory ("/ARCH"), empty when
// the mount table does not map it.
std::string arch_dir_path();

// Checks at opening that both patterns hold their placeholders; raises
// ERR_PARAM naming the key otherwise.
void check_arch_patterns();

// Decompresses the archive of file n into the archive directory (mode 3);
// false when the command is missing or fails.
bool decompress_archive(uint32_t n);

// "REDO<n>.ARH", the archive name of file n.
std::string arch_file_name(uint32_t n);
// Opens the archive of file n for reading by the mode the log was opened
// with, decompressing it first in mode 3; -1 when there is none.
int open_archive(uint32_t n);

}  // namespace zv::txn
