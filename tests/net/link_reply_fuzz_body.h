// The body shared by the link reply reader's libFuzzer target
// (tests/fuzz/link_reply_fuzz.cpp) and the deterministic test of
// tests/net/link_reply_test.cpp: the input is read as a peer's reply, a
// request's messages then its rows. The reader never reads past the input,
// and a reply it reads whole is held to the round-trip law: written again
// in the plain form (notices, the result set or counts, the error, 'K') it
// reads back to the same outcome, consuming exactly what was written.
// FUZZ_ORACLE(cond, what) reports a broken law (types/fuzz_oracle.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "net/link/link_reply.h"
#include "types/fuzz_oracle.h"

namespace link_fuzz {

using namespace zv::net;

// What one pass over a reply yields. The round trip fills two of these, one from the input and one
// from the rewritten bytes, and compares them.
struct Reply {
    LinkResult res;
    std::vector<std::vector<LinkValue>> rows;
};

// Reads the messages up to the rows, then row after row until the result ends or a read fails.
// used is set in either case, so the caller can check the bound on failed replies too.
inline LinkRead read_reply(const uint8_t* data, size_t size, Reply* out, size_t* used) {
    LinkBytes b{data, size};
    const LinkIn in = link_in_bytes(&b);
    LinkRead r = link_read_results(in, &out->res);
    std::vector<LinkValue> row;
    while (r == LinkRead::OK && !out->res.end) {
        bool got = false;
        r = link_next_row(in, &out->res, &row, &got);
        if (got) out->rows.push_back(row);
        // A read that reports OK must either give a row or set end. Without this rule the loop
        // could go round without making progress.
        FUZZ_ORACLE(got || r != LinkRead::OK || out->res.end, "a row read that gave no row did not end the rows");
    }
    *used = b.at;
    return r;
}

inline void put_u32(std::string* o, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) o->push_back(static_cast<char>(v >> s));
}
// The type letter, the length in four bytes, then the bytes themselves; the length counts neither
// the letter nor itself.
inline void put_text(std::string* o, char type, const std::string& t) {
    o->push_back(type);
    put_u32(o, static_cast<uint32_t>(t.size()));
    *o += t;
}

// Rebuilds a reply from the outcome alone, so different inputs may give the same bytes: each
// notice is written as 'M', whichever message brought it, and all notices come first.
inline std::string write_reply(const Reply& r) {
    const LinkResult& res = r.res;
    std::string o;
    for (const std::string& n : res.notices) put_text(&o, 'M', n);
    if (res.kind == LinkKind::ROWS) {
        o.push_back('A');
        put_u32(&o, static_cast<uint32_t>(res.columns.size()));
        for (const LinkColumn& c : res.columns) {
            put_u32(&o, static_cast<uint32_t>(c.name.size()));
            o += c.name;
            put_u32(&o, c.type);
            put_u32(&o, c.mod);
            put_u32(&o, c.flags);
        }
        for (const auto& row : r.rows) {
            o.push_back('R');
            for (const LinkValue& v : row) {
                // Null travels as length 0. A value that is not null but has no bytes would
                // therefore come back as null and break the law.
                put_u32(&o, v.null ? 0 : static_cast<uint32_t>(v.bytes.size()));
                if (!v.null) o += v.bytes;
            }
        }
    } else {
        // Counts that are not zero are written even when the kind is another one. With updated 3,
        // deleted 2 and kind DELETE the output is U 3, D 2, D 2, so a repeated count must replace
        // the earlier one, not add to it.
        if (res.updated) {
            o.push_back('U');
            put_u32(&o, res.updated);
        }
        if (res.deleted) {
            o.push_back('D');
            put_u32(&o, res.deleted);
        }
        if (!res.row_id.empty()) put_text(&o, 'I', res.row_id);
        // The message that sets the kind goes last.
        if (res.kind == LinkKind::UPDATE) {
            // Written even when the count is 0, because the message itself is what sets the kind;
            // without it the kind would be lost.
            o.push_back('U');
            put_u32(&o, res.updated);
        } else if (res.kind == LinkKind::DELETE) {
            o.push_back('D');
            put_u32(&o, res.deleted);
        } else if (res.kind == LinkKind::INSERT) {
            put_text(&o, 'I', res.row_id);
        }
    }
    // Left out when both numbers are 0, which is also what a reply without 'T' must read as. Each
    // 64-bit number goes as its high half, then its low half: 2^32 + 2 is written as 1, 2.
    if (res.high_trans_id || res.log_pos) {
        o.push_back('T');
        for (uint64_t v : {res.high_trans_id, res.log_pos}) {
            put_u32(&o, static_cast<uint32_t>(v >> 32));
            put_u32(&o, static_cast<uint32_t>(v));
        }
    }
    // Follows the rows because an error ends them. Only the text is written, so the error code
    // compared later has to be found again in that text.
    if (!res.success) put_text(&o, 'E', res.error);
    o.push_back('K');
    return o;
}

