// Type aliases and their file.
#include "types/type_alias.h"

#include <mutex>
#include <shared_mutex>
#include <strings.h>

#include "runtime/pair_file.h"

namespace zv::types {

namespace {

// Keeps one table of name pairs in memory, filled from a text file and searched on each
// translation. A load reads the file into a local table, first creating it with the standard pairs
// when it is missing, and moves the result into the shared table only after a successful read. The
// path and the table share one lock, which loads take exclusively and translations take shared.
std::shared_mutex alias_lock;
TokenPairs aliases;     // under alias_lock
std::string alias_file;  // under alias_lock; empty until a load

// The standard aliases: name, blanks before the target, target.
struct StdAlias {
    const char* alias;
    int blanks;
    const char* target;
};
constexpr StdAlias std_aliases[] = {
    {"BOOL", 6, "BOOLEAN"},     {"INT", 7, "INTEGER"},      {"SHORT", 5, "SMALLINT"},
    {"LONGINT", 3, "BIGINT"},   {"LONG", 6, "BIGINT"},      {"REAL", 6, "FLOAT"},
    {"DECIMAL", 3, "NUMERIC"},  {"TEXT", 6, "VARCHAR"},     {"NCHAR", 5, "CHAR"},
    {"NVARCHAR", 2, "VARCHAR"}, {"NVARCHAR2", 1, "VARCHAR"}, {"VARCHAR2", 2, "VARCHAR"},
    {"NCLOB", 5, "CLOB"},       {"PLS_INTEGER", 1, "INTEGER"}, {"BINARY_INTEGER", 1, "INTEGER"},
};

std::string std_alias_text() {
    std::string text;
    // The blanks start the target in the eleventh column: BOOL has 4 letters and 6 blanks,
    // NVARCHAR2 has 9 and 1. The two longest names keep a single blank instead.
    for (const StdAlias& a : std_aliases) text += std::string(a.alias) + std::string(a.blanks, ' ') + a.target + "\r\n";
    return text;
}

}  // namespace

bool load_type_maps(const char* prog_dir, std::string* why) {
    std::unique_lock<std::shared_mutex> g(alias_lock);
    choose_setup_file(prog_dir, "type_map.ini", &alias_file);
    TokenPairs pairs;
    size_t where = 0;
    PairFileRead r = read_pair_file(alias_file.c_str(), TYPE_MAP_TOKEN_MAX, &pairs, &where);
    if (r == PairFileRead::missing)
        r = append_to_file(alias_file.c_str(), std_alias_text())
                ? read_pair_file(alias_file.c_str(), TYPE_MAP_TOKEN_MAX, &pairs, &where)
                : PairFileRead::failed;
    if (r != PairFileRead::ok) {
        if (why) *why = pair_file_problem(alias_file, r, where, TYPE_MAP_TOKEN_MAX);
        return false;
    }
    aliases = std::move(pairs);
    return true;
}

std::string xlateSqlType(const char* name) {
    std::shared_lock<std::shared_mutex> g(alias_lock);
    for (const auto& a : aliases)
        if (::strcasecmp(a.first.c_str(), name) == 0) return a.second;
    // Both returns copy the text before the lock is released, so the caller's string outlives a
    // later reload.
    return name;
}

}  // namespace zv::types
