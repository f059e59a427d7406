// Runs read scripts on a back-end and judges each record. The back-end is
// whatever carries SQL to the engine (in process on an internal session, or
// over the wire); it returns text cells and the runner formats them as the
// scripts expect: I as a whole number, R with three decimals, T as text with
// an empty string shown as "(empty)" and bytes outside printable ASCII as
// '@', NULL as "NULL" in any column.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "slt/slt_file.h"

namespace zv::slt {

// The engine name that skipif/onlyif lines are matched against.
inline constexpr const char* SLT_ENGINE = "zovu";

struct SltCell {
    bool is_null = false;
    std::string text;
};

struct SltReply {
    bool ok = true;
    std::string error;                       // when !ok: the engine's message
    int code = 0;                            // when !ok: the engine's error code
    std::vector<std::vector<SltCell>> rows;  // for queries
};

// One family of variants: the scripted back-end of the tests, the in-process
// one, later the client over TCP. Calls come from one thread, in script order.
class SltBackend {
public:
    virtual ~SltBackend() = default;
    virtual SltReply run_statement(const std::string& sql) = 0;
    virtual SltReply run_query(const std::string& sql) = 0;
};

enum class SltVerdict { Pass, Fail, Skip };

struct SltResult {
    int line = 0;  // the record's header line
    SltVerdict verdict = SltVerdict::Pass;
    std::string message;  // for Fail: what differed
};

struct SltFileReport {
    std::string name;
    std::vector<SltResult> results;  // one per record run or skipped, in order
    bool halted = false;
    int count(SltVerdict v) const;
};

// Formats one cell for a column of type 'I', 'R' or 'T'.
std::string slt_format_cell(char type, const SltCell& cell);

// "<n> values hashing to <md5>": the MD5 (lowercase hex) of the values,
// each followed by "\n".
std::string slt_hash_values(const std::vector<std::string>& values);

// Runs every record of the file in order on the back-end, as engine.
SltFileReport slt_run_file(const SltFile& file, SltBackend& backend, const std::string& engine = SLT_ENGINE);

// The committed list of records known to fail: lines "<file> <line> <reason>",
// '#' lines and blank lines ignored. The file is the name the script is run
// under (its path below the scripts' root).
struct SltGapList {
    std::map<std::string, std::map<int, std::string>> by_file;
};

// Reads a list; returns false and sets *error ("name:line: why") on a bad line
// or a record listed twice.
bool slt_parse_gaps(const std::string& name, const std::string& text, SltGapList* out, std::string* error);

// Takes off the list the records whose reason begins "in process:": gaps of
// the in-process back-end alone, which runs no stored code (triggers,
// routines), so that over TCP those records must pass.
void slt_drop_in_process_gaps(SltGapList* gaps);

// The failures of a report judged against the list, each "file:line: why":
// a failing record not on the list, a listed record that passes now (the list
// must shrink), and a listed line where no record ran.
std::vector<std::string> slt_judge(const SltFileReport& report, const SltGapList& gaps);

}  // namespace zv::slt
