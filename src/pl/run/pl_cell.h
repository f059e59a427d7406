// Internal to pl/run: the value-cell conventions of the interpreter.
//
// A cell on the value stack or in a variable slot is a ZVVar. It may own a
// buffer (its buf field, released to the context recorded in the buffer)
// or an object (CAP_OWNS_OBJ); a borrowed copy shares a value it does not
// own (length, flags and value word copied; no buffer, no ownership), and
// clearing it frees nothing. A reference cell (VAR_PL_MARK with VAR_PTR)
// holds the address of another cell, which loads and stores follow one
// level. A BOOLEAN is a not-NULL cell of length 1 whose first byte is 1
// (true) or 0 (false); the unknown truth value is NULL, as in SQL, so that
// a test of it for NULL holds and it reaches a client as NULL.
#pragma once

#include <cstring>

#include "pl/ns.h"
#include "types/type_var.h"

namespace zv::pl {

constexpr uint32_t VAR_REF = VAR_PL_MARK;

// Releases what the cell owns and zeroes it: a NULL cell owning nothing.
inline void cell_clear(ZVVar* c) {
    if (c->buf || (c->cap & CAP_OWNS_OBJ)) var_release(c);
    *c = ZVVar{};
}

// The cell a variable slot stands for: itself, or the cell it refers to.
inline ZVVar* cell_deref(ZVVar* c) { return (c->len & VAR_REF) ? static_cast<ZVVar*>(c->v.ptr) : c; }

// dst (owning nothing) becomes a borrowed copy of src.
inline void cell_borrow(ZVVar* dst, const ZVVar* src) {
    dst->len = src->len;
    dst->cap = 0;
    dst->v = src->v;
    dst->buf = nullptr;
}

// dst (owning nothing) takes over src's value; src keeps its head but owns
// nothing any more.
inline void cell_move(ZVVar* dst, ZVVar* src) {
    *dst = *src;
    src->buf = nullptr;
    src->cap = 0;
}

inline void cell_set_bool(ZVVar* c, uint8_t truth) {
    *c = ZVVar{};
    if (truth == BOOL_UNKNOWN) return;
    c->len = VAR_NOTNULL | 1;
    c->v.u8 = truth;
}

// Whether the cell holds its bytes in its own buffer: moving it passes them
// on without a copy.
inline bool cell_owns_bytes(const ZVVar* c) {
    return c->buf && (c->len & VAR_PTR) && c->v.ptr == static_cast<void*>(c->buf);
}

// The assign rule of the stores: t (a variable's cell, already followed)
// receives s's value, moved when s owns its bytes, else copied into t's
// own buffer (reused while large enough) or inline up to 8 bytes; s is
// cleared. A NULL s makes t NULL and keeps t's buffer for later stores.
// An object s owns moves; one it borrows (a record or collection of
// another variable) is copied deeply, so that no two variables share one.
void cell_assign(ZVVar* t, ZVVar* s);

// A built-in routine or a conversion may give an argument's bytes as its
// result without copying them: when out points into the own buffer of one
// of the n cells at args, out takes that buffer over, so that clearing the
// arguments does not free it.
void cell_adopt_shared(ZVVar* out, ZVVar* args, int32_t n);

// s's bytes (len of them) stored into t as by cell_assign; s is cleared.
void cell_assign_bytes(ZVVar* t, ZVVar* s, uint32_t len);

}  // namespace zv::pl
