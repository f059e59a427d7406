// The partition search: binary searches over the bound array for range and
// list, one pass of tag_hash for hash, and the pruning test. Nothing here
// allocates; everything reads the owner's arrays in place.
#include "catalog/part/cata_part_layout.h"

#include "access/row/row_fmt.h"
#include "access/table/table.h"
#include "catalog/part/cata_part.h"
#include "runtime/hash_func.h"
#include "types/type_table.h"

namespace zv::catalog {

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

// A CHAR value without its padding (sharing v's bytes): a hash piece is
// chosen by the unpadded value, so 'a' and 'a  ' land alike.
ZVVar unpadded(const ZVVar* v) {
    const char* d = var_data(v);
    uint32_t n = var_len(v);
    while (n > 0 && (d[n - 1] == ' ' || d[n - 1] == '\0')) --n;
    ZVVar out{};
    out.v.ptr = const_cast<char*>(d);
    out.len = VAR_NOTNULL | VAR_PTR | n;
    return out;
}

auto key_values(const Key* key) {
    return [key](int i) -> const ZVVar* { return i < key->count ? &key->fields[i].value : nullptr; };
}


// --- The pruning test ----------------------------------------------------------

// A point of one key column's order, as routing sees it: an open end
// (inf -1 or +1) beyond everything, else a value, NULL above every value.
struct Pt {
    int inf;
    const ZVVar* v;
    uint32_t type;
};
Pt pt_of(const KeyField& f) { return Pt{f.bound, &f.value, f.type}; }

int pt_cmp(const Pt& a, const Pt& b) {
    if (a.inf || b.inf) return a.inf == b.inf ? 0 : (a.inf < b.inf ? -1 : 1);
    const bool an = var_is_null(a.v), bn = var_is_null(b.v);
    if (an || bn) return an == bn ? 0 : (an ? 1 : -1);
    const TType* t = type_by_id(static_cast<TypeID>(a.type));
    if (!t || !t->cmp) return 0;
    const int r = t->cmp(var_data(a.v), static_cast<int>(var_len(a.v)), var_data(b.v), static_cast<int>(var_len(b.v)));
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

// The value of an integer point: integers have none between two
// neighbours, so x > 99 AND x < 100 holds none.
bool int_value(const Pt& p, int64_t& out) {
    if (p.inf || var_is_null(p.v)) return false;
    const uint32_t n = var_len(p.v);
    switch (static_cast<TypeID>(p.type)) {
    case TypeID::SmallInt:
        if (n != 2) return false;
        out = var_get<int16_t>(p.v);
        return true;
    case TypeID::Integer:
        if (n != 4) return false;
        out = var_get<int32_t>(p.v);
        return true;
    case TypeID::BigInt:
        if (n != 8) return false;
        out = var_get<int64_t>(p.v);
        return true;
    default:
        return false;
    }
}

// One end of an interval of values: none (no limit), or a point that is
// itself in (inclusive) or not (strict).
struct End {
    bool set = false;
    Pt at{};
    bool strict = false;
};

// One range as a box: per key column the interval of the values it allows.
struct Box {
    const Key* low;
    const Key* high;
    RangeStrict strict;

    End low_end(int c) const {
        const KeyField& f = low->fields[c];
        if (f.bound) return End{};
        return End{true, pt_of(f), c < 32 && (strict.low >> c & 1)};
    }
    End high_end(int c) const {
        const KeyField& f = high->fields[c];
        if (f.bound) return End{};
        return End{true, pt_of(f), c < 32 && (strict.high >> c & 1)};
    }
    // NULL passes no comparison: only a column free on both sides has it.
    bool takes_null(int c) const { return !low_end(c).set && !high_end(c).set; }

    // Whether value v (not an open end) lies in column c's interval.
    bool holds(int c, const Pt& v) const {
        if (var_is_null(v.v)) return takes_null(c);
        const End lo = low_end(c), hi = high_end(c);
        if (lo.set) {
            const int r = pt_cmp(v, lo.at);
            if (r < 0 || (r == 0 && lo.strict)) return false;
        }
        if (hi.set) {
            const int r = pt_cmp(v, hi.at);
            if (r > 0 || (r == 0 && hi.strict)) return false;
        }
        return true;
    }

    // Whether column c holds a value strictly above a and strictly below b
    // (an unset end: no limit). Between two distinct values of a type
    // other than an integer there is taken to be another, so such a type
    // may read a piece too many, never one too few.
    bool holds_between(int c, const End& a, const End& b) const {
        if (takes_null(c) && (!a.set || a.at.inf < 0 || (!a.at.inf && !var_is_null(a.at.v))) &&
            (!b.set || b.at.inf > 0))
            return true;
        // Above NULL or an upper open end no value lies; below NULL or an
        // upper open end, every value.
        if (a.set && (a.at.inf > 0 || (!a.at.inf && var_is_null(a.at.v)))) return false;
        if (b.set && b.at.inf < 0) return false;
        End lo = low_end(c), hi = high_end(c);
        if (a.set && !a.at.inf) tighten(lo, a, 1);
        if (b.set && !b.at.inf && !var_is_null(b.at.v)) tighten(hi, b, -1);
        if (!lo.set || !hi.set) return true;
        int64_t l = 0, h = 0;
        if (int_value(lo.at, l) && int_value(hi.at, h))
            return static_cast<__int128>(l) + lo.strict <= static_cast<__int128>(h) - hi.strict;
        const int r = pt_cmp(lo.at, hi.at);
        return r < 0 || (r == 0 && !lo.strict && !hi.strict);
    }

    static void tighten(End& e, const End& by, int dir) {
        if (!e.set) {
            e = by;
            return;
        }
        const int r = pt_cmp(by.at, e.at) * dir;
        if (r > 0) e = by;
        else if (r == 0) e.strict = e.strict || by.strict;
    }

    bool empty(int key_num) const {
        for (int c = 0; c < key_num; ++c)
            if (!holds_between(c, End{}, End{})) return true;
        return false;
    }
};

// Field c of bound b as a limit: past the fields it has, below everything
// (routing counts a bound equal on its fields as reached).
End bound_end(const Key* b, int c) {
    if (c >= b->count) return End{true, Pt{-1, nullptr, 0}, true};
    return End{true, pt_of(b->fields[c]), true};
}

// Whether the box holds a key k with a <= k < b (a null: no lower bound),
// from column c on, where the key so far equals a's fields (on_a) and b's
// (on_b).
bool box_meets(const Box& box, int key_num, const Key* a, const Key* b, int c, bool on_a, bool on_b) {
    if (c == key_num) return !on_b;
    const End ea = on_a ? bound_end(a, c) : End{};
    const End eb = on_b ? bound_end(b, c) : End{};
    // A value strictly inside frees the rest of the key.
    if (box.holds_between(c, ea, eb)) return true;
    // Or the column takes a's value, or b's, and the next column decides.
    if (on_a && !ea.at.inf && box.holds(c, ea.at)) {
        const int r = on_b ? pt_cmp(ea.at, eb.at) : -1;
        if (r <= 0 && box_meets(box, key_num, a, b, c + 1, true, r == 0)) return true;
    }
    if (on_b && !eb.at.inf && box.holds(c, eb.at) && (!on_a || pt_cmp(eb.at, ea.at) > 0))
        if (box_meets(box, key_num, a, b, c + 1, false, true)) return true;
    return false;
}

bool list_holds(const Box& box, int key_num, const Key* tuple) {
    for (int c = 0; c < key_num && c < tuple->count; ++c)
        if (!box.holds(c, pt_of(tuple->fields[c]))) return false;
    return true;
}

// A box that is one key: every column bounded by one value on both sides.
// Any other box holds keys without end: some lie past every listed tuple
// (in the OTHERVALUES piece), and any hash piece is taken to get some.
bool is_point(const Box& box, int key_num) {
    for (int c = 0; c < key_num; ++c) {
        const End lo = box.low_end(c), hi = box.high_end(c);
        if (!lo.set || !hi.set || pt_cmp(lo.at, hi.at) != 0) return false;
    }
    return true;
}

}  // namespace

int layout_route_row(const PartiLayout& l, const Table* tab, const Record* rec) {
    const ZVVar* cells = record_cells(const_cast<Record*>(rec));
    ZVVar trimmed[32];
    auto val = [&](int i) -> const ZVVar* {
        const int32_t col = l.keys[i];
        if (col >= rec->count) return nullptr;
        const ZVVar* v = &cells[col];
        if (l.type != PT_HASH || i >= 32 || var_is_null(v) ||
            tab->fields[col].type_id != static_cast<int32_t>(TypeID::Char))
            return v;
        trimmed[i] = unpadded(v);
        return &trimmed[i];
    };
    return lookup(l, val);
}

int layout_route_key(const PartiLayout& l, const Key* key) {
    if (l.type != PT_HASH) return lookup(l, key_values(key));
    // A key hashes as a row with its values would.
    ZVVar trimmed[32];
    auto val = [&](int i) -> const ZVVar* {
        if (i >= key->count) return nullptr;
        const KeyField& f = key->fields[i];
        if (i >= 32 || var_is_null(&f.value) || f.type != static_cast<uint32_t>(TypeID::Char)) return &f.value;
        trimmed[i] = unpadded(&f.value);
        return &trimmed[i];
    };
    return lookup(l, val);
}

int layout_bound_cmp(const PartiLayout& l, const Key* key, int p) { return cmp_bound(l, key_values(key), p); }

bool layout_may_hold(const PartiLayout& l, const Key* low, const Key* high, int k, int n, const RangeStrict* strict) {
    if (l.type != PT_RANGE && l.type != PT_LIST && l.type != PT_HASH) return true;
    // Ranges of another width than the key say nothing sure.
    for (int i = 0; i < k; ++i)
        if (low[i].count != l.key_num || high[i].count != l.key_num) return true;
    for (int i = 0; i < k; ++i) {
        const Box box{&low[i], &high[i], strict ? strict[i] : RangeStrict{}};
        if (box.empty(l.key_num)) continue;
        if (l.type == PT_RANGE) {
            const Key* top = l.bounds[n];
            if (box_meets(box, l.key_num, n > 0 ? l.bounds[n - 1] : nullptr, top, 0, n > 0, true)) return true;
        } else if (l.type == PT_LIST && !flagged(l.bounds[n])) {
            if (list_holds(box, l.key_num, l.bounds[n])) return true;
        } else if (!is_point(box, l.key_num) || layout_route_key(l, &low[i]) == n) {
            return true;
        }
    }
    return false;
}

}  // namespace zv::catalog
