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

namespace zv::client {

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

// A parameter sent with a request: its type id, OUT flag, optional name and
// value in its wire form (integers big-endian, CHAR as text). The makers
// below build the common ones.
struct ZcParam {
    int16_t type = 1;  // NULL
    bool out = false;
    std::string name;
    ZcValue value;
};
ZcParam zc_param_int(int32_t v);     // INTEGER
ZcParam zc_param_bigint(int64_t v);  // BIGINT
ZcParam zc_param_double(double v);   // DOUBLE
ZcParam zc_param_text(const std::string& v);  // CHAR
ZcParam zc_param_null(int16_t type);

// One parameter of a prepared statement, as '$' describes it.
struct ZcPrepParam {
    std::string name;   // empty for '?'
    int32_t position;   // -1 for a named parameter
    int32_t type;       // 1 when the statement gave it no type
    int32_t modifier;
};

// One OUT parameter sent back ('P').
struct ZcOutParam {
    int32_t position;
    int32_t type;
    bool has_value = false;  // types without a wire form carry none
    ZcValue value;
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
    std::vector<ZcPrepParam> prepared;  // '$'
    std::vector<ZcOutParam> out_params;  // 'P'
    // 'T', the end of a change-row result: the highest transaction id and
    // the change-log position.
    bool has_sync_end = false;
    uint64_t sync_trans_id = 0;
    uint64_t sync_pos = 0;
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
// The same with a parameter block: count, then per parameter the name's
// length (2 bytes) and bytes, direction (2 bytes, 0x2 for OUT), type id (2
// bytes), the value's length (4 bytes, 0 for NULL) and bytes.
std::string zc_request_bytes(const std::string& sql, const std::vector<ZcParam>& params);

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
// The same with parameters bound to the request.
bool zc_query(ZcConn* conn, const std::string& sql, const std::vector<ZcParam>& params, ZcResult* out,
              std::string* error);
// Prepares the statement under name ("PREPARE name AS sql"); out->prepared
// describes its parameters and out->columns a query's result.
bool zc_prepare(ZcConn* conn, const std::string& name, const std::string& sql, ZcResult* out, std::string* error);
// Runs a prepared statement with the given parameter values ("CALL name").
bool zc_execute(ZcConn* conn, const std::string& name, const std::vector<ZcParam>& params, ZcResult* out,
                std::string* error);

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

}  // namespace zv::client