inline void fuzz_link_reply(const uint8_t* data, size_t size) {
    Reply first;
    size_t used = 0;
    const LinkRead r = read_reply(data, size, &first, &used);
    FUZZ_ORACLE(used <= size, "the reader went past the input");
    // A reply that is malformed or cut short has no outcome to write again; for it only the bound
    // on used is checked.
    if (r != LinkRead::OK) return;
    FUZZ_ORACLE(first.res.end, "a reply read whole has not ended");
    FUZZ_ORACLE(first.res.columns.size() <= LINK_MAX_COLUMNS, "more columns than the bound");
    for (const auto& row : first.rows) FUZZ_ORACLE(row.size() == first.res.columns.size(), "a row of another width");
    const std::string again = write_reply(first);
    Reply second;
    size_t used2 = 0;
    const LinkRead r2 = read_reply(reinterpret_cast<const uint8_t*>(again.data()), again.size(), &second, &used2);
    FUZZ_ORACLE(r2 == LinkRead::OK, "the reply written again does not read");
    FUZZ_ORACLE(used2 == again.size(), "the reply written again is not read to its end");
    const LinkResult &a = first.res, &b = second.res;
    FUZZ_ORACLE(a.success == b.success && a.error == b.error && a.error_code == b.error_code, "the error differs");
    FUZZ_ORACLE(a.kind == b.kind && a.notices == b.notices, "the kind or the notices differ");
    FUZZ_ORACLE(a.high_trans_id == b.high_trans_id && a.log_pos == b.log_pos, "the end of the rows differs");
    // Rows and columns are compared only for this kind, since write_reply writes no result set for
    // another. After an error among the rows a later 'U' can turn the kind to UPDATE, and the rows
    // already read are then dropped from the round trip. In the same way, counts are not written
    // for ROWS and so not compared.
    if (a.kind == LinkKind::ROWS) {
        FUZZ_ORACLE(first.rows.size() == second.rows.size(), "the row count differs");
        for (size_t i = 0; i < first.rows.size(); ++i)
            for (size_t j = 0; j < first.rows[i].size(); ++j)
                FUZZ_ORACLE(first.rows[i][j].null == second.rows[i][j].null &&
                                first.rows[i][j].bytes == second.rows[i][j].bytes,
                            "a value differs");
        FUZZ_ORACLE(a.columns.size() == b.columns.size(), "the columns differ");
        for (size_t i = 0; i < a.columns.size(); ++i)
            FUZZ_ORACLE(a.columns[i].name == b.columns[i].name && a.columns[i].type == b.columns[i].type &&
                            a.columns[i].mod == b.columns[i].mod && a.columns[i].flags == b.columns[i].flags,
                        "a column differs");
    } else {
        FUZZ_ORACLE(a.updated == b.updated && a.deleted == b.deleted && a.row_id == b.row_id, "a count differs");
    }
}

}  // namespace link_fuzz
