// Text conversion between the client set of a session, the thread's database
// set, a given set and UTF-8, and the measuring of text in the database set.
// One conversion loop serves every routine; the routines differ in their
// sets, in what they do when the sets are one, and in the zero bytes they
// put after the result.
#include "types/charset/cs_convert.h"

#include <climits>
#include <type_traits>

#include "runtime/error.h"
#include "runtime/mem.h"
#include "types/charset/cs_internal.h"

namespace zv::types {

namespace {

const CharSet* or_utf8(const CharSet* cs) { return cs ? cs : cs_utf8(); }

const CharSet* db_set() {
    Thd* thd = curr_thd();
    return or_utf8(thd ? thd->charset : nullptr);
}

// The session's client and database sets; UTF-8 without a session.
const CharSet* client_set(const DBC* session) { return or_utf8(session ? session->client_cs : nullptr); }
const CharSet* session_db_set(const DBC* session) { return or_utf8(session ? session->db_cs : nullptr); }

size_t checked_len(int len) {
    if (len < 0) rk_throw(LV_ERROR, ERR_DATA_FORMAT, 0);
    return static_cast<size_t>(len);
}

int as_int(size_t n) {
    if (n > INT_MAX) rk_throw(LV_ERROR, ERR_MEM_ALLOC);
    return static_cast<int>(n);
}

char* new_buf(size_t n) {
    if (n > UINT32_MAX - 64) rk_throw(LV_ERROR, ERR_MEM_ALLOC);
    return static_cast<char*>(mc_alloc(curr_mem(), static_cast<uint32_t>(n < 4 ? 4 : n)));
}

// The result buffer: the caller's while it has room, then one of our own
// that grows.
struct Out {
    char* start;
    size_t cap;  // bytes usable for text (the zero bytes are reserved)
    bool owned;
    char* p;

