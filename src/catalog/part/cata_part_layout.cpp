// The partition search: binary searches over the bound array for range and
// list, one pass of tag_hash for hash, and the pruning test. Nothing here
// allocates; everything reads the owner's arrays in place.
#include "catalog/part/cata_part_layout.h"

#include "access/row/row_fmt.h"
#include "access/table/table.h"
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

// Compares the values (one per key column) with bound p.
template <class Val>
int cmp_bound(const PartiLayout& l, Val val, int p) {
    const Key* b = l.bounds[p];
    for (int i = 0; i < l.key_num && i < b->count; ++i) {
        const int r = cmp_value(val(i), b->fields[i]);
        if (r) return r;
    }
    return 0;
}

bool flagged(const Key* k) { return k->count > 0 && k->fields[0].bound != 0; }

int hash_piece(int32_t h, int n) { return static_cast<int>(static_cast<uint32_t>(h) % static_cast<uint32_t>(n)); }

template <class Val>
int lookup(const PartiLayout& l, Val val) {
    const int n = l.count;
    if (n < 1) return -1;
    if (l.type == PT_RANGE) {
        int lo = 0, hi = n - 1;
        while (lo < hi) {
            const int mid = (lo + hi) / 2;
            if (cmp_bound(l, val, mid) < 0) hi = mid;
            else lo = mid + 1;
        }
        // Above a last bound that is a value the key fits no piece: kept in
        // the last one it would read as inside that bound, where pruning and
        // a later ADD PARTITION would miss it.
        if (lo == n - 1 && !flagged(l.bounds[lo]) && cmp_bound(l, val, lo) >= 0) return -1;
        return lo;
    }
    if (l.type == PT_LIST) {
        const int last = n - 1;
        const bool other = flagged(l.bounds[last]);
        if (other && n == 1) return 0;
        int lo = 0, hi = other ? last - 1 : last;
        while (lo <= hi) {
            const int mid = (lo + hi) / 2;
            const int r = cmp_bound(l, val, mid);
            if (r == 0) return mid;
            if (r > 0) lo = mid + 1;
            else hi = mid - 1;
        }
        return other ? last : -1;
    }
    int32_t h = 0;
    for (int i = 0; i < l.key_num; ++i) {
        const ZVVar* v = val(i);
        if (!v || var_is_null(v)) continue;
        h = tag_hash(h, var_data(v), static_cast<int32_t>(var_len(v)));
    }
    return hash_piece(h, n);
}

auto key_values(const Key* key) {
    return [key](int i) -> const ZVVar* { return i < key->count ? &key->fields[i].value : nullptr; };
}

}  // namespace

int layout_route_row(const PartiLayout& l, const Table* tab, const Record* rec) {
    const ZVVar* cells = record_cells(const_cast<Record*>(rec));
    // A CHAR value routes without its padding, so 'a' and 'a  ' hash alike.
    ZVVar trimmed[32];
    auto val = [&](int i) -> const ZVVar* {
        const int32_t col = l.keys[i];
        if (col >= rec->count) return nullptr;
        const ZVVar* v = &cells[col];
        if (l.type != PT_HASH || i >= 32 || var_is_null(v) ||
            tab->fields[col].type_id != static_cast<int32_t>(TypeID::Char))
            return v;
        const char* d = var_data(v);
        uint32_t n = var_len(v);
        while (n > 0 && (d[n - 1] == ' ' || d[n - 1] == '\0')) --n;
        trimmed[i] = ZVVar{};
        trimmed[i].v.ptr = const_cast<char*>(d);
        trimmed[i].len = VAR_NOTNULL | VAR_PTR | n;
        return &trimmed[i];
    };
    return lookup(l, val);
}

int layout_route_key(const PartiLayout& l, const Key* key) { return lookup(l, key_values(key)); }

int layout_bound_cmp(const PartiLayout& l, const Key* key, int p) { return cmp_bound(l, key_values(key), p); }

bool layout_may_hold(const PartiLayout& l, const Key* low, const Key* high, int k, int n) {
    if (l.type == PT_LIST) {
        const Key* b = l.bounds[n];
        if (flagged(b)) return true;
        for (int i = 0; i < k; ++i)
            if (key_cmp(&low[i], b) <= 0 && key_cmp(&high[i], b) >= 0) return true;
        return false;
    }
    if (l.type == PT_RANGE) {
        for (int i = 0; i < k; ++i)
            if (key_cmp(&low[i], l.bounds[n]) < 0 && (n == 0 || key_cmp(&high[i], l.bounds[n - 1]) >= 0))
                return true;
        return false;
    }
    if (l.type != PT_HASH) return true;
    if (k >= 1 && l.key_num != low[0].count) return true;
    for (int i = 0; i < k; ++i) {
        if (key_cmp(&low[i], &high[i]) != 0) return true;
        // Only a point range names one piece: the hash of the point.
        if (layout_route_key(l, &low[i]) == n) return true;
    }
    return false;
}
