// Routing over a global index's own partitions: binary searches over its
// bound array for range and list, one pass of tag_hash for hash, and the
// pruning test. The rules are the table's (cata_part_route.cpp), read from
// the index's layout; nothing here allocates.
#include <cstring>

#include "access/row/row_fmt.h"
#include "catalog/index/cata_index.h"
#include "catalog/part/cata_idx_gpart.h"
#include "catalog/part/cata_part.h"
#include "runtime/hash_func.h"
#include "types/type_table.h"

namespace {

// A value against one bound field: a flagged bound decides; a missing
// value sorts above every value and equals another missing one.
int cmp_value(const ZVVar* v, const KeyField& b) {
    if (b.bound) return -b.bound;
    const bool vn = !v || var_is_null(v);
    const bool bn = var_is_null(&b.value);
    if (vn || bn) return vn == bn ? 0 : (vn ? 1 : -1);
    const TType* t = type_by_id(static_cast<TypeID>(b.type));
    if (!t || !t->cmp) return 0;
    const int r =
        t->cmp(var_data(v), static_cast<int>(var_len(v)), var_data(&b.value), static_cast<int>(var_len(&b.value)));
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

template <class Val>
int cmp_bound(const CataIndex* idx, Val val, int p) {
    const Key* b = idx->parti_bounds[p];
    for (int i = 0; i < idx->parti_key_num && i < b->count; ++i) {
        const int r = cmp_value(val(i), b->fields[i]);
        if (r) return r;
    }
    return 0;
}

bool flagged(const Key* k) { return k->count > 0 && k->fields[0].bound != 0; }

template <class Val>
int lookup(const CataIndex* idx, Val val) {
    const int n = idx->parti_num;
    if (n < 1) return -1;
    if (idx->parti_type == PT_RANGE) {
        int lo = 0, hi = n - 1;
        while (lo < hi) {
            const int mid = (lo + hi) / 2;
            if (cmp_bound(idx, val, mid) < 0) hi = mid;
            else lo = mid + 1;
        }
        // Above a last bound that is a value the key fits no partition, as
        // for tables: pruning would otherwise miss it.
        if (lo == n - 1 && !flagged(idx->parti_bounds[lo]) && cmp_bound(idx, val, lo) >= 0) return -1;
        return lo;
    }
    if (idx->parti_type == PT_LIST) {
        const int last = n - 1;
        const bool other = flagged(idx->parti_bounds[last]);
        if (other && n == 1) return 0;
        int lo = 0, hi = other ? last - 1 : last;
        while (lo <= hi) {
            const int mid = (lo + hi) / 2;
            const int r = cmp_bound(idx, val, mid);
            if (r == 0) return mid;
            if (r > 0) lo = mid + 1;
            else hi = mid - 1;
        }
        return other ? last : -1;
    }
    int32_t h = 0;
    for (int i = 0; i < idx->parti_key_num; ++i) {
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

int get_parti_no(const CataIndex* idx, const Record* rec) {
    const ZVVar* cells = record_cells(const_cast<Record*>(rec));
    const Table& tab = idx->table->tab;
    // A CHAR value hashes without its padding, so 'a' and 'a  ' meet.
    ZVVar trimmed[32];
    auto val = [&](int i) -> const ZVVar* {
        const int32_t col = idx->parti_keys[i];
        if (col >= rec->count) return nullptr;
        const ZVVar* v = &cells[col];
        if (idx->parti_type != PT_HASH || i >= 32 || var_is_null(v) ||
            tab.fields[col].type_id != static_cast<int32_t>(TypeID::Char))
            return v;
        const char* d = var_data(v);
        uint32_t n = var_len(v);
        while (n > 0 && (d[n - 1] == ' ' || d[n - 1] == '\0')) --n;
        trimmed[i] = ZVVar{};
        trimmed[i].v.ptr = const_cast<char*>(d);
        trimmed[i].len = VAR_NOTNULL | VAR_PTR | n;
        return &trimmed[i];
    };
    return lookup(idx, val);
}

int get_parti_no(const CataIndex* idx, const Key* key) {
    return lookup(idx, [&](int i) -> const ZVVar* { return i < key->count ? &key->fields[i].value : nullptr; });
}

int parti_bound_cmp(const CataIndex* idx, const Key* key, int p) {
    return cmp_bound(idx, [&](int i) -> const ZVVar* { return i < key->count ? &key->fields[i].value : nullptr; },
                     p);
}

bool test_parti_cond(const CataIndex* idx, const Key* low, const Key* high, int k, int n) {
    const int type = idx->parti_type;
    if (type == PT_LIST) {
        const Key* b = idx->parti_bounds[n];
        if (flagged(b)) return true;
        for (int i = 0; i < k; ++i)
            if (key_cmp(&low[i], b) <= 0 && key_cmp(&high[i], b) >= 0) return true;
        return false;
    }
    if (type == PT_RANGE) {
        for (int i = 0; i < k; ++i)
            if (key_cmp(&low[i], idx->parti_bounds[n]) < 0 &&
                (n == 0 || key_cmp(&high[i], idx->parti_bounds[n - 1]) >= 0))
                return true;
        return false;
    }
    if (type != PT_HASH) return true;
    if (k >= 1 && idx->parti_key_num != low[0].count) return true;
    for (int i = 0; i < k; ++i) {
        if (key_cmp(&low[i], &high[i]) != 0) return true;
        const int32_t h = key_hash(&low[i], idx->parti_key_num);
        if (static_cast<int>(static_cast<uint32_t>(h) % static_cast<uint32_t>(idx->parti_num)) == n) return true;
    }
    return false;
}

int find_parti(const CataIndex* idx, const char* name) {
    if (!idx->parti_type || !idx->parti_names || !name) return -1;
    for (int p = 0; p < idx->parti_num; ++p)
        if (idx->parti_names[p] && cata_name_eq(idx->parti_names[p], name)) return p;
    return -1;
}
