// What the SQL fuzzers share: a thread record with the character sets, a
// memory context per input (freed after it), the dialect chosen by the
// environment (ZV_FUZZ_DIALECT=tsql, else the default dialect), and a stop
// that names the broken law.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "runtime/error.h"
#include "runtime/mem.h"
#include "sql/grammar/parse_entry.h"
#include "test_thd.h"
#include "types/charset/cs_sets.h"

using namespace zv::sql;

struct SqlFuzzEnv {
    TestThd* thd;
    int dialect;

    SqlFuzzEnv() {
        init_charsets();
        thd = new TestThd;
        const char* d = std::getenv("ZV_FUZZ_DIALECT");
        dialect = d && std::string(d) == "tsql" ? DIALECT_TSQL : DIALECT_DEFAULT;
    }
};

inline SqlFuzzEnv& fuzz_env() {
    static SqlFuzzEnv env;
    return env;
}

// A context for one input, current while it lives.
struct FuzzInputMem {
    LinkMem* mem;
    MemSwitch sw;
    FuzzInputMem() : mem(create_link_mem(curr_mem(), false)), sw(as_ctx(mem)) {}
    ~FuzzInputMem() {
        Thd* thd = curr_thd();
        clear_parse_errors(thd);
        thd->err.level = 0;
        destroy_mem(as_ctx(mem));
    }
};

[[noreturn]] inline void fuzz_fail(const char* law, const std::string& text, const std::string& detail) {
    std::fprintf(stderr, "law broken: %s\ninput: %s\n%s\n", law, text.c_str(), detail.c_str());
    std::abort();
}
