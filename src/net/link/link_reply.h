// The reader of a peer server's replies, for database links: the typed
// messages a request is answered with, up to 'K' or up to the column
// descriptions of a result set, then its rows one at a time. It reads
// through a byte source, so that the link's socket, a test's buffer and the
// fuzzer share it, and raises nothing: every step says whether the reply
// was read, the source ended, or the bytes break the protocol.
//
// No message carries its own length, so every length inside one is bounded
// before anything is read or allocated for it: texts and values by
// LINK_MAX_VALUE, column and parameter counts by LINK_MAX_COLUMNS, a row id
// by LINK_MAX_ROW_ID. After an 'E' or 'F' the reader goes on to the
// reply's 'K', so the link stays in step for its next request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "net/ns.h"

namespace zv::net {

inline constexpr uint32_t LINK_MAX_VALUE = 64u << 20;
inline constexpr uint32_t LINK_MAX_COLUMNS = 4096;
inline constexpr uint32_t LINK_MAX_ROW_ID = 64;

// Where reply bytes come from: read fills dst with exactly n bytes, or
// answers false when the source ended first.
struct LinkIn {
    bool (*read)(void* ctx, void* dst, size_t n);
    void* ctx;
};

struct LinkColumn {
    std::string name;
    uint32_t type = 0;
    uint32_t mod = 0;
    uint32_t flags = 0;
};

struct LinkValue {
    bool null = true;
    std::string bytes;
};

enum class LinkKind : int32_t { NONE = 0, INSERT = 1, ROWS = 2, UPDATE = 3, DELETE = 4 };

// The outcome of one request.
struct LinkResult {
    bool success = true;  // no 'E' or 'F' came
    bool end = true;      // the reply's 'K' was read: no row follows
    LinkKind kind = LinkKind::NONE;
    std::vector<LinkColumn> columns;  // of 'A'
    uint32_t updated = 0, deleted = 0;
    std::string row_id;                 // of the last 'I'
    uint32_t inserted = 0;              // 'I' messages (one per row stored)
    int32_t error_code = 0;             // of the first 'E' or 'F' ("[E<code>...] text")
    std::string error;                  // its text
    std::vector<std::string> notices;   // 'W' and 'M' texts
    uint64_t high_trans_id = 0, log_pos = 0;  // of 'T'
};

enum class LinkRead : uint8_t {
    OK,
    ENDED,  // the source ended inside the reply
    BAD,    // a type byte no reply has, or a length beyond its bound
};

// Reads reply messages into *out (reset first) up to 'K' (end set) or up
// to the column descriptions of a result set (end clear: rows follow).
LinkRead link_read_results(const LinkIn& in, LinkResult* out);
// The next row of a result set into *row (one value per column): *got
// tells whether one came. At the end of the rows, or at an error among
// them (success cleared, the error kept), the reader goes on to the
// reply's 'K' and sets end. With end already set, nothing is read. Among
// rows only 'R', 'T', 'W', 'M', 'E', 'F' and 'K' may come.
LinkRead link_next_row(const LinkIn& in, LinkResult* res, std::vector<LinkValue>* row, bool* got);

// A LinkIn over bytes in memory, for tests and the fuzzer.
struct LinkBytes {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
};
LinkIn link_in_bytes(LinkBytes* b);

}  // namespace zv::net