    void grow(size_t need, int zeros) {
        size_t used = static_cast<size_t>(p - start);
        size_t n = (cap + need) * 2 + static_cast<size_t>(zeros);
        char* b = new_buf(n);
        std::memcpy(b, start, used);
        if (owned) mc_free(curr_mem(), start);
        start = b;
        cap = n - static_cast<size_t>(zeros);
        owned = true;
        p = b + used;
    }
};

// Room for converting len bytes: S = mbmaxlen(to) * len / mbminlen(from), N = S + 2.
size_t room_for(const CharSet* from, const CharSet* to, size_t len) {
    size_t m = to->mbmaxlen ? to->mbmaxlen : 1;
    if (len > (SIZE_MAX - 8) / m) rk_throw(LV_ERROR, ERR_MEM_ALLOC);
    return m * len / (from->mbminlen ? from->mbminlen : 1) + 2;
}

bool is_utf8(const CharSet* cs) { return cs->cset == &cs_utf8_handler; }

// Decoders and encoders of the conversion loop: UTF-8 and the table-driven
// CJK sets inline, every other set through its handler.
struct Utf8Dec {
    int get(uint32_t* wc, const char* s, const char* e) const {
        return cs_utf8_decode(wc, reinterpret_cast<const uint8_t*>(s), reinterpret_cast<const uint8_t*>(e));
    }
};

struct Utf8Enc {
    int put(uint32_t wc, char* s, char* e) const {
        return cs_utf8_encode(wc, reinterpret_cast<uint8_t*>(s), reinterpret_cast<uint8_t*>(e));
    }
};

struct MbDec {
    const CharSet* cs;
    const MbMap* m;
    int get(uint32_t* wc, const char* s, const char* e) const {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(s);
        uint8_t k = m->kind[p[0]];
        if (k == MB_SINGLE) {
            *wc = m->single[p[0]];
            return 1;
        }
        if (k == MB_LEAD2 && e - s >= 2 && p[1] >= 0x40) {
            uint16_t cp = m->dbl[(p[0] - 0x80) * 192 + (p[1] - 0x40)];
            if (cp) {
                *wc = cp;
                return 2;
            }
            return CS_ILSEQ;
        }
        return cs->cset->mb_wc(cs, wc, s, e);  // three-byte codes and errors
    }
};

struct MbEnc {
    const EncodeMap* m;
    int put(uint32_t wc, char* s, char* e) const {
        uint32_t code = encode_map_get(m, wc);
        if (code > 0xFF && code <= 0xFFFF) {
            if (e - s < 2) return CS_TOOSMALL2;
            s[0] = static_cast<char>(code >> 8);
            s[1] = static_cast<char>(code);
            return 2;
        }
        if (s >= e) return CS_TOOSMALL;
        if (!code) {
            if (wc) return 0;
            *s = 0;
            return 1;
        }
        if (code <= 0xFF) {
            *s = static_cast<char>(code);
            return 1;
        }
        if (e - s < 3) return CS_TOOSMALL2;
        s[0] = static_cast<char>(code >> 16);
        s[1] = static_cast<char>(code >> 8);
        s[2] = static_cast<char>(code);
        return 3;
    }
};

struct SetDec {
    const CharSet* cs;
    int get(uint32_t* wc, const char* s, const char* e) const { return cs->cset->mb_wc(cs, wc, s, e); }
};

struct SetEnc {
    const CharSet* cs;
    int put(uint32_t wc, char* s, char* e) const { return cs->cset->wc_mb(cs, wc, s, e); }
};

// Converts len bytes with the given decoder and encoder. A malformed source
// sequence or a character without a form in the target set raises
// ERR_DATA_FORMAT with its byte position. With stop_at_nul a decoded U+0000
// ends the text.
template <class Dec, class Enc>
void convert_loop(const Dec& dec, const Enc& enc, bool ascii, const char* text, size_t len, Out& o, int zeros,
                  bool stop_at_nul) {
    const char* s = text;
    const char* e = text + len;
    char* p = o.p;  // kept in registers; o follows at growth and at the end
    char* end = o.start + o.cap;
    auto grow = [&](size_t need) {
        o.p = p;
        o.grow(need, zeros);
        p = o.p;
        end = o.start + o.cap;
    };
    auto fail = [&] {
        if (o.owned) mc_free(curr_mem(), o.start);
        rk_throw(LV_ERROR, ERR_DATA_FORMAT, static_cast<int64_t>(s - text));
    };
    while (s < e) {
        unsigned char c = static_cast<unsigned char>(*s);
        if constexpr (std::is_same_v<Dec, Utf8Dec> && std::is_same_v<Enc, MbEnc>) {
            // The common case of CJK text: runs of three-byte UTF-8 characters
            // with two-byte codes.
            bool done = false;
            while ((c & 0xF0) == 0xE0 && e - s >= 3 && end - p >= 2) {
                uint8_t b1 = static_cast<uint8_t>(s[1]) ^ 0x80, b2 = static_cast<uint8_t>(s[2]) ^ 0x80;
                if ((b1 | b2) >= 0x40) break;
                uint32_t cp = static_cast<uint32_t>(c & 0x0F) << 12 | static_cast<uint32_t>(b1) << 6 | b2;
                uint32_t code = enc.m->pages[cp >> 8][cp & 0xFF];
                if (code <= 0xFF || code > 0xFFFF || cp < 0x800) break;  // surrogates have no code
                p[0] = static_cast<char>(code >> 8);
                p[1] = static_cast<char>(code);
                p += 2;
                s += 3;
                done = true;
                if (s == e) break;
                c = static_cast<unsigned char>(*s);
            }
            if (done) continue;
        }
        if constexpr (std::is_same_v<Dec, MbDec> && std::is_same_v<Enc, Utf8Enc>) {
            // And back: runs of two-byte codes of characters from U+0800 up.
            bool done = false;
            while (dec.m->kind[c] == MB_LEAD2 && e - s >= 2 && end - p >= 3) {
                uint8_t t = static_cast<uint8_t>(s[1]);
                if (t < 0x40) break;
                uint32_t cp = dec.m->dbl[(c - 0x80) * 192 + (t - 0x40)];
                if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) break;
                p[0] = static_cast<char>(0xE0 | cp >> 12);
                p[1] = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
                p[2] = static_cast<char>(0x80 | (cp & 0x3F));
                p += 3;
                s += 2;
                done = true;
                if (s == e) break;
                c = static_cast<unsigned char>(*s);
            }
            if (done) continue;
        }
        if (ascii && c < 0x80 && c) {
            // Eight bytes at a time when none is 0 or above 0x7F.
            if (e - s >= 8 && end - p >= 8) {
                uint64_t v;
                std::memcpy(&v, s, 8);
                constexpr uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
                if (!(v & highs) && !((v - ones) & ~v & highs)) {
                    std::memcpy(p, &v, 8);
                    p += 8;
                    s += 8;
                    continue;
                }
            }
            if (p == end) grow(1);
            *p++ = static_cast<char>(c);
            ++s;
            continue;
        }
        uint32_t wc = 0;
        int k = dec.get(&wc, s, e);
        if (k <= 0) fail();
        if (wc == 0 && stop_at_nul) break;
        int w;
        while ((w = enc.put(wc, p, end)) < 0) grow(4);
        if (w == 0) fail();
        p += w;
        s += k;
    }
    o.p = p;
}

const MbMap* mb_of(const CharSet* cs) { return cs->data ? cs->data->mb : nullptr; }

void convert_any(const CharSet* from, const CharSet* to, const char* text, size_t len, Out& o, int zeros,
                 bool stop_at_nul) {
    const bool ascii = cs_ascii_compatible(from) && cs_ascii_compatible(to);
    const MbMap* fm = mb_of(from);
    const MbMap* tm = mb_of(to);
    if (is_utf8(from) && tm) {
        convert_loop(Utf8Dec{}, MbEnc{&tm->enc}, ascii, text, len, o, zeros, stop_at_nul);
    } else if (fm && is_utf8(to)) {
        convert_loop(MbDec{from, fm}, Utf8Enc{}, ascii, text, len, o, zeros, stop_at_nul);
    } else if (is_utf8(from)) {
        convert_loop(Utf8Dec{}, SetEnc{to}, ascii, text, len, o, zeros, stop_at_nul);
    } else if (is_utf8(to)) {
        convert_loop(SetDec{from}, Utf8Enc{}, ascii, text, len, o, zeros, stop_at_nul);
    } else {
        convert_loop(SetDec{from}, SetEnc{to}, ascii, text, len, o, zeros, stop_at_nul);
    }
}

// The converting half of every routine: the result goes to buf when it is
// given with at least N bytes, else to a new buffer; zeros zero bytes follow.
ConvText convert(const CharSet* from, const CharSet* to, const char* text, size_t len, char* buf, int cap, int zeros,
                 bool stop_at_nul = false) {
    size_t n = room_for(from, to, len);
    Out o;
    if (buf && cap > 0 && static_cast<size_t>(cap) >= n) {
        o = Out{buf, static_cast<size_t>(cap) - static_cast<size_t>(zeros), false, buf};
    } else {
        char* b = new_buf(n);
        o = Out{b, (n < 4 ? 4 : n) - static_cast<size_t>(zeros), true, b};
    }
    convert_any(from, to, text, len, o, zeros, stop_at_nul);
    std::memset(o.p, 0, static_cast<size_t>(zeros));
    ConvText r{o.start, 0, o.owned ? o.start : nullptr};
    r.len = as_int(static_cast<size_t>(o.p - o.start));
    return r;
}

// A copy of len bytes in a new buffer of len + 2 bytes, two zero bytes after.
ConvText new_copy(const char* text, size_t len) {
    char* b = new_buf(len + 2);
    ConvText r{b, 0, b};
    if (len) std::memcpy(b, text, len);
    b[len] = b[len + 1] = 0;
    r.len = as_int(len);
    return r;
}

ConvText same_set(const char* text, size_t len) { return ConvText{text, as_int(len), nullptr}; }

// Text from one set into another, two zero bytes after; text already in the
// target set is returned as it stands.
ConvText convert_between(const CharSet* from, const CharSet* to, const char* text, size_t len, char* buf, int cap) {
    if (cs_same_set(from, to)) return same_set(text, len);
    return convert(from, to, text, len, buf, cap, 2);
}

}  // namespace

