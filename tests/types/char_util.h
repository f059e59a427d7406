// A fixture for the CHAR tests: a thread whose database character set can
// be chosen, and argument lists written as tables.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "types/charset/cs_sets.h"
#include "value_util.h"

using namespace zv::types;

struct CharTest : ::testing::Test {
    TestThd t;

    void SetUp() override {
        init_charsets();
        use("utf8_general_ci");
    }
    // Makes the named collation the thread's database set.
    void use(const char* name) {
        t.thd.charset = load_charset(name);
        ASSERT_NE(t.thd.charset, nullptr) << name;
    }
};

// One argument of a table row: a text, an integer or NULL.
struct Arg {
    enum Kind { TEXT, INT, NUL } kind;
    std::string s;
    int32_t i;
};
inline Arg S(std::string s) { return Arg{Arg::TEXT, std::move(s), 0}; }
inline Arg I(int32_t i) { return Arg{Arg::INT, "", i}; }
inline Arg N() { return Arg{Arg::NUL, "", 0}; }

inline std::vector<ZVVar> cells_of(const std::vector<Arg>& args) {
    std::vector<ZVVar> cells;
    for (const Arg& a : args) {
        cells.push_back(a.kind == Arg::TEXT ? text_cell(a.s) : a.kind == Arg::INT ? int_cell(a.i) : null_cell());
    }
    return cells;
}

// Calls fn on the arguments and describes the outcome: the text result,
// "<NULL>", "#<integer>" for an INTEGER result, or "!<row>" for an error.
inline std::string call(void (*fn)(ZVVar*, ZVVar*), const std::vector<Arg>& args, bool int_result = false) {
    std::vector<ZVVar> cells = cells_of(args);
    ZVVar r{};
    int row = raised_row([&] { fn(cells.data(), &r); });
    if (row >= 0) return "!" + std::to_string(row);
    if (var_is_null(&r)) return "<NULL>";
    if (int_result) return "#" + std::to_string(var_get<int32_t>(&r));
    return bytes_of(r);
}
