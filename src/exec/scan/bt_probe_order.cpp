// The probe order. The prefix of a key packs, per leading integer field, a
// NULL bit (set: after every value) and the value with its sign bit
// flipped, into 128 bits compared as one unsigned number: two keys whose
// prefixes differ are ordered as their fields are. A batch whose keys do
// not all share the first key's field types, or hold a value not of its
// type's width, is sorted by the full compare alone.
#include "exec/scan/bt_probe_order.h"

#include <cstring>

#include "access/btree/btree.h"
#include "access/row/int_prefix.h"
#include "access/row/quick_sort.h"
#include "runtime/error.h"
#include "types/type_int.h"
#include "types/type_table.h"

namespace zv::exec {

namespace {

struct Prefixed {
    unsigned __int128 prefix;
    const Key* key;
};

// The width in bytes of an integer type compared by its own compare; 0
// for any other type.
uint32_t probe_int_width(uint32_t type) {
    const TType* tt = type_by_id(static_cast<TypeID>(type));
    return tt ? int_prefix_width(tt->cmp) : 0;
}

// The leading fields the prefix covers, planned on the first key.
struct ProbePlan {
    uint32_t types[128 / 9];
    uint32_t widths[128 / 9];
    int n;
    uint32_t bits;
    int count;
    bool complete;  // the prefix covers every field
};

ProbePlan plan_probe_prefix(const Key* k) {
    ProbePlan p{};
    p.count = k->count;
    for (; p.n < k->count; ++p.n) {
        const KeyField& f = k->fields[p.n];
        const uint32_t w = f.bound ? 0 : probe_int_width(f.type);
        if (!w || p.bits + 1 + 8 * w > 128) break;
        p.types[p.n] = f.type;
        p.widths[p.n] = w;
        p.bits += 1 + 8 * w;
    }
    p.complete = p.n == k->count;
    return p;
}

// The prefix of k; false when k does not fit the plan.
bool make_probe_prefix(const ProbePlan& p, const Key* k, unsigned __int128* out) {
    if (k->count != p.count) return false;
    unsigned __int128 x = 0;
    for (int i = 0; i < p.n; ++i) {
        const KeyField& f = k->fields[i];
        if (f.bound || f.type != p.types[i]) return false;
        const uint32_t w = p.widths[i];
        const bool null = var_is_null(&f.value);
        if (!null && var_len(&f.value) != w) return false;
        x = x << (8 * w + 1) | int_prefix_bits(null ? nullptr : var_data(&f.value), w);
    }
    *out = x;
    return true;
}

void sort_by_full_compare(std::vector<const Key*>& keys) {
    int turn = 2;
    quick_sort<const Key*>([&](int64_t i) -> const Key*& { return keys[static_cast<size_t>(i)]; }, 0,
                           static_cast<int64_t>(keys.size()) - 1, probe_key_cmp, &turn);
    size_t out = 1;
    for (size_t i = 1; i < keys.size(); ++i)
        if (probe_key_cmp(keys[out - 1], keys[i]) != 0) keys[out++] = keys[i];
    keys.resize(out);
}

}  // namespace

int probe_key_cmp(const Key* a, const Key* b) {
    for (int32_t i = 0; i < a->count && i < b->count; ++i) {
        const KeyField& x = a->fields[i];
        const KeyField& y = b->fields[i];
        if (x.bound) return x.bound;
        if (y.bound) return -y.bound;
        const bool xn = var_is_null(&x.value), yn = var_is_null(&y.value);
        if (xn || yn) {
            if (xn && yn) continue;
            return xn ? 1 : -1;
        }
        const TType* tt = type_by_id(static_cast<TypeID>(x.type));
        if (!tt || !tt->cmp) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
        const int r = tt->cmp(reinterpret_cast<const uint8_t*>(var_data(&x.value)), static_cast<int>(var_len(&x.value)),
                              reinterpret_cast<const uint8_t*>(var_data(&y.value)), static_cast<int>(var_len(&y.value)));
        if (r) return r > 0 ? 1 : -1;
    }
    return 0;
}

void sort_probe_keys(std::vector<const Key*>& keys) {
    if (keys.size() < 2) return;
    const ProbePlan p = plan_probe_prefix(keys[0]);
    std::vector<Prefixed> rows;
    if (p.n) {
        rows.resize(keys.size());
        for (size_t i = 0; i < keys.size(); ++i) {
            rows[i].key = keys[i];
            if (!make_probe_prefix(p, keys[i], &rows[i].prefix)) {
                rows.clear();
                break;
            }
        }
    }
    if (rows.empty()) {
        sort_by_full_compare(keys);
        return;
    }
    const auto cmp = [&p](const Prefixed& a, const Prefixed& b) {
        if (a.prefix != b.prefix) return a.prefix < b.prefix ? -1 : 1;
        return p.complete ? 0 : probe_key_cmp(a.key, b.key);
    };
    int turn = 2;
    quick_sort<Prefixed>([&](int64_t i) -> Prefixed& { return rows[static_cast<size_t>(i)]; }, 0,
                         static_cast<int64_t>(rows.size()) - 1, cmp, &turn);
    keys.clear();
    keys.push_back(rows[0].key);
    for (size_t i = 1; i < rows.size(); ++i)
        if (cmp(rows[i - 1], rows[i]) != 0) keys.push_back(rows[i].key);
}

}  // namespace zv::exec
