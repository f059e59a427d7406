// Setup files of names in pairs (mount.ini, type_map.ini): tokens separated
// by any run of CR, LF, blank and TAB, taken two at a time; a final unpaired
// token is ignored.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "runtime/ns.h"

namespace zv::runtime {

using TokenPairs = std::vector<std::pair<std::string, std::string>>;

enum class PairFileRead {
    ok,
    missing,   // no such file
    failed,    // the file cannot be opened or read (errno set)
    too_long,  // a token is longer than the limit
    bad_line,  // by lines: a line that is neither blank nor one pair
};

// Reads the pairs of the file at path into out (replaced). On too_long,
// *where (when given) is the byte offset of the over-long token. by_line
// asks for one pair a line (blank lines allowed): a line with one token or
// three is bad_line, *where then its number from 1, and nothing is read.
PairFileRead read_pair_file(const char* path, size_t max_token, TokenPairs* out, size_t* where = nullptr,
                            bool by_line = false);

// Appends text to the file at path (created with mode 0600 when missing)
// and forces it to disk. False (errno set) on failure.
bool append_to_file(const char* path, const std::string& text);

// Chooses the path of a setup file and keeps it in *remembered: prog_dir +
// "/../SETUP/" + name, else the path remembered before, else "../SETUP/" +
// name.
void choose_setup_file(const char* prog_dir, const char* name, std::string* remembered);
// What went wrong with a read that was not ok, for a message naming path.
std::string pair_file_problem(const std::string& path, PairFileRead r, size_t where, size_t max_token);

}  // namespace zv::runtime
