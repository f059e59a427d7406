// The writer of an image: the growing code, constant pool, position table
// and variable table of one compilation (the compiler's, or a test's that
// assembles code by hand), in one memory context. Every buffer grows by a
// fixed step rather than doubling: code by 2560 words, the pool by the new
// entry's size and 4 KB, positions by 1024 entries, variables by 256.
// Nothing is shared: each pool entry is appended, also when an equal one
// is there already.
#pragma once

#include <cstdint>

#include "pl/code/pl_code.h"

namespace zv::runtime { struct MemCtx; }

namespace zv::pl {

struct ImageBuf {
    MemCtx* mem;
    uint32_t* words;
    int32_t count;  // words written
    int32_t cap;    // words allocated
    char* pool;
    int32_t used;   // pool bytes written
    int32_t pool_cap;
    CodeSrcPos* pos;
    int32_t pos_count;
    int32_t pos_cap;
    VarInfo* vars;
    int32_t var_count;
    int32_t var_cap;
};

// An empty image in mem: 10240 bytes of code and 4096 of pool, zeroed.
void image_init(ImageBuf* b, MemCtx* mem);

// Room for n more words.
void image_reserve(ImageBuf* b, int32_t n);

// Appends an instruction; returns the index of its opcode word.
template <class... W>
int32_t emit(ImageBuf* b, Op op, W... operands) {
    image_reserve(b, 1 + static_cast<int32_t>(sizeof...(W)));
    const int32_t at = b->count;
    b->words[b->count++] = op;
    ((b->words[b->count++] = static_cast<uint32_t>(operands)), ...);
    return at;
}
// An instruction whose one operand is a 64-bit value (two words, low first).
int32_t emit_wide(ImageBuf* b, Op op, uint64_t value);
// A bare word (exception tables are written word by word).
void emit_word(ImageBuf* b, uint32_t word);

// Pool entries; each returns its offset. A string of len bytes (len < 0:
// up to its zero byte), a numeric's body of len bytes, an SQL text.
int32_t pool_add_str(ImageBuf* b, const char* text, int32_t len);
int32_t pool_add_num(ImageBuf* b, const void* body, int32_t len);
int32_t pool_add_sql(ImageBuf* b, const char* text, int32_t len);

// A position entry {first, the last word written} of the statement whose
// first character is at start and whose end (just behind its last
// character) is at end, both position words (line << 16 | column).
void image_add_pos(ImageBuf* b, int32_t first, uint32_t start, uint32_t end);
// A variable entry.
void image_add_var(ImageBuf* b, const VarInfo& v);
// Sorts the position table by first index.
void image_sort_pos(ImageBuf* b);

// A valid Procedure over the buffers (not copied), in the image's context.
Procedure* image_procedure(const ImageBuf* b, const char* name);

}  // namespace zv::pl
