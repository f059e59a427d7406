// Growing the buffers of an image and appending to them.
#include "pl/code/pl_image.h"

#include <algorithm>
#include <cstring>

#include "runtime/mem.h"

namespace zv::pl {

namespace {

// Collects the code words, constant pool, positions and variables of one compilation in growable
// buffers, then hands them over as a Procedure. image_init must come first, since every growth
// uses the memory context it stores. Each append makes room before writing and may move its
// buffer, so callers keep indexes and pool offsets rather than pointers. image_procedure comes
// last, because it takes the buffer addresses and counts as they stand at that moment.
constexpr int32_t CODE_STEP_WORDS = 10240 / 4;
constexpr int32_t POOL_FIRST = 4096;
constexpr int32_t POS_STEP = 1024;
constexpr int32_t VAR_STEP = 256;

int32_t align4(int32_t n) { return (n + 3) & ~3; }

// Makes room for an entry of n bytes at offset at.
void pool_room(ImageBuf* b, int32_t at, int32_t n) {
    // Keeps more than 16 bytes spare behind the entry.
    if (b->pool_cap > at + n + 16) return;
    const int32_t cap = b->pool_cap + n + POOL_FIRST;
    b->pool = static_cast<char*>(mc_realloc(b->mem, b->pool, static_cast<uint32_t>(cap)));
    // The new tail is cleared as the first allocation was, so the gaps that alignment leaves
    // between entries read as zero.
    std::memset(b->pool + b->pool_cap, 0, static_cast<size_t>(cap - b->pool_cap));
    b->pool_cap = cap;
}

}  // namespace

// Positions and variables start with null buffers and zero capacity; their first append allocates
// them through mc_realloc.
void image_init(ImageBuf* b, MemCtx* mem) {
    *b = ImageBuf{};
    b->mem = mem;
    b->cap = CODE_STEP_WORDS;
    b->words = static_cast<uint32_t*>(mc_alloc0(mem, static_cast<uint32_t>(b->cap) * 4));
    b->pool_cap = POOL_FIRST;
    b->pool = static_cast<char*>(mc_alloc0(mem, POOL_FIRST));
}

void image_reserve(ImageBuf* b, int32_t n) {
    if (b->count + n + 8 <= b->cap) return;
    // Eight spare words are kept: with count 2550 and cap 2560, n = 3 needs 2561, so cap becomes
    // 5120. A request above one step grows by n + 8 instead.
    const int32_t cap = b->cap + std::max(CODE_STEP_WORDS, n + 8);
    b->words = static_cast<uint32_t*>(mc_realloc(b->mem, b->words, static_cast<uint32_t>(cap) * 4));
    std::memset(b->words + b->cap, 0, static_cast<size_t>(cap - b->cap) * 4);
    b->cap = cap;
}

// 0x0000000100000002 is written as the operand words 2, then 1.
int32_t emit_wide(ImageBuf* b, Op op, uint64_t value) {
    return emit(b, op, static_cast<uint32_t>(value), static_cast<uint32_t>(value >> 32));
}

void emit_word(ImageBuf* b, uint32_t word) {
    image_reserve(b, 1);
    b->words[b->count++] = word;
}

int32_t pool_add_str(ImageBuf* b, const char* text, int32_t len) {
    if (len < 0) len = static_cast<int32_t>(std::strlen(text));
    return pool_add_num(b, text, len);
}

// Layout: a 4-byte length, the body, two zero bytes not counted in the length. From an empty pool,
// a 3-byte body leaves used at 9, and the next such entry starts at 12.
int32_t pool_add_num(ImageBuf* b, const void* body, int32_t len) {
    const int32_t at = align4(b->used);
    pool_room(b, at, 4 + len + 2);
    const uint32_t n = static_cast<uint32_t>(len);
    std::memcpy(b->pool + at, &n, 4);
    if (len > 0) std::memcpy(b->pool + at + 4, body, static_cast<size_t>(len));
    b->pool[at + 4 + len] = b->pool[at + 5 + len] = 0;
    b->used = at + 4 + len + 2;
    return at;
}

int32_t pool_add_sql(ImageBuf* b, const char* text, int32_t len) {
    // The head holds the plan list and a use counter: 8-byte words.
    const int32_t at = (b->used + 4 + 7) & ~7;
    // With used at 9 the entry starts at 16. Here len must be the real byte count; a negative one
    // is not measured as in pool_add_str.
    const int32_t size = POOL_SQL_HEAD + 4 + len + 4;
    pool_room(b, at, size);
    std::memset(b->pool + at, 0, POOL_SQL_HEAD);
    const uint32_t n = static_cast<uint32_t>(len);
    std::memcpy(b->pool + at + POOL_SQL_HEAD, &n, 4);
    std::memcpy(b->pool + at + POOL_SQL_HEAD + 4, text, static_cast<size_t>(len));
    std::memset(b->pool + at + POOL_SQL_HEAD + 4 + len, 0, 4);
    b->used = at + size;
    return at;
}

// Call it right after the statement's last word is emitted, as the range ends at count - 1.
void image_add_pos(ImageBuf* b, int32_t first, uint32_t start, uint32_t end) {
    if (b->pos_count == b->pos_cap) {
        b->pos_cap += POS_STEP;
        b->pos = static_cast<CodeSrcPos*>(
            mc_realloc(b->mem, b->pos, static_cast<uint32_t>(b->pos_cap * sizeof(CodeSrcPos))));
    }
    // The end names the character behind the statement: its last one is
    // one column before (a statement never ends at a line's start).
    const auto end_col = static_cast<int32_t>(end & 0xFFFF);
    b->pos[b->pos_count++] = CodeSrcPos{first,
                                        b->count - 1,
                                        static_cast<int32_t>(start >> 16),
                                        static_cast<int32_t>(start & 0xFFFF),
                                        static_cast<int32_t>(end >> 16),
                                        end_col > 0 ? end_col - 1 : 0};
}

void image_add_var(ImageBuf* b, const VarInfo& v) {
    if (b->var_count == b->var_cap) {
        b->var_cap += VAR_STEP;
        b->vars = static_cast<VarInfo*>(mc_realloc(b->mem, b->vars, static_cast<uint32_t>(b->var_cap * sizeof(VarInfo))));
    }
    b->vars[b->var_count++] = v;
}

// Stable, so entries with the same first index stay in the order they were added.
void image_sort_pos(ImageBuf* b) {
    std::stable_sort(b->pos, b->pos + b->pos_count,
                     [](const CodeSrcPos& x, const CodeSrcPos& y) { return x.first < y.first; });
}

Procedure* image_procedure(const ImageBuf* b, const char* name) {
    auto* p = static_cast<Procedure*>(mc_alloc0(b->mem, sizeof(Procedure)));
    p->name = name;
    p->code = b->words;
    p->code_len = b->count;
    p->pool = b->pool;
    p->pool_len = b->used;
    p->pos = b->pos;
    p->pos_count = b->pos_count;
    p->vars = b->vars;
    p->var_count = b->var_count;
    p->valid = 1;
    return p;
}

}  // namespace zv::pl
