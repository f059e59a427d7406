// The CHAR type: descriptor, collation compare, operators and wire output.
#include "types/type_nchar.h"

#include <cstring>

#include "runtime/error.h"
#include "runtime/hash_func.h"
#include "runtime/mem.h"
#include "runtime/setup.h"
#include "runtime/thd.h"
#include "runtime/upcall.h"
#include "types/charset/cs_convert.h"
#include "types/str_func.h"

namespace zv::types {

namespace {

// The collation's compare of two texts with trailing blanks ignored.
int coll_cmp(const char* a, size_t alen, const char* b, size_t blen) {
    // Both texts are taken to be in the thread's character set already; nothing is converted here.
    const CharSet* cs = thd_charset();
    return cs->coll->strnncollsp(cs, a, alen, b, blen, false);
}

// Applies test to the collation compare of two texts; NULL gives unknown.
template <class Test>
void compare(ZVVar* args, ZVVar* result, Test test) {
    if (var_is_null(&args[0]) || var_is_null(&args[1])) {
        var_set_cmp(result, BOOL_UNKNOWN);
        return;
    }
    // Only the sign of r carries the order: for r = -1 the test of str_l_cmp gives TRUE and that
    // of str_ge_cmp gives FALSE.
    int r = coll_cmp(var_data(&args[0]), var_len(&args[0]), var_data(&args[1]), var_len(&args[1]));
    var_set_cmp(result, test(r) ? BOOL_TRUE : BOOL_FALSE);
}

// The truth of "text LIKE pattern [ESCAPE e]"; unknown for a NULL text or
// pattern. A bad escape value or sequence sets the result to unknown and
// raises.
uint8_t like_truth(ZVVar* args, ZVVar* result) {
    // The truth is returned rather than stored so that str_notlike can invert it; result is
    // written here only just before an error is raised.
    if (var_is_null(&args[0]) || var_is_null(&args[1])) return BOOL_UNKNOWN;
    const char* pat = var_data(&args[1]);
    uint32_t plen = var_len(&args[1]);
    int escape = 0;
    if (!var_is_null(&args[2])) {
        // The length counts bytes, so a multi-byte character is refused as an escape just as an
        // empty text is.
        if (var_len(&args[2]) != 1) {
            var_set_cmp(result, BOOL_UNKNOWN);
            rk_throw(LV_ERROR, ERR_ESCAPE_EXPR);
        }
        escape = static_cast<unsigned char>(var_data(&args[2])[0]);
        // Character by character, as the matcher reads the pattern: the
        // second byte of a multi-byte character may equal the escape byte.
        for (uint32_t i = 0; i < plen; i += str_charlen(pat + i, pat + plen)) {
            if (static_cast<unsigned char>(pat[i]) != escape) continue;
            char next = i + 1 < plen ? pat[i + 1] : 0;
            // An escape must be followed by _, % or itself. With escape !, the pattern a!%b
            // passes, while a!b and a pattern ending in a single ! raise.
            if (i + 1 == plen || (next != '_' && next != '%' && static_cast<unsigned char>(next) != escape)) {
                var_set_cmp(result, BOOL_UNKNOWN);
                rk_throw(LV_ERROR, ERR_ESCAPE_SEQ);
            }
            // Steps onto the escaped character so that the loop passes over it. Otherwise the
            // second ! of !!a would be taken as the start of a new sequence and raise.
            ++i;
        }
    }
    const CharSet* cs = thd_charset();
    const char* s = var_data(&args[0]);
    // wildcmp returns 0 for a match; every other value counts as no match.
    int r = cs->coll->wildcmp(cs, s, s + var_len(&args[0]), pat, pat + plen, escape, '_', '%');
    return r == 0 ? BOOL_TRUE : BOOL_FALSE;
}

// ASCII letters a-z of the text, up to its end or first zero byte, in
// upper case. Multi-byte characters are passed over whole: their second
// byte may be a letter.
void fold_upper(char* p, size_t n) {
    for (size_t i = 0; i < n && p[i]; i += str_charlen(p + i, p + n)) {
        if (p[i] >= 'a' && p[i] <= 'z') p[i] = static_cast<char>(p[i] - 'a' + 'A');
    }
}

// Both names must have the same length, which the callers check first, since n comes from a and is
// also used to copy b. Folding works on copies, so the argument cells stay as they were. The
// folded copies are then compared by the collation, not byte by byte.
bool names_equal_folded(const ZVVar* a, const ZVVar* b) {
    size_t n = var_len(a);
    char small[2][64];
    char* x = n <= 64 ? small[0] : static_cast<char*>(mc_alloc(curr_mem(), static_cast<uint32_t>(n)));
    char* y = n <= 64 ? small[1] : static_cast<char*>(mc_alloc(curr_mem(), static_cast<uint32_t>(n)));
    std::memcpy(x, var_data(a), n);
    std::memcpy(y, var_data(b), n);
    fold_upper(x, n);
    fold_upper(y, n);
    bool eq = coll_cmp(x, n, y, n) == 0;
    // x and y are placed by the same test on n, so looking at x alone tells whether both were
    // allocated.
    if (x != small[0]) {
        mc_free(curr_mem(), x);
        mc_free(curr_mem(), y);
    }
    return eq;
}

// Byte-for-byte equality that stops, as equal, where both texts hold a zero
// byte.
bool names_equal_exact(const ZVVar* a, const ZVVar* b) {
    const char* x = var_data(a);
    const char* y = var_data(b);
    // b is read over the length of a, so this too relies on the callers having found the lengths
    // equal.
    for (uint32_t i = 0, n = var_len(a); i < n; ++i) {
        if (x[i] != y[i]) return false;
        if (!x[i]) return true;
    }
    return true;
}

// The first pointer in a row is the operator that gives the same result with the operands swapped,
// the second the one with the opposite result: for < these are > (row 4) and >= (row 5). Rows
// refer to each other by position, so inserting or moving one means adjusting these indexes, and
// the count of 14 is repeated in get_nchar_rows.
Operator nchar_operators[14] = {
    {"=", "CHAR", "CHAR", "BOOLEAN", {}, &nchar_operators[0], &nchar_operators[1], str_e_cmp, 0, 0},
    {"<>", "CHAR", "CHAR", "BOOLEAN", {}, &nchar_operators[1], &nchar_operators[0], str_ne_cmp, 0, 0},
    {"<", "CHAR", "CHAR", "BOOLEAN", {}, &nchar_operators[4], &nchar_operators[5], str_l_cmp, 0, 0},
    {"<=", "CHAR", "CHAR", "BOOLEAN", {}, &nchar_operators[5], &nchar_operators[4], str_le_cmp, 0, 0},
    {">", "CHAR", "CHAR", "BOOLEAN", {}, &nchar_operators[2], &nchar_operators[3], str_g_cmp, 0, 0},
    {">=", "CHAR", "CHAR", "BOOLEAN", {}, &nchar_operators[3], &nchar_operators[2], str_ge_cmp, 0, 0},
    {"LIKE", "CHAR", "CHAR", "BOOLEAN", {}, nullptr, nullptr, str_like, 0, 0},
    {"NOTLIKE", "CHAR", "CHAR", "BOOLEAN", {}, nullptr, nullptr, str_notlike, 0, 0},
    {"CONTAINS", "CHAR", "CHAR", "BOOLEAN", {}, nullptr, nullptr, str_contains, 0, 0},
    {"~1", "CHAR", "CHAR", "BOOLEAN", {}, &nchar_operators[9], nullptr, cata_istr_e_cmp, 0, 0},
    {"~2", "CHAR", "CHAR", "BOOLEAN", {}, &nchar_operators[10], nullptr, cata_str_e_cmp, 0, 0},
    {"||", "CHAR", "CHAR", "CHAR", {}, nullptr, nullptr, str_link, 0, 0},
    {"|", "CHAR", "CHAR", "CHAR", {}, nullptr, nullptr, str_link, 0, 0},
    {"+", "CHAR", "CHAR", "CHAR", {}, nullptr, nullptr, str_link, 0, 0},
};

}  // namespace

TType* make_type_char() {
    return new_type("CHAR", TypeID::Char, -1, str_cmp, str_output);
}

// Hashes the collation's sort key instead of the text's bytes, so that different bytes with equal
// keys hash alike. Padding is cut twice, from the text before the key is made and from the
// finished key: "ab" and "ab  " both go in as "ab".
uint32_t str_hash(uint32_t seed, const char* s, uint32_t n) {
    // The key's trailing pad (spaces, zeros) is dropped because texts that
    // differ only in trailing blanks compare equal.
    while (n > 0 && (s[n - 1] == 0 || s[n - 1] == ' ')) --n;
    const CharSet* cs = thd_charset();
    const size_t cap = cs->coll->strnxfrmlen(cs, n) + 1;
    char local[512];
    // Keys that fit in 512 bytes stay on the stack; only a longer one is allocated, and it is
    // freed once the hash has been taken.
    char* key = cap <= sizeof local ? local : static_cast<char*>(mc_alloc(curr_mem(), static_cast<uint32_t>(cap)));
    size_t k = cs->coll->strnxfrm(cs, key, cap, s, n);
    while (k > 0 && (key[k - 1] == ' ' || key[k - 1] == 0)) --k;
    const auto h = static_cast<uint32_t>(tag_hash(static_cast<int32_t>(seed), key, static_cast<int32_t>(k)));
    if (key != local) mc_free_owned(key);
    return h;
}

const CharSet* thd_charset() {
    Thd* thd = curr_thd();
    // The fallback covers both a thread without a Thd and a Thd whose character set is not set.
    return thd && thd->charset ? thd->charset : cs_utf8();
}

int str_cmp(const void* a, int alen, const void* b, int blen) {
    // Unlike the SQL operators, which answer unknown for NULL, this gives a definite order: two
    // null pointers are equal, and a single one sorts last.
    if (!a) return b ? 1 : 0;
    if (!b) return -1;
    const auto* x = static_cast<const char*>(a);
    const auto* y = static_cast<const char*>(b);
    if (alen < 0) alen = 0;
    if (blen < 0) blen = 0;
    while (alen > 0 && x[alen - 1] == 0) --alen;
    while (blen > 0 && y[blen - 1] == 0) --blen;
    // Only zero bytes have been cut so far; trailing blanks are left to the collation. "ab"
    // followed by two zero bytes is thus compared as "ab" and equals "ab ".
    return coll_cmp(x, static_cast<size_t>(alen), y, static_cast<size_t>(blen));
}

// A value goes out as a length followed by that many bytes, and length 0 is reserved for NULL.
void str_output(ZVVar* v, DBC* session) {
    if (var_is_null(v)) {
        dbc_send_u32(session, 0);
        return;
    }
    uint32_t n = var_len(v);
    if (n == 0) {
        // The empty text is one zero byte, so that clients tell it from NULL.
        dbc_send_u32(session, 1);
        dbc_send(session, "", 1);
        return;
    }
    const char* text = var_data(v);
    // The stored bytes are sent unchanged when either character set is unknown or both are the
    // same; only two known, different sets lead to a conversion.
    if (!session->client_cs || !session->db_cs || cs_same_set(session->client_cs, session->db_cs)) {
        dbc_send_u32(session, n);
        dbc_send(session, text, n);
        return;
    }
    ConvText conv = dbs2ncs(session, text, static_cast<int>(n), nullptr, 0);
    // The length sent is that of the converted text, because conversion can change it: a Chinese
    // character of two bytes in GBK takes three in UTF-8.
    dbc_send_u32(session, static_cast<uint32_t>(conv.len));
    dbc_send(session, conv.text, static_cast<uint32_t>(conv.len));
}

void str_e_cmp(ZVVar* args, ZVVar* result) { compare(args, result, [](int r) { return r == 0; }); }
void str_ne_cmp(ZVVar* args, ZVVar* result) { compare(args, result, [](int r) { return r != 0; }); }
void str_l_cmp(ZVVar* args, ZVVar* result) { compare(args, result, [](int r) { return r < 0; }); }
void str_le_cmp(ZVVar* args, ZVVar* result) { compare(args, result, [](int r) { return r <= 0; }); }
void str_g_cmp(ZVVar* args, ZVVar* result) { compare(args, result, [](int r) { return r > 0; }); }
void str_ge_cmp(ZVVar* args, ZVVar* result) { compare(args, result, [](int r) { return r >= 0; }); }

void str_like(ZVVar* args, ZVVar* result) { var_set_cmp(result, like_truth(args, result)); }

// The text comes separately, so args[0] is not read and a caller may pass text that is not in a
// cell. args must still have the operator's layout, with a pattern in args[1] that the caller has
// found not NULL.
bool text_contains(const char* text, uint32_t n, const ZVVar* args) {
    const ZVVar* s = &args[2];
    const bool has_settings = !var_is_null(s);
    return up_or_unsupported(g_access_up.text_match)(text, n, var_data(&args[1]), var_len(&args[1]),
                                                    has_settings ? var_data(s) : nullptr, has_settings ? var_len(s) : 0);
}

void str_contains(ZVVar* args, ZVVar* result) {
    if (var_is_null(&args[0]) || var_is_null(&args[1])) {
        var_set_cmp(result, BOOL_UNKNOWN);
        return;
    }
    var_set_cmp(result, text_contains(var_data(&args[0]), var_len(&args[0]), args) ? BOOL_TRUE : BOOL_FALSE);
}

void str_notlike(ZVVar* args, ZVVar* result) {
    uint8_t t = like_truth(args, result);
    // Unknown stays unknown under NOT LIKE; only TRUE and FALSE change places.
    var_set_cmp(result, t == BOOL_UNKNOWN ? t : t == BOOL_TRUE ? BOOL_FALSE : BOOL_TRUE);
}

void cata_istr_e_cmp(ZVVar* args, ZVVar* result) {
    if (var_is_null(&args[0]) || var_is_null(&args[1])) {
        var_set_cmp(result, BOOL_UNKNOWN);
        return;
    }
    // The length test must come first, because the helper reads both names over the first one's
    // length. It also makes this stricter than =: "T1" and "T1 " differ here, although = ignores
    // the trailing blank.
    bool eq = var_len(&args[0]) == var_len(&args[1]) && names_equal_folded(&args[0], &args[1]);
    var_set_cmp(result, eq ? BOOL_TRUE : BOOL_FALSE);
}

void cata_str_e_cmp(ZVVar* args, ZVVar* result) {
    if (var_is_null(&args[0]) || var_is_null(&args[1])) {
        var_set_cmp(result, BOOL_UNKNOWN);
        return;
    }
    // The setting is looked at on each call: with folding "t1" equals "T1", without it they
    // differ.
    bool eq = var_len(&args[0]) == var_len(&args[1]) &&
              (g_cata_fold_case ? names_equal_folded(&args[0], &args[1]) : names_equal_exact(&args[0], &args[1]));
    var_set_cmp(result, eq ? BOOL_TRUE : BOOL_FALSE);
}

TypeRows get_nchar_rows() { return TypeRows{nchar_operators, 14, nullptr, 0, nullptr, 0}; }

}  // namespace zv::types
