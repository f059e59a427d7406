// Helpers for the value-type tests: a fixture with a thread record, cell
// makers, a session that writes to memory, and look-ups in registry rows.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "runtime/error.h"
#include "test_thd.h"
#include "type_id_out.h"
#include "types/charset/cs_sets.h"
#include "types/type_conver.h"
#include "types/type_table.h"
#include "types/type_var.h"

using namespace zv::types;

// The error row of a case that raises none.
constexpr int NO_RAISE = -1;

// The types layer started as the server starts it: character sets, the type
// table, the conversion matrix and its upcalls, bound as the runtime's table.
inline void start_types_as_server() {
    init_charsets();
    init_dtype_tab();
    init_converts_map();
    g_types_up = types_upcalls();
}

// Bytes a session was sent.
struct MemDbc {
    DBC dbc{};
    std::string out;

    explicit MemDbc(bool text_results = false) {
        static const DBCOps ops = {
            nullptr,
            [](DBC* s, const void* b, uint32_t n) {
                reinterpret_cast<MemDbc*>(s)->out.append(static_cast<const char*>(b), n);
            },
            nullptr, nullptr, nullptr, nullptr,
        };
        dbc.ops = &ops;
        dbc.text_results = text_results;
    }
};
static_assert(offsetof(MemDbc, dbc) == 0);

class TypesTest : public ::testing::Test {
protected:
    TestThd t;

    // Runs f; the row it raised, or -1 when it raised nothing.
    template <class F>
    int raised(F f) {
        return raised_row(f);
    }

    template <class T>
    static ZVVar cell(T v) {
        ZVVar c{};
        var_set<T>(&c, v);
        return c;
    }
    static ZVVar null_cell() { return ZVVar{}; }
    static ZVVar text_cell(const std::string& s) {
        ZVVar c{};
        SetStrVar(&c, s.data(), static_cast<uint32_t>(s.size()));
        return c;
    }
    static std::string text_of(const ZVVar& c) { return std::string(var_data(&c), var_len(&c)); }

    // Wire bytes of one value.
    static std::string wire(WireOutFn fn, ZVVar v, bool text) {
        MemDbc s(text);
        fn(&v, &s.dbc);
        return s.out;
    }
    static std::string be_len(uint32_t n) {
        return std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                           static_cast<char>(n)};
    }
};

// The routine of a function row by name and parameter types ("" ends).
inline OpFn find_method(const TypeRows& rows, const char* name, const char* p1, const char* p2 = "") {
    for (int i = 0; i < rows.mthd_count; ++i) {
        const Method& m = rows.mthds[i];
        if (std::strcmp(m.name, name) != 0 || !m.params || std::strcmp(m.params->type, p1) != 0) continue;
        const MethodParam* second = m.params->next;
        if (*p2 ? (second && std::strcmp(second->type, p2) == 0) : !second) return m.fn;
    }
    ADD_FAILURE() << "no function row " << name << "(" << p1 << ", " << p2 << ")";
    return nullptr;
}

inline const Aggre* find_aggre(const TypeRows& rows, const char* name) {
    for (int i = 0; i < rows.aggr_count; ++i)
        if (std::strcmp(rows.aggrs[i].name, name) == 0) return &rows.aggrs[i];
    ADD_FAILURE() << "no aggregate row " << name;
    return nullptr;
}

inline const Operator* find_op(const TypeRows& rows, const char* sym, const char* left) {
    for (int i = 0; i < rows.op_count; ++i)
        if (std::strcmp(rows.ops[i].symbol, sym) == 0 && std::strcmp(rows.ops[i].left, left) == 0)
            return &rows.ops[i];
    ADD_FAILURE() << "no operator row " << sym;
    return nullptr;
}

// Every comparison row carries the commutator and negator of its symbol,
// and every function row counts its parameter chain.
inline void check_rows(const TypeRows& rows) {
    struct Pair { const char* sym; const char* comm; const char* neg; } pairs[] = {
        {"=", "=", "<>"}, {">", "<", "<="}, {"<", ">", ">="}, {">=", "<=", "<"}, {"<=", ">=", ">"}, {"<>", "<>", "="},
    };
    for (int i = 0; i < rows.op_count; ++i) {
        const Operator& o = rows.ops[i];
        ASSERT_NE(o.fn, nullptr) << o.symbol;
        if (!o.commutator) continue;
        bool known = false;
        for (const Pair& p : pairs) {
            if (std::strcmp(o.symbol, p.sym) != 0) continue;
            known = true;
            EXPECT_STREQ(o.commutator->symbol, p.comm) << o.symbol << " " << o.left;
            EXPECT_STREQ(o.negator->symbol, p.neg) << o.symbol << " " << o.left;
            EXPECT_STREQ(o.commutator->left, o.left);
            EXPECT_STREQ(o.negator->left, o.left);
        }
        EXPECT_TRUE(known) << o.symbol;
    }
    for (int i = 0; i < rows.mthd_count; ++i) {
        const Method& m = rows.mthds[i];
        int n = 0;
        for (const MethodParam* p = m.params; p; p = p->next) ++n;
        EXPECT_EQ(n, m.param_count) << m.name;
        EXPECT_LE(n, 6) << m.name;
        ASSERT_NE(m.fn, nullptr) << m.name;
    }
    for (int i = 0; i < rows.aggr_count; ++i) {
        const Aggre& a = rows.aggrs[i];
        EXPECT_LE(a.state_size, AGG_STATE_SIZE) << a.name;
        EXPECT_TRUE(a.init && a.step && a.final && a.merge && a.result_fn) << a.name;
    }
}

// Runs an aggregate over values (NULLs skipped as the executor does), split
// into two partial states merged at the end when split > 0.
inline ZVVar run_aggre(const Aggre* a, const ZVVar* vals, int n, int split = 0) {
    alignas(16) char s1[AGG_STATE_SIZE] = {}, s2[AGG_STATE_SIZE] = {};
    a->init(s1);
    a->init(s2);
    for (int i = 0; i < n; ++i) {
        ZVVar v = vals[i];
        if (var_is_null(&v)) continue;
        a->step(split && i >= split ? s2 : s1, &v);
    }
    if (split) {
        alignas(16) char collect[AGG_STATE_SIZE] = {};
        a->init(collect);
        a->merge(collect, s1);
        a->merge(collect, s2);
        std::memcpy(s1, collect, sizeof s1);
    }
    a->final(s1);
    ZVVar out{};
    a->result_fn(s1, &out);
    return out;
}
