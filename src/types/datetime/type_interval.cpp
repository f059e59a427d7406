/*
 * Builds the descriptors of the interval types and sends their values in binary form. The
 * constructors go through two helpers that fix the width, the comparison and the output function,
 * so a type differs from its siblings of equal width by name and id alone. Both output functions
 * share one template, which takes the width from the C++ type.
 */
#include "types/datetime/type_interval.h"

#include "runtime/error.h"
#include "types/datetime/dt_wire.h"
#include "types/type_int.h"

namespace {

TType* make4(const char* name, int id) {
    return new_type(name, static_cast<TypeID>(id), 4, int_cmp, interval4_output);
}

TType* make8(const char* name, int id) {
    return new_type(name, static_cast<TypeID>(id), 8, long_cmp, interval8_output);
}

template <class T>
void send_count(ZVVar* v, DBC* s) {
    // NULL is answered before the session's mode is looked at, so a text session can still receive
    // a NULL interval.
    if (var_is_null(v)) return dbc_send_u32(s, 0);
    if (s->text_results) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    unsigned char b[sizeof(T)];
    // A negative count is sign-extended by the cast, and its low sizeof(T) bytes are still its
    // two's complement form.
    dtwire::put_be(b, static_cast<uint64_t>(var_get<T>(v)), static_cast<int>(sizeof(T)));
    dbc_send_u32(s, sizeof(T));
    dbc_send(s, b, sizeof(T));
}

}  // namespace

TType* make_type_tly() { return make4("INTERVAL YEAR", 15); }
TType* make_type_tlym() { return make4("INTERVAL YEAR TO MONTH", 16); }
TType* make_type_tlmon() { return make4("INTERVAL MONTH", 17); }
TType* make_type_tld() { return make4("INTERVAL DAY", 18); }
TType* make_type_tldh() { return make4("INTERVAL DAY TO HOUR", 19); }
TType* make_type_tlh() { return make4("INTERVAL HOUR", 20); }
TType* make_type_tldm() { return make4("INTERVAL DAY TO MINUTE", 21); }
TType* make_type_tlhm() { return make4("INTERVAL HOUR TO MINUTE", 22); }
TType* make_type_tlmi() { return make4("INTERVAL MINUTE", 23); }
TType* make_type_tlds() { return make8("INTERVAL DAY TO SECOND", 24); }
TType* make_type_tlhs() { return make8("INTERVAL HOUR TO SECOND", 25); }
TType* make_type_tlms() { return make8("INTERVAL MINUTE TO SECOND", 26); }
TType* make_type_tls() { return make8("INTERVAL SECOND", 27); }

void interval4_output(ZVVar* v, DBC* s) { send_count<int32_t>(v, s); }
void interval8_output(ZVVar* v, DBC* s) { send_count<int64_t>(v, s); }
