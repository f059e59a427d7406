// The claim of a unique key: the lock that names an index and a key value
// while an insert checks the key and puts its entry in. Equal keys must
// name the same lock by their types' compares, not by their bytes, so each
// field adds a share made from what its type compares: the leading bytes
// of a fixed-width value, a NUMERIC's value whatever its scale, a text's
// sort key, a floating value with -0 as 0. A type without a rule here adds
// nothing, and its keys share their claims: more waiting, never a key left
// unclaimed.
#include <algorithm>
#include <cstring>

#include "access/btree/bt_int.h"
#include "access/btree/btidx.h"
#include "txn/lock/lock.h"
#include "types/numeric.h"
#include "types/type_nchar.h"
#include "types/type_table.h"

namespace zv::access {

namespace {

uint64_t mix(uint64_t h, uint64_t v) {
    uint64_t x = h ^ (v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2));
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// The bytes a fixed-width type's compare reads, from the value's start; 0
// for a type of another kind.
uint32_t compared_width(TypeID t) {
    switch (t) {
    case TypeID::Bool:
    case TypeID::TinyInt: return 1;
    case TypeID::SmallInt: return 2;
    case TypeID::Integer:
    case TypeID::Date:
    case TypeID::Time:
    case TypeID::TimeTz: return 4;  // the zone follows, not compared
    case TypeID::BigInt:
    case TypeID::DateTime:
    case TypeID::DateTimeTz: return 8;
    case TypeID::Guid: return 16;
    default: break;
    }
    if (t >= TypeID::IntervalFirst && t <= TypeID::IntervalLast) {
        const TType* ty = type_by_id(t);
        return ty && ty->fix_len > 0 ? static_cast<uint32_t>(ty->fix_len) : 0;
    }
    return 0;
}

// A value's share of its key's claim into *out; false when its type has
// no rule.
bool value_share(TypeID t, const char* p, uint32_t n, uint64_t* out) {
    if (const uint32_t w = compared_width(t)) {
        uint64_t h = 0;
        for (uint32_t at = 0; at < std::min(w, n); at += 8) {
            uint64_t word = 0;
            std::memcpy(&word, p + at, std::min<uint32_t>(8, std::min(w, n) - at));
            h = mix(h, word);
        }
        *out = h;
        return true;
    }
    switch (t) {
    case TypeID::Float:
    case TypeID::Double: {
        double x;
        if (n == 4) {
            float f;
            std::memcpy(&f, p, 4);
            x = f;
        } else if (n == 8) {
            std::memcpy(&x, p, 8);
        } else {
            return false;
        }
        if (x == 0) x = 0;  // -0 equals 0
        std::memcpy(out, &x, 8);
        return true;
    }
    case TypeID::Numeric: *out = static_cast<uint32_t>(num_hash(0, p, static_cast<int32_t>(n))); return true;
    case TypeID::Char: *out = str_hash(0, p, n); return true;
    default: return false;
    }
}

}  // namespace

uint64_t bt_key_claim_id(const BtIndex* bi, const Key* key) {
    uint64_t h = mix(mix(bi->db_id, bi->table_id), bi->index_id);
    for (int i = 0; i < key->count; ++i) {
        const ZVVar* v = &key->fields[i].value;
        uint64_t share = 0;
        if (var_is_null(v)) h = mix(h, 1);
        else if (value_share(static_cast<TypeID>(bi->key_types[i]), var_data(v), var_len(v), &share)) h = mix(h, share);
    }
    return make_lock_id(LCLS_KEY, h & (LOCK_GLOBAL_BIT - 1));
}

}  // namespace zv::access
