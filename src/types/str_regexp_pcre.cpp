// PCRE glue of the regular-expression functions: the allocation hooks, the
// compiled-pattern guard, one limited search, and the walk over successive
// matches.
#include "types/str_regexp_pcre.h"

#include <pthread.h>

#include <climits>
#include <cstring>

#include "runtime/error.h"
#include "runtime/mem.h"

namespace zv::types {

namespace {

// PCRE is C code: nothing may unwind through it, so a failed allocation
// returns null (the memory error stays recorded in the thread) and the
// caller raises it once PCRE has returned.
void* LocalPcreMalloc(size_t n) {
    if (n > UINT32_MAX) return nullptr;
    try {
        return mc_alloc(curr_mem(), static_cast<uint32_t>(n));
    } catch (const RkError&) {
        return nullptr;
    }
}

void LocalPcreFree(void* p) { mc_free_owned(p); }

// PCRE's compile error number for a failed allocation.
constexpr int PCRE_COMPILE_NOMEMORY = 21;

// Bytes of stack one level of PCRE's recursive matcher takes, as PCRE
// reports it for its own build.
size_t match_frame_size() {
    static const size_t size = [] {
        int r = pcre_exec(nullptr, nullptr, nullptr, -999, -999, 0, nullptr, 0);
        return r < 0 && r > -65536 ? static_cast<size_t>(-r) : size_t{1024};
    }();
    return size;
}

// Lowest address of the calling thread's stack, found once per thread.
uintptr_t stack_low() {
    static thread_local uintptr_t low = 0;
    if (!low) {
        pthread_attr_t attr;
        void* addr = nullptr;
        size_t size = 0;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            pthread_attr_getstack(&attr, &addr, &size);
            pthread_attr_destroy(&attr);
        }
        low = reinterpret_cast<uintptr_t>(addr);
    }
    return low;
}

// The recursion limit of a search: half the stack the thread has left,
// after a reserve for the code around PCRE, in PCRE's frames (each taken
// twice over, for the frames that are larger than the reported size). A
// thread whose stack cannot be found is assumed to have 1 MB left.
unsigned long recursion_limit() {
    constexpr uintptr_t reserve = 128 * 1024;
    auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    uintptr_t low = stack_low();
    if (!low) low = here > reserve + (1 << 20) ? here - reserve - (1 << 20) : 0;
    if (here < low + reserve) return 0;
    return static_cast<unsigned long>((here - low - reserve) / 2 / match_frame_size());
}

uint32_t utf8_step(const char* s, uint32_t len, uint32_t pos) {
    ++pos;
    while (pos < len && (static_cast<unsigned char>(s[pos]) & 0xC0) == 0x80) ++pos;
    return pos;
}

}  // namespace

RxPattern::RxPattern(const char* pattern, uint32_t len, int options) : code(nullptr), utf8(false) {
    if (const void* z = std::memchr(pattern, 0, len))
        rk_throw(LV_ERROR, ERR_REGEXP, static_cast<int>(static_cast<const char*>(z) - pattern),
                 "the pattern holds a zero byte");
    // PCRE reads the pattern up to its terminating zero byte.
    char small[256];
    char* text = len < sizeof small ? small : static_cast<char*>(mc_alloc(curr_mem(), len + 1));
    std::memcpy(text, pattern, len);
    text[len] = 0;
    int err = 0, offset = 0;
    const char* msg = nullptr;
    code = pcre_compile2(text, options, &err, &msg, &offset, nullptr);
    if (text != small) mc_free(curr_mem(), text);
    if (!code) {
        if (err == PCRE_COMPILE_NOMEMORY) MemError();
        rk_throw(LV_ERROR, ERR_REGEXP, offset, msg);
    }
    unsigned long info = 0;
    pcre_fullinfo(code, nullptr, PCRE_INFO_OPTIONS, &info);
    utf8 = (info & PCRE_UTF8) != 0;
}

RxPattern::~RxPattern() {
    if (code) pcre_free(code);
}

bool rx_exec(const RxPattern& re, const char* s, uint32_t len, uint32_t start, int opts, int* ov) {
    if (start > len) return false;
    pcre_extra extra{};
    extra.flags = PCRE_EXTRA_MATCH_LIMIT | PCRE_EXTRA_MATCH_LIMIT_RECURSION;
    extra.match_limit = RX_MATCH_LIMIT;
    extra.match_limit_recursion = recursion_limit();
    int rc = pcre_exec(re.code, &extra, s ? s : "", static_cast<int>(len), static_cast<int>(start), opts, ov,
                       RX_OVECTOR);
    auto at = static_cast<int>(start);
    // 0: a match with more groups than the vector holds; pair 0 is set.
    if (rc >= 0) {
        // \K inside a lookahead can report a start after the end.
        if (ov[0] > ov[1]) rk_throw(LV_ERROR, ERR_REGEXP, at, "\\K in an assertion put the match start after its end");
        return true;
    }
    switch (rc) {
        case PCRE_ERROR_MATCHLIMIT:
            rk_throw(LV_ERROR, ERR_REGEXP, at, "the search needs more backtracking than the limit allows");
        case PCRE_ERROR_RECURSIONLIMIT:
            rk_throw(LV_ERROR, ERR_REGEXP, at, "the search nests deeper than the stack allows");
        case PCRE_ERROR_NOMEMORY:
            MemError();
        default:
            return false;
    }
}

bool RxScan::next() {
    for (;;) {
        int opts = after_empty ? PCRE_NOTEMPTY_ATSTART | PCRE_ANCHORED : 0;
        // The first search checks the whole subject; later ones start at
        // character boundaries of a text already found to be UTF-8.
        if (checked) opts |= PCRE_NO_UTF8_CHECK;
        bool found = rx_exec(re, s, len, next_start, opts, ov);
        checked = true;
        if (found) {
            after_empty = ov[0] == ov[1];
            next_start = static_cast<uint32_t>(ov[1]);
            return true;
        }
        if (!after_empty) return false;
        after_empty = false;
        next_start = re.utf8 ? utf8_step(s, len, next_start) : next_start + 1;
        if (next_start > len) return false;
    }
}

void init_regexp() {
    pcre_malloc = LocalPcreMalloc;
    pcre_free = LocalPcreFree;
    pcre_stack_malloc = LocalPcreMalloc;
    pcre_stack_free = LocalPcreFree;
}

}  // namespace zv::types
