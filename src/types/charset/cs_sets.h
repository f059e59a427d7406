// Character sets and collations. A CharSet describes one collation of one
// character set; sys_charsets lists the 128 descriptors the server offers in a
// fixed order, and a descriptor's 1-based position there is the character-set
// id stored in the catalog and sent at login and between nodes. Each
// descriptor points at two handler tables: the character-level operations of
// its set (decode, encode, counting, case) and the comparison operations of
// its collation (compare, sort key, LIKE, LIKE range).
//
// Texts are byte ranges [b, e) in the descriptor's set. Every routine here
// reads only inside the range it is given and writes only inside the buffer
// it is given.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "types/ns.h"

namespace zv::types {

struct CharSet;

// Descriptor state flags.
constexpr uint32_t CS_COMPILED = 0x01;
constexpr uint32_t CS_BINSORT = 0x10;   // the set's binary-sorted collation (name ends in _bin)
constexpr uint32_t CS_PRIMARY = 0x20;   // the set's default collation
constexpr uint32_t CS_STRNXFRM = 0x40;  // sorts through sort keys
constexpr uint32_t CS_UNICODE = 0x80;   // a Unicode set (utf8, ucs2)
constexpr uint32_t CS_CSSORT = 0x400;   // case-sensitive sort

// Classes of the single-byte ctype table (indexed by byte + 1).
constexpr uint8_t CT_UPPER = 0x01, CT_LOWER = 0x02, CT_DIGIT = 0x04, CT_SPACE = 0x08,
                  CT_PUNCT = 0x10, CT_CNTRL = 0x20, CT_BLANK = 0x40, CT_XDIGIT = 0x80;

// Results of the decoder (mb_wc) and encoder (wc_mb). A positive result is
// the number of bytes read or written.
constexpr int CS_ILSEQ = -2;         // decoder: illegal first or second byte, or an unassigned code
constexpr int CS_TOOSMALL = -101;    // decoder: nothing to read; encoder: no room at all
constexpr int CS_TOOSMALL2 = -102;   // the character needs bytes (or room) that are missing
// An encoder result of 0: the code point has no form in the set.

// Character-level operations of a set, shared by the collations of that set.
struct CharsetHandler {
    // Byte length (2 to 4) of the well-formed multi-byte character at p, 0 for a
    // single-byte character or a malformed start. Null in single-byte sets:
    // there every byte is a character.
    unsigned (*ismbchar)(const CharSet* cs, const char* p, const char* e);
    // Number of characters in [b, e); a byte that starts no valid character counts as one.
    size_t (*numchars)(const CharSet* cs, const char* b, const char* e);
    // Byte offset at which character pos (from 0) starts; e - b + 2 when the
    // text has fewer than pos characters.
    size_t (*charpos)(const CharSet* cs, const char* b, const char* e, size_t pos);
    // Byte length of the longest prefix of at most nchars whole, well-formed
    // characters; *error is 1 when it stopped at a malformed or cut character.
    size_t (*well_formed_len)(const CharSet* cs, const char* b, const char* e, size_t nchars,
                              int* error);
    // Length of the text without its trailing spaces.
    size_t (*lengthsp)(const CharSet* cs, const char* p, size_t len);
    // Decodes one character at s into *wc (see the CS_ results).
    int (*mb_wc)(const CharSet* cs, uint32_t* wc, const char* s, const char* e);
    // Encodes wc at s; 0 when wc has no form in the set (see the CS_ results).
    int (*wc_mb)(const CharSet* cs, uint32_t wc, char* s, char* e);
    // Case conversion of src into dst (which may be src itself when the set's
    // case multiply is 1); returns the bytes written. A caller gives at least
    // len * caseup_multiply (casedn_multiply) bytes of room; a character that
    // does not fit in the room given raises ERR_DATA_FORMAT. Malformed bytes
    // are copied unchanged.
    size_t (*caseup)(const CharSet* cs, const char* src, size_t len, char* dst, size_t cap);
    size_t (*casedn)(const CharSet* cs, const char* src, size_t len, char* dst, size_t cap);
};

// Comparison operations of a collation.
struct CollationHandler {
    // Compares a and b; with b_is_prefix, a equals b when b is a prefix of a.
    // Negative, 0 or positive.
    int (*strnncoll)(const CharSet* cs, const char* a, size_t alen, const char* b, size_t blen,
                     bool b_is_prefix);
    // Compares with trailing spaces ignored. With diff_if_only_endspace, texts
    // that differ only in trailing spaces compare by length (the shorter
    // first); the server passes false.
    int (*strnncollsp)(const CharSet* cs, const char* a, size_t alen, const char* b, size_t blen,
                       bool diff_if_only_endspace);
    // Writes the sort key of src into dst (never past dstlen) and pads the rest
    // of dst with spaces; returns dstlen. Keys compare with memcmp in the order
    // strnncollsp gives.
    size_t (*strnxfrm)(const CharSet* cs, char* dst, size_t dstlen, const char* src,
                       size_t srclen);
    // Room a sort key of a text of len bytes needs.
    size_t (*strnxfrmlen)(const CharSet* cs, size_t len);
    // The smallest and largest keys a LIKE pattern can match, each in a buffer
    // of res_length bytes; sets the two used lengths; returns 0.
    int (*like_range)(const CharSet* cs, const char* pattern, size_t len, char escape, char w_one,
                      char w_many, size_t res_length, char* min_str, char* max_str,
                      size_t* min_len, size_t* max_len);
    // LIKE: matches str against wild, w_one matching one character and w_many
    // any run of characters, escape making the next pattern character literal
    // (0: no escape). 0 on a match, 1 otherwise.
    int (*wildcmp)(const CharSet* cs, const char* str, const char* str_end, const char* wild,
                   const char* wild_end, int escape, int w_one, int w_many);
};

struct CsData;  // per-set and per-collation tables, private to the layer

struct CharSet {
    uint32_t number;         // collation number of the descriptor family
    uint32_t id;             // 1-based position in sys_charsets, set by init_charsets
    uint32_t binary_number;
    uint32_t state;          // CS_ flags
    const char* csname;      // character-set name, e.g. "gb18030", "utf8"
    const char* name;        // collation name, e.g. "gb18030_chinese_ci"
    const char* comment;
    const char* tailoring;
    const uint8_t* ctype;       // 257 entries, indexed by byte + 1
    const uint8_t* to_lower;    // 256
    const uint8_t* to_upper;    // 256
    const uint8_t* sort_order;  // 256 single-byte weights, null when not used
    const CsData* data;         // mapping, weight and collator tables
    uint32_t strxfrm_multiply;
    uint8_t caseup_multiply;
    uint8_t casedn_multiply;
    uint32_t mbminlen;
    uint32_t mbmaxlen;
    uint16_t min_sort_char;
    uint16_t max_sort_char;
    uint8_t pad_char;
    uint8_t escape_with_backslash_is_dangerous;
    const CharsetHandler* cset;
    const CollationHandler* coll;
};

constexpr int CS_SLOTS = 129;       // slot 129 stays empty
constexpr uint32_t CS_ID_GB18030 = 1;
constexpr uint32_t CS_ID_GBK = 3;
constexpr uint32_t CS_ID_BINARY = 9;
constexpr uint32_t CS_ID_LATIN1 = 17;
constexpr uint32_t CS_ID_UCS2 = 24;
constexpr uint32_t CS_ID_UTF8 = 45;  // utf8_general_ci: the server's UTF-8

extern CharSet* const sys_charsets[CS_SLOTS];

// Numbers the table and builds the mapping tables. Called once at start-up
// before any session exists; later calls do nothing.
void init_charsets();

// The descriptor with the given id (1 to 128), or null.
const CharSet* get_charset(uint32_t id);
// The descriptor for a name, or null. "set.collation" names a collation of a
// set; a plain name is a set (its _bin collation) or a collation name. ASCII
// case is ignored.
const CharSet* load_charset(const char* name);
// 1 when load_charset knows the name (a plain set name meaning its primary
// collation), else 0.
int check_charset(const char* name);

// UTF-8 (utf8_general_ci), the server's own text set.
const CharSet* cs_utf8();
// Whether two descriptors are collations of one character set. Text between
// them needs no conversion.
bool cs_same_set(const CharSet* a, const CharSet* b);
// Whether the set has multi-byte characters.
inline bool cs_is_multibyte(const CharSet* cs) { return cs->cset->ismbchar != nullptr; }

}  // namespace zv::types
