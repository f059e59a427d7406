#include "sql/stmt/stmt_result.h"

#include "runtime/zv_assert.h"
#include "runtime/thd.h"
#include "sql/plan/pl_stmt.h"
#include "types/charset/cs_convert.h"
#include "types/type_var.h"

namespace {

constexpr int32_t NUMERIC_DEFAULT_MOD = 38 << 16 | 6;

DBC* current_session() {
    DBC* s = curr_thd()->session;
    ZV_ASSERT(s);
    return s;
}

int32_t described_mod(const Target& t) {
    if (t.type_id == type_num(TypeID::Numeric) && (t.mod < 0 || (t.mod >> 16) > 38)) return NUMERIC_DEFAULT_MOD;
    return t.mod;
}

void send_count(char type, uint32_t rows) {
    DBC* s = current_session();
    dbc_send(s, &type, 1);
    dbc_send_u32(s, rows);
}

}  // namespace

void send_field_descri(const Target* targets, int n) {
    DBC* s = current_session();
    dbc_send(s, "A", 1);
    dbc_send_u32(s, static_cast<uint32_t>(n));
    for (int i = 0; i < n; ++i) {
        const Target& t = targets[i];
        ConvText name = utf2cs(s, t.name ? t.name : "", nullptr, 0);
        dbc_send_u32(s, static_cast<uint32_t>(name.len));
        dbc_send(s, name.text, static_cast<uint32_t>(name.len));
        dbc_send_u32(s, static_cast<uint32_t>(t.type_id));
        dbc_send_u32(s, static_cast<uint32_t>(described_mod(t)));
        dbc_send_u32(s, static_cast<uint32_t>(t.flags));
    }
}

void send_row(DBC* s, const Target* targets, int n, ZVVar* cells) {
    dbc_send(s, "R", 1);
    for (int i = 0; i < n; ++i) {
        ZVVar* v = &cells[i];
        if (targets[i].sender) {
            targets[i].sender(v, s);
        } else if (var_is_null(v)) {
            dbc_send_u32(s, 0);
        } else {
            dbc_send_u32(s, var_len(v));
            dbc_send(s, var_data(v), var_len(v));
        }
    }
}

void send_row_id(const uint8_t rowid[16]) {
    static const char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // The message whole, sent at once: 'I', the text's length, the text.
    constexpr uint32_t TEXT = 24;
    char msg[5 + TEXT] = {'I', 0, 0, 0, static_cast<char>(TEXT)};
    int o = 5;
    for (int i = 0; i < 16; i += 3) {
        const uint32_t b0 = rowid[i], b1 = i + 1 < 16 ? rowid[i + 1] : 0, b2 = i + 2 < 16 ? rowid[i + 2] : 0;
        const uint32_t w = b0 << 16 | b1 << 8 | b2;
        msg[o++] = ALPHABET[w >> 18 & 63];
        msg[o++] = ALPHABET[w >> 12 & 63];
        msg[o++] = i + 1 < 16 ? ALPHABET[w >> 6 & 63] : '=';
        msg[o++] = i + 2 < 16 ? ALPHABET[w & 63] : '=';
    }
    dbc_send(current_session(), msg, sizeof msg);
}

void send_updated(uint32_t rows) { send_count('U', rows); }
void send_deleted(uint32_t rows) { send_count('D', rows); }
