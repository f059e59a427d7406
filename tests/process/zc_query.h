// Queries of the over-TCP tests through the client library: a call that
// fails in the client (no reply) comes back as a result with code -1 and
// the client's reason, and a query's rows as "a|b" lines.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "client/zc_client.h"

namespace zvq {

using zv::client::ZcConn;
using zv::client::ZcResult;
using zv::client::zc_query;

inline ZcResult run(ZcConn* c, const std::string& text) {
    ZcResult r;
    std::string err;
    if (!zc_query(c, text, &r, &err)) {
        r.ok = false;
        r.code = -1;
        r.error = err;
    }
    return r;
}

// The rows of a query, one line each, its column texts joined by '|' and
// NULL written for a null.
inline std::string rows_of(ZcConn* c, const std::string& query) {
    const ZcResult r = run(c, query);
    EXPECT_TRUE(r.ok) << query << ": " << r.error;
    std::string out;
    for (const auto& row : r.rows) {
        for (size_t i = 0; i < row.size(); ++i) out += (i ? "|" : "") + (row[i].is_null ? "NULL" : row[i].bytes);
        out += "\n";
    }
    return out;
}

}  // namespace zvq
