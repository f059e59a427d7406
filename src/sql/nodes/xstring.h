// The text builder of the SQL writer: text appended in pieces of 1024 bytes
// from the current memory context, never moved until it is copied out once.
// The pieces and their directory are freed when the builder goes out of
// scope, also when an error unwinds through it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sql/ns.h"
#include "runtime/node_list.h"

namespace zv::sql {

struct XString {
    static constexpr uint32_t PIECE = 1024;

    XVector<char*> pieces;
    uint32_t len;
    uint32_t capacity;  // of all pieces together, a multiple of PIECE

    XString() : pieces{}, len(0), capacity(0) {}
    ~XString();
    XString(const XString&) = delete;
    XString& operator=(const XString&) = delete;

    XString& operator+=(const char* s);
    XString& operator+=(int v);
    void append(const char* s, size_t n);
    // The last byte of the text (0 while it is empty).
    char back() const { return len ? pieces[(len - 1) / PIECE][(len - 1) % PIECE] : 0; }

    // The text as one NUL-terminated block of len + 2 bytes (two zeros) in
    // the current context.
    char* copy_out() const;
};

}  // namespace zv::sql
