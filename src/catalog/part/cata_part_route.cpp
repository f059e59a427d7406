// Partition routing: the partition of a row or a key (binary searches over
// the bound array for range and list, one pass of tag_hash for hash), and
// whether a partition can hold a key of some ranges (pruning). Nothing
// here allocates; everything reads the cached table in place.
#include <cstring>

#include "access/row/row_fmt.h"
#include "catalog/part/cata_part.h"
#include "catalog/table/cata_table.h"
#include "runtime/hash_func.h"
#include "types/type_table.h"

namespace {

RawCmpFn cmp_of(uint32_t type) {
    const TType* t = type_by_id(static_cast<TypeID>(type));
    return t ? t->cmp : nullptr;
}

// A value against one bound field: a missing value sorts above every
// value and equals another missing one.
int cmp_value(const ZVVar* v, const KeyField& b, RawCmpFn cmp) {
    if (b.bound) return -b.bound;
    const bool vn = !v || var_is_null(v);
    const bool bn = var_is_null(&b.value);
    if (vn || bn) return vn == bn ? 0 : (vn ? 1 : -1);
    const int r = cmp(var_data(v), static_cast<int>(var_len(v)), var_data(&b.value), static_cast<int>(var_len(&b.value)));
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

// Compares the values (one per key column) with bound p.
template <class Val>
int cmp_bound(const CataTable* t, Val val, int p) {
    const Key* b = t->parti_bounds[p];
    for (int i = 0; i < t->tab.parti_key_num && i < b->count; ++i) {
        const int r = cmp_value(val(i), b->fields[i], cmp_of(b->fields[i].type));
        if (r) return r;
    }
    return 0;
}

bool flagged(const Key* k) { return k->count > 0 && k->fields[0].bound != 0; }

template <class Val>
int lookup(const CataTable* t, Val val) {
    const int n = t->tab.parti_num;
    if (n < 1) return -1;
    if (t->tab.parti_type == PT_RANGE) {
        int lo = 0, hi = n - 1;
        while (lo < hi) {
            const int mid = (lo + hi) / 2;
            if (cmp_bound(t, val, mid) < 0) hi = mid;
            else lo = mid + 1;
        }
        // Above a last bound that is a value the key fits no partition: kept
        // in the last one it would read as inside that bound, where pruning
        // and a later ADD PARTITION would miss it.
        if (lo == n - 1 && !flagged(t->parti_bounds[lo]) && cmp_bound(t, val, lo) >= 0) return -1;
        return lo;
    }
    if (t->tab.parti_type == PT_LIST) {
        const int last = n - 1;
        const bool other = flagged(t->parti_bounds[last]);
        if (other && n == 1) return 0;
        int lo = 0, hi = other ? last - 1 : last;
        while (lo <= hi) {
            const int mid = (lo + hi) / 2;
            const int r = cmp_bound(t, val, mid);
            if (r == 0) return mid;
            if (r > 0) lo = mid + 1;
            else hi = mid - 1;
        }
        return other ? last : -1;
    }
    int32_t h = 0;
    for (int i = 0; i < t->tab.parti_key_num; ++i) {
        const ZVVar* v = val(i);
        if (!v || var_is_null(v)) continue;
        h = tag_hash(h, var_data(v), static_cast<int32_t>(var_len(v)));
    }
    return static_cast<int>(static_cast<uint32_t>(h) % static_cast<uint32_t>(n));
}

int32_t key_hash(const Key* k, int count) {
    int32_t h = 0;
    for (int i = 0; i < count && i < k->count; ++i) {
        const ZVVar* v = &k->fields[i].value;
        if (var_is_null(v)) continue;
        h = tag_hash(h, var_data(v), static_cast<int32_t>(var_len(v)));
    }
    return h;
}

}  // namespace

int key_cmp(const Key* a, const Key* b) {
    int r = 0;
    for (int i = 0; i < a->count; ++i) {
        const KeyField& x = a->fields[i];
        if (x.bound) return x.bound;
        if (i >= b->count) return r;
        const KeyField& y = b->fields[i];
        if (y.bound) return -y.bound;
        if (var_is_null(&x.value)) return -1;
        if (var_is_null(&y.value)) return 1;
        const RawCmpFn cmp = cmp_of(x.type);
        r = cmp ? cmp(var_data(&x.value), static_cast<int>(var_len(&x.value)), var_data(&y.value),
                      static_cast<int>(var_len(&y.value)))
                : 0;
        r = r < 0 ? -1 : (r > 0 ? 1 : 0);
        if (r) return r;
    }
    return r;
}

int get_parti_no(const Table* t, const Record* rec) {
    const CataTable* ct = cata_table(t);
    const ZVVar* cells = record_cells(const_cast<Record*>(rec));
    // A CHAR value routes without its padding, so 'a' and 'a  ' hash alike.
    ZVVar trimmed[32];
    auto val = [&](int i) -> const ZVVar* {
        const int32_t col = t->parti_keys[i];
        if (col >= rec->count) return nullptr;
        const ZVVar* v = &cells[col];
        if (t->parti_type != PT_HASH || i >= 32 || var_is_null(v) ||
            t->fields[col].type_id != static_cast<int32_t>(TypeID::Char))
            return v;
        const char* d = var_data(v);
        uint32_t n = var_len(v);
        while (n > 0 && (d[n - 1] == ' ' || d[n - 1] == '\0')) --n;
        trimmed[i] = ZVVar{};
        trimmed[i].v.ptr = const_cast<char*>(d);
        trimmed[i].len = VAR_NOTNULL | VAR_PTR | n;
        return &trimmed[i];
    };
    return lookup(ct, val);
}

int get_parti_no(const CataTable* t, const Key* key) {
    return lookup(t, [&](int i) -> const ZVVar* { return i < key->count ? &key->fields[i].value : nullptr; });
}

int parti_bound_cmp(const CataTable* t, const Key* key, int p) {
    return cmp_bound(t, [&](int i) -> const ZVVar* { return i < key->count ? &key->fields[i].value : nullptr; }, p);
}

bool test_parti_cond(const CataTable* t, const Key* low, const Key* high, int k, int n) {
    const int type = t->tab.parti_type;
    if (type == PT_LIST) {
        const Key* b = t->parti_bounds[n];
        if (flagged(b)) return true;
        for (int i = 0; i < k; ++i)
            if (key_cmp(&low[i], b) <= 0 && key_cmp(&high[i], b) >= 0) return true;
        return false;
    }
    if (type == PT_RANGE) {
        for (int i = 0; i < k; ++i)
            if (key_cmp(&low[i], t->parti_bounds[n]) < 0 && (n == 0 || key_cmp(&high[i], t->parti_bounds[n - 1]) >= 0))
                return true;
        return false;
    }
    if (type != PT_HASH) return true;
    if (k >= 1 && t->tab.parti_key_num != low[0].count) return true;
    for (int i = 0; i < k; ++i) {
        if (key_cmp(&low[i], &high[i]) != 0) return true;
        const int32_t h = key_hash(&low[i], t->tab.parti_key_num);
        if (static_cast<int>(static_cast<uint32_t>(h) % static_cast<uint32_t>(t->tab.parti_num)) == n) return true;
    }
    return false;
}

int find_parti(const CataTable* t, const char* name) {
    if (!t->tab.parti_type || !name) return -1;
    for (int p = 0; p < t->tab.parti_num; ++p)
        if (t->tab.parti_names[p] && cata_name_eq(t->tab.parti_names[p], name)) return p;
    return -1;
}
