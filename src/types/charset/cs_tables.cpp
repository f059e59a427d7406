// Mapping tables of the character sets: unpacking of the generated tables
// (tools/gen_charsets.cpp writes them under cs_tables/) and the code point to
// code maps built from them once at start-up.
#include "runtime/error.h"
#include "runtime/mem.h"
#include "types/charset/cs_internal.h"

namespace zv::types {

namespace {

struct OneWay {
    uint32_t code;
    uint16_t cp;
};

#include "types/charset/cs_tables/mb_maps.inc"

// Process-lifetime storage of the built tables: taken once at start-up from
// the process context and never freed.
void* take_table(size_t n) { return mc_alloc0(&g_mem, static_cast<uint32_t>(n)); }

int b64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

struct BlobReader {
    const char* p;
    uint32_t bits = 0;
    int nbits = 0;

    int byte() {
        while (nbits < 8) {
            int v = b64_value(*p);
            if (v < 0) rk_throw(LV_FATAL, ERR_NO_SUPPORT);  // the generated data is damaged
            ++p;
            bits = bits << 6 | static_cast<uint32_t>(v);
            nbits += 6;
        }
        nbits -= 8;
        return static_cast<int>(bits >> nbits & 0xFF);
    }
    uint32_t varint() {
        uint32_t x = 0;
        for (int shift = 0;; shift += 7) {
            int b = byte();
            x |= static_cast<uint32_t>(b & 0x7F) << shift;
            if (!(b & 0x80)) return x;
        }
    }
};

// The byte structure of a multi-byte set's encoding: the lead bytes of its
// two-byte characters and the bytes that may follow them, and for EUC-JP its
// single shifts (0x8E before one byte, 0x8F before two, each 0xA1-0xFE).
struct ByteRange {
    uint8_t lo, hi;
};
struct MbForm {
    ByteRange lead[2];
    ByteRange trail[2];
    bool euc_jp;
};

constexpr MbForm FORM_GBK = {{{0x81, 0xFE}, {}}, {{0x40, 0x7E}, {0x80, 0xFE}}, false};
constexpr MbForm FORM_EUC = {{{0xA1, 0xFE}, {}}, {{0xA1, 0xFE}, {}}, false};
constexpr MbForm FORM_BIG5 = {{{0x81, 0xFE}, {}}, {{0x40, 0x7E}, {0xA1, 0xFE}}, false};
constexpr MbForm FORM_SJIS = {{{0x81, 0x9F}, {0xE0, 0xFC}}, {{0x40, 0x7E}, {0x80, 0xFC}}, false};
constexpr MbForm FORM_EUC_JP = {{{0xA1, 0xFE}, {}}, {{0xA1, 0xFE}, {}}, true};

struct MbSource {
    MbMap* map;
    const char* packed;
    const OneWay* oneway;
    const MbForm* form;
};

bool in(const ByteRange (&r)[2], int b) {
    for (const ByteRange& x : r)
        if (x.lo && b >= x.lo && b <= x.hi) return true;
    return false;
}

// Byte kinds and trail bits from the set's form; the bytes outside every
// lead range are single-byte characters when the table decodes them.
void classify(MbMap* m, const MbForm& f) {
    for (int b = 0; b < 256; ++b) {
        m->kind[b] = in(f.lead, b) ? MB_LEAD2 : m->single[b] != CP_NONE ? MB_SINGLE : MB_BAD;
        m->trail[b] = in(f.trail, b) ? MB_TRAIL_2 : 0;
        if (f.euc_jp && b >= 0xA1 && b <= 0xFE) m->trail[b] |= MB_TRAIL_3;
    }
    if (f.euc_jp) {
        m->kind[0x8E] = MB_LEAD2;
        m->kind[0x8F] = MB_LEAD3;
    }
}

void build_mb(const MbSource& s) {
    MbMap* m = s.map;
    const bool triple = s.form->euc_jp;
    size_t count = 256 + 128 * 192 + (triple ? 94 * 94 : 0);
    uint16_t* all = static_cast<uint16_t*>(take_table(count * sizeof(uint16_t)));
    unpack_u16(s.packed, all, count);
    for (int b = 0; b < 256; ++b) m->single[b] = (b == 0 || all[b]) ? all[b] : CP_NONE;
    m->dbl = all + 256;
    m->triple = triple ? all + 256 + 128 * 192 : nullptr;
    encode_map_init(&m->enc);
    for (int b = 1; b < 256; ++b)
        if (m->single[b] != CP_NONE) encode_map_put(&m->enc, m->single[b], static_cast<uint32_t>(b));
    for (int i = 0; i < 128 * 192; ++i)
        if (m->dbl[i]) encode_map_put(&m->enc, m->dbl[i], static_cast<uint32_t>((0x80 + i / 192) << 8 | (0x40 + i % 192)));
    if (m->triple)
        for (int i = 0; i < 94 * 94; ++i)
            if (m->triple[i])
                encode_map_put(&m->enc, m->triple[i], 0x8F0000u | (0xA1 + i / 94) << 8 | (0xA1 + i % 94));
    // Codes that decode to a character whose round-trip code is another one;
    // a character without a round-trip code encodes to its first such code.
    for (const OneWay* o = s.oneway; o->code; ++o) {
        if (o->code > 0xFFFF) {
            m->triple[((o->code >> 8 & 0xFF) - 0xA1) * 94 + ((o->code & 0xFF) - 0xA1)] = o->cp;
        } else {
            m->dbl[((o->code >> 8) - 0x80) * 192 + ((o->code & 0xFF) - 0x40)] = o->cp;
        }
        encode_map_put(&m->enc, o->cp, o->code);
    }
    classify(m, *s.form);
}

}  // namespace

MbMap mb_gbk, mb_gb2312, mb_big5, mb_cp932, mb_euckr, mb_ujis, mb_eucjpms;

void unpack_u16(const char* packed, uint16_t* out, size_t count) {
    BlobReader r{packed};
    size_t i = 0;
    uint32_t last = 0;
    while (i < count) {
        uint32_t x = r.varint();
        if (x <= 1) {
            uint32_t n = r.varint();
            if (n > count - i) rk_throw(LV_FATAL, ERR_NO_SUPPORT);
            for (uint32_t k = 0; k < n; ++k) out[i++] = x == 0 ? 0 : static_cast<uint16_t>(++last);
            continue;
        }
        uint32_t z = x - 2;
        int32_t d = (z & 1) ? -static_cast<int32_t>((z + 1) / 2) : static_cast<int32_t>(z / 2);
        last = static_cast<uint32_t>(static_cast<int32_t>(last) + 1 + d);
        out[i++] = static_cast<uint16_t>(last);
    }
}

namespace {
uint32_t g_zero_page[256];
}

void encode_map_init(EncodeMap* m) {
    for (uint32_t*& p : m->pages) p = g_zero_page;
}

void encode_map_put(EncodeMap* m, uint32_t cp, uint32_t code) {
    uint32_t*& page = m->pages[cp >> 8];
    if (page == g_zero_page) page = static_cast<uint32_t*>(take_table(256 * sizeof(uint32_t)));
    if (!page[cp & 0xFF]) page[cp & 0xFF] = code;  // the first (shortest, lowest) code wins
}

EncodeMap* build_sb_encode(const uint16_t* uni) {
    EncodeMap* m = static_cast<EncodeMap*>(take_table(sizeof(EncodeMap)));
    encode_map_init(m);
    for (int b = 0; b < 256; ++b)
        if (uni[b] != CP_NONE) encode_map_put(m, uni[b], static_cast<uint32_t>(b));
    return m;
}

void init_mb_maps() {
    const MbSource sources[] = {
        {&mb_gbk, map_gbk, oneway_gbk, &FORM_GBK},         {&mb_gb2312, map_gb2312, oneway_gb2312, &FORM_EUC},
        {&mb_big5, map_big5, oneway_big5, &FORM_BIG5},     {&mb_cp932, map_cp932, oneway_cp932, &FORM_SJIS},
        {&mb_euckr, map_euckr, oneway_euckr, &FORM_EUC},   {&mb_ujis, map_ujis, oneway_ujis, &FORM_EUC_JP},
        {&mb_eucjpms, map_eucjpms, oneway_eucjpms, &FORM_EUC_JP},
    };
    for (const MbSource& s : sources) build_mb(s);
}

}  // namespace zv::types
