// FUZZ_ORACLE(cond, what): how a fuzz body reports a broken law. The
// deterministic fuzz tests define it as a test failure before including a
// body; the libFuzzer targets leave it to abort with the law's name.
#pragma once

#include <cstdio>
#include <cstdlib>

#ifndef FUZZ_ORACLE
#define FUZZ_ORACLE(cond, what)                               \
    do {                                                      \
        if (!(cond)) {                                        \
            std::fprintf(stderr, "broken law: %s\n", what);   \
            std::abort();                                     \
        }                                                     \
    } while (0)
#endif
