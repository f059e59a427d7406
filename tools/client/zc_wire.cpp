// The bytes of the conversation: the login text, the request frame, and the
// reader of reply messages (each a type byte and a payload whose layout the
// type fixes; no message carries its own length, so an unknown type ends
// the connection). Every length read is bounded before anything is
// allocated for it.
#include <cstring>

#include "client/zc_client.h"

namespace zv::client {

namespace {

// The bound is inclusive: a length of exactly 67108864 bytes is still read.
constexpr uint32_t MAX_TEXT = 64u << 20;      // one value or message
// Limits both the columns of an 'A' message and the parameters of a '$' message.
constexpr uint32_t MAX_COLUMNS = 100000;

// A word that needs no quotes: it runs to the next blank, '=' or zero byte,
// and a leading quote would start a quoted word.
bool plain_word(const std::string& v) {
    // An empty value is not plain, so add_pair writes it as two quotes.
    if (v.empty() || v[0] == '\'') return false;
    for (char c : v)
        if (c == ' ' || c == '=' || c == '\0') return false;
    return true;
}

// Appends " name=value", quoted where needed, and leaves *text alone when it refuses. The value ab
// c becomes 'ab c'; o'neil stays bare, as its quote is not in front; o'ne il is refused, because
// it needs quotes and contains one.
bool add_pair(std::string* text, const char* name, const std::string& value, std::string* error) {
    // A quoted word ends at the next quote: there is no escape for one.
    if (value.find('\0') != std::string::npos || (!plain_word(value) && value.find('\'') != std::string::npos)) {
        *error = std::string("the ") + name + " cannot be written in the login text (a quote with a blank, '=' or a zero byte)";
        return false;
    }
    *text += ' ';
    *text += name;
    *text += '=';
    if (plain_word(value)) {
        *text += value;
    } else {
        *text += '\'';
        *text += value;
        *text += '\'';
    }
    return true;
}

// Each byte is widened to unsigned before the shift, since a byte of 0x80 or more shifted by 24
// would not fit a signed int.
uint32_t be32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// High byte first, the reverse of be32: 258 is written as 00 00 01 02.
void put_be32(std::string* out, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out->push_back(static_cast<char>(v >> s));
}

void put_be16(std::string* out, uint16_t v) {
    out->push_back(static_cast<char>(v >> 8));
    out->push_back(static_cast<char>(v));
}

// Whether an OUT parameter of this type carries a value after its type id.
bool out_has_value(uint32_t type) {
    // The reader depends on this list to stay in step: a type wrongly listed would swallow the
    // start of the next message, and one wrongly left out would have its value taken for message
    // types.
    switch (type) {
    case 2: case 3: case 4: case 5: case 6: case 7: case 8: case 9: case 10: case 11: case 13: case 30: case 32:
    case 34: return true;
    default: return false;
    }
}

// Reads the typed pieces of a message through the caller's callback. Each method returns false
// once a read or a bound fails, and the caller must then stop, as the position in the stream is
// lost. It holds the callback by reference, so it must not outlive it.
struct Reader {
    const ZcReadExact& read;
    std::string* error;
    bool u32(uint32_t* v) {
        uint8_t b[4];
        if (!read(b, 4)) return fail("the connection ended inside a reply");
        *v = be32(b);
        return true;
    }
    bool bytes(std::string* out, uint32_t n) {
        // Checked before resize, so a wrong length cannot cause a huge allocation.
        if (n > MAX_TEXT) return fail("a reply length of " + std::to_string(n) + " bytes is beyond the client's bound");
        out->resize(n);
        if (n && !read(out->data(), n)) return fail("the connection ended inside a reply");
        return true;
    }
    bool text(std::string* out) {
        uint32_t n;
        // The order matters: n has a value only once u32 has succeeded.
        return u32(&n) && bytes(out, n);
    }
    // A value: length, then bytes; length 0 is NULL.
    bool value(ZcValue* v) {
        uint32_t n;
        if (!u32(&n)) return false;
        v->is_null = n == 0;
        return bytes(&v->bytes, n);
    }
    // Reads the bytes and drops them, under the same bound as a text.
    bool skip(uint32_t n) {
        std::string sink;
        return bytes(&sink, n);
    }
    bool fail(const std::string& why) {
        // The first message stays. When zc_query's callback has already written the precise cause,
        // such as a timeout, the general text here does not replace it. The caller's string must
        // therefore be empty at the start.
        if (error->empty()) *error = why;
        return false;
    }
};

// "[E<code>...] message" with its zero byte: the code, 0 when absent.
int error_code(const std::string& text) {
    // "[E1234] message" gives 1234: atoi starts after the letter and stops at the bracket. A 'W'
    // prefix is read the same way, and a text without digits there gives 0.
    if (text.size() < 3 || text[0] != '[' || (text[1] != 'E' && text[1] != 'W')) return 0;
    return std::atoi(text.c_str() + 2);
}

// Removes the zero bytes at the end only; one inside the text stays.
std::string drop_zero(std::string s) {
    while (!s.empty() && s.back() == '\0') s.pop_back();
    return s;
}

std::string hex_of(const std::string& b) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out = "0x";
    // The unsigned type keeps b >> 4 within 0 to 15; a signed char of 0x80 or more would index
    // before the table. No bytes give just "0x".
    for (unsigned char c : b) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

}  // namespace

// Builds the pairs in a fixed order and sets *out only when all could be written. An empty
// database or char_set is left out, while an empty user or password is still sent, as two quotes.
bool zc_login_text(const ZcConfig& cfg, std::string* out, std::string* error) {
    std::string text = "login";
    if (!cfg.database.empty() && !add_pair(&text, "database", cfg.database, error)) return false;
    if (!add_pair(&text, "user", cfg.user, error) || !add_pair(&text, "password", cfg.password, error)) return false;
    if (!cfg.char_set.empty() && !add_pair(&text, "char_set", cfg.char_set, error)) return false;
    if (!add_pair(&text, "version", std::to_string(cfg.version), error)) return false;
    if (cfg.text_results) text += " result=char";
    // The zero byte ends the login text and is part of its size, so it counts in the packet limit
    // too.
    text.push_back('\0');
    *out = std::move(text);
    return true;
}

std::string zc_request_bytes(const std::string& sql) { return zc_request_bytes(sql, {}); }

// The frame is '?', the SQL length, the SQL, a zero byte, the parameter count and the parameters.
// The length leaves out the zero byte: "SELECT 1" without parameters has length 8 and makes 1 + 4
// + 8 + 1 + 4 = 18 bytes.
std::string zc_request_bytes(const std::string& sql, const std::vector<ZcParam>& params) {
    std::string out = "?";
    put_be32(&out, static_cast<uint32_t>(sql.size()));
    out += sql;
    out.push_back('\0');
    put_be32(&out, static_cast<uint32_t>(params.size()));
    for (const ZcParam& p : params) {
        put_be16(&out, static_cast<uint16_t>(p.name.size()));
        out += p.name;
        // The direction word: 2 for an OUT parameter, 0 otherwise.
        put_be16(&out, p.out ? 2 : 0);
        put_be16(&out, static_cast<uint16_t>(p.type));
        const bool null = p.value.is_null;
        // NULL is sent as length 0 with no bytes after it, the same form Reader::value takes for
        // NULL in replies.
        put_be32(&out, null ? 0 : static_cast<uint32_t>(p.value.bytes.size()));
        if (!null) out += p.value.bytes;
    }
    return out;
}

// Four bytes, high byte first, in two's complement: -2 becomes FF FF FF FE.
ZcParam zc_param_int(int32_t v) {
    ZcParam p;
    p.type = 5;
    p.value.is_null = false;
    put_be32(&p.value.bytes, static_cast<uint32_t>(v));
    return p;
}

ZcParam zc_param_bigint(int64_t v) {
    ZcParam p;
    p.type = 6;
    p.value.is_null = false;
    // The high half goes first. The value is made unsigned before the shift, so no sign bits are
    // drawn in.
    put_be32(&p.value.bytes, static_cast<uint32_t>(static_cast<uint64_t>(v) >> 32));
    put_be32(&p.value.bytes, static_cast<uint32_t>(v));
    return p;
}

ZcParam zc_param_double(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    // Sends the bit pattern of the double in the eight-byte integer layout, then changes the type:
    // 1.0 becomes 3F F0 and six zero bytes.
    ZcParam p = zc_param_bigint(static_cast<int64_t>(bits));
    p.type = 9;
    return p;
}

ZcParam zc_param_text(const std::string& v) {
    ZcParam p;
    p.type = 30;
    p.value.is_null = false;
    p.value.bytes = v;
    return p;
}

// Sets the type alone and leaves p.value as ZcParam makes it, unlike the other helpers, which
// clear is_null.
ZcParam zc_param_null(int16_t type) {
    ZcParam p;
    p.type = type;
    return p;
}

// Collects messages into *out until 'K', the one way to return true. It does not reset *out, so
// the caller passes a fresh one, as zc_query does; after a false return it may hold part of a
// reply.
bool zc_read_replies(const ZcReadExact& read_exact, ZcResult* out, std::string* error) {
    Reader rd{read_exact, error};
    for (;;) {
        char type;
        if (!read_exact(&type, 1)) return rd.fail("the connection ended before the reply's end");
        switch (type) {
        case 'K':
            return true;
        case 'F': {
            std::string text;
            if (!rd.text(&text)) return false;
            // A refusal returns false, so zc_query closes the connection, unlike after an 'E'.
            return rd.fail("refused: " + drop_zero(text));
        }
        case 'E':
        case 'W': {
            std::string text;
            if (!rd.text(&text)) return false;
            text = drop_zero(text);
            // An 'E' does not end the reply: reading goes on to 'K', or the rest would be taken
            // for the next answer. The first error sets the code, later ones only add a line to
            // the text, and warnings leave ok alone.
            if (type == 'W') {
                out->warnings.push_back(text);
            } else if (out->ok) {
                out->ok = false;
                out->code = error_code(text);
                out->error = text;
            } else {
                out->error += "\n" + text;
            }
            break;
        }
        case 'M': {
            std::string text;
            if (!rd.text(&text)) return false;
            out->messages.push_back(drop_zero(text));
            break;
        }
        case 'A': {
            uint32_t n;
            if (!rd.u32(&n)) return false;
            if (n > MAX_COLUMNS) return rd.fail("a result of " + std::to_string(n) + " columns is beyond the client's bound");
            // A new description replaces the columns and drops the rows so far, so a reply with
            // several result sets leaves the last one.
            out->columns.assign(n, ZcColumn{});
            out->rows.clear();
            out->has_result_set = true;
            for (ZcColumn& c : out->columns) {
                uint32_t t, m, f;
                if (!rd.text(&c.name) || !rd.u32(&t) || !rd.u32(&m) || !rd.u32(&f)) return false;
                c.type = static_cast<int32_t>(t);
                c.modifier = static_cast<int32_t>(m);
                c.flags = static_cast<int32_t>(f);
            }
            break;
        }
        case 'R': {
            if (!out->has_result_set) return rd.fail("a row came before its column description");
            // A row carries no count of its own; the number of values to read comes from the last
            // 'A'. It is stored only when complete.
            std::vector<ZcValue> row(out->columns.size());
            for (ZcValue& v : row)
                if (!rd.value(&v)) return false;
            out->rows.push_back(std::move(row));
            break;
        }
        case 'I': {
            std::string id;
            if (!rd.text(&id)) return false;
            out->row_ids.push_back(id);
            break;
        }
        case 'U':
        case 'D': {
            uint32_t n;
            if (!rd.u32(&n)) return false;
            int64_t& sum = type == 'U' ? out->updated : out->deleted;
            // A negative sum stands for no count so far and starts from 0; further messages add
            // up. From -1, counts of 3 and then 2 give 5. The sum has 64 bits, so adding 32-bit
            // counts does not wrap it at 4 GiB.
            sum = (sum < 0 ? 0 : sum) + n;
            break;
        }
        case 'T': {
            uint32_t w[4];
            for (uint32_t& x : w)
                if (!rd.u32(&x)) return false;
            out->has_sync_end = true;
            // Two words make one number, the high one first: 1 and 2 give 4294967298. Widening
            // before the shift keeps the high word.
            out->sync_trans_id = uint64_t{w[0]} << 32 | w[1];
            out->sync_pos = uint64_t{w[2]} << 32 | w[3];
            break;
        }
        case '&':
            // This message has a fixed payload of 8 bytes, which must be read to reach the next
            // type byte.
            if (!rd.skip(8)) return false;
            break;
        case 'O': {
            uint32_t t;
            if (!rd.u32(&t) || !rd.value(&out->return_value)) return false;
            out->has_return = true;
            out->return_type = static_cast<int32_t>(t);
            break;
        }
        case '$': {
            uint32_t n;
            if (!rd.u32(&n)) return false;
            if (n > MAX_COLUMNS) return rd.fail("a statement of " + std::to_string(n) + " parameters is beyond the client's bound");
            // The list replaces an earlier one and grows as entries arrive, so a large count alone
            // allocates nothing.
            out->prepared.clear();
            for (uint32_t i = 0; i < n; ++i) {
                ZcPrepParam p;
                uint32_t pos, type, mod;
                if (!rd.text(&p.name) || !rd.u32(&pos) || !rd.u32(&type) || !rd.u32(&mod)) return false;
                p.name = drop_zero(p.name);
                p.position = static_cast<int32_t>(pos);
                p.type = static_cast<int32_t>(type);
                p.modifier = static_cast<int32_t>(mod);
                out->prepared.push_back(std::move(p));
            }
            break;
        }
        case 'P': {
            uint32_t pos, type;
            if (!rd.u32(&pos) || !rd.u32(&type)) return false;
            ZcOutParam p;
            p.position = static_cast<int32_t>(pos);
            p.type = static_cast<int32_t>(type);
            // A cursor returned by name comes as a second 'P' of the same
            // position that carries the name.
            const bool cursor_name = type == 1008 && !out->out_params.empty() &&
                                     out->out_params.back().position == p.position &&
                                     out->out_params.back().type == 1008 && !out->out_params.back().has_value;
            // The first 'P' of type 1008 is stored without a value, as out_has_value says no to
            // that type. The second one finds it as the last entry and fills in the name. With
            // has_value then set, another 'P' of that position starts a new entry.
            if (cursor_name) {
                ZcOutParam& last = out->out_params.back();
                if (!rd.value(&last.value)) return false;
                last.has_value = true;
                break;
            }
            if (out_has_value(type)) {
                if (!rd.value(&p.value)) return false;
                p.has_value = true;
            }
            out->out_params.push_back(std::move(p));
            break;
        }
        default: {
            char shown[8];
            // The cast keeps a byte above 0x7F at two digits: 0xFF prints as 0xFF, not
            // sign-extended.
            std::snprintf(shown, sizeof shown, "0x%02X", static_cast<unsigned char>(type));
            return rd.fail(std::string("a reply of type ") + shown + " the client cannot read");
        }
        }
    }
}

std::string zc_column_heading(const ZcColumn& col) {
    // The first '%' wins over dots: "t.x%y.z" gives "y.z". Without one, the part after the last
    // dot is used, so "db.t.id" gives "id".
    size_t pct = col.name.find('%');
    if (pct != std::string::npos) return col.name.substr(pct + 1);
    size_t dot = col.name.rfind('.');
    return dot == std::string::npos ? col.name : col.name.substr(dot + 1);
}

std::string zc_value_text(const ZcColumn& col, const ZcValue& v, bool text_results) {
    if (v.is_null) return "NULL";
    const std::string& b = v.bytes;
    bool number = (col.type >= 3 && col.type <= 6) || col.type == 8 || col.type == 9;
    // With text results the server has already written numbers as text, so their bytes must not be
    // decoded as binary.
    if (text_results && number) return b;
    // Reads the first n bytes, high byte first, without checking the size; each case compares
    // b.size() before calling it.
    auto be = [&](size_t n) {
        uint64_t x = 0;
        for (size_t i = 0; i < n; ++i) x = x << 8 | static_cast<unsigned char>(b[i]);
        return x;
    };
    // A value whose size does not fit its type breaks out of the switch and is shown by the
    // general rule at the end instead of being misread.
    switch (col.type) {
    case 2:  // BOOLEAN
        if (b == "T") return "TRUE";
        if (b == "F") return "FALSE";
        if (b == "U") return "UNKNOWN";
        break;
    case 3:
        if (b.size() == 1) return std::to_string(static_cast<int8_t>(b[0]));
        break;
    case 4:
        // The narrowing cast brings back the sign: FF FE is 65534 as read and -2 as int16_t.
        if (b.size() == 2) return std::to_string(static_cast<int16_t>(be(2)));
        break;
    case 5:
        if (b.size() == 4) return std::to_string(static_cast<int32_t>(be(4)));
        break;
    case 6:
        if (b.size() == 8) return std::to_string(static_cast<int64_t>(be(8)));
        break;
    case 8:
        if (b.size() == 4) {
            uint32_t bits = static_cast<uint32_t>(be(4));
            float f;
            // The four bytes are the bit pattern of a float, so they are copied, not converted as
            // a number.
            std::memcpy(&f, &bits, 4);
            char buf[32];
            std::snprintf(buf, sizeof buf, "%.6g", f);
            return buf;
        }
        break;
    case 9:
        if (b.size() == 8) {
            uint64_t bits = be(8);
            double d;
            std::memcpy(&d, &bits, 8);
            char buf[40];
            std::snprintf(buf, sizeof buf, "%.16g", d);
            return buf;
        }
        break;
    case 30:
    case 32:
        // Length 0 already means NULL, so an empty string arrives as a single zero byte and is
        // turned back here.
        return b == std::string(1, '\0') ? std::string() : b;
    case 33:
    case 34:
        return hex_of(b);
    default:
        break;
    }
    // Text forms (text results, NUMERIC, dates) as they came; other bytes
    // that are not text in hex.
    for (unsigned char c : b)
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return hex_of(b);
    // Reached when no control byte other than tab, line feed or carriage return was found; bytes
    // from 0x80 up pass as text.
    return b;
}

}  // namespace zv::client
