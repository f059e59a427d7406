// The reader walks the block once, filling each parameter from the wire
// form of its type (integers and doubles turned from big-endian to host
// order); large objects and shapes become in-memory handles, a streamed
// large object (kind 44) a handle naming the client's stream id.
#include "net/net_params.h"

#include <cstring>

#include "net/net_registry.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "types/charset/cs_convert.h"
#include "types/type_client.h"
#include "types/type_lob.h"
#include "types/type_obj.h"

namespace zv::net {

namespace {

// NONE refuses even length 0, so a parameter of an unknown type drops the session. FIXED admits 0
// or its one size, ANY admits everything up to MAX_PARAM_LEN, and SHAPE admits 0 or at least the
// 32 bytes that set_in_memory swaps as four doubles.
enum Shape : uint8_t { NONE, FIXED, ANY, SHAPE };

struct TypeForm {
    Shape shape;
    uint8_t size;  // FIXED: the one non-zero length
};

TypeForm form_of(int32_t t) {
    switch (t) {
    // With size 0 the only admitted length is 0, so such a parameter carries no data and never
    // reaches read_value.
    case 1: return {FIXED, 0};
    case 2: case 3: return {FIXED, 1};
    case 4: return {FIXED, 2};
    case 5: case 8: case 10: case 11: return {FIXED, 4};
    case 6: case 9: case 13: return {FIXED, 8};
    case 12: return {FIXED, 6};
    case 14: return {FIXED, 10};
    case 30: case 32: case 33: case 34: return {ANY, 0};
    case 35: case 38: case 39: return {SHAPE, 32};
    case 36: return {FIXED, 16};
    case 37: return {FIXED, 32};
    case 44: return {FIXED, 8};
    case 1008: return {FIXED, 0};
    default:
        if (t >= 15 && t <= 23) return {FIXED, 4};
        if (t >= 24 && t <= 27) return {FIXED, 8};
        return {NONE, 0};
    }
}

// Builds the number by shifts, so the result is right whatever the host's byte order: the bytes 00
// 00 01 02 give 258. n may be at most 8.
uint64_t be(const uint8_t* p, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | p[i];
    return v;
}

uint32_t read_u32(DBC* s) {
    uint8_t b[4];
    s->ops->read(s, b, 4);
    return static_cast<uint32_t>(be(b, 4));
}

uint16_t read_u16(DBC* s) {
    uint8_t b[2];
    s->ops->read(s, b, 2);
    return static_cast<uint16_t>(be(b, 2));
}

// Turns n big-endian doubles at p into host order in place.
void doubles_to_host(uint8_t* p, int n) {
    for (int i = 0; i < n; ++i, p += 8) {
        // All eight bytes are in v before the copy overwrites them, which makes the in-place turn
        // possible.
        uint64_t v = be(p, 8);
        std::memcpy(p, &v, 8);
    }
}

// Fills a fixed-size value from its wire bytes.
void set_fixed(ZVParam& p, uint8_t* d, uint32_t n) {
    // Widths are not checked again here: param_len_ok has already made n equal to the size form_of
    // gives for the type, and 0 never arrives.
    switch (p.type_id) {
    case 2: case 3: var_set<uint8_t>(&p.value, d[0]); return;
    case 4: var_set<uint16_t>(&p.value, static_cast<uint16_t>(be(d, 2))); return;
    case 12: {
        // The six bytes are two numbers, of 4 and 2 bytes, each turned on its own; turning them as
        // one number would swap their places.
        uint32_t t = static_cast<uint32_t>(be(d, 4));
        uint16_t z = static_cast<uint16_t>(be(d + 4, 2));
        std::memcpy(d, &t, 4);
        std::memcpy(d + 4, &z, 2);
        var_set_fixed(&p.value, d, 6);
        return;
    }
    case 14: {
        uint64_t t = be(d, 8);
        uint16_t z = static_cast<uint16_t>(be(d + 8, 2));
        std::memcpy(d, &t, 8);
        std::memcpy(d + 8, &z, 2);
        SetStrVar(&p.value, d, 10);
        return;
    }
    case 36: case 37:
        // 16 bytes are two doubles, 32 bytes are four.
        doubles_to_host(d, static_cast<int>(n / 8));
        SetStrVar(&p.value, d, n);
        return;
    case 44: {
        // The value only points to this handle, so the handle has to live in the memory context
        // and not on the stack like d.
        auto* h = static_cast<Blob*>(mc_alloc0(curr_mem(), sizeof(Blob)));
        h->kind = LOB_AT_CLIENT;
        std::memcpy(&h->u.lob_id, d, 8);  // sent back as it came
        p.value.v.ptr = h;
        p.value.len = VAR_NOTNULL | VAR_PTR | VAR_OBJ | sizeof(Blob);
        return;
    }
    default:
        // form_of leaves only the sizes 4 and 8 for the types that get here. The bits are stored
        // unsigned, whatever the type makes of them.
        if (n == 4) var_set<uint32_t>(&p.value, static_cast<uint32_t>(be(d, 4)));
        else var_set<uint64_t>(&p.value, be(d, 8));
        return;
    }
}

// A large object or shape held in memory (kind 43) over the bytes read.
void set_in_memory(ZVParam& p, char* d, uint32_t n) {
    // Types 32 and 34 are kept byte for byte. The others start with four doubles, which are
    // turned; whatever follows them stays as it came.
    if (p.type_id != 32 && p.type_id != 34) doubles_to_host(reinterpret_cast<uint8_t*>(d), 4);
    lob_set_owned(&p.value, d, n);
}

// Expects a length that param_len_ok accepted and that is not 0. This keeps a FIXED value within
// the 32 bytes of d.
void read_value(DBC* s, ZVParam& p, uint32_t n) {
    if (form_of(p.type_id).shape == FIXED) {
        uint8_t d[32];
        s->ops->read(s, d, n);
        set_fixed(p, d, n);
        return;
    }
    // MAX_PARAM_LEN keeps n + 1 from overflowing. The extra byte holds a terminator that is not
    // counted in the value's length.
    char* d = static_cast<char*>(mc_alloc(curr_mem(), n + 1));
    s->ops->read(s, d, n);
    d[n] = 0;
    if (p.type_id == 30) {
        while (n > 0 && d[n - 1] == 0) --n;
        // Returning here leaves the zero-filled value, which is NULL. Without the option, a text
        // of zero bytes only becomes an empty string that is not NULL.
        if (n == 0 && s->empty_str_as_null) return;
        SetStrVar(&p.value, d, n);
        mc_free(curr_mem(), d);
    } else if (p.type_id == 33) {
        SetStrVar(&p.value, d, n);
        mc_free(curr_mem(), d);
    } else {
        set_in_memory(p, d, n);
    }
}

// CHAR values in the database character set, once the block is read.
void convert_texts(DBC* s, ZVParam* ps, uint32_t count) {
    if (!s->client_cs || !s->db_cs || s->client_cs->number == s->db_cs->number) return;
    for (uint32_t i = 0; i < count; ++i) {
        ZVParam& p = ps[i];
        if (p.type_id != 30 || var_is_null(&p.value) || var_len(&p.value) == 0) continue;
        ConvText t = cs2ndbs(s, var_data(&p.value), static_cast<int>(var_len(&p.value)), nullptr, 0);
        SetStrVar(&p.value, t.text, static_cast<uint32_t>(t.len));
    }
}

}  // namespace

// Type 6, for example, admits 0 and 8 but not 4, and type 35 admits 0 and 32 but not 16.
bool param_len_ok(int32_t type_id, uint32_t len) {
    const TypeForm f = form_of(type_id);
    switch (f.shape) {
    case NONE: return false;
    case FIXED: return len == 0 || len == f.size;
    case ANY: return len <= MAX_PARAM_LEN;
    case SHAPE: return len == 0 || (len >= 32 && len <= MAX_PARAM_LEN);
    }
    return false;
}

ZVParam* net_read_params(DBC* s, uint32_t* count) {
    const uint32_t n = read_u32(s);
    *count = 0;
    if (n == 0) return nullptr;
    // Checked before the array is allocated. The rest of the block stays unread, so the session is
    // marked failed before the error is raised.
    if (n > MAX_REQ_PARAMS) {
        mark_socket_failed(s);
        rk_throw(LV_NETWORK, ERR_TOO_MANY_PARAMS);
    }
    // The zero fill gives skipped parts their meaning: a parameter without a name keeps a null
    // name, and one of length 0 keeps a NULL value.
    auto* ps = static_cast<ZVParam*>(mc_alloc0(curr_mem(), static_cast<uint32_t>(sizeof(ZVParam) * n)));
    *count = n;
    for (uint32_t i = 0; i < n; ++i) {
        ZVParam& p = ps[i];
        // The name length is signed: 0 and negative values both mean no name, and no name bytes
        // are read. 0xFFFF is -1, for example.
        const auto k = static_cast<int16_t>(read_u16(s));
        if (k > 0) {
            auto* name = static_cast<char*>(mc_alloc(curr_mem(), static_cast<uint32_t>(k) + 1));
            s->ops->read(s, name, static_cast<uint32_t>(k));
            name[k] = 0;
            p.name = name;
        }
        p.flags = read_u16(s);
        p.type_id = static_cast<int16_t>(read_u16(s));
        const uint32_t len = read_u32(s);
        // net_error does not return, so read_value sees admitted lengths only.
        if (!param_len_ok(p.type_id, len)) net_error();
        if (len == 0) continue;
        read_value(s, p, len);
    }
    // Conversion comes first, so that the check below sees texts in the character set they will be
    // used in.
    convert_texts(s, ps, n);
    for (uint32_t i = 0; i < n; ++i) check_client_value(ps[i].type_id, &ps[i].value);
    return ps;
}

}  // namespace zv::net
