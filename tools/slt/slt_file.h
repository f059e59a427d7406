// Test scripts in the sqllogictest format, read into records. A script is a
// list of records separated by blank lines; '#' lines between records are
// comments. The reader accepts LF and CRLF line ends and never fails as a
// whole: a record it cannot understand becomes a Malformed record carrying
// the reason, so that the runner reports it with its file and line and goes
// on with the rest of the script. Our own scripts may name the error code a
// statement must fail with: "statement error <code>".
#pragma once

#include <string>
#include <vector>

#include "slt/ns.h"

namespace zv::slt {

enum class SltKind { Statement, Query, HashThreshold, Halt, Malformed };
enum class SltSort { NoSort, RowSort, ValueSort };

// A skipif/onlyif line before a record.
struct SltCond {
    bool only;           // onlyif (true) or skipif (false)
    std::string engine;  // compared without case
};

struct SltRecord {
    SltKind kind = SltKind::Malformed;
    int line = 0;                   // line of the record's header (1-based)
    std::vector<SltCond> conds;
    bool expect_ok = true;          // Statement: "statement ok" or "statement error"
    int error_code = 0;             // Statement: "statement error <code>": the code expected; 0 any
    std::string sql;                // Statement, Query: lines joined by '\n'
    std::string types;              // Query: one of I, R, T per column
    SltSort sort = SltSort::NoSort; // Query
    std::string label;              // Query: empty when none
    bool has_results = false;       // Query: a "----" line was present
    std::vector<std::string> expected;  // Query: the lines after "----"
    int threshold = 0;              // HashThreshold
    std::string error;              // Malformed: what is wrong
};

struct SltFile {
    std::string name;  // as given; used in every message about the file
    std::vector<SltRecord> records;
};

// Reads a script from text; name is used in messages only.
SltFile slt_parse(const std::string& name, const std::string& text);

// Reads the script at path; returns false and sets *error when the file
// cannot be read. The records are named by display_name.
bool slt_read_file(const std::string& path, const std::string& display_name, SltFile* out, std::string* error);

// True when a record under these conditions runs on the engine named.
bool slt_applies(const std::vector<SltCond>& conds, const std::string& engine);

}  // namespace zv::slt