ConvText::~ConvText() { mc_free_owned(new_buf); }

ConvText cs2nutf(DBC* session, const char* text, int len, char* buf, int cap) {
    size_t n = checked_len(len);
    const CharSet* from = client_set(session);
    if (cs_same_set(from, cs_utf8())) return same_set(text, n);
    return convert(from, cs_utf8(), text, n, buf, cap, 1, true);
}

ConvText ccs2nutf(const CharSet* cs, const char* text, int len, char* buf, int cap) {
    size_t n = checked_len(len);
    cs = or_utf8(cs);
    if (!cs_same_set(cs, cs_utf8())) return convert(cs, cs_utf8(), text, n, buf, cap, 2);
    char* made = buf && cap > len ? nullptr : new_buf(n + 1);
    char* dst = made ? made : buf;
    ConvText r{dst, len, made};
    if (n) std::memmove(dst, text, n);
    dst[n] = 0;
    return r;
}

ConvText dbs2utf(const char* text) {
    if (!text) return ConvText{nullptr, 0, nullptr};
    Thd* thd = curr_thd();
    const size_t n = std::strlen(text);
    if (!thd || !thd->charset || cs_same_set(thd->charset, cs_utf8())) return same_set(text, n);
    return convert(thd->charset, cs_utf8(), text, n, nullptr, 0, 2);
}

