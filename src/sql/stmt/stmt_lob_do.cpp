// The large-object fetch: a one-column result whose single value arrives
// in chunks (a 4-byte length and the bytes each, an empty chunk last), so
// that a client reads a range of an object it was sent a descriptor of
// without the server holding the range in memory. CLOB chunks end on whole
// characters: the bytes of a character cut by a read are carried to the
// start of the next chunk.
#include <cstring>

#include "access/lob/lob.h"
#include "runtime/base64.h"
#include "runtime/dbc.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/stmt/stmt_handlers.h"
#include "sql/stmt/stmt_show_out.h"
#include "types/charset/cs_convert.h"
#include "types/charset/cs_sets.h"

namespace zv::sql {

namespace {

constexpr uint32_t CHUNK = 65536;

// An empty chunk ends the value: one with no bytes is not sent before the
// end (a range past the object's end sends only the end).
void send_chunk(DBC* s, const char* bytes, uint32_t n) {
    if (!n) return;
    dbc_send_u32(s, n);
    dbc_send(s, bytes, n);
}

void send_end(DBC* s) { dbc_send_u32(s, 0); }

void send_blob(DBC* s, LobId id, uint32_t offset, uint32_t remaining, char* buf) {
    while (remaining > 0) {
        const uint32_t ask = remaining < CHUNK ? remaining : CHUNK;
        const auto got = static_cast<uint32_t>(read_lob(id, offset, buf, static_cast<int>(ask)));
        offset += got;
        send_chunk(s, buf, got);
        if (got < ask) break;
        remaining -= got;
    }
}

// The length of the prefix of [b, e) to send: whole characters, and a
// malformed byte passed on as it is (one that no later byte can complete),
// so that only a character cut at e is held back.
uint32_t whole_chars(const CharSet* cs, const char* b, const char* e) {
    size_t w = 0;
    const size_t n = static_cast<size_t>(e - b);
    for (;;) {
        int error = 0;
        w += cs->cset->well_formed_len(cs, b + w, e, n, &error);
        if (!error || n - w < cs->mbmaxlen) break;
        ++w;
    }
    return static_cast<uint32_t>(w);
}

void send_clob(DBC* s, LobId id, uint32_t offset, uint32_t remaining, char* buf) {
    const CharSet* db_cs = s->db_cs ? s->db_cs : curr_thd()->charset;
    const bool same = !s->client_cs || !db_cs || cs_same_set(s->client_cs, db_cs);
    uint32_t carry = 0;
    while (remaining > 0) {
        const uint32_t room = CHUNK - carry;
        const uint32_t ask = remaining < room ? remaining : room;
        const auto got = static_cast<uint32_t>(read_lob(id, offset, buf + carry, static_cast<int>(ask)));
        const uint32_t total = carry + got;
        const uint32_t w = db_cs ? whole_chars(db_cs, buf, buf + total) : total;
        if (same) {
            send_chunk(s, buf, w);
        } else {
            const ConvText t = dbs2ncs(s, buf, static_cast<int>(w), nullptr, 0);
            send_chunk(s, t.text, static_cast<uint32_t>(t.len));
        }
        carry = total - w;
        std::memmove(buf, buf + w, carry);
        if (got < ask) break;
        remaining -= got;
        if (remaining == 0) break;
        offset += got;
    }
}

}  // namespace

void fetch_lob(const char* descriptor, uint32_t offset, uint32_t length) {
    DBC* s = curr_thd()->session;
    if (!s) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    // The kind letter and the 12 base64 characters of the 8-byte id.
    uint8_t raw[16] = {};
    if (!descriptor || std::strlen(descriptor) < 13 ||
        base64_decode(reinterpret_cast<const uint8_t*>(descriptor + 1), 12, raw) != 8)
        rk_throw(LV_ERROR, ERR_INVALID_LOB);
    LobId id;
    std::memcpy(&id, raw, sizeof id);
    if (!dbc_lob_was_sent(s, id)) rk_throw(LV_ERROR, ERR_INVALID_LOB);
    const bool blob = descriptor[0] == 'B';
    const ReportCol col{blob ? "LOBDATA" : "CLOBDATA", blob ? RT_BINARY : RT_CHAR, -1};
    report_head(s, &col, 1);
    report_row(s);
    const uint32_t size = length < CHUNK ? (length < 4 ? 4 : length) : CHUNK;
    char* buf = static_cast<char*>(mc_alloc(curr_mem(), size));
    if (blob) send_blob(s, id, offset, length, buf);
    else send_clob(s, id, offset, length, buf);
    send_end(s);
    mc_free(curr_mem(), buf);
}

}  // namespace zv::sql
