// Text conversion between character sets: the session's client set, the
// thread's database set (thd->charset), a given set and UTF-8. Each routine
// returns the converted text, which is the given text itself when source and
// target are one set, the caller's buffer when it is given and large enough,
// or a new buffer from the current memory context (compare the result with
// what you passed to know which). Results end in the zero bytes the routine
// documents; *out_len (optional) gets the length without them.
//
// No character is lost: a malformed source sequence or a character the
// target set cannot hold raises ERR_DATA_FORMAT (level 11) naming its byte
// position in the source. Lengths are bytes; a negative length raises
// ERR_DATA_FORMAT too.
#pragma once

#include <cstddef>

#include "runtime/dbc.h"
#include "types/charset/cs_sets.h"

// Client set of the session to UTF-8; one zero byte after the result.
const char* cs2nutf(DBC* session, const char* text, int len, char* buf, int cap, int* out_len);
// A given set to UTF-8; two zero bytes after the result. With one set the
// text is copied (into buf when cap > len, else a new buffer).
const char* ccs2nutf(const CharSet* cs, const char* text, int len, char* buf, int cap,
                     int* out_len);
// The thread's database set to UTF-8, NUL-terminated text; the text itself
// when the thread has no set or it is UTF-8, else a new buffer.
const char* dbs2utf(const char* text);
// UTF-8 (NUL-terminated; null reads as empty) to wide text: UCS-2, each
// unit two bytes, high byte first. Always converted: into buf when it has
// room, else a new buffer; two zero bytes after the result.
const char* utf2ws(const char* text, char* buf, int cap, int* out_len);
// One given set to another. With one set: a new copy when cap is 0, else the
// text itself.
const char* ccs2nccs(const CharSet* from, const CharSet* to, const char* text, int len, char* buf,
                     int cap, int* out_len);
// A given set to the thread's database set (as ccs2nccs).
const char* ccs2ndbs(const CharSet* cs, const char* text, int len, char* buf, int cap,
                     int* out_len);
// The thread's database set to UTF-8. With one set: a new copy when cap is 0,
// else the text itself (also copied into buf when one is given with cap >= len).
const char* dbs2nutf(const char* text, int len, char* buf, int cap, int* out_len);
// UTF-8 (NUL-terminated) to the thread's database set.
const char* utf2dbs(const char* text, char* buf, int cap, int* out_len);
// Client set of the session to its database set. Text that needs no
// conversion is still checked: malformed text raises ERR_DATA_FORMAT.
const char* cs2ndbs(DBC* session, const char* text, int len, char* buf, int cap, int* out_len);
// UTF-8 (NUL-terminated) to the client set of the session; null gives null.
const char* utf2cs(DBC* session, const char* text, char* buf, int cap, int* out_len);
// Database set of the session to its client set.
const char* dbs2ncs(DBC* session, const char* text, int len, char* buf, int cap, int* out_len);

// Byte length of the first n characters of a text in the thread's database
// set, at most len.
int dbnclen(const char* text, int len, int n);
// Byte length of the longest prefix of whole, well-formed characters of a
// text in the thread's database set.
int dbswlen(const char* text, int len);
