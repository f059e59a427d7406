// Our client library: the client side of the server's wire protocol over
// TCP, written from the protocol's description and sharing no code with the
// server (its cipher is its own copy, zc_cipher.h), so that each checks the
// other.
//
// A connection logs in with one login packet (optionally after the key
// exchange that turns on the session cipher), then runs requests: each
// request is one SQL text, answered by typed reply messages up to 'K'.
// Integers on the wire are big-endian.
//
// Without the cipher the password crosses the network in clear.
//
// Functions on one ZcConn are not thread-safe; distinct connections are
// independent.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "client/zc_cipher.h"

struct ZcConfig {
    std::string host = "127.0.0.1";
    int port = 5138;
    std::string user;
    std::string password;
    std::string database;  // empty: the server's default (SYSTEM)
    bool cipher = false;   // run the key exchange and encipher the session
    std::string char_set = "UTF8";
    bool text_results = true;  // numbers and dates arrive as text
    int version = 201;         // 200 and above receive row counts of UPDATE and DELETE
    int timeout_ms = 60000;    // for connecting and for each wait on the server
};

struct ZcColumn {
    std::string name;  // as sent: "table.column", "table.column%alias", "alias", "EXPR1"
    int32_t type = 0;
    int32_t modifier = 0;
    int32_t flags = 0;
};

struct ZcValue {
    bool is_null = true;
    std::string bytes;
};

// One request's replies, in the order they came.
struct ZcResult {
    bool ok = true;       // no 'E'
    int code = 0;         // of the first 'E'
    std::string error;    // its whole text, "[E<code>] message" or "[E<code> L<l> C<c>] message"
    std::vector<std::string> warnings;  // 'W' texts
    std::vector<std::string> messages;  // 'M' texts
    std::vector<ZcColumn> columns;      // of the last 'A'
    std::vector<std::vector<ZcValue>> rows;
    bool has_result_set = false;  // an 'A' came
    int64_t updated = -1;         // sum of 'U' counts, -1 when none came
    int64_t deleted = -1;         // sum of 'D' counts, -1 when none came
    std::vector<std::string> row_ids;  // 'I' texts
    bool has_return = false;           // 'O'
    ZcValue return_value;
    int32_t return_type = 0;
};

struct ZcConn {
    int fd = -1;
    bool enciphered = false;
    ZcStream send_stream{};
    ZcStream recv_stream{};
    int timeout_ms = 60000;
    std::string inbuf;  // received bytes not yet consumed (deciphered)
    size_t inpos = 0;
};

// The login text: "login" and name=value pairs, ended by a zero byte. A
// value with a blank, '=' or a quote is quoted with single quotes; one that
// holds both a quote and a blank or '=' (or a zero byte) cannot be written:
// false and *error says which keyword.
bool zc_login_text(const ZcConfig& cfg, std::string* out, std::string* error);

// The bytes of a request without parameters: '?', the text's length, the
// text, one zero byte, the parameter count 0.
std::string zc_request_bytes(const std::string& sql);

// Reads replies up to and including 'K' through read_exact (which fills
// exactly n bytes or returns false), into *out. Returns false on a failed
// read, a reply type it does not know, a length beyond its bounds, or a
// refusal ('F'), with *error saying which; the connection is then unusable.
using ZcReadExact = std::function<bool(void* dst, size_t n)>;
bool zc_read_replies(const ZcReadExact& read_exact, ZcResult* out, std::string* error);

// Connects, logs in and returns true; else false with *error (a refused
// login reads "login refused: <server text>", or "login refused" when the
// server closed without a word).
bool zc_connect(const ZcConfig& cfg, ZcConn* conn, std::string* error);
// The same on a connected socket (the connection takes it over).
bool zc_login_on(int fd, const ZcConfig& cfg, ZcConn* conn, std::string* error);

// Runs one request. True when the replies were read (out->ok tells whether
// the server reported an error); false when the connection failed (it is
// then closed).
bool zc_query(ZcConn* conn, const std::string& sql, ZcResult* out, std::string* error);

void zc_close(ZcConn* conn);

// A value as text for people and scripts ("NULL" for NULL): text types as
// they are (the empty text arrives as one zero byte), numbers in binary
// form decoded, BOOLEAN as
// "TRUE"/"FALSE"/"UNKNOWN", binary types in hex with "0x". text_results
// says whether the session asked for numbers as text.
std::string zc_value_text(const ZcColumn& col, const ZcValue& v, bool text_results);
// The column's heading: the alias when there is one, else the part after
// the last '.'.
std::string zc_column_heading(const ZcColumn& col);
