// The CLOB type.
#include "types/type_clob.h"

#include <cstring>

#include "runtime/thd.h"
#include "types/charset/cs_convert.h"
#include "types/str_func.h"
#include "types/type_blob.h"
#include "types/type_buf.h"
#include "types/type_nchar.h"

namespace zv::types {

namespace {

// The whole content of a readable handle: in place for the in-memory
// kinds, loaded into tmp for a stored object (tmp is released by the
// caller).
const char* content(const Blob* h, uint32_t* len, ZVVar* tmp) {
    if (h->kind != LOB_STORED) {
        *len = lob_content_len(h);
        // A zero length never reaches lob_piece; callers get a constant pointer that needs no
        // release.
        return *len ? lob_piece(h, 0, *len, nullptr) : "";
    }
    // The text returned for a stored object lies in tmp, so the caller may release tmp only after
    // its last use of the pointer.
    lob_load(h, tmp);
    *len = var_len(tmp);
    return var_data(tmp);
}

// Sends text in the session's client set: unchanged when convert is
// false, else through dbs2ncs. prefix (the "c" of a reference) goes first
// when given.
void send_text(DBC* session, const char* prefix, const char* text, uint32_t n, bool convert) {
    // The length sent first counts the prefix byte too: 5 bytes of text with a prefix are
    // announced as 6.
    uint32_t extra = prefix ? 1 : 0;
    if (!convert || n == 0) {
        dbc_send_u32(session, n + extra);
        if (prefix) dbc_send(session, prefix, 1);
        if (n) dbc_send(session, text, n);
        return;
    }
    // The conversion has to come before the length is sent, because the converted text may be
    // longer or shorter than n.
    ConvText conv = dbs2ncs(session, text, static_cast<int>(n), nullptr, 0);
    dbc_send_u32(session, static_cast<uint32_t>(conv.len) + extra);
    if (prefix) dbc_send(session, prefix, 1);
    dbc_send(session, conv.text, static_cast<uint32_t>(conv.len));
}

// Two descriptors of the same set count as equal here, while differ_by_descriptor compares the
// pointers alone. In both, a session that lacks either set counts as not differing, so its text
// goes out unconverted.
bool differ_by_handler(const DBC* s) {
    return s->client_cs && s->db_cs && !cs_same_set(s->client_cs, s->db_cs);
}

bool differ_by_descriptor(const DBC* s) { return s->client_cs && s->db_cs && s->client_cs != s->db_cs; }

const MethodParam p_clob[] = {{"CLOB", nullptr}};
// The first entry points at the second within the same array, which makes a chain of two
// parameters ended by the null pointer.
const MethodParam p_clob2[] = {{"CLOB", &p_clob2[1]}, {"CLOB", nullptr}};

// The = and <> rows link to themselves first and to each other second. The links go by index, so
// moving a row means changing them.
Operator clob_operators[3] = {
    {"=", "CLOB", "CLOB", "BOOLEAN", {}, &clob_operators[0], &clob_operators[1], lob_equ, 0, 0},
    {"<>", "CLOB", "CLOB", "BOOLEAN", {}, &clob_operators[1], &clob_operators[0], lob_ne, 0, 0},
    {"CONTAINS", "CLOB", "CHAR", "BOOLEAN", {}, nullptr, nullptr, clob_contain_str, 0, 0},
};

// Rows with the same function are alternative names for it. The array sizes here and in
// clob_operators are repeated as plain numbers in get_clob_rows and must be changed together.
Method clob_methods[6] = {
    {"LEN", "INTEGER", 1, p_clob, clob_len, 0},
    {"LENGTH", "INTEGER", 1, p_clob, clob_len, 0},
    {"BLEN", "INTEGER", 1, p_clob, clob_blen, 0},
    {"BLENGTH", "INTEGER", 1, p_clob, clob_blen, 0},
    {"LENGTHB", "INTEGER", 1, p_clob, clob_blen, 0},
    {"COMPARE", "INTEGER", 2, p_clob2, lob_compare, 0},
};

}  // namespace

TType* make_type_clob() {
    TType* t = new_type("CLOB", TypeID::Clob, 16, nullptr, clob_output);
    t->is_lob = true;
    return t;
}

// A missing or unreadable handle sends length 0. A session with lob_descriptor gets a reference
// for a stored object and the content after a "c" for an in-memory one; other sessions get the
// bare text, loaded if need be.
void clob_output(ZVVar* v, DBC* session) {
    const Blob* h = lob_handle(v);
    if (!h || !lob_readable(h)) {
        dbc_send_u32(session, 0);
        return;
    }
    if (session->lob_descriptor && h->kind == LOB_STORED) {
        send_lob_ref(session, 'C', h);
        return;
    }
    if (session->lob_descriptor) {
        uint32_t n = lob_content_len(h);
        // A pointer handle without its pointer sends NULL.
        if (h->kind != LOB_INLINE && !h->u.ptr) {
            dbc_send_u32(session, 0);
            return;
        }
        // Because of the prefix an empty in-memory value is sent with length 1, which keeps it
        // apart from the length 0 of NULL.
        send_text(session, "c", n ? lob_piece(h, 0, n, nullptr) : "", n, differ_by_descriptor(session));
        return;
    }
    ZVVar tmp{};
    uint32_t n = 0;
    const char* text = content(h, &n, &tmp);
    send_text(session, nullptr, text, n, differ_by_handler(session));
    // Released only after sending, since text may point into tmp.
    var_release(&tmp);
}

void clob_len(ZVVar* args, ZVVar* result) {
    const Blob* h = lob_handle(&args[0]);
    if (!h) {
        var_set_null(result);
        return;
    }
    lob_check_local(h);
    Thd* thd = curr_thd();
    if (!thd || !thd->charset || !lob_readable(h)) {
        var_set<int32_t>(result, 0);
        return;
    }
    ZVVar tmp{};
    uint32_t n = 0;
    const char* text = content(h, &n, &tmp);
    // Characters are counted from the text itself, so a stored object is loaded whole; clob_blen
    // only reads the byte length in the handle.
    var_set<int32_t>(result, static_cast<int32_t>(str_numchars(text, n)));
    var_release(&tmp);
}

void clob_blen(ZVVar* args, ZVVar* result) {
    const Blob* h = lob_handle(&args[0]);
    if (!h) {
        var_set_null(result);
        return;
    }
    lob_check_local(h);
    var_set<int32_t>(result, static_cast<int32_t>(h->length));
}

void clob_contain_str(ZVVar* args, ZVVar* result) {
    const Blob* h = lob_handle(&args[0]);
    if (!h || !lob_readable(h) || var_is_null(&args[1])) {
        var_set_cmp(result, BOOL_UNKNOWN);
        return;
    }
    // The destructor releases the loaded text on every way out of the scope, including an
    // exception from the load or the match.
    struct Tmp {
        ZVVar c{};
        ~Tmp() { var_release(&c); }
    } tmp;
    uint32_t n = 0;
    const char* text = content(h, &n, &tmp.c);
    var_set_cmp(result, text_contains(text, n, args) ? BOOL_TRUE : BOOL_FALSE);
}

void str2clob(ZVVar* src, int mod, ZVVar* dst) { bin2lob(src, mod, dst); }

void clob2str(ZVVar* src, int mod, ZVVar* dst) { lob2bin(src, mod, dst); }

void clob2bin(ZVVar* src, int mod, ZVVar* dst) { lob2bin(src, mod, dst); }

TypeRows get_clob_rows() { return TypeRows{clob_operators, 3, clob_methods, 6, nullptr, 0}; }

}  // namespace zv::types
