// DATETIME WITH TIME ZONE: the value cell, descriptor, wire form, TO_CHAR,
// TO_TIMESTAMPZ and the conversions. Its operators are in
// type_datetimez_ops.cpp.
#include "types/datetime/type_datetimez.h"

#include <cstring>

#include "runtime/error.h"
#include "types/datetime/dt_cell.h"
#include "types/datetime/dt_tztext.h"
#include "types/datetime/dt_wire.h"
#include "types/type_buf.h"

namespace zv::types {

using namespace dtcell;

// Reads the packed 10 bytes with two copies, since DtzValue has padding after the zone and the
// cell's data need not be aligned. The cell's NULL flag is not looked at here, so a caller has to
// test for NULL first.
DtzValue dtz_of(const ZVVar* c) {
    DtzValue v;
    const char* p = var_data(c);
    std::memcpy(&v.instant, p, 8);
    std::memcpy(&v.zone, p + 8, 2);
    return v;
}

// The inverse of dtz_of: room for 10 bytes is taken first, the instant goes to offset 0 and the
// zone to offset 8, and the length is set last. The instant is stored as given, so range checks
// belong to the caller.
void set_dtz(ZVVar* r, int64_t instant, int16_t zone) {
    char* p = var_room(r, DTZ_LEN);
    std::memcpy(p, &instant, 8);
    std::memcpy(p + 8, &zone, 2);
    var_set_in_buf(r, DTZ_LEN);
}

TType* make_type_datetimez() {
    return new_type("DATETIME WITH TIME ZONE", TypeID::DateTimeTz, DTZ_LEN, datetimez_cmp, datetimez_output);
}

// The zone bytes play no part, so 12:00 at +60 minutes and 11:00 at 0 compare equal.
int datetimez_cmp(const void* a, int, const void* b, int) {
    if (!a) return b ? -1 : 0;
    if (!b) return 1;
    int64_t x, y;
    std::memcpy(&x, a, 8);
    std::memcpy(&y, b, 8);
    return x < y ? -1 : x > y ? 1 : 0;
}

void datetimez_output(ZVVar* v, DBC* s) {
    if (var_is_null(v)) return dbc_send_u32(s, 0);
    DtzValue d = dtz_of(v);
    if (s->text_results) {
        char text[DT_TEXT_SIZE];
        // dtz2s fills the buffer and returns its length while the arguments are evaluated, so the
        // text is complete by the time send_text runs.
        return dtwire::send_text(s, text, dtz2s(d.instant, d.zone, text, TF_YYYY_MM_DD_TIME));
    }
    unsigned char b[DTZ_LEN];
    dtwire::put_be(b, static_cast<uint64_t>(d.instant), 8);
    // The cast to 16 bits keeps the two's complement pattern of a western zone: -300 goes out as
    // FE D4.
    dtwire::put_be(b + 8, static_cast<uint16_t>(d.zone), 2);
    dbc_send_u32(s, DTZ_LEN);
    dbc_send(s, b, DTZ_LEN);
}

void dtz2char1(ZVVar* a, ZVVar* r) {
    if (null_in(a, 1, r)) return;
    DtzValue d = dtz_of(&a[0]);
    char text[DT_TEXT_SIZE];
    set_char(r, text, static_cast<size_t>(dtz2s(d.instant, d.zone, text, TF_YYYY_MM_DD_TIME)));
}

void dtz2char(ZVVar* a, ZVVar* r) {
    if (null_in(a, 1, r)) return;
    DtzValue d = dtz_of(&a[0]);
    // The model is applied to the local reading. A zone of 480 minutes adds 28,800,000,000
    // microseconds to the instant before it is split into fields.
    FmtFields f = fmt_fields_dt(d.instant + d.zone * 60 * USEC_PER_SEC, FMT_DATETIME);
    f.era_years = true;
    char suffix[24];
    int n = zone_text(suffix, d.zone);
    // Copies three characters without a terminator, which is enough because the suffix is passed
    // on with its length n.
    if (f.year <= 0) std::memcpy(suffix + n, " BC", 3), n += 3;
    set_model_text(r, f, &a[1], std::string_view(suffix, static_cast<size_t>(n)));
}

namespace {

// The value text of a typed literal ("DATETIME '...'", "TIMESTAMP '...'").
void literal_of(const ZVVar* c, const char** body, size_t* n) {
    static const char* const words[] = {"DATE", "TIMESTAMP"};
    raise_dt_status(literal_text(var_data(c), var_len(c), words, 2, body, n));
}

// Shared last step of both text readers: dtz_attach turns the local reading and the optional zone
// into the pair to be stored. A bad status is raised before the result cell is touched.
void set_attached(ZVVar* r, int64_t local, int16_t zone, bool has_zone) {
    int64_t instant;
    int16_t z;
    raise_dt_status(dtz_attach(local, zone, has_zone, &instant, &z));
    set_dtz(r, instant, z);
}

void parse_into(ZVVar* r, const ZVVar* text, int frac) {
    const char* body;
    size_t n;
    literal_of(text, &body, &n);
    int64_t local;
    int16_t zone;
    bool has;
    raise_dt_status(dt_parse_dtz(body, n, TF_YYYY_MM_DD_TIME, frac, &local, &zone, &has));
    set_attached(r, local, zone, has);
}

}  // namespace

void str2dtz_p1(ZVVar* a, ZVVar* r) {
    if (!null_in(a, 1, r)) parse_into(r, &a[0], 6);
}

void str2dtz_p2(ZVVar* a, ZVVar* r) {
    if (null_in(a, 2, r)) return;
    const char* body;
    size_t n;
    literal_of(&a[0], &body, &n);
    int64_t local;
    size_t at = 0;
    raise_dt_status(dt_parse_model(body, n, var_data(&a[1]), var_len(&a[1]), &local, &at));
    int16_t zone = 0;
    bool has = false;
    // at carries on from where the model stopped, and the zone reader moves it further. Text left
    // over after the zone is an error, hence the test against n.
    if (!read_zone(body, n, &at, &zone, &has) || at != n) rk_throw(LV_ERROR, ERR_TIME_CONST);
    set_attached(r, local, zone, has);
}

void bin_to_dtz(ZVVar* src, int, ZVVar* dst) {
    if (var_is_null(src)) return var_set_null(dst);
    // dtz_of copies 10 bytes without looking at the length, so another length must be refused
    // before the call.
    if (var_len(src) != DTZ_LEN) rk_throw(LV_ERROR, ERR_DATA_FORMAT, 0);
    DtzValue d = dtz_of(src);
    set_dtz(dst, checked_dt(d.instant), d.zone);
}

void str_to_dtz(ZVVar* src, int mod, ZVVar* dst) {
    if (var_is_null(src)) return var_set_null(dst);
    parse_into(dst, src, mod);
}

namespace {

const MethodParam p_dtz = {"DATETIME WITH TIME ZONE", nullptr};
const MethodParam p_char = {"CHAR", nullptr};
const MethodParam p_char_char = {"CHAR", &p_char};
const MethodParam p_dtz_char = {"DATETIME WITH TIME ZONE", &p_char};

Method mthds[] = {
    {"TO_CHAR", "CHAR", 1, &p_dtz, dtz2char1, 0},
    {"STROF", "CHAR", 1, &p_dtz, dtz2char1, 0},
    {"TO_NCHAR", "CHAR", 1, &p_dtz, dtz2char1, 0},
    {"TO_TIMESTAMPZ", "DATETIME WITH TIME ZONE", 1, &p_char, str2dtz_p1, 0},
    {"TO_TIMESTAMPZ", "DATETIME WITH TIME ZONE", 2, &p_char_char, str2dtz_p2, 0},
    {"TO_CHAR", "CHAR", 2, &p_dtz_char, dtz2char, 0},
    {"STROF", "CHAR", 2, &p_dtz_char, dtz2char, 0},
    {"TO_NCHAR", "CHAR", 2, &p_dtz_char, dtz2char, 0},
};

}  // namespace

// The 8 is the number of rows in mthds and has to change with the table.
TypeRows get_datetimez_text_rows() { return TypeRows{nullptr, 0, mthds, 8, nullptr, 0}; }

}  // namespace zv::types
