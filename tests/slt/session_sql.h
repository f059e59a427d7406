// Statements run on an internal session by the SQL tests: one that must
// succeed, and the error code of one that may fail.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "slt/slt_local.h"

using namespace zv::net;

inline void run_ok(zv::slt::SltLocalBackend& s, const std::string& sql) {
    const zv::slt::SltReply r = s.run_statement(sql);
    ASSERT_TRUE(r.ok) << sql << ": " << r.error;
}

// 0 when the statement succeeds.
inline int run_code(zv::slt::SltLocalBackend& s, const std::string& sql) {
    const zv::slt::SltReply r = s.run_statement(sql);
    return r.ok ? 0 : r.code;
}
