// Text conversion between character sets: the session's client set, the
// thread's database set (thd->charset), a given set and UTF-8. Each routine
// returns a ConvText: the converted text, its length without the zero bytes
// the routine documents, and who owns it. The text is the given text itself
// when source and target are one set, the caller's buffer when it is given
// and large enough, or a new buffer from the current memory context, which
// the ConvText frees when it goes out of scope unless the caller takes it.
//
// No character is lost: a malformed source sequence or a character the
// target set cannot hold raises ERR_DATA_FORMAT (level 11) naming its byte
// position in the source. Lengths are bytes; a negative length raises
// ERR_DATA_FORMAT too.
#pragma once

#include <cstddef>

#include "runtime/dbc.h"
#include "types/charset/cs_sets.h"

namespace zv::types {

// A converted text and its ownership. new_buf is the text when the
// conversion made a new buffer of the current memory context, else null;
// the holder frees it on leaving its scope, unless take() handed it on.
struct ConvText {
    const char* text;
    int len;
    char* new_buf;

    ConvText(const char* t, int n, char* made) : text(t), len(n), new_buf(made) {}
    ~ConvText();
    ConvText(ConvText&& o) noexcept : text(o.text), len(o.len), new_buf(o.new_buf) { o.new_buf = nullptr; }
    ConvText(const ConvText&) = delete;
    ConvText& operator=(const ConvText&) = delete;
    ConvText& operator=(ConvText&&) = delete;

    // The new buffer, which the caller now owns (frees, or leaves to its
    // context); null when the text is not a new buffer.
    char* take() {
        char* b = new_buf;
        new_buf = nullptr;
        return b;
    }
};

// Client set of the session to UTF-8; one zero byte after the result.
ConvText cs2nutf(DBC* session, const char* text, int len, char* buf, int cap);
// A given set to UTF-8; two zero bytes after the result. With one set the
// text is copied (into buf when cap > len, else a new buffer).
ConvText ccs2nutf(const CharSet* cs, const char* text, int len, char* buf, int cap);
// The thread's database set to UTF-8, NUL-terminated text; the text itself
// when the thread has no set or it is UTF-8, else a new buffer (len is the
// converted length either way).
ConvText dbs2utf(const char* text);
// UTF-8 (NUL-terminated; null reads as empty) to wide text: UCS-2, each
// unit two bytes, high byte first. Always converted: into buf when it has
// room, else a new buffer; two zero bytes after the result.
ConvText utf2ws(const char* text, char* buf, int cap);
// One given set to another. With one set: a new copy when cap is 0, else the
// text itself.
ConvText ccs2nccs(const CharSet* from, const CharSet* to, const char* text, int len, char* buf, int cap);
// A given set to the thread's database set (as ccs2nccs).
ConvText ccs2ndbs(const CharSet* cs, const char* text, int len, char* buf, int cap);
// Whether text in cs is text in the thread's database set as it stands
// (ccs2ndbs would only copy it).
bool in_db_set(const CharSet* cs);
// The thread's database set to UTF-8. With one set: a new copy when cap is 0,
// else the text itself (also copied into buf when one is given with cap >= len).
ConvText dbs2nutf(const char* text, int len, char* buf, int cap);
// UTF-8 (NUL-terminated) to the thread's database set.
ConvText utf2dbs(const char* text, char* buf, int cap);
// Client set of the session to its database set. Text that needs no
// conversion is still checked: malformed text raises ERR_DATA_FORMAT.
ConvText cs2ndbs(DBC* session, const char* text, int len, char* buf, int cap);
// UTF-8 (NUL-terminated) to the client set of the session; null gives null.
ConvText utf2cs(DBC* session, const char* text, char* buf, int cap);
// Database set of the session to its client set.
ConvText dbs2ncs(DBC* session, const char* text, int len, char* buf, int cap);

// Byte length of the first n characters of a text in the thread's database
// set, at most len.
int dbnclen(const char* text, int len, int n);
// Byte length of the longest prefix of whole, well-formed characters of a
// text in the thread's database set.
int dbswlen(const char* text, int len);

}  // namespace zv::types