ConvText utf2ws(const char* text, char* buf, int cap) {
    size_t n = text ? std::strlen(text) : 0;
    return convert(cs_utf8(), get_charset(CS_ID_UCS2), text ? text : "", n, buf, cap, 2);
}

ConvText ccs2nccs(const CharSet* from, const CharSet* to, const char* text, int len, char* buf, int cap) {
    size_t n = checked_len(len);
    from = or_utf8(from);
    to = or_utf8(to);
    if (cs_same_set(from, to)) return cap == 0 ? new_copy(text, n) : same_set(text, n);
    return convert(from, to, text, n, buf, cap, 2);
}

ConvText ccs2ndbs(const CharSet* cs, const char* text, int len, char* buf, int cap) {
    return ccs2nccs(cs, db_set(), text, len, buf, cap);
}

bool in_db_set(const CharSet* cs) { return cs_same_set(or_utf8(cs), db_set()); }

ConvText dbs2nutf(const char* text, int len, char* buf, int cap) {
    size_t n = checked_len(len);
    const CharSet* from = db_set();
    if (!cs_same_set(from, cs_utf8())) return convert(from, cs_utf8(), text, n, buf, cap, 2);
    if (cap == 0) return new_copy(text, n);
    if (buf && cap >= len && buf != text && n) std::memmove(buf, text, n);
    return same_set(text, n);
}

ConvText utf2dbs(const char* text, char* buf, int cap) {
    if (!text) return ConvText{nullptr, 0, nullptr};
    return convert_between(cs_utf8(), db_set(), text, std::strlen(text), buf, cap);
}

ConvText cs2ndbs(DBC* session, const char* text, int len, char* buf, int cap) {
    size_t n = checked_len(len);
    const CharSet* from = client_set(session);
    const CharSet* to = session_db_set(session);
    if (cs_same_set(from, to)) {
        // Not converted, but checked: malformed text never enters the
        // database in its own set either.
        int error = 0;
        size_t whole = to->cset->well_formed_len(to, text, text + n, n, &error);
        if (error || whole < n) rk_throw(LV_ERROR, ERR_DATA_FORMAT, static_cast<int64_t>(whole));
        return same_set(text, n);
    }
    return convert(from, to, text, n, buf, cap, 2);
}

ConvText utf2cs(DBC* session, const char* text, char* buf, int cap) {
    if (!text) return ConvText{nullptr, 0, nullptr};
    return convert_between(cs_utf8(), client_set(session), text, std::strlen(text), buf, cap);
}

ConvText dbs2ncs(DBC* session, const char* text, int len, char* buf, int cap) {
    size_t n = checked_len(len);
    return convert_between(session_db_set(session), client_set(session), text, n, buf, cap);
}

int dbnclen(const char* text, int len, int n) {
    size_t l = checked_len(len);
    if (n <= 0) return 0;
    const CharSet* cs = db_set();
    if (!cs_is_multibyte(cs)) return len < n ? len : n;
    size_t pos = cs->cset->charpos(cs, text, text + l, static_cast<size_t>(n));
    return static_cast<int>(pos < l ? pos : l);
}

int dbswlen(const char* text, int len) {
    size_t l = checked_len(len);
    const CharSet* cs = db_set();
    if (!cs_is_multibyte(cs)) return len;
    int error;
    return static_cast<int>(cs->cset->well_formed_len(cs, text, text + l, l, &error));
}

}  // namespace zv::types
