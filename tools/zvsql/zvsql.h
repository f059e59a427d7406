// zvsql, the command-line client: its arguments, the splitting of a script
// into requests, and the printing of replies. main() in zvsql_main.cpp joins
// them with the client library.
//
//   zvsql [-h HOST] [-P PORT] [-u USER] [-p[PASSWORD]] [-D DATABASE]
//         [--cipher] [-c SQL | FILE]
//
// Without -c and FILE the script comes from standard input. The password
// comes, in this order, from -pPASSWORD (visible to other users of the
// machine: discouraged), the environment variable ZVPASSWORD, or a prompt on
// the terminal (-p alone always prompts).
#pragma once

#include <string>
#include <vector>

#include "client/zc_client.h"

namespace zv::client {

struct ZvsqlArgs {
    ZcConfig cfg;
    bool password_given = false;  // -pPASSWORD or ZVPASSWORD
    bool prompt = false;          // -p alone
    std::string command;          // -c
    bool has_command = false;
    std::string file;             // script file; empty: standard input
};

// Parses argv (the environment's ZVPASSWORD is passed in as env_password,
// null when unset). False with *error on a bad argument.
bool zvsql_parse_args(int argc, const char* const* argv, const char* env_password, ZvsqlArgs* out, std::string* error);

// The usage text.
const char* zvsql_usage();

// Splits a script into statements: at ';' outside quotes ('...', "..."),
// comments (-- to the line's end, /* */) and at a line holding only "/".
// A statement that starts a stored routine, trigger or package
// (CREATE [OR REPLACE] PROCEDURE|FUNCTION|TRIGGER|PACKAGE) runs on to a line
// holding only "/" (or the end), since its body holds ';'. Blank pieces are
// dropped; the text of each statement is trimmed.
std::vector<std::string> zvsql_split(const std::string& script);

// What a request printed: rows as an aligned table with a row count, counts
// of changed rows, messages; warnings and errors go to err_out as the server
// wrote them ("[E<code>] message").
void zvsql_print(const ZcResult& r, bool text_results, std::string* out, std::string* err_out);

}  // namespace zv::client
