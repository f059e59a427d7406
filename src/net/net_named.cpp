/*
 * Writes single named values and the OUT parameters of a query into a session's reply. A named
 * value goes out as a header describing one column followed at once by the value; an OUT parameter
 * goes out as a 'P' message with its position and type id, then the value. Most values are a
 * 32-bit length and that many bytes, integers with the high byte first. The order of the calls is
 * the order on the wire, and nothing here flushes, so that is left to the caller.
 */
#include "net/net_named.h"

#include <cstring>

#include "exec/eval/param.h"
#include "runtime/dbc.h"
#include "types/charset/cs_convert.h"
#include "types/numeric.h"
#include "types/type_blob.h"
#include "types/type_clob.h"
#include "types/type_table.h"

namespace zv::net {

namespace {

// Ends with the 'R' that opens the row, so the caller must send exactly one value right after it.
// The name's length is taken after conversion to the client's set, where it can differ; a null
// name goes out as an empty one.
void send_head(DBC* s, const char* name, TypeID type) {
    dbc_send(s, "A", 1);
    dbc_send_u32(s, 1);
    ConvText n = utf2cs(s, name ? name : "", nullptr, 0);
    dbc_send_u32(s, static_cast<uint32_t>(n.len));
    dbc_send(s, n.text, static_cast<uint32_t>(n.len));
    dbc_send_u32(s, static_cast<uint32_t>(type_num(type)));
    dbc_send_u32(s, 0xFFFFFFFFu);
    dbc_send_u32(s, 0);
    dbc_send(s, "R", 1);
}

// A value as its type's wire output writes it (text when the session asked
// for text results).
void send_typed(DBC* s, const char* name, const TType* t, ZVVar v) {
    send_head(s, name, t->type_id);
    t->out(&v, s);
}

void send_bytes(DBC* s, const void* bytes, uint32_t n) {
    dbc_send_u32(s, n);
    dbc_send(s, bytes, n);
}

// n is at most 8, the size of b. With v = 0x0102 and n = 2 the shifts are 8 and 0, giving the
// bytes 01 02 behind a length of 2.
void send_be(DBC* s, uint64_t v, uint32_t n) {
    uint8_t b[8];
    for (uint32_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(v >> (8 * (n - 1 - i)));
    send_bytes(s, b, n);
}

// The value of one OUT parameter after its type id.
void send_out_value(DBC* s, ZVParam* p, uint32_t position) {
    ZVVar* v = &p->value;
    const auto type = static_cast<TypeID>(p->type_id);
    // This first switch sorts out the types without a plain value, so that the NULL test below
    // serves all the others before the second switch reads the value.
    switch (type) {
    case TypeID::Bool:
    case TypeID::TinyInt:
    case TypeID::SmallInt:
    case TypeID::Integer:
    case TypeID::Float:
    case TypeID::Date:
    case TypeID::Time:
    case TypeID::BigInt:
    case TypeID::Double:
    case TypeID::DateTime:
    case TypeID::Numeric:
    case TypeID::Char:
    case TypeID::Clob:
    case TypeID::Blob: break;
    case TypeID::RefCur:
        // By name when the session asked so: a second 'P' whose value is
        // the name and its zero byte, as the procedural layer left it
        // (NULL: length 0). Otherwise the header alone: the cursor's rows
        // follow as a result set.
        if (s->return_cursor_id) {
            dbc_send(s, "P", 1);
            dbc_send_u32(s, position);
            dbc_send_u32(s, static_cast<uint32_t>(p->type_id));
            if (var_is_null(v)) dbc_send_u32(s, 0);
            else send_bytes(s, var_data(v), var_len(v));
        }
        return;
    default: return;  // no wire form: the message ends after the type id
    }
    if (var_is_null(v)) {
        dbc_send_u32(s, 0);
        return;
    }
    switch (type) {
    case TypeID::Bool: send_bytes(s, var_get<int8_t>(v) > 0 ? "T" : "F", 1); break;
    case TypeID::TinyInt: send_be(s, var_get<uint8_t>(v), 1); break;
    case TypeID::SmallInt: send_be(s, var_get<uint16_t>(v), 2); break;
    // Read unsigned only to move the bits: an Integer of -2 goes out as FF FF FF FE.
    case TypeID::Integer:
    case TypeID::Float:
    case TypeID::Date:
    case TypeID::Time: send_be(s, var_get<uint32_t>(v), 4); break;
    case TypeID::BigInt:
    case TypeID::Double:
    case TypeID::DateTime: send_be(s, var_get<uint64_t>(v), 8); break;
    case TypeID::Numeric: {
        char text[NUMERIC_STR_SIZE];
        const int n =
            numeric2str(reinterpret_cast<const Decimal*>(var_data(v)), static_cast<int32_t>(var_len(v)), text);
        send_bytes(s, text, static_cast<uint32_t>(n));
        break;
    }
    case TypeID::Char: {
        // Length 0 already means NULL, so an empty string is sent as one zero byte with length 1.
        if (var_len(v) == 0) {
            send_bytes(s, "", 1);
            break;
        }
        // Converted only when both sets are known and differ; otherwise the stored bytes go out as
        // they are.
        ConvText t = s->client_cs != s->db_cs && s->client_cs && s->db_cs
                         ? ccs2nccs(s->db_cs, s->client_cs, var_data(v), static_cast<int>(var_len(v)), nullptr, 0)
                         : ConvText(var_data(v), static_cast<int>(var_len(v)), nullptr);
        send_bytes(s, t.text, static_cast<uint32_t>(t.len));
        break;
    }
    case TypeID::Clob: clob_output(v, s); break;
    case TypeID::Blob: blob_output(v, s); break;
    default: break;
    }
}

}  // namespace

void send_int_var(DBC* s, const char* name, int32_t value) {
    ZVVar v{};
    var_set<int32_t>(&v, value);
    send_typed(s, name, SysTypeI4, v);
}

void send_double_var(DBC* s, const char* name, double value) {
    ZVVar v{};
    var_set<double>(&v, value);
    send_typed(s, name, SysTypeR8, v);
}

void send_float_var(DBC* s, const char* name, float value) {
    ZVVar v{};
    var_set<float>(&v, value);
    send_typed(s, name, SysTypeR4, v);
}

void send_bool_var(DBC* s, const char* name, bool value) {
    // Writes T or F itself instead of going through send_typed, so the session's wish for text
    // results plays no part.
    send_head(s, name, TypeID::Bool);
    send_bytes(s, value ? "T" : "F", 1);
}

void send_str_var(DBC* s, const char* name, const char* text) {
    send_head(s, name, TypeID::Char);
    ConvText t = utf2cs(s, text ? text : "", nullptr, 0);
    send_bytes(s, t.text, static_cast<uint32_t>(t.len));
}

void send_lob_var(DBC* s, const char* name, const char* bytes, int32_t n) {
    send_head(s, name, TypeID::Blob);
    // A negative n is sent as length 0 instead of turning into a huge unsigned length.
    send_bytes(s, bytes, n > 0 ? static_cast<uint32_t>(n) : 0);
}

void send_qry_out_params(DBC* s, ZVParam* params, uint32_t count) {
    if (!params) return;
    for (uint32_t i = 0; i < count; ++i) {
        ZVParam* p = &params[i];
        if (!(p->flags & PARAM_OUT)) continue;
        dbc_send(s, "P", 1);
        // The position counts the IN parameters too: if only the third parameter is OUT, it is
        // sent with 2.
        dbc_send_u32(s, i);
        dbc_send_u32(s, static_cast<uint32_t>(p->type_id));
        send_out_value(s, p, i);
    }
}

}  // namespace zv::net
