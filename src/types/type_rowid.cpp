// The ROWID type.
#include "types/type_rowid.h"

#include <cstring>

#include "runtime/base64.h"
#include "runtime/error.h"
#include "types/type_buf.h"

namespace zv::types {

// Moves a row identifier of 16 bytes between its stored form and base64 text. The descriptor
// carries rowid_output, which encodes a value for the client, while str_to_rowid decodes text into
// a value cell. Equality is the one operator registered, and it is handed to bytes_e_cmp.
TType* make_type_rowid() {
    return new_type("ROWID", TypeID::RowId, 24, nullptr, rowid_output);
}

void rowid_output(ZVVar* v, DBC* session) {
    uint32_t n = var_is_null(v) ? 0 : var_len(v);
    if (n == 0) {
        dbc_send_u32(session, 0);
        return;
    }
    // 4 * ceil(n / 3) characters and the encoder's zero byte.
    uint32_t room = 4 * ((n + 2) / 3) + 1;
    // A 16-byte value needs 4 * 6 + 1 = 25 characters and fits here; only a value over 21 bytes
    // takes a buffer from the current context.
    char small[32];
    char* text = room <= sizeof small ? small : static_cast<char*>(mc_alloc(curr_mem(), room));
    int32_t len = base64_encode(reinterpret_cast<const uint8_t*>(var_data(v)), static_cast<int32_t>(n),
                                reinterpret_cast<uint8_t*>(text));
    dbc_send_u32(session, static_cast<uint32_t>(len));
    dbc_send(session, text, static_cast<uint32_t>(len));
    if (text != small) mc_free(curr_mem(), text);
}

void rowid_e_cmp(ZVVar* args, ZVVar* result) { bytes_e_cmp(args, result); }

void str_to_rowid(ZVVar* src, int, ZVVar* dst) {
    if (var_is_null(src)) {
        var_set_null(dst);
        return;
    }
    int32_t got = 0;
    uint8_t* bytes = base64_decode(reinterpret_cast<const uint8_t*>(var_data(src)),
                                   static_cast<int32_t>(var_len(src)), &got);
    if (!bytes || got != ROWID_LEN) {
        // Freed before the raise, because control does not come back to the mc_free below.
        if (bytes) mc_free(curr_mem(), bytes);
        rk_throw(LV_ERROR, ERR_DATA_FORMAT, 0);
    }
    std::memcpy(var_room(dst, ROWID_LEN), bytes, ROWID_LEN);
    mc_free(curr_mem(), bytes);
    var_set_in_buf(dst, ROWID_LEN);
}

namespace {

// Equality is its own commutator; with no <> row to point at, the negator stays null.
Operator rowid_operators[1] = {
    {"=", "ROWID", "ROWID", "BOOLEAN", {}, &rowid_operators[0], nullptr, rowid_e_cmp, 0, 0},
};

}  // namespace

TypeRows get_rowid_rows() { return TypeRows{rowid_operators, 1, nullptr, 0, nullptr, 0}; }

}  // namespace zv::types
