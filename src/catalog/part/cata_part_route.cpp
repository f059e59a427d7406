// Partition routing of a table: its layout handed to the one search of
// cata_part_layout.cpp, the key order, and finding a partition by name.
#include <cstring>

#include "catalog/part/cata_part.h"
#include "catalog/part/cata_part_layout.h"
#include "catalog/table/cata_table.h"
#include "types/type_table.h"

namespace zv::catalog {

namespace {

// Null for an unknown type or one without an order; key_cmp then treats the two values as equal.
RawCmpFn cmp_of(uint32_t type) {
    const TType* t = type_by_id(static_cast<TypeID>(type));
    return t ? t->cmp : nullptr;
}

}  // namespace

// The first field that differs decides. Fields past the end of either key are not compared, so (5,
// 7) against (5) gives 0. A flag in a is tested before b's length, however, so a second field
// flagged +1 against (5) gives +1.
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
        // A type's comparison may return any number; callers get -1, 0 or +1.
        r = r < 0 ? -1 : (r > 0 ? 1 : 0);
        if (r) return r;
    }
    return r;
}

// The view borrows t's arrays, so it is built anew for each call and not kept: count and bounds
// change as partitions come and go.
PartiLayout table_parti_layout(const CataTable* t) {
    return PartiLayout{t->tab.parti_type, t->tab.parti_num, t->tab.parti_key_num, t->tab.parti_keys, t->parti_bounds};
}

int get_parti_no(const Table* t, const Record* rec) {
    return layout_route_row(table_parti_layout(cata_table(t)), t, rec);
}

// Without subpartitions the count is 0, and routing then returns -1.
PartiLayout table_subparti_layout(const CataTable* t) {
    return PartiLayout{t->tab.subparti_type, t->tab.subparti_type ? t->tab.subparti_num : 0, t->subparti_key_num,
                       t->subparti_keys, t->subparti_bounds};
}

int get_subparti_no(const Table* t, const Record* rec) {
    return layout_route_row(table_subparti_layout(cata_table(t)), t, rec);
}

int get_subparti_no(const CataTable* t, const Key* key) { return layout_route_key(table_subparti_layout(t), key); }

// Without subpartitions the layout type is 0, for which the test answers true, so nothing is
// pruned.
bool test_subparti_cond(const CataTable* t, const Key* low, const Key* high, int k, int n, const RangeStrict* strict) {
    return layout_may_hold(table_subparti_layout(t), low, high, k, n, strict);
}

int get_parti_no(const CataTable* t, const Key* key) { return layout_route_key(table_parti_layout(t), key); }

int parti_bound_cmp(const CataTable* t, const Key* key, int p) {
    return layout_bound_cmp(table_parti_layout(t), key, p);
}

bool test_parti_cond(const CataTable* t, const Key* low, const Key* high, int k, int n, const RangeStrict* strict) {
    return layout_may_hold(table_parti_layout(t), low, high, k, n, strict);
}

// Returns -1 for an unpartitioned table, a null name or no match; partitions without a name are
// passed over.
int find_parti(const CataTable* t, const char* name) {
    if (!t->tab.parti_type || !name) return -1;
    for (int p = 0; p < t->tab.parti_num; ++p)
        if (t->tab.parti_names[p] && cata_name_eq(t->tab.parti_names[p], name)) return p;
    return -1;
}

}  // namespace zv::catalog
