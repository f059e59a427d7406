// The PCRE side of the regular-expression functions: compiling a pattern,
// running one search under the match and recursion limits, and walking the
// successive matches of a subject. Texts are byte ranges; the callers decide
// whether they are UTF-8 (the PCRE_UTF8 option) or bytes of a single-byte
// set.
#pragma once

#include <pcre.h>

#include <cstdint>

#include "types/ns.h"

namespace zv::types {

// Backtracking steps one search may take from one start position before it
// gives up with an error.
constexpr unsigned long RX_MATCH_LIMIT = 1000000;

// 30 start and end pairs, the first the whole match.
constexpr int RX_OVECTOR = 90;

// A compiled pattern, freed when it goes out of scope. The pattern is
// bounded by its length. A pattern PCRE refuses, or one that holds a zero
// byte, raises ERR_REGEXP with the byte offset of the fault and the reason.
struct RxPattern {
    pcre* code;
    bool utf8;  // compiled for UTF-8 text (by option or by the pattern's own (*UTF8))

    RxPattern(const char* pattern, uint32_t len, int options);
    ~RxPattern();
    RxPattern(const RxPattern&) = delete;
    RxPattern& operator=(const RxPattern&) = delete;
};

// One search of s[0, len) from byte offset start (which may lie beyond the
// text: no match) with exec options opts. True on a match, with ov[0] and
// ov[1] its start and end. A search that exceeds the match limit or the
// recursion limit (set from the stack the calling thread has left), or
// whose \K puts the match start after its end, raises ERR_REGEXP with the
// start offset; PCRE running out of memory raises
// the memory error; PCRE's other search errors (text that is not UTF-8, a
// start inside a character) count as no match.
bool rx_exec(const RxPattern& re, const char* s, uint32_t len, uint32_t start, int opts, int* ov);

// The successive matches of a subject from a start offset. Each search
// begins where the last match ended; after a match of no characters the
// next one must not be empty at the same place, and failing that the walk
// moves on by one character. So every match is found once and the walk
// always ends.
struct RxScan {
    const RxPattern& re;
    const char* s;
    uint32_t len;
    uint32_t next_start;
    bool after_empty = false;
    bool checked = false;  // the subject's UTF-8 was checked by the first search
    int ov[RX_OVECTOR];

    RxScan(const RxPattern& r, const char* subject, uint32_t n, uint32_t start)
        : re(r), s(subject), len(n), next_start(start) {}
    // The next match into ov[0], ov[1]; false when there is none.
    bool next();
};

// Makes PCRE take its memory from the calling thread's current memory
// context. Called once at start-up, before any pattern is compiled.
void init_regexp();

}  // namespace zv::types
