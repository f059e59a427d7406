// The encoder mirrors the peer's parameter reader (net_params.cpp): the
// fixed sizes it checks, and CHAR for every value carried as text.
#include "net/link/link_param.h"

#include "exec/scan/remote_scan.h"
#include "runtime/error.h"
#include "types/charset/cs_convert.h"
#include "types/type_conver.h"

namespace zv::net {

namespace {

void put_be(std::string* out, uint64_t v, int n) {
    for (int sh = (n - 1) * 8; sh >= 0; sh -= 8) out->push_back(static_cast<char>(v >> sh));
}

void put_head(std::string* out, int32_t type_id, uint32_t len) {
    put_be(out, 0, 2);  // no name
    put_be(out, 0, 2);  // an IN value
    put_be(out, static_cast<uint16_t>(type_id), 2);
    put_be(out, len, 4);
}

// The size of a value sent as its own fixed-size type; 0 for the others.
int fixed_size(int32_t t) {
    switch (t) {
    case 2: case 3: return 1;
    case 4: return 2;
    case 5: case 8: case 10: case 11: return 4;
    case 6: case 9: case 13: return 8;
    default:
        if (t >= 15 && t <= 23) return 4;
        if (t >= 24 && t <= 27) return 8;
        return 0;
    }
}

void put_text(std::string* out, const char* text, uint32_t len) {
    const ConvText u = dbs2nutf(text, static_cast<int>(len), nullptr, 0);
    put_head(out, 30, static_cast<uint32_t>(u.len));
    out->append(u.text, static_cast<size_t>(u.len));
}

}  // namespace

void link_put_value(std::string* out, int32_t type_id, const ZVVar* v) {
    // A NULL goes as a CHAR NULL unless the reader takes its type itself.
    if (var_is_null(v)) return put_head(out, link_value_native(type_id) ? type_id : 30, 0);
    if (const int n = fixed_size(type_id)) {
        put_head(out, type_id, static_cast<uint32_t>(n));
        return put_be(out, n == 1 ? v->v.u8 : n == 2 ? static_cast<uint16_t>(v->v.i16)
                                     : n == 4 ? static_cast<uint32_t>(v->v.i32) : v->v.u64, n);
    }
    switch (type_id) {
    case 29: case 30: return put_text(out, var_data(v), var_len(v));
    case 33:
        put_head(out, 33, var_len(v));
        out->append(var_data(v), var_len(v));
        return;
    case 32: case 34: rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    default: break;
    }
    // NUMERIC and the rest: the value's text, which the peer converts back.
    ZVVar src = *v, text{};
    src.cap &= ~CAP_OWNS_OBJ;
    src.buf = nullptr;
    if (convert_data(&src, static_cast<TypeID>(type_id), &text, TypeID::Char, 0) != 1 || var_is_null(&text))
        rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    put_text(out, var_data(&text), var_len(&text));
    var_release(&text);
}

}  // namespace zv::net
